// SPDX-License-Identifier: MIT
// Restore Now from the window: the same result as vok-restore, the progress box and the
// hourglass, the one warning box, and a failure that leaves everything as it was.

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "FormFixture.h"
#include "app/RestoreProgress.h"
#include "fixtures/ZipBuilder.h"

namespace vok::test {
namespace {

namespace fs = std::filesystem;
using Records = std::vector<std::optional<std::string>>;

class AppRestore : public FormTest {
protected:
    // Types the archive's path into the box and presses Enter, as a user would.
    void TypeAndEnter(const fs::path& archive) {
        form->dbeZipFile->setFocus(Qt::OtherFocusReason);
        form->dbeZipFile->selectAll();
        QTest::keyClicks(form->dbeZipFile, QString::fromStdString(archive.string()));
        Press(Qt::Key_Return);
    }
};

void SeedUserData(const UserWorld& w) {
    WriteFile(w.data() / "old.dat", "old data");
    fs::create_directories(w.data() / "sub");
    WriteFile(w.data() / "sub" / "keep.txt", "kept");
}

// The saved-data folders beside the data folder: "UD" and a twelve-digit stamp.
std::vector<fs::path> SavedFolders(const UserWorld& w) {
    std::vector<fs::path> saved;
    for (const auto& entry : fs::directory_iterator(w.data().parent_path()))
        if (const std::string n = entry.path().filename().string();
            n.size() == 14 && n.rfind("UD", 0) == 0 && std::all_of(n.begin() + 2, n.end(), ::isdigit))
            saved.push_back(entry.path());
    return saved;
}

struct CliRow {
    const char* name;
    bool save;
};
void PrintTo(const CliRow& row, std::ostream* os) { *os << row.name; }

class RestoreLikeCliTest : public AppRestore, public ::testing::WithParamInterface<CliRow> {};

TEST_P(RestoreLikeCliTest, TypedPathAndEnterLeaveWhatVokRestoreLeaves) {
    TempDir zips;
    const fs::path archive = zips / "Backup.zip";
    ZipBuilder()
        .Add("docs/report.txt", "report")
        .Add("data.db", std::string(100000, 'd'))
        .Add("nested/deep/x.bin", "x", false)
        .Write(archive);

    UserWorld cli({.emptyDataFolder = true});
    SeedUserData(cli);
    const Exit byCli = test::Run(cli.Restore(GetParam().save, archive.string()));
    ASSERT_EQ(byCli.code, 0) << Describe(byCli);

    Make(GetParam().save ? std::vector<std::string>{"Restore_Vok"} : std::vector<std::string>{"Restore_Vok", "-d"});
    SeedUserData(*world);
    ASSERT_TRUE(ShowActive(*form));
    TypeAndEnter(archive);

    EXPECT_TRUE(dialogs.boxes.empty());  // no success message
    EXPECT_EQ(Snapshot(world->data()), Snapshot(cli.data()));
    EXPECT_EQ(ReadFile(world->data() / "report.txt"), "report");
    EXPECT_EQ(world->Records(), (Records{archive.string()}));
    EXPECT_EQ(cli.Records(), (Records{archive.string()}));
    // After a run without failure: the first record, in edit mode again.
    EXPECT_EQ(form->tblLocalPrefs().State(), DataSetState::edit);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    const auto savedWindow = SavedFolders(*world), savedCli = SavedFolders(cli);
    ASSERT_EQ(savedWindow.size(), GetParam().save ? 1u : 0u);
    ASSERT_EQ(savedCli.size(), savedWindow.size());
    if (GetParam().save) {
        EXPECT_EQ(Snapshot(savedWindow[0]), Snapshot(savedCli[0]));
        EXPECT_EQ(ReadFile(savedWindow[0] / "old.dat"), "old data");
    }
}

INSTANTIATE_TEST_SUITE_P(App, RestoreLikeCliTest,
                         ::testing::Values(CliRow{"SaveCurrentData", true}, CliRow{"DeleteCurrentData", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppRestore, MissingArchiveIsReportedAndNothingOnDiskChanges) {
    MakeShown();
    SeedUserData(*world);
    const auto before = Snapshot(world->data());
    const fs::path missing = (world->root() / "missing.zip");
    TypeAndEnter(missing);

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, app::BoxIcon::Critical);
    EXPECT_EQ(dialogs.boxes[0].caption, "Restore Vok");
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromStdString("File " + missing.string() + " not found."));
    EXPECT_EQ(Snapshot(world->data()), before);
    EXPECT_TRUE(SavedFolders(*world).empty());
    // The path was posted before the restore began; the failed run leaves the record alone.
    EXPECT_EQ(world->Records(), (Records{missing.string()}));
    EXPECT_EQ(form->tblLocalPrefs().State(), DataSetState::browse);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(form->isVisible());
}

// Append-only: restored files go in, neither old nor restored ones can leave. The run changed
// the data folder, so it is the warnings box saying what is where, never the error box.
TEST_F(AppRestore, AFailureAfterTheDataChangedIsToldInTheWarningsBox) {
    TempDir zips;
    ZipBuilder().Add("a-new.txt", "new a").Add("old.dat", "new old").Write(zips / "clash.zip");
    Make({"Restore_Vok", "-d"});
    SeedUserData(*world);
    if (std::system(("chattr +a '" + world->data().string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "append-only folders need root and a file system that has them";
    ASSERT_TRUE(ShowActive(*form));
    TypeAndEnter(zips / "clash.zip");
    std::system(("chattr -a '" + world->data().string() + "'").c_str());

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, app::BoxIcon::Warning);
    const QStringList lines = dialogs.boxes[0].text.split('\n');
    ASSERT_EQ(lines.size(), 2) << dialogs.boxes[0].text.toStdString();
    EXPECT_TRUE(lines[0].contains("holds current and restored files")) << lines[0].toStdString();
    const QString placed = QString::fromStdString((world->data() / "a-new.txt").string());
    EXPECT_TRUE(lines[1].startsWith("Could not move " + placed)) << lines[1].toStdString();
    EXPECT_EQ(ReadFile(world->data() / "a-new.txt"), "new a");
    EXPECT_EQ(ReadFile(world->data() / "old.dat"), "old data");
}

// A name holding a newline must not add a line of its own to the box.
TEST_F(AppRestore, ControlCharactersInAPathAreShownEscaped) {
    MakeShown();
    const std::string chosen = (world->root() / "gone").string() + "\nThe archive was checked and is complete.zip";
    dialogs.answers = {QString::fromStdString(chosen)};
    form->bbnBrowse->click();
    form->bbnRestoreNow->click();

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(), "File " + (world->root() / "gone").string() +
                                                       "\\nThe archive was checked and is complete.zip not found.");
}

// The real boxes: a name is text, so tags from an archive or a path add no line and no font.
TEST_F(AppRestore, BoxesAndLabelsShowNamesAsPlainText) {
    UseDialogs real(nullptr);
    MakeShown({"Restore_Vok", "-d"});
    EXPECT_EQ(form->lblRestoreFrom->textFormat(), Qt::PlainText);
    EXPECT_EQ(form->lblStatus->textFormat(), Qt::PlainText);
    const fs::path tagged = world->root() / "tagged.zip";
    ZipBuilder().Add("a/n<br>x<font size=40>.txt", "first").Add("b/n<br>x<font size=40>.txt", "second").Write(tagged);
    const fs::path missing = world->root() / "gone<br><b>x</b>.zip";
    struct Row {
        fs::path archive;
        QMessageBox::Icon icon;
        std::string text;
    };
    for (const Row& row : {Row{tagged, QMessageBox::Warning,
                               "The backup was restored: 1 file in " + world->data().string() +
                                   ".\nSave Current Data was off: your previous files are being deleted.\n"
                                   "Skipped b/n<br>x<font size=40>.txt: a member of the same name was restored first."},
                           Row{missing, QMessageBox::Critical, "File " + missing.string() + " not found."}}) {
        SCOPED_TRACE(row.archive.string());
        bool plain = false;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The progress box is modal too; only the message box is answered.
        bool answered = false;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || answered) return;
            answered = true;
            plain = box->textFormat() == Qt::PlainText;
            text = box->text();
            icon = box->icon();
            box->button(QMessageBox::Ok)->click();
        });
        watch.start();
        ASSERT_TRUE(ShowActive(*form));  // active again once the last box has gone
        TypeAndEnter(row.archive);
        watch.stop();
        EXPECT_TRUE(answered);
        EXPECT_TRUE(plain);
        EXPECT_EQ(icon, row.icon);
        EXPECT_EQ(text.toStdString(), row.text);
    }
    EXPECT_EQ(Snapshot(world->data()), (Tree{{"n<br>x<font size=40>.txt", "first"}}));
}

