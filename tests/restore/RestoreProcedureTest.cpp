// SPDX-License-Identifier: MIT
// The restore procedure end to end: real folders, a real preferences table, the real module.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "fixtures/Expect.h"
#include "fixtures/FaultyFileSystem.h"
#include "fixtures/FixedClock.h"
#include "fixtures/Process.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"
#include "platform/Errors.h"
#include "restore/RestoreProcedure.h"
#include "restore/RestoreSession.h"
#include "restore/Restorer.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::Snapshot;
using test::WriteFile;

using test::FixedClock;

// Records the cursor so a test can see it was set and always put back.
class RecordingCursor : public IWaitCursor {
public:
    // The count and the flag answer different questions. A run whose post fails must leave set at
    // 0, so the hourglass was not shown at all; a good run must end with set at 1 and busy false,
    // so it was shown once and put back.
    void SetHourglass() override { ++set, busy = true; }
    void SetDefault() noexcept override { busy = false; }
    int set = 0;
    bool busy = false;
};

// Each test shapes the folders, the aliases or the failures of faultyFs first, then calls Restore,
// RestoreLeaving or Plan, which build the same RestoreContext from the members here. The checks
// compare snapshots taken before and after. The table stays open when a helper returns or throws,
// so a test can read the state the run left it in; tests that go on to another layout close it
// first.
class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override { WriteAliases("PATH=" + data().string()); }

    fs::path app() const { return world.app(); }
    fs::path data() const { return world.data(); }
    fs::path archive() const { return world.archive(); }

    // Assigns into the existing member instead of making another registry, because prefs was built
    // from this object and the restores are handed it too.
    void WriteAliases(const std::string& userDataLines) {
        aliases = AliasRegistry::FromText(world.AliasText(userDataLines));
    }

    // The data a user has: files of every kind and a subfolder.
    void MakeCurrentData() {
        world.MakeCurrentData();
        // A file its owner may read but not write. Snapshot can still compare its text, while a
        // restore without Save has to get rid of it like the others.
        WriteFile(data() / "readonly.txt", "old readonly");
        fs::permissions(data() / "readonly.txt", fs::perms::owner_read);
    }

    // Both members sit in a folder inside the zip, yet land directly in the data folder as
    // users.db and notes.txt. One meets a current file of the same name and the other is new, so
    // replacing and adding are both covered.
    void MakeArchive() {
        test::ZipBuilder().Add("backup/users.db", "new users").Add("backup/notes.txt", "new notes").Write(archive());
    }

    // The folders are reached through faultyFs but the table through realFs, so a failure set up
    // for a test strikes the restore's own steps and not the posting of the path. RestoreNow also
    // deletes the old files before it returns; RestoreLeaving below is the variant that does not.
    RestoreOutcome Restore(bool save, const std::string& zipFile) {
        prefs.Open();
        prefs.Edit();
        prefs.SetZipFile(zipFile);
        const RestoreContext context{prefs, aliases, *fileSystem, clock, unzip, &cursor, NativePathStyle};
        return RestoreNow(context, save);
    }
    RestoreOutcome Restore(bool save) { return Restore(save, archive().string()); }
    // Sets the path on the record as Restore does, but a plan does not post it: the tests compare
    // the whole world before and after a plan and expect no difference, the table included.
    RestorePlan Plan(bool save) {
        prefs.Open();
        prefs.Edit();
        prefs.SetZipFile(archive().string());
        const RestoreContext context{prefs, aliases, *fileSystem, clock, unzip, &cursor, NativePathStyle};
        return Restorer(context, save, std::nullopt, {}).Plan();
    }
    // Returns with the old files still to delete.
    RestoreOutcome RestoreLeaving(bool save, const ProgressReport& progress = {}) {
        prefs.Open();
        prefs.Edit();
        prefs.SetZipFile(archive().string());
        const RestoreContext context{prefs, aliases, *fileSystem, clock, unzip, &cursor, NativePathStyle};
        // What is still to delete comes back in the outcome's oldFiles, which is null when nothing
        // is left, as after a run with Save. While that object lives the run keeps its lock, so
        // another restore into the folder is refused.
        return RestoreLeavingOldFiles(context, save, progress);
    }

    // Asserts the run failed with this text and left the folders and the record alone.
    template <class Error>
    void ExpectRefused(bool save, const std::string& zipFile, const std::string& message) {
        // Taken of the folder above the data, not of the data alone, so a saved folder, a staging
        // folder or a new lock left beside it would also fail the comparison.
        const auto before = Snapshot(app());
        EXPECT_EQ(test::MessageOf<Error>([&] { Restore(save, zipFile); }), message);
        EXPECT_EQ(Snapshot(app()), before);
        EXPECT_FALSE(cursor.busy);
        EXPECT_EQ(prefs.State(), DataSetState::browse) << "a failed run leaves the record as the post left it";
    }

    // Declared first, so it is destroyed last: the table and the file systems that work inside
    // these folders are gone before it is.
    test::UserWorld world;
    AliasRegistry aliases = AliasRegistry::FromText("");
    RealFileSystem realFs;
    // Must come after aliases and realFs, which its constructor takes. Members are built in the
    // order of declaration and destroyed in reverse, so both exist for as long as the table does.
    TTable prefs{aliases, realFs};
    test::FaultyFileSystem faultyFs;
    // With neither failWith nor held set, faultyFs works on the real folders, so the tests of good
    // runs use it as well.
    IFileSystem* fileSystem = &faultyFs;
    FixedClock clock;
    RecordingCursor cursor;
    TUnzipFile unzip{VOK_MODULE_PATH};
};

// Two restores within one second: the second waits for the clock's next second. A stop
// during that wait ends it, the data and the name's holder as they were.
TEST_F(RestoreTest, AStopWhileWaitingForAFreeSavedNameChangesNothing) {
    MakeCurrentData();
    MakeArchive();
    // The fixed clock leads to this very name for the saved data, so having the folder here
    // beforehand forces the run to wait.
    fs::create_directories(app() / "UD061924140509");
    test::WriteFile(app() / "UD061924140509" / "earlier.txt", "an earlier run's");
    const auto data = Snapshot(world.data()), taken = Snapshot(app() / "UD061924140509");
    // Never moves, and counts how often it is asked: the wait asks it again each time.
    struct CountingClock : IClock {
        // Mutable because LocalNow is const and still has to count; atomic so that the clock and
        // the stop function below may be called on different threads.
        mutable std::atomic<int> asked{0};
        std::tm LocalNow() const override { return ++asked, FixedClock().LocalNow(); }
    } counting;
    prefs.Open();
    prefs.Edit();
    prefs.SetZipFile(archive().string());
    // The stop turns true once the clock has been asked three times. Asking for the first name is
    // one call, so by then the run has found the name taken and asked again. A stop that was true
    // from the start would end the run before the wait this test is about.
    const RestoreContext context{prefs, aliases, *fileSystem,     counting,
                                 unzip, &cursor, NativePathStyle, [&] { return counting.asked > 2; }};
    EXPECT_THROW(RestoreNow(context, true), EStopped);
    EXPECT_EQ(Snapshot(world.data()), data);
    EXPECT_EQ(Snapshot(app() / "UD061924140509"), taken);
    EXPECT_FALSE(fs::exists(world.staging()));
}

