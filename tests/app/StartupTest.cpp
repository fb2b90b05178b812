// SPDX-License-Identifier: MIT
// Start-up (the module's two warnings, exit codes) and the default error box of the
// application object.

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <functional>
#include <set>
#include <stdexcept>

#include "AppFixture.h"
#include "app/BitBtn.h"
#include "app/DBEdit.h"
#include "app/RestoreProgress.h"
#include "app/RestoreVokMain.h"
#include "app/RestoreVok_F.h"
#include "fixtures/Process.h"
#include "fixtures/ZipBuilder.h"
#include "platform/Errors.h"

namespace vok::test {
namespace {

namespace fs = std::filesystem;

bool WindowExists() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmVokRestore") return true;
    return false;
}

struct LoadRow {
    const char* name;
    std::function<std::string(const UserWorld&)> module;
    const char* warning;
};
void PrintTo(const LoadRow& row, std::ostream* os) { *os << row.name; }

class StartupWarningTest : public ::testing::TestWithParam<LoadRow> {};

TEST_P(StartupWarningTest, ShowsTheWarningThenEndsWithExitCode1AndNoWindow) {
    UserWorld world(WindowWorld());
    const std::string module = GetParam().module(world);
    bool windowDuringBox = true;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        windowDuringBox = WindowExists();
        EXPECT_EQ(box->windowTitle(), "Warning");
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->text(), GetParam().warning);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(app::RunRestoreVok(App(), {{"Restore_Vok"}, module, {"Restore_Vok"}}), 1);
    EXPECT_TRUE(answer.Answered());
    EXPECT_FALSE(windowDuringBox);
    EXPECT_FALSE(WindowExists());
    // Nothing was opened, so nothing was made either.
    EXPECT_TRUE(world.Records().empty());
}

INSTANTIATE_TEST_SUITE_P(
    App, StartupWarningTest,
    ::testing::Values(LoadRow{"ModuleMissing",
                              [](const UserWorld& w) { return (w.root() / "libdunzip32.so").string(); },
                              "Could not load DUNZIP32.DLL!"},
                      LoadRow{"NotALibrary",
                              [](const UserWorld& w) {
                                  WriteFile((w.root() / "libdunzip32.so"), "not a shared library");
                                  return (w.root() / "libdunzip32.so").string();
                              },
                              "Could not load DUNZIP32.DLL!"},
                      LoadRow{"RelativeName", [](const UserWorld&) { return std::string("libdunzip32.so"); },
                              "Could not load DUNZIP32.DLL!"},
                      LoadRow{"EntryMissing", [](const UserWorld&) { return std::string(VOK_NODUNZIP_PATH); },
                              "Could not load dunzip function!"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RunRow {
    const char* name;
    bool withTable;
};
void PrintTo(const RunRow& row, std::ostream* os) { *os << row.name; }

// Runs the program's start-up until its window is up, hands the window to atShow, then
// presses Cancel. Returns the exit code.
int RunShown(const app::StartOptions& options, const std::function<void(app::TfrmVokRestore&)>& atShow) {
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<app::TfrmVokRestore*>(w);
            if (!form || !form->windowHandle() || !form->windowHandle()->isVisible()) continue;
            closer.stop();
            atShow(*form);
            form->bbnCancel->click();
        }
    });
    closer.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { App().exit(99); });
    watchdog.start(15000);
    return app::RunRestoreVok(App(), options);
}

class StartupRunTest : public ::testing::TestWithParam<RunRow> {};