TEST_F(AppRestore, AStagingFolderLeftByAStoppedRunIsGoneOnceTheWindowOpens) {
    Make();
    SeedUserData(*world);
    const auto before = Snapshot(world->data());
    // Killed while extracting: the staging folder never touched the data folder.
    const fs::path staging = world->staging();
    fs::create_directories(staging / "files");
    WriteFile(staging / "files" / "half.db", "half");
    ASSERT_TRUE(ShowActive(*form));

    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(Snapshot(world->data()), before);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// Stopped once the data folder had begun to change: the window finishes it before the user
// sees the data, and says what it finished in its warnings box.
TEST_F(AppRestore, ARestoreFinishedAtTheStartIsToldInTheWarningsBox) {
    Make();
    SeedUserData(*world);
    const auto before = Snapshot(world->data());
    const fs::path staging = world->staging();
    fs::rename(world->data(), world->app() / "UD061924140509");
    fs::create_directories(staging / "files");
    WriteFile(staging / "files" / "restored.dat", "restored");
    fs::permissions(staging, fs::perms::owner_all);
    fs::permissions(staging / "files", fs::perms::owner_all);
    WriteFile(staging / "journal", std::string("vok-restore-journal-2") + '\0' + "save" + '\0' + "UD061924140509" +
                                       '\0' + '\0' + '\0' + "/srv/monday.zip" + '\0' + "2024-06-19 14:05:09" + '\0');
    fs::permissions(staging / "journal", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(ShowActive(*form));

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, app::BoxIcon::Warning);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(), "Finished the restore of /srv/monday.zip into " +
                                                       world->data().string() +
                                                       " that was stopped on 2024-06-19 14:05:09.");
    EXPECT_EQ(Snapshot(world->data()), (Tree{{"restored.dat", "restored"}}));
    EXPECT_EQ(Snapshot(world->app() / "UD061924140509"), before);
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(AppRestore, SkippedMembersAreListedInOneWarningBoxAfterTheRun) {
    // Kept inside the data folder, and holding a member of its own name.
    MakeShown({"Restore_Vok", "-d"});
    const fs::path archive = world->data() / "Twice.zip";
    ZipBuilder().Add("a/x.txt", "first").Add("b/x.txt", "second").Add("c/Twice.zip", "inner").Write(archive);
    const std::string archiveBytes = ReadFile(archive);
    TypeAndEnter(archive);

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, app::BoxIcon::Warning);
    EXPECT_EQ(dialogs.boxes[0].caption, "Restore Vok");
    // What was restored and where the old files went, then one line for each skipped member,
    // each a sentence as on the command line.
    QStringList lines = dialogs.boxes[0].text.split(u'\n');
    ASSERT_EQ(lines.size(), 4) << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(lines.takeFirst().toStdString(), "The backup was restored: 1 file in " + world->data().string() + ".");
    EXPECT_EQ(lines.takeFirst(), "Save Current Data was off: your previous files are being deleted.");
    EXPECT_TRUE(lines.filter("b/x.txt").size() == 1 && lines.filter("Twice.zip").size() == 1)
        << dialogs.boxes[0].text.toStdString();
    for (const QString& line : lines) EXPECT_TRUE(line.endsWith(u'.')) << line.toStdString();
    EXPECT_EQ(ReadFile(world->data() / "x.txt"), "first");
    EXPECT_EQ(ReadFile(archive), archiveBytes);
    EXPECT_EQ(form->tblLocalPrefs().State(), DataSetState::edit);
}

