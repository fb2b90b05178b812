// SPDX-License-Identifier: MIT
// What vok-restore reads before it restores and what it refuses to restore into, seen on disk:
// inputs that are no plain file, a table another program holds, data folders that hold more
// than the data, a start that finishes a stopped run, and names escaped in every command.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/RawZip.h"
#include "fixtures/Rows.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::Snapshot;
using test::Tree;
using test::WriteFile;

// A run that does not end by itself is killed and reported, so a wait that came back fails
// the test instead of hanging it.
test::Exit RunBounded(const test::Launch& launch, const std::function<void(pid_t)>& meanwhile = {}) {
    const pid_t pid = test::Start(launch);
    if (meanwhile) meanwhile(pid);
    int status = 0;
    for (int i = 0; i < 600; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            test::Exit e;
            e.signaled = WIFSIGNALED(status);
            e.signal = e.signaled ? WTERMSIG(status) : 0;
            e.code = e.signaled ? -1 : WEXITSTATUS(status);
            test::ReadOutput(launch, e);
            return e;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "still running after 30 s";
    return {};
}

// True once the process holds a descriptor of file: it has got as far as opening it.
bool Holds(pid_t pid, const fs::path& file) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        if (fs::read_symlink(fd.path(), ec) == fs::weakly_canonical(file)) return true;
    return false;
}

class InputsTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.MakeCurrentData();
        test::ZipBuilder().Add("new.txt", "new").Write(world.archive());
        before = Snapshot(world.data());
    }
    test::Launch Cli(std::vector<std::string> args) const { return world.Cli(std::move(args)); }

    test::UserWorld world;
    Tree before;
};

// The aliases file is read before anything else: whatever it is, the run ends at once and the
// data and the record stay as they were.
struct AliasFileRow {
    const char* name;
    std::function<fs::path(const test::UserWorld&)> make;  // the file VOK_ALIASES names
    const char* says;
};

const AliasFileRow kAliasFiles[] = {
    {"fifo",
     [](const test::UserWorld& w) {
         fs::path fifo = w.root() / "aliases.fifo";
         ::mkfifo(fifo.c_str(), 0600);
         return fifo;
     },
     "it is not a plain file"},
    {"dev zero", [](const test::UserWorld&) { return fs::path("/dev/zero"); }, "it is not a plain file"},
    {"link to dev zero",
     [](const test::UserWorld& w) {
         fs::create_symlink("/dev/zero", w.root() / "aliases.link");
         return w.root() / "aliases.link";
     },
     "it is not a plain file"},
    {"over a megabyte",
     [](const test::UserWorld& w) {
         fs::path big = w.root() / "big.ini";
         WriteFile(big, w.AliasText() + std::string(1 << 20, ';'));
         return big;
     },
     "it is larger than 1 MB"},
};

class AliasFileInputs : public InputsTest, public ::testing::WithParamInterface<AliasFileRow> {};

TEST_P(AliasFileInputs, AreRefusedAtOnceAndNothingChanges) {
    const fs::path file = GetParam().make(world);
    test::Launch l = Cli({"--archive", world.archive().string()});
    l.env = {{"VOK_ALIASES", file.string()}};
    const test::Exit e = RunBounded(l);
    EXPECT_EQ(e.code, 1) << test::Describe(e);
    EXPECT_NE(e.err.find("Cannot read the alias file " + file.string() + ": " + GetParam().says), std::string::npos)
        << e.err;
    EXPECT_EQ(Snapshot(world.data()), before);
    EXPECT_EQ(world.Records(), std::vector<std::optional<std::string>>{});
    EXPECT_FALSE(fs::exists(world.staging()));
}

INSTANTIATE_TEST_SUITE_P(Cli, AliasFileInputs, ::testing::ValuesIn(kAliasFiles), test::kRowName);

// One megabyte is the limit itself, not past it.
TEST_F(InputsTest, AnAliasesFileOfExactlyAMegabyteIsRead) {
    const std::string text = world.AliasText() + ";";
    WriteFile(world.aliasesFile(), text + std::string((1 << 20) - text.size(), ';'));
    const test::Exit e = RunBounded(Cli({"--archive", world.archive().string()}));
    EXPECT_EQ(e.code, 0) << test::Describe(e);
    EXPECT_EQ(Snapshot(world.data()), (Tree{{"new.txt", "new"}}));
}

