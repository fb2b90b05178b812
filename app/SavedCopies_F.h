// SPDX-License-Identifier: MIT
#pragma once
// The saved-copies window: the copies a restore left of the data folder, to put one back as the
// data or delete it, as vok-restore --put-back and --prune NAME do.

#include <QDialog>
#include <string>

#include "app/SavedCopiesModel.h"
#include "platform/AliasRegistry.h"
#include "platform/FileSystem.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace vok::app {

class TApplication;

class TfrmSavedCopies : public QDialog {
    Q_OBJECT
public:
    // Throws Exception when UserData's folder is refused, as a restore would refuse it.
    TfrmSavedCopies(const IAliasRegistry& aliases, IFileSystem& fs, const IClock& clock, QWidget* parent = nullptr);

    QTreeWidget* lstCopies = nullptr;
    QCheckBox* chkUnknown = nullptr;
    QLabel* lblUnknown = nullptr;
    QTreeWidget* lstUnknown = nullptr;
    QLabel* lblStatus = nullptr;
    QPushButton* btnPutBack = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnClose = nullptr;

    // Reads the copies again; the selection goes.
    void Reload();
    // The copy selected in either list; nullptr when none is.
    const SavedCopy* Selected() const;

private:
    void PutBackClick();
    void DeleteClick();
    void SelectionChanged(QTreeWidget* list);
    void Fill(QTreeWidget* list, const std::vector<SavedCopy>& copies, bool greyed);
    void ShowWarnings(const std::vector<std::string>& warnings);

    const IAliasRegistry& aliases_;
    IFileSystem& fs_;
    const IClock& clock_;
    std::string data_;
    SavedCopyRows rows_;
};

// The switch that opens this window in place of the restore window.
bool IsSavedSwitch(const std::string& arg);

// The window on its own, with the real files and clock; the exit code as RunRestoreVok's.
int RunSavedCopies(TApplication& app);

}  // namespace vok::app
