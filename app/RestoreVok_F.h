#pragma once
// The restore window "Restore Vok Data". It owns every object of the run: the preferences
// table, its field and data source, the unzip component, the open-file dialog and the
// controls. Its handlers are thin; the work is the preferences record's and the restore
// procedure's.

#include <QMargins>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AliasRegistry.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/UnzipFile.h"
#include "prefs/LocalPrefs.h"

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

// The registry is read when the table first asks, so that a registry that cannot be read is
// the table's failure as the window is shown (error box, window open, table closed) rather
// than a start that ends before the window.
class TSessionAliases : public IAliasRegistry {
public:
    explicit TSessionAliases(IFileSystem& files) : files_(files) {}
    AliasParams GetAliasParams(const std::string& alias) const override;

private:
    IFileSystem& files_;
    mutable std::optional<AliasRegistry> registry_;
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
    // modulePath cannot be loaded or lacks its entry.
    explicit TfrmVokRestore(std::vector<std::string> args,
                            const std::string& modulePath = TUnzipFile::DefaultModulePath(), QWidget* parent = nullptr);
    ~TfrmVokRestore() override;

    // Components, by the names the handlers use.
    TTable& tblLocalPrefs() { return *tblLocalPrefs_; }
    TStringField& tblLocalPrefsZipFile() { return *tblLocalPrefsZipFile_; }
    TDataSource& dsLocalPrefs() { return *dsLocalPrefs_; }
    TUnzipFile& uzfRestore() { return *uzfRestore_; }

    QLabel* lblRestoreFrom = nullptr;
    TBitBtn* bbnBrowse = nullptr;
    TDBEdit* dbeZipFile = nullptr;
    QCheckBox* chkbxSaveData = nullptr;
    TBitBtn* bbnRestoreNow = nullptr;
    TBitBtn* bbnCancel = nullptr;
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
    void bbnRestoreNowClick();
    // One warning box listing them all; nothing when there are none.
    void ShowWarnings(const std::vector<std::string>& warnings);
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

    RealFileSystem fileSystem_;
    TSessionAliases aliases_{fileSystem_};
    LocalClock clock_;
    TScreenCursor cursor_;
    std::unique_ptr<TUnzipFile> uzfRestore_;
    std::unique_ptr<TTable> tblLocalPrefs_;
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
};

}  // namespace vok::app