// A file the database application holds open cannot be moved on Windows: the restore is
// refused before the journal, with or without Save, naming the file and its holder.
TEST_F(RestoreTest, AFileInUseRefusesTheRestoreWithNothingChanged) {
    MakeCurrentData();
    MakeArchive();
    // Two of the data folder's files are held. The message names the first with its holder and
    // only counts the other, hence "and 1 more files".
    faultyFs.held = {{"users.db", "VokData.exe (process 42)"}, {".hidden", ""}};
    const std::string message = "Cannot restore into " + data().string() + ": " + (data() / "users.db").string() +
                                " is in use by VokData.exe (process 42) (and 1 more files); close the program that "
                                "holds it and try again";
    const auto before = Snapshot(data());
    for (const bool save : {true, false}) {
        EXPECT_EQ(test::MessageOf<Exception>([&] { Restore(save); }), message);
        EXPECT_EQ(Snapshot(data()), before);
        std::set<std::string> beside;  // the lock stays, as after every run; nothing else is left
        for (const auto& e : fs::directory_iterator(app())) beside.insert(e.path().filename().string());
        EXPECT_EQ(beside, (std::set<std::string>{world.lock().filename(), "DATA"}));
        EXPECT_EQ(prefs.State(), DataSetState::browse);
        EXPECT_EQ(test::MessageOf<Exception>([&] { Plan(save); }), message) << "the dry run says so first";
    }
    faultyFs.held = {{"gone.db", ""}};  // only the data folder's own files count
    Restore(false);
    EXPECT_EQ(test::ReadFile(data() / "users.db"), "new users");
}

TEST_F(RestoreTest, SaveMovesTheWholeFolderAsideAndRestoresIntoAFreshOne) {
    MakeCurrentData();
    MakeArchive();
    // Includes the subfolder and the read-only file, so the comparison with the saved folder below
    // shows that the folder moved as a whole.
    const auto before = Snapshot(data());

    const RestoreOutcome out = Restore(true);

    const fs::path saved = app() / "UD061924140509";
    EXPECT_EQ(out.savedTo, saved.string());
    EXPECT_EQ(Snapshot(saved), before);
    // An exact match: with Save the subfolder goes aside with the rest, so the new folder holds
    // the two members and nothing else.
    EXPECT_EQ(Snapshot(data()),
              (std::map<std::string, std::string>{{"notes.txt", "new notes"}, {"users.db", "new users"}}));
    EXPECT_EQ(out.files, 2u);
    EXPECT_TRUE(out.warnings.empty());
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(app())) beside.insert(e.path().filename().string());
    // Beside the lock, a run with Save leaves a copy record next to the saved folder. A run
    // without Save leaves just the lock, as the next test checks.
    EXPECT_EQ(beside,
              (std::set<std::string>{world.lock().filename(), world.copyRecord().filename(), "DATA", "UD061924140509"}))
        << "no staging left";
    EXPECT_EQ(cursor.set, 1);
    EXPECT_FALSE(cursor.busy);
    EXPECT_EQ(prefs.State(), DataSetState::edit) << "first record, in edit mode after a good run";
    EXPECT_EQ(prefs.GetZipFile(), archive().string());
}

TEST_F(RestoreTest, WithoutSaveFilesOfEveryKindGoAndSubfoldersStay) {
    MakeCurrentData();
    MakeArchive();

    const RestoreOutcome out = Restore(false);

    // Snapshot lists a folder as "<dir>". The entries .hidden and readonly.txt are gone although
    // the archive has no files of those names: old files are cleared out, not merely overwritten.
    // The subfolder keeps its content.
    EXPECT_EQ(Snapshot(data()),
              (std::map<std::string, std::string>{
                  {"notes.txt", "new notes"}, {"sub", "<dir>"}, {"sub/keep.txt", "kept"}, {"users.db", "new users"}}));
    EXPECT_TRUE(out.savedTo.empty());
    EXPECT_TRUE(out.warnings.empty());
    for (const auto& e : fs::directory_iterator(app()))
        EXPECT_TRUE(e.path() == data() || e.path() == world.lock()) << "left over: " << e.path();
}

TEST_F(RestoreTest, WithoutSaveTheArchiveInsideTheDataFolderIsKept) {
    MakeCurrentData();
    fs::create_directories(data());
    const fs::path inside = data() / "backup.zip";
    test::ZipBuilder().Add("users.db", "new users").Write(inside);

    // The archive lies in the folder that is being emptied. The old files beside it go, .hidden
    // among them, but the file being restored from has to survive its own restore.
    Restore(false, inside.string());

    EXPECT_TRUE(fs::is_regular_file(inside));
    EXPECT_EQ(test::ReadFile(data() / "users.db"), "new users");
    EXPECT_FALSE(fs::exists(data() / ".hidden"));
}

// Saved with the data, the archive lies in the UD folder afterwards; the record follows it, or
// the next plain run would restore the member that took its name.
TEST_F(RestoreTest, WithSaveTheArchiveInsideTheDataFolderIsRememberedWhereItWent) {
    MakeCurrentData();
    const fs::path inside = data() / "backup.zip";
    test::ZipBuilder().Add("users.db", "new users").Add("backup.zip", "an older backup's bytes").Write(inside);
    // Within this test the name hides the fixture's archive(). The bytes are read before the run,
    // so the checks can tell the archive that moved from the member of the same name that took its
    // old place.
    const std::string archive = test::ReadFile(inside);

    Restore(true, inside.string());

    const fs::path moved = app() / "UD061924140509" / "backup.zip";
    EXPECT_EQ(test::ReadFile(moved), archive);
    EXPECT_EQ(prefs.GetZipFile(), moved.string());
    EXPECT_EQ(test::ReadFile(data() / "backup.zip"), "an older backup's bytes");
}

// The preferences table is open through the whole run: moved aside or deleted with the data it
// would be lost, so such a layout is refused before anything changes.
TEST_F(RestoreTest, ALocalDataFolderInsideTheDataFolderIsRefused) {
    MakeCurrentData();
    MakeArchive();
    for (const fs::path& local : {data(), data() / "sub"}) {
        SCOPED_TRACE(local.string());
        // Removes the table the world came with, so the one made in the next line, inside the data
        // folder, is the one the run meets.
        fs::remove_all(world.local());
        CreatePrefsTableIfMissing(realFs, local);
        aliases = AliasRegistry::FromText("[UserData]\nPATH=" + data().string() +
                                          "\n[LOCALDATA]\nPATH=" + local.string() + "\n");
        // The table itself changes: the run posts the archive's path first.
        const auto withoutTable = [&] {
            // Matches by part of the name, so a side file whose name contains the table's is left
            // out of the comparison along with the table itself.
            auto files = Snapshot(app());
            for (auto it = files.begin(); it != files.end();)
                it = it->first.find("LocalPrefs.DB") != std::string::npos ? files.erase(it) : std::next(it);
            return files;
        };
        for (const bool save : {true, false}) {
            // Closed before the snapshot, so each run opens the table anew under the aliases set
            // above and not where it was open before.
            prefs.Close();
            const auto before = withoutTable();
            const std::string message = test::MessageOf<Exception>([&] { Restore(save); });
            EXPECT_NE(message.find("which holds the preferences table, would go with the data"), std::string::npos)
                << message;
            EXPECT_EQ(withoutTable(), before);
        }
        // Without this the second layout, with the table in the subfolder, would run while the
        // first table still lay in the data folder, and the refusal could come from the wrong one.
        fs::remove(local / "LocalPrefs.DB");
    }
}