// The whole start-up as the program runs it: a table that cannot be opened is reported
// before the window appears, and the window then opens all the same.
TEST_P(StartupRunTest, RunsTheWindowUntilItIsClosedThenEndsWithExitCode0) {
    UserWorld world(WindowWorld(GetParam().withTable));
    bool windowBeforeBox = false;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "frmVokRestore" && w->windowHandle() && w->windowHandle()->isVisible())
                windowBeforeBox = true;
        EXPECT_EQ(box->windowTitle(), "Restore Vok");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        box->button(QMessageBox::Ok)->click();
    });
    QString caption;
    QSize outer;
    bool tableOpen = false;
    EXPECT_EQ(RunShown({{"Restore_Vok"}, VOK_MODULE_PATH, {"Restore_Vok"}},
                       [&](app::TfrmVokRestore& form) {
                           caption = form.windowTitle();
                           outer = form.frameGeometry().size();
                           tableOpen = form.tblLocalPrefs().Active();
                       }),
              0);
    EXPECT_EQ(caption, "Restore Vok Data");
    EXPECT_EQ(outer, QSize(411, 208));
    EXPECT_EQ(tableOpen, GetParam().withTable);
    EXPECT_EQ(answer.Answered(), !GetParam().withTable);
    EXPECT_FALSE(windowBeforeBox);
    EXPECT_EQ(App().Title(), "Restore Vok");
    EXPECT_FALSE(WindowExists());
}