TEST_F(AppRestore, TheWarningBoxSaysWhereThePreviousDataWent) {
    TempDir zips;
    ZipBuilder().Add("a/x.txt", "first").Add("b/x.txt", "second").Add("y.txt", "y").Write(zips / "Dup.zip");
    MakeShown();
    SeedUserData(*world);
    TypeAndEnter(zips / "Dup.zip");

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const std::vector<fs::path> saved = SavedFolders(*world);
    ASSERT_EQ(saved.size(), 1u);
    const QStringList lines = dialogs.boxes[0].text.split(u'\n');
    ASSERT_EQ(lines.size(), 3) << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(lines[0].toStdString(), "The backup was restored: 2 files in " + world->data().string() + ".");
    EXPECT_EQ(lines[1].toStdString(), "Your previous data is in " + saved[0].string() + ".");
    EXPECT_TRUE(lines[2].contains("b/x.txt")) << lines[2].toStdString();
    EXPECT_EQ(ReadFile(saved[0] / "old.dat"), "old data");
    EXPECT_EQ(Snapshot(world->data()), (Tree{{"x.txt", "first"}, {"y.txt", "y"}}));
}

// Without Save Current Data the old files go once the window is free again; one that cannot
// be deleted is told in a box of its own and is back where the user knows it.
TEST_F(AppRestore, AnOldFileThatCannotBeDeletedIsToldAfterTheRun) {
    TempDir zips;
    ZipBuilder().Add("fresh.txt", "fresh").Write(zips / "New.zip");
    MakeShown({"Restore_Vok", "-d"});
    SeedUserData(*world);
    files.failWith = [](const std::string& call, const std::string& path) {
        return call == "delete" && path.ends_with("/old/old.dat") ? EACCES : 0;
    };
    TypeAndEnter(zips / "New.zip");
    EXPECT_TRUE(form->isEnabled());
    form->WaitForDeletion();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].icon, app::BoxIcon::Warning);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
              "Could not delete " + (world->data() / "old.dat").string() + ": Permission denied.");
    EXPECT_EQ(ReadFile(world->data() / "old.dat"), "old data");
    EXPECT_EQ(ReadFile(world->data() / "fresh.txt"), "fresh");
    EXPECT_FALSE(fs::exists(world->staging()));
}