TEST_F(RestoreTest, AMissingDataFolderIsMadeWithItsParentsWhateverTheCheckBox) {
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save);
        // Neither top folder exists yet, and each setting gets its own, so the second pass too
        // starts with three missing levels and does not find those the first one made.
        const fs::path deep = world.root() / (save ? "a" : "b") / "x" / "NEW";
        WriteAliases("PATH=" + deep.string());
        MakeArchive();
        const RestoreOutcome out = Restore(save);
        EXPECT_TRUE(out.savedTo.empty()) << "nothing to move aside";
        // Two entries, users.db and notes.txt: a folder made from nothing has no old files or
        // subfolders to carry over.
        EXPECT_EQ(Snapshot(deep).size(), 2u);
        prefs.Close();
    }
}

TEST_F(RestoreTest, RelativeAndShortNamesAreMadeInTheCurrentFolder) {
    // Makes the world's root the current folder, which is what the relative paths below are
    // resolved against.
    const test::CurrentFolder inRoot(world.root());
    MakeArchive();
    // The order matters. The third path makes NEW inside DATA, the fourth names it again with a
    // closing slash and so saves it beside itself, and the last saves DATA with both inside. The
    // clock stands still, so each parent folder can take the saved name just once; a further
    // repeat in the same parent would wait for a free name.
    for (const char* path : {"DATA", "AB", "DATA/NEW", "DATA/NEW/", "DATA"}) {
        SCOPED_TRACE(path);
        WriteAliases(std::string("PATH=") + path);
        const RestoreOutcome out = Restore(true);
        // Joining works whether the outcome gives a relative or an absolute path, since an
        // absolute right-hand side replaces the left one.
        EXPECT_EQ(test::ReadFile(world.root() / out.dataFolder / "users.db"), "new users");
        prefs.Close();
    }
    // DATA/NEW was saved inside DATA, then DATA was saved as a whole beside it.
    EXPECT_TRUE(fs::is_regular_file(world.root() / "UD061924140509" / "UD061924140509" / "users.db"));
    EXPECT_TRUE(fs::is_regular_file(world.root() / "UD061924140509" / "NEW" / "users.db"));
}

TEST_F(RestoreTest, FailuresBeforeAnythingIsTouched) {
    MakeCurrentData();
    MakeArchive();
    // A folder with the ending of an archive: the name exists, so it needs its own message instead
    // of "not found".
    fs::create_directories(world.root() / "afolder.zip");
    WriteFile(world.root() / "afile", "");

    ExpectRefused<EInOutError>(true, "", "File  not found");
    ExpectRefused<EInOutError>(true, (world.root() / "missing.zip").string(),
                               "File " + (world.root() / "missing.zip").string() + " not found");
    ExpectRefused<EInOutError>(true, (world.root() / "afolder.zip").string(),
                               (world.root() / "afolder.zip").string() + " is a folder, not a zip archive");
    // The star is taken as an ordinary character. The folder afolder.zip would match the pattern,
    // yet the message is that no such file exists.
    ExpectRefused<EInOutError>(false, (world.root() / "*.zip").string(),
                               "File " + (world.root() / "*.zip").string() + " not found");

    struct Row {
        const char* userData;
        const char* message;
    };
    // The root folder is refused however many slashes spell it, and the message shows it as a
    // single one. A missing PATH and one without a value are reported alike.
    for (const Row& row : std::initializer_list<Row>{
             {"PATH=/", "/ is not a valid path for UserData"},
             {"PATH=///", "/ is not a valid path for UserData"},
             {"PATH=", "The alias UserData has no PATH, so there is no data folder"},
             {"DRIVER=STANDARD", "The alias UserData has no PATH, so there is no data folder"},
         }) {
        SCOPED_TRACE(row.userData);
        WriteAliases(row.userData);
        prefs.Close();
        ExpectRefused<Exception>(true, archive().string(), row.message);
    }
    // The archive is tested first, so a bad path does not hide a missing archive.
    prefs.Close();
    // The aliases are still those of the last row, without a PATH, so this run has two things
    // wrong and must report the archive.
    ExpectRefused<EInOutError>(true, "nothing.zip", "File nothing.zip not found");

    prefs.Close();
    // A regular file stands where a parent folder would have to be, so the folder cannot be made.
    // The check after it shows the file was not replaced to make room.
    WriteAliases("PATH=" + (world.root() / "afile" / "DATA").string());
    ExpectRefused<Exception>(true, archive().string(), "Unable to create directory");
    EXPECT_EQ(test::ReadFile(world.root() / "afile"), "");
}

TEST_F(RestoreTest, AMissingAliasIsTheEnginesErrorEvenWhenTheArchiveIsMissing) {
    // LOCALDATA is kept so that the preferences table can still be opened; what is missing is
    // UserData. Unlike a bad PATH, which is reported after a missing archive, a missing alias is
    // reported before it.
    aliases = AliasRegistry::FromText("[LOCALDATA]\nPATH=" + world.local().string() + "\n");
    const std::string message = test::MessageOf<EDBEngineError>([&] { Restore(true, "missing.zip"); });
    EXPECT_NE(message.find("UserData"), std::string::npos) << message;
    EXPECT_FALSE(cursor.busy);
}

TEST_F(RestoreTest, AFailingPostStopsTheRunBeforeTheCursorChanges) {
    MakeCurrentData();
    MakeArchive();
    // The table has no record yet, so editing it starts an insert, and posting runs the INSERT
    // that this trigger aborts. That is also why the state checked at the end is insert and not
    // edit.
    world.Prefs().Exec("CREATE TRIGGER no BEFORE INSERT ON LocalPrefs BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto before = Snapshot(app());
    EXPECT_THROW(Restore(true), EDBEngineError);
    EXPECT_EQ(cursor.set, 0);
    EXPECT_EQ(Snapshot(app()), before);
    EXPECT_EQ(prefs.State(), DataSetState::insert) << "the unposted record stays as it was";
}

// Archives that must be refused whole, leaving the data folder byte-identical and no
// staging folder behind, with either setting of the check box.
TEST_F(RestoreTest, DamagedArchivesLeaveTheDataFolderExactlyAsItWas) {
    MakeCurrentData();
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;  // part of the message
    };
    // Two stored members of this size make a zip of over 600000 bytes. Cut to 400000, it still
    // holds the first member whole but breaks off inside the second, and the zip's directory,
    // which lies at the end, is gone.
    const std::string big(300000, 'x');
    // In the corrupt and the encrypted archive a good member comes first, so a restore that placed
    // files as it unpacked them would already have changed the folder before meeting the bad one.
    // The damaged text is stored without compression, or CorruptFirst could not find it in the
    // zip. An archive of folders alone is refused too, since restoring it would just empty the
    // data folder.
    const std::vector<Row> rows = {
        {"corrupt",
         [](const fs::path& a) {
             test::ZipBuilder().Add("a.txt", "good").Add("b.txt", "stored text that gets damaged", false).Write(a);
             test::CorruptFirst(a, "stored text that gets damaged");
         },
         "b.txt"},
        {"truncated",
         [&](const fs::path& a) {
             test::ZipBuilder().Add("a.txt", big, false).Add("b.txt", big, false).Write(a);
             test::Truncate(a, 400000);
         },
         ""},
        {"encrypted",
         [](const fs::path& a) {
             test::ZipMember m;
             m.name = "secret.txt";
             m.content = "secret";
             m.password = "pw";
             test::ZipBuilder().Add("plain.txt", "plain").Add(m).Write(a);
         },
         "secret.txt"},
        {"not a zip", [](const fs::path& a) { WriteFile(a, "this is no archive"); }, ""},
        {"no files", [](const fs::path& a) { test::ZipBuilder().Directory("only/").Write(a); }, ""},
    };
    for (const Row& row : rows) {
        for (const bool save : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (save ? " save" : " no save"));
            const fs::path a = world.root() / (std::string(row.name) + ".zip");
            row.make(a);
            const auto before = Snapshot(app());
            const std::string message = test::MessageOf<EInOutError>([&] { Restore(save, a.string()); });
            // A search backwards from position 0 can match at the very start and nowhere else, so
            // this tests how the message begins.
            EXPECT_EQ(message.rfind("Cannot restore from " + a.string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(row.reason), std::string::npos) << message;
            auto after = Snapshot(app());
            // The first run makes the lock file and it stays, so it is missing from the first
            // snapshot and present in later ones. It is taken out of both sides; erasing a key
            // that is not there does nothing.
            after.erase(world.lock().filename().string());
            auto expected = before;
            expected.erase(world.lock().filename().string());
            EXPECT_EQ(after, expected);
            EXPECT_FALSE(cursor.busy);
            prefs.Close();
        }
    }
}