INSTANTIATE_TEST_SUITE_P(App, StartupRunTest,
                         ::testing::Values(RunRow{"TableOpens", true}, RunRow{"TableCannotBeOpened", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the arguments: the switch, and a file to open ----------------------------------------

struct ArgsRow {
    const char* name;
    std::vector<std::string> given;  // "ARCHIVE" stands for the archive's path as typed
    std::vector<std::string> left;   // what Qt leaves of them
    bool opened;                     // the archive is in the box, not the remembered one
    bool saveChecked;
};
void PrintTo(const ArgsRow& row, std::ostream* os) { *os << row.name; }

class StartArgumentsTest : public ::testing::TestWithParam<ArgsRow> {};

// "Open With": the file is put in the box and the record as Browse would, and nothing is
// restored until the user says so.
TEST_P(StartArgumentsTest, OpensTheFileGivenAndRestoresNothing) {
    const ArgsRow& row = GetParam();
    UserWorld world(WindowWorld());
    world.Insert("/srv/remembered.zip");
    WriteFile(world.data() / "old.dat", "old data");
    const auto zips = (world.root() / "zips");
    std::filesystem::create_directories(zips / "sub");
    ZipBuilder().Add("new.dat", "new data").Write(zips / "Backup.zip");
    std::optional<CurrentFolder> inZips(std::in_place, zips);
    const auto resolve = [&](std::vector<std::string> args) {
        for (std::string& a : args)
            if (a == "ARCHIVE") a = "sub/../Backup.zip";
        return args;
    };
    // Nothing folded: the system finds the file through sub/ as it is.
    const std::string full = (zips / "sub/../Backup.zip").string();
    const auto dataBefore = Snapshot(world.data());

    QString shown;
    bool cancelFocused = false, saveChecked = false;
    DataSetState state = DataSetState::inactive;
    std::map<std::string, std::string> dataAtShow;
    EXPECT_EQ(RunShown({resolve(row.given), VOK_MODULE_PATH, resolve(row.left)},
                       [&](app::TfrmVokRestore& form) {
                           shown = form.dbeZipFile->text();
                           cancelFocused = form.focusWidget() == form.bbnCancel;
                           saveChecked = form.chkbxSaveData->isChecked();
                           state = form.tblLocalPrefs().State();
                           dataAtShow = Snapshot(world.data());
                       }),
              0);
    inZips.reset();

    const std::string expected = row.opened ? full : "/srv/remembered.zip";
    EXPECT_EQ(shown.toStdString(), expected);
    EXPECT_EQ(state, row.opened ? DataSetState::edit : DataSetState::browse);
    EXPECT_TRUE(cancelFocused);
    EXPECT_EQ(saveChecked, row.saveChecked);
    EXPECT_EQ(dataAtShow, dataBefore);
    EXPECT_EQ(Snapshot(world.data()), dataBefore);
    // Cancel posts the path, as after Browse.
    EXPECT_EQ(world.Records(), (std::vector<std::optional<std::string>>{expected}));
}

INSTANTIATE_TEST_SUITE_P(
    App, StartArgumentsTest,
    ::testing::Values(
        ArgsRow{"FileGiven", {"Restore_Vok", "ARCHIVE"}, {"Restore_Vok", "ARCHIVE"}, true, true},
        ArgsRow{"FileAfterTheSwitch", {"Restore_Vok", "/D", "ARCHIVE"}, {"Restore_Vok", "/D", "ARCHIVE"}, true, false},
        ArgsRow{"FileAfterQtsOwnOption",
                {"Restore_Vok", "-style", "fusion", "ARCHIVE"},
                {"Restore_Vok", "ARCHIVE"},
                true,
                true},
        ArgsRow{"FolderIsNoFile", {"Restore_Vok", "sub"}, {"Restore_Vok", "sub"}, false, true},
        ArgsRow{"MissingFileIsIgnored", {"Restore_Vok", "none.zip"}, {"Restore_Vok", "none.zip"}, false, true},
        // Qt takes "-d" as the value of its own "-style": the switch still counts.
        ArgsRow{"SwitchAsQtsOptionValue", {"Restore_Vok", "-style", "-d"}, {"Restore_Vok"}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// FILE as the system finds it: "link/../Backup.zip" is the Backup.zip beside the folder the
// link leads to, not the one beside the link. That is the file shown, remembered and restored.
TEST(AppStartup, FileGivenThroughALinkAndDotDotIsTheOneTheSystemFinds) {
    UserWorld world(WindowWorld());
    ScriptedDialogs dialogs;
    UseDialogs use(&dialogs);
    const fs::path zips = world.root() / "zips", other = world.root() / "other";
    fs::create_directories(zips);
    fs::create_directories(other / "sub");
    ZipBuilder().Add("beside-the-link.dat", "not named").Write(zips / "Backup.zip");
    ZipBuilder().Add("named.dat", "named").Write(other / "Backup.zip");
    fs::create_directory_symlink(other / "sub", zips / "link");
    std::optional<CurrentFolder> inZips(std::in_place, zips);
    const std::string given = "link/../Backup.zip", full = (zips / given).string();
    QString shown;
    EXPECT_EQ(RunShown({{"Restore_Vok", given}, VOK_MODULE_PATH, {"Restore_Vok", given}},
                       [&](app::TfrmVokRestore& form) {
                           shown = form.dbeZipFile->text();
                           form.bbnRestoreNow->click();
                       }),
              0);
    inZips.reset();
    EXPECT_EQ(shown.toStdString(), full);
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();
    EXPECT_EQ(Snapshot(world.data()), (Tree{{"named.dat", "named"}}));
    EXPECT_EQ(world.Records(), (std::vector<std::optional<std::string>>{full}));
}

// A path the record cannot hold whole would be cut to another file's: refused as Browse
// refuses it, with nothing remembered and nothing restored.
TEST(AppStartup, FileGivenWithAPathTooLongToBeRememberedIsRefusedAsBrowseRefusesIt) {
    UserWorld world(WindowWorld());
    world.Insert("/srv/remembered.zip");
    WriteFile(world.data() / "old.dat", "old data");
    ScriptedDialogs dialogs;
    UseDialogs use(&dialogs);
    const fs::path deep = world.root() / std::string(200, 'd');
    fs::create_directories(deep);
    const fs::path archive = deep / (std::string(60, 'z') + ".zip");
    ZipBuilder().Add("new.dat", "new data").Write(archive);
    ASSERT_GT(archive.string().size(), TTable::ZipFileSize);
    // Cut to 255 characters it would name this one, as an archive of its own.
    const std::string cut = CutToCharacters(archive.string(), TTable::ZipFileSize);
    ZipBuilder().Add("cut.dat", "the cut path's").Write(cut);
    QString shown;
    DataSetState state = DataSetState::inactive;
    EXPECT_EQ(RunShown({{"Restore_Vok", archive.string()}, VOK_MODULE_PATH, {"Restore_Vok", archive.string()}},
                       [&](app::TfrmVokRestore& form) {
                           shown = form.dbeZipFile->text();
                           state = form.tblLocalPrefs().State();
                       }),
              0);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
              "The archive's path " + archive.string() +
                  " is longer than 255 characters, more than can be remembered; it was not chosen.");
    EXPECT_EQ(shown, "/srv/remembered.zip");
    EXPECT_EQ(state, DataSetState::browse);
    EXPECT_EQ(world.Records(), (std::vector<std::optional<std::string>>{"/srv/remembered.zip"}));
    EXPECT_EQ(Snapshot(world.data()), (Tree{{"old.dat", "old data"}}));
}

TEST(AppStartup, FileGivenWithTheTableClosedIsReportedAsBrowseWouldReportIt) {
    UserWorld world(WindowWorld(/*withPrefsTable=*/false));
    ScriptedDialogs dialogs;
    UseDialogs use(&dialogs);
    ZipBuilder().Add("new.dat", "new").Write((world.root() / "Backup.zip"));
    const std::string archive = (world.root() / "Backup.zip").string();
    QString shown;
    bool tableOpen = true;
    EXPECT_EQ(RunShown({{"Restore_Vok", archive}, VOK_MODULE_PATH, {"Restore_Vok", archive}},
                       [&](app::TfrmVokRestore& form) {
                           shown = form.dbeZipFile->text();
                           tableOpen = form.tblLocalPrefs().Active();
                       }),
              0);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith("Folder " + QString::fromStdString(world.local().string())));
    EXPECT_EQ(dialogs.boxes[1].text, "Cannot perform this operation on a closed dataset.");
    EXPECT_EQ(shown, "");
    EXPECT_FALSE(tableOpen);
    EXPECT_FALSE(std::filesystem::exists(world.local() / "LocalPrefs.DB"));
    EXPECT_TRUE(std::filesystem::is_empty(world.data()));
}

// The user's locale decides the language of the window and of Qt's own texts (its dialogs'
// buttons) alike.
TEST(AppStartup, TextsAreInTheUsersLanguage) {
    UserWorld world(WindowWorld());
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QString qtCancel, caption, restoreFrom, restoreNow, progress;
    const int exitCode = RunShown({{"Restore_Vok"}, VOK_MODULE_PATH, {"Restore_Vok"}}, [&](app::TfrmVokRestore& form) {
        qtCancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
        caption = form.windowTitle();
        restoreFrom = form.lblRestoreFrom->text();
        restoreNow = form.bbnRestoreNow->text();
        progress = app::RestoreProgress::Text({RestorePhase::deleting, 2, 5});
    });
    QLocale::setDefault(before);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(qtCancel, "Abbrechen");
    EXPECT_EQ(caption, "Vok-Daten wiederherstellen");
    EXPECT_EQ(restoreFrom, "Wiederherstellen aus Archiv:");
    EXPECT_EQ(restoreNow, "&Einspielen");
    EXPECT_EQ(progress, "Die alten Dateien werden gelöscht: 2 von 5");
    // Both catalogues go with the run.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
    EXPECT_EQ(QCoreApplication::translate("vok::app::TfrmVokRestore", "Restore &Now"), "Restore &Now");
}

// Any English locale, and C, keeps the texts exactly as written, whatever catalogues ship.
TEST(AppStartup, EnglishAndCLocalesKeepTheTextsAsWritten) {
    UserWorld world(WindowWorld());
    const QLocale before;
    for (const QLocale& locale :
         {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
          QLocale(QLocale::English, QLocale::UnitedKingdom), QLocale(QLocale::English, QLocale::Germany)}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        QStringList texts;
        const int exitCode =
            RunShown({{"Restore_Vok"}, VOK_MODULE_PATH, {"Restore_Vok"}}, [&](app::TfrmVokRestore& form) {
                texts << form.windowTitle() << form.lblRestoreFrom->text() << form.bbnBrowse->text()
                      << form.chkbxSaveData->text() << form.bbnRestoreNow->text() << form.bbnCancel->text()
                      << app::RestoreProgress::Text({RestorePhase::deleting, 2, 5});
            });
        QLocale::setDefault(before);
        EXPECT_EQ(exitCode, 0);
        EXPECT_EQ(texts,
                  QStringList({"Restore Vok Data", "Restore from this archive:", "&Browse . . .", "Save Current Data",
                               "Restore &Now", "&Cancel", "Deleting the old files: 2 of 5"}));
    }
}

// A SIGTERM that came before Restore Now stops the run at its first look: the program ends
// with 143, the data as it was, no staging folder and no saved copy, and no box to wait for.
TEST(AppStartup, SigtermStopsARunBeforeTheDataChanges) {
    UserWorld world(WindowWorld());
    std::filesystem::create_directories(world.data());
    WriteFile(world.data() / "keep.dat", "data");
    ZipBuilder().Add("new.dat", "new").Write(world.archive());
    const std::string archive = world.archive().string();
    std::set<std::string> beside;
    const int exitCode =
        RunShown({{"Restore_Vok", archive}, VOK_MODULE_PATH, {"Restore_Vok", archive}}, [&](app::TfrmVokRestore& form) {
            ::raise(SIGTERM);
            form.bbnRestoreNow->click();
            for (const auto& e : std::filesystem::directory_iterator(world.app()))
                beside.insert(e.path().filename().string());
        });
    EXPECT_EQ(exitCode, 143);
    EXPECT_EQ(Snapshot(world.data()), (std::map<std::string, std::string>{{"keep.dat", "data"}}));
    EXPECT_EQ(beside, (std::set<std::string>{world.data().filename().string(), world.lock().filename().string()}));
}

// --- the default error box -----------------------------------------------------------------

// Hands QEvent::User to a function, so a test decides what a handler does.
class Receiver : public QObject {
public:
    std::function<bool()> onUser;
    bool event(QEvent* e) override { return e->type() == QEvent::User ? onUser() : QObject::event(e); }
};

bool Send(Receiver& r) {
    QEvent e(QEvent::User);
    return QCoreApplication::sendEvent(&r, &e);
}

struct FailureRow {
    const char* name;
    std::function<void()> fail;
    const char* shown;
};
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class ErrorBoxTest : public ::testing::TestWithParam<FailureRow> {};

TEST_P(ErrorBoxTest, FailureEscapingAHandlerIsShownWithTheFullStopRule) {
    ScriptedDialogs dialogs;
    UseDialogs use(&dialogs);
    Receiver r;
    r.onUser = [&]() -> bool {
        GetParam().fail();
        return true;
    };
    EXPECT_TRUE(Send(r));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, app::BoxIcon::Critical);
    EXPECT_EQ(dialogs.boxes[0].caption, "Restore Vok");
    EXPECT_EQ(dialogs.boxes[0].text, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    App, ErrorBoxTest,
    ::testing::Values(
        FailureRow{"LetterGetsAFullStop", [] { throw EInOutError("File /srv/a.zip not found"); },
                   "File /srv/a.zip not found."},
        FailureRow{"ExclamationMarkStays", [] { throw Exception("Could not load dunzip function!"); },
                   "Could not load dunzip function!"},
        FailureRow{"StandardExceptionToo", [] { throw std::runtime_error("Disk full 2"); }, "Disk full 2."},
        // Thrown past the handler's own guard: the application object still catches it.
        FailureRow{"GuardedHandler", [] { app::Guarded([] { throw EDBEngineError("Alias X not found"); }); },
                   "Alias X not found."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppErrorBox, ShownOnceTheEventBeingDispatchedHasBeenHandled) {
    ScriptedDialogs dialogs;
    UseDialogs use(&dialogs);
    Receiver inner, outer;
    inner.onUser = [] { return app::Guarded([] { throw Exception("Inner failed"); }); };
    std::size_t boxesInsideOuter = 99;
    bool innerCompleted = true;
    outer.onUser = [&] {
        innerCompleted = Send(inner);
        boxesInsideOuter = dialogs.boxes.size();
        return true;
    };
    Send(outer);
    EXPECT_FALSE(innerCompleted);
    EXPECT_EQ(boxesInsideOuter, 0u);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Inner failed.");

    // With no event being dispatched, at once.
    app::Guarded([] { throw Exception("Outside"); });
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].text, "Outside.");
}

}  // namespace
}  // namespace vok::test
