// SPDX-License-Identifier: MIT
#pragma once
// The restore window "Restore Vok Data". It owns every object of the run: the restore
// session (the preferences table, the unzip component), the table's field and data source,
// the open-file dialog and the controls. Its handlers are thin; the work is the preferences
// record's and the restore session's.

#include <QMargins>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/UnzipFile.h"
#include "prefs/LocalPrefs.h"
#include "restore/RestoreSession.h"

class QCheckBox;
class QLabel;
class QScrollArea;

namespace vok::app {

class TBitBtn;
class TDBEdit;
class TOpenDialog;

// The unzip component could not load its module; the window cannot be built.
class EUnzipLoad : public Exception {
public:
    using Exception::Exception;
};

// The application-wide wait cursor.
class TScreenCursor : public IWaitCursor {
public:
    ~TScreenCursor() override { SetDefault(); }
    void SetHourglass() override;
    void SetDefault() noexcept override;

private:
    bool set_ = false;
};

class TfrmVokRestore : public QWidget {
    Q_OBJECT
public:
    // The layout in the window designer's units: pixels at 96 dpi.
    static constexpr int DesignWidth = 411, DesignHeight = 208;

    // args as the program got them, its name first. Throws EUnzipLoad when the module at
    // modulePath cannot be loaded or lacks its entry. files: the machine's own when null.
    explicit TfrmVokRestore(std::vector<std::string> args,
                            const std::string& modulePath = TUnzipFile::DefaultModulePath(), QWidget* parent = nullptr,
                            IFileSystem* files = nullptr);
    ~TfrmVokRestore() override;

    // Components, by the names the handlers use.
    TTable& tblLocalPrefs() { return session_->Prefs(); }
    TStringField& tblLocalPrefsZipFile() { return *tblLocalPrefsZipFile_; }
    TUnzipFile& uzfRestore() { return session_->Unzip(); }
    // Old files of the last run without Save Current Data are deleted while the window is
    // free; this waits until they are gone (their warnings are then on their way).
    void WaitForDeletion() { session_->WaitForDeletion(); }

    QLabel* lblRestoreFrom = nullptr;
    TBitBtn* bbnBrowse = nullptr;
    TDBEdit* dbeZipFile = nullptr;
    QCheckBox* chkbxSaveData = nullptr;
    TBitBtn* bbnRestoreNow = nullptr;
    TBitBtn* bbnCancel = nullptr;
    // What goes on while the window is free: the old files being deleted. Empty otherwise.
    QLabel* lblStatus = nullptr;
    TOpenDialog* odlgBrowseForBackup = nullptr;

    // A file the program was started with ("Open With"), as a full path: put in the box as
    // Browse would once the table is open, and restored only when the user says so.
    std::string ArchiveToOpen;

    // Designer pixels in this screen's pixels (the screen's font size over 96 dpi).
    int Scaled(int designPixels) const;

    // The handlers. Each may throw; the window's events run them guarded.
    void FormCreate();
    void FormShow();
    void bbnBrowseClick();
    void OpenArchiveFromCommandLine();
    // The archive the user chose, remembered; a path too long for the record is refused.
    void RememberChosen(const std::string& chosen);
    void bbnRestoreNowClick();
    // False when the archive is encrypted and no password that opens it was given; else the
    // password it needs, if any, is in password.
    bool UnlockArchive(Secret& password);
    // One warning box listing them all; nothing when there are none.
    // summary: lines before the warnings, shown only with them.
    void ShowWarnings(const std::vector<std::string>& warnings, const QStringList& summary = {});
    // What a finished run did, for the box that lists what it skipped.
    QStringList RestoredSummary(const RestoreOutcome& outcome) const;
    void ShowDeletionWarnings(const std::vector<std::string>& warnings);
    void bbnCancelClick();
    void FormClose();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void BuildControls();
    void PlaceOnScreen();
    void FitToFrame();
    QMargins Frame() const;  // the window manager's; none until it has framed the window

    std::vector<std::string> args_;
    double scale_ = 1.0;

    RealFileSystem ownFiles_;
    LocalClock clock_;
    TScreenCursor cursor_;
    std::unique_ptr<RestoreSession> session_;
    std::unique_ptr<TStringField> tblLocalPrefsZipFile_;
    std::unique_ptr<TDataSource> dsLocalPrefs_;

    QScrollArea* scroller_ = nullptr;
    QWidget* client_ = nullptr;
    bool placed_ = false;  // centred on the first show
    QSize placedSize_;
    QTimer frameWatch_;  // looks for the window manager's frame after the first show
    int frameLooks_ = 0;
    // Set while a restore runs and until what was queued meanwhile has been handled: a
    // button pressed in that time is dropped, never a second run.
    bool running_ = false;
    std::vector<std::string> lateWarnings_;  // from the deletion of old files, told with the next run's
};

}  // namespace vok::app