TEST_F(RestoreTest, AFailedRenameWithSaveIsAnErrorAndNothingIsDeletedOrExtracted) {
    MakeCurrentData();
    MakeArchive();
    const auto before = Snapshot(data());
    // The hook gets the name of the operation and the path it works on; an error number makes that
    // call fail and 0 lets it through. For a rename the path is the one being moved, so this
    // refuses to set the data aside, the first change to the data in a run with Save.
    faultyFs.failWith = [&](const std::string& call, const std::string& path) {
        return call == "rename" && path == data().string() ? EACCES : 0;
    };
    const std::string message = test::MessageOf<Exception>([&] { Restore(true); });
    EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
    EXPECT_EQ(Snapshot(data()), before);
    EXPECT_FALSE(fs::exists(app() / "UD061924140509"));
    EXPECT_FALSE(fs::exists(world.staging()));
}

TEST_F(RestoreTest, AFailedMoveIntoPlaceRestoresTheCurrentData) {
    MakeCurrentData();
    MakeArchive();
    const auto before = Snapshot(data());
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save);
        // The second restored file cannot be put in place.
        faultyFs.failWith = [&](const std::string& call, const std::string& path) {
            // The two settings put files in place differently: with Save the whole folder of
            // restored files is renamed, without it each file replaces its name in the data
            // folder. One condition has to cover both, or one of the passes would succeed.
            const bool intoPlace = (call == "rename" && path.ends_with("/files")) ||
                                   (call == "rename-replace" && path.ends_with("users.db"));
            return intoPlace ? EIO : 0;
        };
        EXPECT_THROW(Restore(save), Exception);
        // The same snapshot serves both passes, so the first undo must be complete for the second
        // to start from the same data.
        EXPECT_EQ(Snapshot(data()), before);
        EXPECT_FALSE(fs::exists(app() / "UD061924140509"));
        EXPECT_FALSE(fs::exists(world.staging()));
        prefs.Close();
    }
}

// A restored file that cannot be taken back out of P: the run has changed P and must say so,
// with where each file is; the journal stays and the next start finishes the restore.
TEST_F(RestoreTest, AnUndoThatCannotCompleteSaysWhatIsWhere) {
    MakeCurrentData();
    MakeArchive();
    const fs::path staging = world.staging();
    // Two failures are needed. The first stops the placing at users.db when notes.txt is already
    // in, which starts the undo; the second keeps notes.txt from going back. The undo uses a plain
    // rename and the placing a replacing one, so the calls can be told apart.
    faultyFs.failWith = [&](const std::string& call, const std::string& path) {
        if (call == "rename-replace" && path == (staging / "files" / "users.db").string()) return EIO;
        if (call == "rename" && path == (data() / "notes.txt").string()) return EPERM;  // the way back
        return 0;
    };
    const auto e = test::Thrown<EDataChanged>([&] { Restore(false); });
    ASSERT_TRUE(e) << "restored";
    EXPECT_NE(e->Message().find(data().string() + " holds current and restored files"), std::string::npos)
        << e->Message();
    const std::string stuck = "Could not move " + (data() / "notes.txt").string() + " back to " +
                              (staging / "files" / "notes.txt").string() + " (Operation not permitted)";
    // One warning exactly: the old files went back without trouble, so just the restored file that
    // is stuck is named.
    EXPECT_EQ(e->warnings, std::vector<std::string>{stuck});
    EXPECT_EQ(Snapshot(data()), (std::map<std::string, std::string>{{"notes.txt", "new notes"},
                                                                    {".hidden", "old hidden"},
                                                                    {"readonly.txt", "old readonly"},
                                                                    {"sub", "<dir>"},
                                                                    {"sub/keep.txt", "kept"},
                                                                    {"users.db", "old users"}}))
        << "every old file is back; the restored one that could not leave is the one named";
    EXPECT_TRUE(fs::exists(staging / "journal"));

    // The rest of the archive goes in; what was put back stays unless a restored file replaces it.

    faultyFs.failWith = nullptr;
    prefs.Close();
    // Works on realFs. It goes forward from the journal and not back: users.db is placed from the
    // staging folder, while old files that the undo had returned, such as .hidden, are not cleared
    // out a second time.
    EXPECT_TRUE(FinishStoppedRestore(aliases, realFs).empty());
    EXPECT_EQ(Snapshot(data()), (std::map<std::string, std::string>{{"notes.txt", "new notes"},
                                                                    {".hidden", "old hidden"},
                                                                    {"readonly.txt", "old readonly"},
                                                                    {"sub", "<dir>"},
                                                                    {"sub/keep.txt", "kept"},
                                                                    {"users.db", "new users"}}));
    EXPECT_FALSE(fs::exists(staging));
}

TEST_F(RestoreTest, AFileThatCannotBeDeletedStaysAndIsReported) {
    MakeCurrentData();
    MakeArchive();
    // Without Save an old file is first moved to the staging folder by a replacing rename and
    // deleted there later. Refusing that move keeps .hidden where it is, and the run goes on with
    // a warning that speaks of deleting, since that is what the user asked for.
    faultyFs.failWith = [&](const std::string& call, const std::string& path) {
        return call == "rename-replace" && path == (data() / ".hidden").string() ? EPERM : 0;
    };
    const RestoreOutcome out = Restore(false);
    EXPECT_EQ(test::ReadFile(data() / ".hidden"), "old hidden");
    EXPECT_EQ(test::ReadFile(data() / "users.db"), "new users");
    EXPECT_FALSE(fs::exists(data() / "readonly.txt"));
    ASSERT_EQ(out.warnings.size(), 1u);
    EXPECT_EQ(out.warnings[0], "Could not delete " + (data() / ".hidden").string() + ": Operation not permitted");
    EXPECT_EQ(prefs.State(), DataSetState::edit) << "the run counts as a good one";
}