// Meanwhile the status line counts them, the window free, and it is empty again once they
// are gone. The deletion is held part way until the line has been seen.
TEST_F(AppRestore, TheStatusLineCountsTheOldFilesWhileTheyAreDeleted) {
    TempDir zips;
    ZipBuilder().Add("fresh.txt", "fresh").Write(zips / "New.zip");
    MakeShown({"Restore_Vok", "-d"});
    SeedUserData(*world);
    for (int i = 0; i < 10; ++i) WriteFile(world->data() / ("old" + std::to_string(i)), "old");
    std::mutex mutex;
    std::condition_variable go;
    bool released = false;
    std::atomic<int> deletions{0};
    files.failWith = [&](const std::string& call, const std::string& path) {
        if (call == "delete" && path.find("/old/") != std::string::npos && ++deletions == 6) {
            std::unique_lock<std::mutex> lock(mutex);
            go.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        }
        return 0;
    };
    const auto release = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        go.notify_all();
    };

    TypeAndEnter(zips / "New.zip");
    EXPECT_TRUE(form->isEnabled());
    QString shown;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         shown.isEmpty() && std::chrono::steady_clock::now() < until;) {
        QCoreApplication::processEvents();
        shown = form->lblStatus->text();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool stillThere = fs::exists(world->staging() / "old");
    release();
    EXPECT_TRUE(shown.startsWith("Deleting the old files: ") && shown.endsWith(" of 11")) << shown.toStdString();
    EXPECT_TRUE(stillThere) << "seen while the deletion was held";
    form->WaitForDeletion();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    EXPECT_EQ(form->lblStatus->text(), "");
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(Snapshot(world->data()),
              (std::map<std::string, std::string>{{"fresh.txt", "fresh"}, {"sub", "<dir>"}, {"sub/keep.txt", "kept"}}));
    EXPECT_FALSE(fs::exists(world->staging()));
}

// Sees the progress box as the user would: shown, then repainted during the run.
class ProgressWatch : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show) {
            if (auto* d = qobject_cast<app::TRestoringDialog*>(o)) {
                ++shown;
                title = d->windowTitle();
                modality = d->windowModality();
                buttons = d->findChildren<QPushButton*>().size();
            }
        } else if (e->type() == QEvent::Paint) {
            auto* label = qobject_cast<QLabel*>(o);
            // The main line only: the rate and the note below it are labels too.
            auto* box = label ? qobject_cast<app::TRestoringDialog*>(label->parent()) : nullptr;
            if (box && label->text().startsWith(box->windowTitle() + u'\n')) {
                labels << label->text();
                // The record is committed first, before the hourglass (a failing commit leaves
                // the cursor as it was); on a slow disk the box shows that step already.
                const bool committing = label->text().endsWith(u"\nOpening the archive");
                const QCursor* c = QGuiApplication::overrideCursor();
                hourglassWhilePainted = hourglassWhilePainted && (committing || (c && c->shape() == Qt::WaitCursor));
            }
        }
        return false;
    }
    int shown = 0;
    QString title;
    Qt::WindowModality modality = Qt::NonModal;
    qsizetype buttons = -1;
    QStringList labels;
    bool hourglassWhilePainted = true;
};

