// SPDX-License-Identifier: MIT
#include "app/SavedCopiesModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include "restore/SizeText.h"

namespace vok::app {

namespace {

// Names are UTF-8 inside, whatever the system spells them in.
QString Name(const std::string& utf8) { return QString::fromStdString(utf8); }

// A tm counts years from 1900 and months from 0, so 124, 0 and 5 become 2024-01-05. The pattern is
// fixed, whatever date style the locale prefers.
QString When(const std::tm& t) {
    const QDateTime time(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), QTime(t.tm_hour, t.tm_min, t.tm_sec));
    return QLocale().toString(time, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString Label(const SavedCopy& copy) {
    // One arg call puts in both values at once, so neither is searched for placeholders: a "%2" in
    // a folder's name is shown as it stands.
    return QCoreApplication::translate("vok::app::TfrmSavedCopies", "%1 (%2)").arg(When(copy.time), Name(copy.name));
}

}  // namespace

SavedCopyRows LoadSavedCopyRows(const IFileSystem& fs, const std::string& data) {
    SavedCopyList list = ListCopies(fs, data, true);
    SavedCopyRows rows;
    // Each copy is moved into one of the two lists, and both keep the order ListCopies gave. The
    // entries left in list.copies are moved-from and must not be read again.
    for (auto& c : list.copies) (c.known ? rows.known : rows.unknown).push_back(std::move(c));
    for (const auto& s : list.strangers) rows.notes << Name(s);
    if (!list.recordTrouble.empty()) rows.notes << Name(list.recordTrouble);
    return rows;
}

QStringList SavedCopyColumns() {
    // Row texts meet these headings by position alone, so a column added or moved here needs the
    // same change in SavedCopyRowTexts.
    return {QCoreApplication::translate("vok::app::TfrmSavedCopies", "Saved"),
            QCoreApplication::translate("vok::app::TfrmSavedCopies", "Files"),
            QCoreApplication::translate("vok::app::TfrmSavedCopies", "Size"),
            QCoreApplication::translate("vok::app::TfrmSavedCopies", "Replaced by"),
            QCoreApplication::translate("vok::app::TfrmSavedCopies", "Folder")};
}

QStringList SavedCopyRowTexts(const SavedCopy& copy) {
    QString files = QLocale().toString(qulonglong(copy.files));
    // With something unreadable in the copy the count is only a lower bound: 12 files counted are
    // shown as "12 or more".
    if (!copy.unreadable.empty())
        files = QCoreApplication::translate("vok::app::TfrmSavedCopies", "%1 or more").arg(files);
    // This text stays when the copy has no record, or when its record names nothing that replaced
    // it.
    QString by = QCoreApplication::translate("vok::app::TfrmSavedCopies", "unknown");
    if (copy.known && !copy.origin.replacedBy.empty())
        // A copy put back stood beside this one: its bare name says enough.
        by = copy.origin.how == CopyOrigin::putBack
                 ? QCoreApplication::translate("vok::app::TfrmSavedCopies", "saved copy %1")
                       .arg(QFileInfo(Name(copy.origin.replacedBy)).fileName())
                 : Name(copy.origin.replacedBy);
    // The date must stay first: the window's status messages take the first of these texts as the
    // copy's date.
    return {When(copy.time), files, QString::fromStdString(SizeText(copy.bytes)), by, Name(copy.name)};
}

QString PutBackQuestion(const SavedCopy& copy) {
    // A copy without a record gets the stronger wording, since putting back the wrong folder would
    // make foreign files the user's data.
    if (!copy.known)
        return QCoreApplication::translate(
                   "vok::app::TfrmSavedCopies",
                   "Nothing records where the copy of %1 came from: it may not be your data. Put it back as "
                   "your data anyway? Your current data is kept as a saved copy first.")
            .arg(Label(copy));
    return QCoreApplication::translate(
               "vok::app::TfrmSavedCopies",
               "Put back the copy of %1 as your data? Your current data is kept as a saved copy first.")
        .arg(Label(copy));
}

QString DeleteQuestion(const SavedCopy& copy) {
    return QCoreApplication::translate("vok::app::TfrmSavedCopies",
                                       "Delete the copy of %1? It cannot be put back afterwards.")
        .arg(Label(copy));
}

}  // namespace vok::app