TEST_F(RestoreTest, HostileMembersNeverReachOutsideTheDataFolder) {
    test::ZipBuilder()
        .Add("../escape.txt", "one")
        .Add("/abs/olute.txt", "two")
        .Add("C:\\win\\path.txt", "three")
        .Add("a\\..\\b", "four")
        .Add("x/..", "skipped")
        .Symlink("link", "/etc/passwd")
        .Add("dir1/same.txt", "first")
        .Add("dir2/same.txt", "second")
        .Write(archive());
    const RestoreOutcome out = Restore(true);
    // Each member is reduced to the last part of its name, with both kinds of slash as separators,
    // so "a\..\b" becomes b. When that part is ".." the member is skipped, and of two members that
    // end up with one name the first wins.
    EXPECT_EQ(
        Snapshot(data()),
        (std::map<std::string, std::string>{
            {"b", "four"}, {"escape.txt", "one"}, {"olute.txt", "two"}, {"path.txt", "three"}, {"same.txt", "first"}}));
    EXPECT_EQ(out.warnings.size(), 3u) << "x/.., the link and the second same.txt";
    // The place "../escape.txt" would reach if it were followed from the data folder.
    EXPECT_FALSE(fs::exists(app() / "escape.txt"));
    EXPECT_FALSE(fs::exists(world.root() / "escape.txt"));
}