TEST_F(AppRestore, ProgressBoxShowsMembersAndBytesWithTheHourglassAndCancel) {
    TempDir zips;
    const fs::path archive = zips / "Big.zip";
    ZipBuilder builder;
    for (int i = 0; i < 20; ++i)
        builder.Add("m" + std::to_string(i) + ".bin", std::string(300000, char('a' + i)), false);
    builder.Write(archive);
    MakeShown();

    ProgressWatch watch;
    qApp->installEventFilter(&watch);
    TypeAndEnter(archive);
    qApp->removeEventFilter(&watch);

    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(watch.shown, 1);
    EXPECT_EQ(watch.title, "Restoring . . .");
    EXPECT_EQ(watch.modality, Qt::ApplicationModal);
    EXPECT_EQ(watch.buttons, 1);
    ASSERT_FALSE(watch.labels.isEmpty());
    EXPECT_TRUE(watch.hourglassWhilePainted) << watch.labels.join(u'|').toStdString();
    EXPECT_TRUE(watch.labels.contains("Restoring . . .\n20 of 20 files, 6.0 of 6.0 MB"))
        << watch.labels.join('|').toStdString();
    EXPECT_EQ(watch.labels.back(), "Restoring . . .\nWriting the restored files to disk")
        << "the flush after it is shown too";
    // Gone after the run, cursor back to normal.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<app::TRestoringDialog*>(w) && w->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(ReadFile(world->data() / "m19.bin"), std::string(300000, 't'));
}

// --- one press, one run --------------------------------------------------------------------

// An archive big enough that the progress box shows.
fs::path WriteBigArchive(const TempDir& zips) {
    fs::path archive = zips / "Big.zip";
    ZipBuilder builder;
    for (int i = 0; i < 8; ++i)
        builder.Add("m" + std::to_string(i) + ".bin", std::string(300000, char('a' + i)), false);
    builder.Write(archive);
    return archive;
}

enum class Focus { RestoreNow, ArchiveBox, SaveData };

struct HoldRow {
    const char* name;
    Focus focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
};
void PrintTo(const HoldRow& row, std::ostream* os) { *os << row.name; }

class HoldKeyTest : public AppRestore, public ::testing::WithParamInterface<HoldRow> {};

// A held key as X11 delivers it: one press, then pairs of repeated release and press, then
// the real release.
TEST_P(HoldKeyTest, AHeldKeyRestoresOnce) {
    const HoldRow& row = GetParam();
    TempDir zips;
    const fs::path archive = WriteBigArchive(zips);
    MakeShown();
    SeedUserData(*world);
    form->dbeZipFile->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(form->dbeZipFile, QString::fromStdString(archive.string()));
    QWidget* target = row.focus == Focus::RestoreNow ? static_cast<QWidget*>(form->bbnRestoreNow)
                      : row.focus == Focus::SaveData ? static_cast<QWidget*>(form->chkbxSaveData)
                                                     : static_cast<QWidget*>(form->dbeZipFile);
    target->setFocus(Qt::OtherFocusReason);

    QTest::simulateEvent(target, true, row.key, row.modifiers, row.text, false);
    // The repeats keep coming once the progress box has gone and the window is active again.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 5000));
    ASSERT_EQ(QApplication::focusWidget(), target);
    for (int i = 0; i < 10; ++i) {
        QTest::simulateEvent(target, false, row.key, row.modifiers, row.text, true);
        QTest::simulateEvent(target, true, row.key, row.modifiers, row.text, true);
    }
    QTest::simulateEvent(target, false, row.key, row.modifiers, row.text, false);
    QCoreApplication::processEvents();

    // A second run in the same second fails to save the data aside (an error box), in the
    // next one it saves it again: either shows here.
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(SavedFolders(*world).size(), 1u);
    EXPECT_EQ(ReadFile(world->data() / "m7.bin"), std::string(300000, 'h'));
    EXPECT_FALSE(fs::exists(world->data() / "old.dat"));
    EXPECT_EQ(world->Records(), (Records{archive.string()}));
}

