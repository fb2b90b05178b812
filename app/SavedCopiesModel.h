// SPDX-License-Identifier: MIT
#pragma once
// What the saved-copies window lists and asks, without its widgets: the copies split into those
// recorded as this data folder's and those of unknown origin, each as the texts of its row.

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "restore/SavedCopies.h"

namespace vok::app {

struct SavedCopyRows {
    std::vector<SavedCopy> known, unknown;  // each newest first
    QStringList notes;                      // strangers passed over, an unreadable record
};

// The copies beside data, counted.
SavedCopyRows LoadSavedCopyRows(const IFileSystem& fs, const std::string& data);

// Date and time, files, size and what replaced it, in the list's column order.
QStringList SavedCopyColumns();
QStringList SavedCopyRowTexts(const SavedCopy& copy);

// Each question names the copy by its date and folder name; an unknown copy's says so.
QString PutBackQuestion(const SavedCopy& copy);
QString DeleteQuestion(const SavedCopy& copy);

}  // namespace vok::app