TEST_F(RestoreTest, RestoredFilesCarryTheirStoredTimesAndOrdinaryPermissions) {
    test::ZipMember m;
    m.name = "dated.txt";
    m.content = "x";
    // An even number, so the two-second steps of a zip's DOS time would not change it and the
    // comparison below can be exact.
    m.mtime = 1000000000;  // 2001
    test::ZipBuilder().Add(m).Write(archive());
    Restore(true);
    struct stat st {};
    ASSERT_EQ(stat((data() / "dated.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    // The mask picks the execute bits of owner, group and others; a restored file must have none
    // of them.
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(RestoreTest, ASecondRestoreIntoTheSameFolderIsRefusedAtOnce) {
    MakeCurrentData();
    MakeArchive();
    const auto before = Snapshot(data());
    // Taken by this same process and held until the test ends, so the lock must also shut out a
    // second run within one process, not just one in another.
    const FileLock other = realFs.LockIn(realFs.OpenDirectory(app().string()), world.lock().filename().string());
    ASSERT_TRUE(other.Held());
    EXPECT_EQ(test::MessageOf<Exception>([&] { Restore(true); }),
              "Another restore into " + data().string() + " is running; try again when it has finished");
    EXPECT_EQ(Snapshot(data()), before);
}

TEST_F(RestoreTest, ALockThatCannotBeTakenChangesNothing) {
    MakeCurrentData();
    MakeArchive();
    // A lock that fails for another reason than being held must not be reported as a running
    // restore; the message gives the cause instead.
    faultyFs.failWith = [](const std::string& call, const std::string&) { return call == "lock" ? EACCES : 0; };
    ExpectRefused<Exception>(false, archive().string(),
                             "Cannot restore into " + data().string() + ": the lock " + world.lock().string() +
                                 " cannot be made (Permission denied)");
    EXPECT_FALSE(fs::exists(world.staging()));
}

TEST_F(RestoreTest, AFullDiskIsRefusedWithItsCause) {
    MakeCurrentData();
    test::ZipBuilder().Add("big.bin", std::string(4 << 20, 'z')).Write(archive());
    const auto before = Snapshot(data());
    std::string message;
    {
        // A limit of 1 MiB on file size against a member of 4 MiB makes a write fail midway, as a
        // full disk would. The archive is written before the limit, and the braces lift it before
        // the checks.
        const test::FileSizeLimit limit(1 << 20);
        message = test::MessageOf<EInOutError>([&] { Restore(false); });
    }
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    EXPECT_EQ(Snapshot(data()), before);
    EXPECT_FALSE(fs::exists(world.staging()));
}

}  // namespace
}  // namespace vok

namespace vok {
namespace {

// Stands for the process being killed: no handler of the procedure catches it, so the
// folders are left as they were at that call.
struct Killed {};

TEST_F(RestoreTest, ARunStoppedAtAnyChangeIsFinishedOrUndoneByTheNextStart) {
    MakeArchive();
    for (const bool save : {true, false}) {
        bool completed = false;
        // The pass number is the file system call at which the run dies. If a full run made 40
        // calls, passes 1 to 40 would each be cut short and pass 41 would complete and end the
        // loop, so no step needs to be listed here and a new one is covered by itself.
        for (int stopAt = 1; !completed; ++stopAt) {
            SCOPED_TRACE((save ? "save, stopped at change " : "no save, stopped at change ") + std::to_string(stopAt));
            // Keeps a run that can never finish from looping for ever. A restore that comes to
            // need 99 calls or more would reach it too, and the bound would then have to grow.
            ASSERT_LT(stopAt, 100) << "the run never completed";
            // Clears the saved folder of the pass before as well. The clock stands still, so a
            // saved name still taken would make the next run wait.
            fs::remove_all(app());
            MakeCurrentData();
            const auto before = Snapshot(data());
            std::map<std::string, std::string> after = {{"notes.txt", "new notes"}, {"users.db", "new users"}};
            if (!save) after.insert({{"sub", "<dir>"}, {"sub/keep.txt", "kept"}});

            int calls = 0;
            faultyFs.failWith = [&](const std::string&, const std::string&) -> int {
                if (++calls == stopAt) throw Killed{};
                return 0;
            };
            try {
                Restore(save);
                completed = true;
            } catch (const Killed&) {
            }
            faultyFs.failWith = nullptr;
            prefs.Close();

            // Called after the completed run as well, where it must find nothing to do and change
            // nothing.
            const auto messages = FinishStoppedRestore(aliases, realFs);
            EXPECT_TRUE(messages.empty()) << messages.front();
            const auto now = Snapshot(data());
            const fs::path saved = app() / "UD061924140509";
            // Either end is accepted, the old data whole or the restored data whole, because which
            // one is right depends on how far the run had come. Anything between the two fails. If
            // the old data is back, no saved copy may remain, or it would exist twice.
            if (now == before) {
                EXPECT_FALSE(fs::exists(saved));
            } else {
                EXPECT_EQ(now, after) << "neither the old data nor the archive's";
                if (save) {
                    EXPECT_EQ(Snapshot(saved), before) << "the saved data is whole";
                }
            }
            // Whatever the stop, the next start must also have cleared the staging folder, which
            // is not among the names allowed here.
            for (const auto& e : fs::directory_iterator(app())) {
                const std::string name = e.path().filename().string();
                EXPECT_TRUE(name == "DATA" || name == "UD061924140509" || name == world.lock().filename() ||
                            name == world.copyRecord().filename())
                    << name;
            }
        }
    }
}

// A run of an earlier build, stopped just after it moved the data aside: its journal named the
// saved data by full path. Only the name beside P is taken from it.
TEST_F(RestoreTest, AStoppedRunOfAnEarlierBuildIsFinished) {
    MakeCurrentData();
    const auto before = Snapshot(data());
    const fs::path saved = app() / "UD061924140509", staging = world.staging();
    fs::rename(data(), saved);
    fs::create_directories(staging);
    fs::permissions(staging, fs::perms::owner_all);
    // The fields are joined as a std::string because each ends in a zero byte, at which a plain
    // literal would be cut off.
    WriteFile(staging / "journal",
              std::string("vok-restore-journal-1") + '\0' + "save" + '\0' + saved.string() + '\0' + '\0');
    fs::permissions(staging / "journal", fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_TRUE(FinishStoppedRestore(aliases, realFs).empty());
    // The staging folder holds a journal but no restored files, so the restore cannot be carried
    // forward; the saved folder takes its old name again.
    EXPECT_EQ(Snapshot(data()), before);
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(staging));
}

// Past a few dozen old files they are deleted on several threads; what one thread meets
// must come out as it would one at a time.
class ManyOldFiles : public RestoreTest {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        MakeCurrentData();
        MakeArchive();
        // Gives old1000 to old1299. With users.db, .hidden and readonly.txt that makes the 303 old
        // files counted in the tests below.
        for (int i = 0; i < 300; ++i) WriteFile(data() / ("old" + std::to_string(1000 + i)), "old");
    }
    // Where an old file waits between being moved out of the data folder and being deleted.
    // Failures of the deletion are set on this path, not on the one in the data folder.
    std::string InOld(const std::string& name) const { return (world.staging() / "old" / name).string(); }
    const std::map<std::string, std::string> restored_ = {
        {"notes.txt", "new notes"}, {"sub", "<dir>"}, {"sub/keep.txt", "kept"}, {"users.db", "new users"}};
};

TEST_F(ManyOldFiles, AreAllDeletedAndOneRefusedIsReported) {
    const std::string refused = InOld("old1150");
    // The deletion is refused after the file has already left the data folder, so unlike a refused
    // move it has to be brought back. The warning names the path the user knows, not the one in
    // the staging folder.
    faultyFs.failWith = [&](const std::string& call, const std::string& path) {
        return call == "delete" && path == refused ? EACCES : 0;
    };

    const RestoreOutcome out = Restore(false);

    auto expected = restored_;
    expected["old1150"] = "old";
    EXPECT_EQ(Snapshot(data()), expected) << "the file that could not be deleted is back where it was";
    EXPECT_EQ(out.warnings,
              std::vector<std::string>{"Could not delete " + (data() / "old1150").string() + ": Permission denied"});
    EXPECT_FALSE(fs::exists(world.staging()));
}

TEST_F(ManyOldFiles, ARunStoppedWhileDeletingThemIsFinishedByTheNextStart) {
    // Atomic because several threads delete at once; exactly one of them sees the count reach 100
    // and throws.
    std::atomic<int> deletions{0};
    faultyFs.failWith = [&](const std::string& call, const std::string&) -> int {
        if (call == "delete" && ++deletions == 100) throw Killed{};
        return 0;
    };
    EXPECT_THROW(Restore(false), Killed) << "reaches the caller from whichever thread met it";
    faultyFs.failWith = nullptr;
    prefs.Close();

    EXPECT_TRUE(FinishStoppedRestore(aliases, realFs).empty());
    EXPECT_EQ(Snapshot(data()), restored_);
    EXPECT_FALSE(fs::exists(world.staging()));
}

// The restored files are in place before the old ones are deleted; until then the run holds
// its lock, and a deletion never run is finished by the next start from the journal.
TEST_F(ManyOldFiles, AreDeletedAfterTheRestoredFilesAreInPlace) {
    RestoreOutcome out = RestoreLeaving(false);
    ASSERT_TRUE(out.oldFiles);
    // The 300 files made by SetUp and the three of the current data; the file in the subfolder
    // stays and is not counted.
    EXPECT_EQ(out.oldFiles->Count(), 303u);
    EXPECT_EQ(Snapshot(data()), restored_);
    EXPECT_TRUE(fs::exists(InOld("old1150")));
    EXPECT_TRUE(fs::exists(world.staging() / "journal"));
    prefs.Close();
    EXPECT_EQ(test::MessageOf<Exception>([&] { Restore(false); }),
              "Another restore into " + data().string() + " is running; try again when it has finished")
        << "a second restore ran while old files were being deleted";
    prefs.Close();

    // Dropping the object deletes nothing but gives up the lock, which the next start needs in
    // order to finish the work.
    out.oldFiles.reset();  // the program ends before deleting them

    EXPECT_TRUE(FinishStoppedRestore(aliases, realFs).empty());
    EXPECT_EQ(Snapshot(data()), restored_);
    EXPECT_FALSE(fs::exists(world.staging()));
}

TEST_F(ManyOldFiles, ProgressReachesEveryPhaseInOrderAndEachEndsComplete) {
    std::vector<PhaseProgress> reports;
    RestoreOutcome out = RestoreLeaving(false, [&](const PhaseProgress& p) { reports.push_back(p); });
    ASSERT_TRUE(out.oldFiles);
    const std::size_t beforeDeletion = reports.size();
    // The deletion is a separate step with its own callback, so its reports are added to the same
    // list to check the order over the whole run.
    EXPECT_TRUE(out.oldFiles->Run([&](const PhaseProgress& p) { reports.push_back(p); }).empty());
    EXPECT_GT(reports.size(), beforeDeletion + 1) << "the deletion reports as it goes, not only at its end";

    std::vector<RestorePhase> phases;
    for (const auto& r : reports) {
        if (phases.empty() || phases.back() != r.phase) {
            if (!phases.empty()) {
                // The report before this one. The reports lie side by side in a vector, and phases
                // is empty for the first, so there is one to step back to.
                const PhaseProgress& last = *(&r - 1);
                EXPECT_EQ(last.done, last.total) << "phase " << static_cast<int>(last.phase) << " ended short";
            }
            phases.push_back(r.phase);
        }
        EXPECT_LE(r.done, r.total);
    }
    EXPECT_EQ(reports.back().done, 303u);
    // Neighbouring reports of one phase count once, so a phase that came back after another had
    // begun would appear twice and fail here. Moving out and placing are phases of their own
    // because the subfolder makes this a restore file by file.
    EXPECT_EQ(phases,
              (std::vector<RestorePhase>{RestorePhase::extracting, RestorePhase::flushing, RestorePhase::movingOut,
                                         RestorePhase::placing, RestorePhase::deleting}));
    EXPECT_FALSE(fs::exists(world.staging()));
}

TEST_F(RestoreTest, WithSaveNothingIsLeftToDeleteAndNoPhaseOfMovingFiles) {
    MakeCurrentData();
    MakeArchive();
    std::vector<RestorePhase> phases;
    const RestoreOutcome out = RestoreLeaving(true, [&](const PhaseProgress& p) {
        if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
    });
    // With Save the old data is moved aside by renaming its folder and is kept, so there are no
    // old files to delete and no single moves to report.
    EXPECT_FALSE(out.oldFiles);
    EXPECT_EQ(phases, (std::vector<RestorePhase>{RestorePhase::extracting, RestorePhase::flushing}));
    EXPECT_FALSE(fs::exists(world.staging()));
}

// A step that reports nothing itself and may wait long on the disk (a flush, the journal):
// while it waits the phase goes on reporting, or a window repainted only from reports
// freezes. Each row holds one such step until the run has reported twice meanwhile.
struct SlowStepRow {
    const char* name;
    bool save;
    const char* call;
    // A function of the world, since the table of rows is made before any test has its folders.
    std::function<fs::path(const test::UserWorld&)> path;
    int nth;  // the matching call that waits
    RestorePhase phase;
};
// Found by GoogleTest when it prints a parameter, so a failure shows the row's name and not its
// raw bytes.
void PrintTo(const SlowStepRow& row, std::ostream* os) { *os << row.name; }

// Where the row asks for the second matching call, the same folder is already flushed once earlier
// in the run, and holding that first flush would test another step.
const SlowStepRow kSlowSteps[] = {
    {"FlushOfTheRestoredFiles", false, "sync", [](const auto& w) { return w.staging() / "files"; }, 1,
     RestorePhase::flushing},
    {"Journal", false, "write", [](const auto& w) { return w.staging() / "journal"; }, 1, RestorePhase::movingOut},
    {"FlushOfTheMovesOut", false, "sync", [](const auto& w) { return w.staging() / "old"; }, 1,
     RestorePhase::movingOut},
    {"FlushOfThePlacedFiles", false, "sync", [](const auto& w) { return w.data(); }, 2, RestorePhase::placing},
    {"DeletionOfAnOldFile", false, "delete", [](const auto& w) { return w.staging() / "old" / "users.db"; }, 1,
     RestorePhase::deleting},
    {"StagingFolderAfterTheDeletion", false, "delete", [](const auto& w) { return w.staging() / "journal"; }, 1,
     RestorePhase::deleting},
    {"FlushOfTheDataSetAside", true, "sync", [](const auto& w) { return w.app(); }, 2, RestorePhase::flushing},
};

// Adds the parameter to the existing fixture. Deriving from TestWithParam as well would bring in
// ::testing::Test a second time.
class SlowStep : public RestoreTest, public ::testing::WithParamInterface<SlowStepRow> {};

TEST_P(SlowStep, ThePhaseReportsWhileItWaits) {
    const SlowStepRow& row = GetParam();
    MakeCurrentData();
    MakeArchive();
    std::mutex mutex;
    std::condition_variable reported;
    bool waiting = false, waited = false;
    int calls = 0, meanwhile = 0;
    const std::string path = row.path(world).string();
    faultyFs.failWith = [&](const std::string& call, const std::string& at) {
        // The step and the reports run on different threads and share these flags. The wait below
        // releases the mutex while it sleeps; if it kept it, the progress callback could not count
        // and the step would sit out its full time.
        std::unique_lock<std::mutex> lock(mutex);
        // The count goes up just for calls that match both name and path, because the tests are
        // joined by a short-circuiting "or".
        if (call != row.call || at != path || ++calls != row.nth) return 0;
        waiting = true;
        // A generous bound, so a step that blocks the reporting thread fails instead of hanging.
        reported.wait_for(lock, std::chrono::seconds(20), [&] { return meanwhile >= 2; });
        waiting = false;
        waited = true;
        return 0;
    };
    const auto progress = [&](const PhaseProgress& p) {
        const std::lock_guard<std::mutex> lock(mutex);
        // Reports made before the step, after it or for another phase do not count, so ordinary
        // progress cannot make the test pass.
        if (waiting && p.phase == row.phase) ++meanwhile;
        reported.notify_all();
    };

    RestoreOutcome out = RestoreLeaving(row.save, progress);
    // The rows about deletion are met here and not in the restore itself; with Save there is
    // nothing to run.
    if (out.oldFiles) {
        EXPECT_TRUE(out.oldFiles->Run(progress).empty());
    }

    // Without this, a renamed step would show up just as missing reports and hide that the row no
    // longer matches a call.
    EXPECT_TRUE(waited) << "the step was not met";
    EXPECT_GE(meanwhile, 2) << "no reports while it waited";
    std::map<std::string, std::string> restored{{"notes.txt", "new notes"}, {"users.db", "new users"}};
    if (!row.save) restored.insert({{"sub", "<dir>"}, {"sub/keep.txt", "kept"}});  // subfolders stay
    EXPECT_EQ(Snapshot(data()), restored);
    EXPECT_FALSE(fs::exists(world.staging()));
}

INSTANTIATE_TEST_SUITE_P(Restore, SlowStep, ::testing::ValuesIn(kSlowSteps),
                         [](const auto& info) { return std::string(info.param.name); });

// What the window draws of a report per file: the first of each phase and its end always.
TEST(ProgressThrottleTest, LetsThroughEachPhasesStartAndEndAndLittleBetween) {
    // An interval this long never runs out during the test, so time lets nothing through. Of the
    // 301 reports in each of the two phases the first and the last remain, four together.
    ProgressThrottle throttle(std::chrono::hours(1));
    std::vector<PhaseProgress> due;
    for (const RestorePhase phase : {RestorePhase::movingOut, RestorePhase::placing})
        for (std::uint64_t i = 0; i <= 300; ++i)
            if (const PhaseProgress p{phase, i, 300}; throttle.Due(p)) due.push_back(p);
    ASSERT_EQ(due.size(), 4u);
    EXPECT_EQ(due[0].done, 0u);
    EXPECT_EQ(due[1].done, 300u);
    EXPECT_EQ(due[2].phase, RestorePhase::placing);
    EXPECT_EQ(due[2].done, 0u);
    EXPECT_EQ(due[3].done, 300u);
}

// A plan makes nothing: no folder, no lock, no staging folder.
TEST_F(RestoreTest, APlanSaysWhatARestoreWouldDoAndChangesNothing) {
    MakeArchive();
    // Removes an empty folder and fails on any other, so this also shows that nothing had been put
    // there yet.
    fs::remove(app());  // nothing of the data folder's made yet
    RestorePlan plan = Plan(true);
    EXPECT_EQ(plan.mode, RestorePlan::newFolder);
    EXPECT_EQ(plan.dataFolder, data().string());
    EXPECT_EQ(plan.staging, (world.staging()).string());
    EXPECT_FALSE(fs::exists(app())) << "the folders above the data folder are only planned";

    MakeCurrentData();
    fs::create_directory_symlink(data(), world.root() / "link");
    // Reaches the data folder through a link and a closing "/.", so the plan has to resolve the
    // path before it names the folder.
    WriteAliases("PATH=" + (world.root() / "link").string() + "/.");
    const auto before = Snapshot(world.root());
    plan = Plan(false);
    EXPECT_EQ(plan.mode, RestorePlan::replaceFiles);
    EXPECT_EQ(plan.dataFolder, data().string()) << "planned by its real path";
    // Old files are listed even when a member replaces them, as with users.db; the subfolder is
    // not, since it stays.
    EXPECT_EQ(plan.oldFiles, (std::vector<std::string>{".hidden", "readonly.txt", "users.db"}));
    EXPECT_EQ(Plan(true).mode, RestorePlan::saveAside);
    EXPECT_EQ(Snapshot(world.root()), before);
}

TEST_F(RestoreTest, APlanIsRefusedAsTheRestoreWouldBe) {
    MakeCurrentData();
    MakeArchive();
    CreatePrefsTableIfMissing(realFs, data() / "sub");
    aliases = AliasRegistry::FromText("[UserData]\nPATH=" + data().string() +
                                      "\n[LOCALDATA]\nPATH=" + (data() / "sub").string() + "\n");
    const auto before = Snapshot(world.root());
    // Planned before the restore, because a restore posts the archive's path and so changes the
    // table that this snapshot covers.
    const std::string planned = test::MessageOf<Exception>([&] { Plan(false); });
    EXPECT_EQ(Snapshot(world.root()), before) << "the plan wrote nothing";
    const std::string restored = test::MessageOf<Exception>([&] { Restore(false); });
    EXPECT_NE(planned.find("the folder of LOCALDATA"), std::string::npos) << planned;
    EXPECT_EQ(planned, restored);
}

// The plan holds what the restore would write and skip, and the archive's own name that a
// restore without Save leaves in place.
TEST_F(RestoreTest, APlanHoldsTheMembersAndTheArchiveThatStays) {
    MakeCurrentData();
    test::ZipBuilder().Add("backup/users.db", "new users").Add("backup/in.zip", "not the archive").Write(archive());
    // The archive now bears the name of one of its own members, in the folder that the restore
    // clears.
    fs::rename(archive(), data() / "in.zip");
    prefs.Open();
    prefs.Edit();
    prefs.SetZipFile((data() / "in.zip").string());
    const RestoreContext context{prefs, aliases, *fileSystem, clock, unzip, &cursor, NativePathStyle};
    const RestorePlan plan = Restorer(context, false, std::nullopt, {}).Plan();
    EXPECT_EQ(plan.keep, "in.zip");
    EXPECT_EQ(plan.oldFiles, (std::vector<std::string>{".hidden", "readonly.txt", "users.db"}));
    std::vector<std::string> written;
    for (const auto& m : plan.members.members) written.push_back(m.written);
    EXPECT_EQ(written, (std::vector<std::string>{"users.db"})) << "never placed over the archive";
    EXPECT_EQ(plan.members.files, 1u);
    // The nine characters of "new users"; the skipped member adds neither to the count of files
    // nor to the bytes.
    EXPECT_EQ(plan.members.bytes, 9u);
    const RestoreOutcome out = Restore(false, (data() / "in.zip").string());
    EXPECT_EQ(plan.members.warnings, out.warnings) << "the plan warns as the restore does";
    EXPECT_EQ(out.files, plan.members.files);
}

// The folders above a data folder still to be made are only planned, but one that could not
// be made is refused as the restore refuses it.
TEST_F(RestoreTest, APlanRefusesFoldersAboveThatCannotBeMade) {
    MakeArchive();
    WriteFile(world.root() / "afile", "");
    // Two levels are missing below a regular file, so the plan must look further up than the
    // immediate parent to find that they cannot be made.
    WriteAliases("PATH=" + (world.root() / "afile" / "more" / "DATA").string());
    const auto before = Snapshot(world.root());
    EXPECT_EQ(test::MessageOf<Exception>([&] { Plan(true); }), "Unable to create directory");
    EXPECT_EQ(Snapshot(world.root()), before);
    WriteAliases("PATH=" + (world.root() / "new" / "more" / "DATA").string());
    EXPECT_EQ(Plan(true).mode, RestorePlan::newFolder);
    EXPECT_FALSE(fs::exists(world.root() / "new"));
}

// Without Save, a data folder that holds no folder goes whole: two renames, whatever its count
// of files, and what the user sees of P is as a restore file by file leaves it.
class FilesOnly : public RestoreTest {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        MakeCurrentData();
        fs::remove_all(data() / "sub");
        // Permissions unlike a plain default, so the tests can see that the folder put in its
        // place takes over those of the old one.
        fs::permissions(data(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        MakeArchive();
        before_ = Snapshot(data());
    }

    static std::uint64_t Inode(const fs::path& p) {
        struct stat st {};
        // Tells one folder from another of the same name: moving files in and out keeps the
        // folder's number, while renaming another folder into its place changes it. A missing
        // folder gives 0.
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    std::map<std::string, std::string> before_;
    const std::map<std::string, std::string> restored_{{"notes.txt", "new notes"}, {"users.db", "new users"}};
};

TEST_F(FilesOnly, TheFolderGoesWholeAndItsOldFilesAreDeletedAfterTheSummary) {
    const std::uint64_t inode = Inode(data());
    RestoreOutcome out = RestoreLeaving(false);

    EXPECT_EQ(Snapshot(data()), restored_);
    EXPECT_NE(Inode(data()), inode) << "placed file by file";
    EXPECT_EQ(fs::status(data()).permissions() & fs::perms::mask,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_TRUE(out.oldFiles);
    // The snapshot's size serves as the count of files because SetUp removed the subfolder, so no
    // entry stands for a folder.
    EXPECT_EQ(out.oldFiles->Count(), before_.size());
    EXPECT_EQ(Snapshot(world.staging() / "old"), before_) << "the old files wait whole until the summary is out";

    EXPECT_EQ(out.oldFiles->Run({}), std::vector<std::string>{});
    EXPECT_EQ(Snapshot(data()), restored_);
    EXPECT_FALSE(fs::exists(world.staging()));
}

// Each rename of the two refused: P is as it was, nothing is left beside it.
TEST_F(FilesOnly, ARefusedRenameLeavesTheDataAsItWas) {
    // Refusing the first rename leaves the data unmoved. Refusing the second strikes when the old
    // folder is already in staging, so it must be renamed back.
    for (const fs::path& refused : {data(), world.staging() / "files"}) {
        SCOPED_TRACE(refused.string());
        const std::uint64_t inode = Inode(data());
        faultyFs.failWith = [&](const std::string& call, const std::string& path) {
            return call == "rename" && path == refused.string() ? EIO : 0;
        };
        EXPECT_EQ(test::MessageOf<Exception>([&] { Restore(false); }),
                  "Cannot put the restored files into " + data().string() + ": Input/output error");
        EXPECT_EQ(Snapshot(data()), before_);
        // The same folder is back, not a new one with equal content.
        EXPECT_EQ(Inode(data()), inode);
        EXPECT_FALSE(fs::exists(world.staging()));
        prefs.Close();
    }
}

// Neither the restored folder nor the old one can take P's name: the run says where each is,
// the journal stays, and the next start puts the restored folder in.
TEST_F(FilesOnly, APlacingThatCannotBeUndoneIsFinishedByTheNextStart) {
    const fs::path staging = world.staging();
    faultyFs.failWith = [&](const std::string& call, const std::string& path) {
        // The data folder can still be moved out, but neither folder can be moved in: first the
        // restored one is refused, then the old one on its way back. That leaves no folder at the
        // data path.
        return call == "rename" && (path == (staging / "files").string() || path == (staging / "old").string()) ? EIO
                                                                                                                : 0;
    };
    const auto e = test::Thrown<EDataChanged>([&] { Restore(false); });
    ASSERT_TRUE(e) << "restored";
    EXPECT_NE(e->Message().find(data().string() + " is missing, the current data is in " + (staging / "old").string()),
              std::string::npos)
        << e->Message();
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_EQ(Snapshot(staging / "old"), before_);
    EXPECT_TRUE(fs::exists(staging / "journal"));

    faultyFs.failWith = nullptr;
    prefs.Close();
    EXPECT_TRUE(FinishStoppedRestore(aliases, realFs).empty());
    EXPECT_EQ(Snapshot(data()), restored_);
    // The finishing start must give the folder its old permissions too, not just its files.
    EXPECT_EQ(fs::status(data()).permissions() & fs::perms::mask,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(fs::exists(staging));
}

}  // namespace
}  // namespace vok