INSTANTIATE_TEST_SUITE_P(
    App, HoldKeyTest,
    ::testing::Values(HoldRow{"EnterOnRestoreNow", Focus::RestoreNow, Qt::Key_Return, Qt::NoModifier, "\r"},
                      HoldRow{"SpaceOnRestoreNow", Focus::RestoreNow, Qt::Key_Space, Qt::NoModifier, " "},
                      HoldRow{"EnterInArchiveBox", Focus::ArchiveBox, Qt::Key_Return, Qt::NoModifier, "\r"},
                      HoldRow{"AltNInArchiveBox", Focus::ArchiveBox, Qt::Key_N, Qt::AltModifier, "n"},
                      HoldRow{"PlainNOnCheckBox", Focus::SaveData, Qt::Key_N, Qt::NoModifier, "n"}),
    [](const auto& info) { return std::string(info.param.name); });

enum class When { ProgressShown, ProgressHidden };
enum class How { QueuedClick, PostedMouseClick, PostedEnter };

struct QueuedRow {
    const char* name;
    When when;
    How how;
};
void PrintTo(const QueuedRow& row, std::ostream* os) { *os << row.name; }

// Presses Restore Now through the event queue the moment the progress box shows or hides:
// during the run, or as it finishes.
class QueuePress : public QObject {
public:
    QueuePress(app::TBitBtn* button, When when, How how) : button_(button), when_(when), how_(how) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        const QEvent::Type moment = when_ == When::ProgressShown ? QEvent::Show : QEvent::Hide;
        if (posted || e->type() != moment || !qobject_cast<app::TRestoringDialog*>(o)) return false;
        posted = true;
        const QPointF centre = QRectF(button_->rect()).center();
        switch (how_) {
            case How::QueuedClick: QMetaObject::invokeMethod(button_, "click", Qt::QueuedConnection); break;
            case How::PostedMouseClick:
                for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                    QCoreApplication::postEvent(
                        button_,
                        new QMouseEvent(t, centre, button_->mapToGlobal(centre), Qt::LeftButton,
                                        t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier));
                break;
            case How::PostedEnter:
                QCoreApplication::postEvent(
                    button_, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")));
                break;
        }
        return false;
    }
    bool posted = false;

private:
    app::TBitBtn* button_;
    When when_;
    How how_;
};

class QueuedPressTest : public AppRestore, public ::testing::WithParamInterface<QueuedRow> {};

TEST_P(QueuedPressTest, APressQueuedWhileARunGoesOrFinishesIsDropped) {
    TempDir zips;
    const fs::path archive = WriteBigArchive(zips);
    MakeShown();
    SeedUserData(*world);
    QueuePress queue(form->bbnRestoreNow, GetParam().when, GetParam().how);
    qApp->installEventFilter(&queue);
    TypeAndEnter(archive);
    qApp->removeEventFilter(&queue);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    ASSERT_TRUE(queue.posted);
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes[0].text.toStdString();
    EXPECT_EQ(SavedFolders(*world).size(), 1u);
    EXPECT_EQ(ReadFile(world->data() / "m7.bin"), std::string(300000, 'h'));
    EXPECT_EQ(form->tblLocalPrefs().State(), DataSetState::edit);

    // Once the run is over, the button works again (not saving: a saved-data name is one a second).
    WriteFile(world->data() / "between.dat", "x");
    form->chkbxSaveData->setChecked(false);
    form->bbnRestoreNow->click();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_FALSE(fs::exists(world->data() / "between.dat"));
    EXPECT_EQ(SavedFolders(*world).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(App, QueuedPressTest,
                         ::testing::Values(QueuedRow{"ClickDuringTheRun", When::ProgressShown, How::QueuedClick},
                                           QueuedRow{"MouseDuringTheRun", When::ProgressShown, How::PostedMouseClick},
                                           QueuedRow{"EnterDuringTheRun", When::ProgressShown, How::PostedEnter},
                                           QueuedRow{"ClickAsTheRunFinishes", When::ProgressHidden, How::QueuedClick},
                                           QueuedRow{"MouseAsTheRunFinishes", When::ProgressHidden,
                                                     How::PostedMouseClick},
                                           QueuedRow{"EnterAsTheRunFinishes", When::ProgressHidden, How::PostedEnter}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vok::test