TEST_F(InputsTest, APreferencesTableThatIsAFifoIsRefusedAndNothingChanges) {
    fs::remove(world.prefsFile());
    ASSERT_EQ(::mkfifo(world.prefsFile().c_str(), 0600), 0);
    const test::Exit e = RunBounded(Cli({"--archive", world.archive().string()}));
    EXPECT_EQ(e.code, 1) << test::Describe(e);
    EXPECT_NE(e.err.find("LocalPrefs.DB in " + world.local().string() + " is not a plain file"), std::string::npos)
        << e.err;
    EXPECT_EQ(Snapshot(world.data()), before);
    EXPECT_TRUE(fs::is_fifo(world.prefsFile()));
}

// Another program's write holds the table; the run waits for it, and a stop signal ends the
// wait with the stop's exit code, the data and the record as they were.
TEST_F(InputsTest, AStopSignalEndsTheWaitForATableAnotherProgramHolds) {
    world.Insert("/srv/remembered.zip");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        test::Sql holder = world.Prefs();
        holder.Exec("BEGIN EXCLUSIVE");
        holder.Exec("UPDATE LocalPrefs SET ZipFile='held'");
        const test::Exit e = RunBounded(Cli({"--archive", world.archive().string()}), [&](pid_t pid) {
            // Up to 10 s: a sanitized build on a busy machine starts slowly, and a signal before
            // the program holds the table would find it without its handlers yet.
            for (int i = 0; i < 1000 && !Holds(pid, world.prefsFile()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the wait
            ::kill(pid, signal);
        });
        holder.Exec("ROLLBACK");
        EXPECT_EQ(e.code, 128 + signal) << test::Describe(e);
        EXPECT_EQ(Snapshot(world.data()), before);
        EXPECT_EQ(world.Records(), (std::vector<std::optional<std::string>>{"/srv/remembered.zip"}));
        EXPECT_FALSE(fs::exists(world.staging()));
    }
}

// A folder that holds more than the data: every command refuses it, saying which alias is
// wrong, and the home folder, its neighbours and the copy beside it stay byte for byte.
struct UnfitRow {
    const char* name;
    std::string line;   // UserData's PATH as the aliases file gives it, HOME for the home folder
    std::string shown;  // the path the message names, HOME likewise
    const char* why;
};

const UnfitRow kUnfit[] = {
    {"tilde slash", "~/", "HOME", "your home folder"},
    {"home written out", "HOME", "HOME", "your home folder"},
    {"home with a trailing slash", "HOME/", "HOME", "your home folder"},
    {"link to the home", "LINK", "LINK (where it leads: HOME)", "your home folder"},
    {"way round through a subfolder", "HOME/sub/..", "HOME/sub/.. (where it leads: HOME)", "your home folder"},
    {"folder of the homes", "HOMES", "HOMES", "a folder that holds your home folder"},
};

class UnfitDataFolders : public InputsTest, public ::testing::WithParamInterface<UnfitRow> {
protected:
    fs::path homes() const { return world.root() / "homes"; }
    fs::path home() const { return homes() / "ann"; }
    // The words of a row, each at the place it names.
    std::string Fill(const std::string& text) const {
        std::string out;
        for (std::size_t at = 0; at < text.size();) {
            bool word = false;
            for (const auto& [name, path] :
                 {std::pair{std::string("HOMES"), homes()}, {"HOME", home()}, {"LINK", world.root() / "link"}}) {
                if (text.compare(at, name.size(), name) != 0) continue;
                out += path.string();
                at += name.size();
                word = true;
                break;
            }
            if (!word) out += text[at++];
        }
        return out;
    }
};

TEST_P(UnfitDataFolders, AreRefusedByEveryCommandAndNothingChanges) {
    const UnfitRow& row = GetParam();
    fs::create_directories(home() / "sub");
    WriteFile(home() / ".bashrc", "my shell");
    WriteFile(home() / ".profile", "my login");
    WriteFile(home() / "sub" / "notes.txt", "notes");
    // Copies beside it, which a put-back would take and a prune thin out.
    for (const char* copy : {"UD010124000000", "UD010224000000"}) {
        fs::create_directories(homes() / copy);
        WriteFile(homes() / copy / "old.txt", copy);
    }
    fs::create_directory_symlink(home(), world.root() / "link");
    WriteFile(world.aliasesFile(), world.AliasText("PATH=" + Fill(row.line)));
    const Tree homesBefore = Snapshot(homes());
    const std::string expected = Fill(row.shown) + " is " + row.why + ", not a valid path for UserData";

    const std::vector<std::vector<std::string>> commands = {{"--archive", world.archive().string()},
                                                            {"--archive", world.archive().string(), "-d"},
                                                            {"--dry-run", "--archive", world.archive().string()},
                                                            {"--saved"},
                                                            {"--prune", "--keep", "1"},
                                                            {"--put-back"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front() + (args.size() > 2 ? " " + args.back() : ""));
        test::Launch l = Cli(args);
        l.env.emplace_back("HOME", home().string());
        const test::Exit e = RunBounded(l);
        EXPECT_EQ(e.code, 1) << test::Describe(e);
        EXPECT_NE(e.err.find(expected), std::string::npos) << e.err;
        EXPECT_EQ(Snapshot(homes()), homesBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, UnfitDataFolders, ::testing::ValuesIn(kUnfit), test::kRowName);

// The system's top folders, through the commands that only read: a restore into one is the
// same rule, from the same function, and is not tried on this machine.
TEST_F(InputsTest, SystemFoldersAreRefusedAsDataFolders) {
    for (const auto& [given, named] :
         {std::pair{"/etc", "/etc"}, {"/usr/", "/usr"}, {"/var", "/var"}, {"/tmp", "/tmp"}, {"/run", "/run"}}) {
        SCOPED_TRACE(given);
        WriteFile(world.aliasesFile(), world.AliasText(std::string("PATH=") + given));
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--dry-run", "--archive", world.archive().string()},
              std::vector<std::string>{"--saved"}}) {
            const test::Exit e = RunBounded(Cli(args));
            EXPECT_EQ(e.code, 1) << test::Describe(e);
            EXPECT_NE(e.err.find(std::string(named) + " is a system folder, not a valid path for UserData"),
                      std::string::npos)
                << e.err;
        }
    }
}

// A restore stopped after it began to change the data folder, as its journal left it: the data
// moved aside, the restored files in the staging folder.
struct StoppedRow {
    const char* name;
    std::string extra;  // the journal's fields after the fifth
    std::string told;   // what the start says it finished, after "Finished the restore "
};

const StoppedRow kStopped[] = {
    {"journal with the archive and the time", std::string("/srv/monday.zip") + '\0' + "2024-06-19 14:05:09" + '\0',
     "of /srv/monday.zip into DATA that was stopped on 2024-06-19 14:05:09"},
    {"journal of an earlier build", "", "into DATA that was stopped part way"},
};

class StoppedRuns : public InputsTest, public ::testing::WithParamInterface<StoppedRow> {
protected:
    void LeaveStoppedRun() const {
        const fs::path staging = world.staging();
        fs::rename(world.data(), world.app() / "UD061924140509");
        fs::create_directories(staging / "files");
        WriteFile(staging / "files" / "restored.txt", "restored");
        fs::permissions(staging, fs::perms::owner_all);
        fs::permissions(staging / "files", fs::perms::owner_all);
        WriteFile(staging / "journal", std::string("vok-restore-journal-2") + '\0' + "save" + '\0' + "UD061924140509" +
                                           '\0' + '\0' + '\0' + GetParam().extra);
        fs::permissions(staging / "journal", fs::perms::owner_read | fs::perms::owner_write);
    }
    std::string Told() const {
        std::string told = "Finished the restore " + GetParam().told;
        told.replace(told.find("DATA"), 4, world.data().string());
        return told;
    }
};

// The start changed the data folder: a later failure is exit 3 and tells what was finished,
// never "nothing was changed".
TEST_P(StoppedRuns, AFailureAfterTheStartFinishedOneIsExitThreeAndSaysWhat) {
    LeaveStoppedRun();
    const test::Exit e = RunBounded(Cli({"--archive", (world.root() / "missing.zip").string()}));
    EXPECT_EQ(e.code, 3) << test::Describe(e);
    EXPECT_EQ(e.err, "vok-restore: File " + (world.root() / "missing.zip").string() +
                         " not found.\nvok-restore: " + Told() + ".\n");
    EXPECT_EQ(Snapshot(world.data()), (Tree{{"restored.txt", "restored"}}));
    EXPECT_EQ(Snapshot(world.app() / "UD061924140509"), before);
    EXPECT_FALSE(fs::exists(world.staging()));
}

// A command that succeeds after it counts it too: it is told among the warnings, exit 3.
TEST_P(StoppedRuns, ACommandThatSucceedsAfterTheStartFinishedOneTellsItAmongItsWarnings) {
    LeaveStoppedRun();
    const test::Exit e = RunBounded(Cli({"--saved"}));
    EXPECT_EQ(e.code, 3) << test::Describe(e);
    EXPECT_EQ(e.err, "vok-restore: " + Told() + ".\n");
    EXPECT_NE(e.out.find("UD061924140509"), std::string::npos) << e.out;
    EXPECT_EQ(Snapshot(world.data()), (Tree{{"restored.txt", "restored"}}));
}

INSTANTIATE_TEST_SUITE_P(Cli, StoppedRuns, ::testing::ValuesIn(kStopped), test::kRowName);

// The saved-copy commands print the data folder's path and the copies' as a restore does:
// no byte of a name reaches the terminal as a control. The copies are a restore's own.
TEST_F(InputsTest, SavedCopyCommandsPrintPathsEscaped) {
    const fs::path parent = world.root() /
                            "P\x1b[2J\x9b"
                            "1m";
    const fs::path data = parent / "DATA";
    fs::create_directories(data);
    WriteFile(data / "users.db", "current");
    WriteFile(world.aliasesFile(), world.AliasText("PATH=" + data.string()));
    for (int i = 0; i < 2; ++i) {
        const test::Exit made = RunBounded(Cli({"--archive", world.archive().string()}));
        ASSERT_EQ(made.code, 0) << test::Describe(made);
    }
    const std::string shown = (world.root() / "P\\x1b[2J\\x9b1m").string();
    struct Command {
        std::vector<std::string> args;
        std::string says;
    };
    for (const Command& c : {Command{{"--saved"}, "Saved copies of " + shown + "/DATA, newest first:\n"},
                             Command{{"--prune", "--keep", "1", "--dry-run"}, "Would remove " + shown + "/UD"},
                             Command{{"--put-back"}, " back as " + shown + "/DATA; the data that was there is in "}}) {
        SCOPED_TRACE(c.args.front());
        const test::Exit e = RunBounded(Cli(c.args));
        EXPECT_EQ(e.code, 0) << test::Describe(e);
        EXPECT_NE(e.out.find(c.says), std::string::npos) << e.out;
        EXPECT_EQ(e.out.find_first_of("\x1b\x9b"), std::string::npos) << e.out;
    }
    const test::Exit json = RunBounded(Cli({"--saved", "--json"}));
    EXPECT_EQ(json.code, 0) << test::Describe(json);
    EXPECT_EQ(json.out.find_first_of("\x1b\x9b"), std::string::npos) << json.out;
}

// A raw 0x9b in a name flagged UTF-8 is no UTF-8: on an 8-bit terminal it starts an escape
// sequence. The list, the warnings and JSON all show it escaped.
TEST_F(InputsTest, ARawCsiByteInAMemberNameIsEscapedEverywhere) {
    const fs::path archive = world.root() / "csi.zip";
    test::WriteRawZip(archive, {{.name = "a/x\x9b"
                                         "2Jy.txt",
                                 .data = "first"},
                                {.name = "b/x\x9b"
                                         "2Jy.txt",
                                 .data = "second"},
                                {.name = "c/u\xc2\x9b"
                                         "2Jv.txt",
                                 .data = "third"}});
    const test::Exit list = RunBounded(Cli({"--list", archive.string()}));
    EXPECT_EQ(list.code, 0) << test::Describe(list);
    EXPECT_NE(list.out.find("  x\\x9b2Jy.txt\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  u\\xc2\\x9b2Jv.txt\n"), std::string::npos) << list.out;
    const test::Exit json = RunBounded(Cli({"--list", "--json", archive.string()}));
    EXPECT_EQ(json.code, 0) << test::Describe(json);
    EXPECT_NE(json.out.find("u\\u009b2Jv.txt"), std::string::npos) << json.out;
    const test::Exit restore = RunBounded(Cli({"--archive", archive.string()}));
    EXPECT_EQ(restore.code, 3) << test::Describe(restore);
    EXPECT_NE(restore.err.find("Skipped b/x\\x9b2Jy.txt: "), std::string::npos) << restore.err;
    for (const test::Exit* e : {&list, &json, &restore}) {
        EXPECT_EQ(e->out.find('\x9b'), std::string::npos) << e->out;
        EXPECT_EQ(e->err.find('\x9b'), std::string::npos) << e->err;
        EXPECT_EQ(e->out.find("\xc2\x9b"), std::string::npos) << e->out;
    }
}

}  // namespace
}  // namespace vok
