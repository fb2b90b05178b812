// vok-restore as a user runs it: the real program, its exit codes and what it prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

struct CliRun {
    int code;
    std::string out, err;
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data());
        test::WriteFile(data() / "old.txt", "old");
        test::ZipBuilder().Add("x/new.txt", "new").Write(world.root() / "backup.zip");
    }
    fs::path data() const { return world.data(); }

    // The arguments as a shell reads them, from the world's root folder.
    CliRun Cli(const std::string& args, const std::string& program = VOK_CLI_PATH) {
        test::Launch l = world.Cli({});
        l.args = {"/bin/sh", "-c", "exec \"$0\" " + args, program};
        const test::Exit e = test::Run(l);
        return {e.signaled ? -1 : e.code, e.out, e.err};
    }

    std::string Remembered() const {
        const auto records = world.Records();
        return records.empty() ? "" : records.front().value_or("");
    }

    test::UserWorld world;
    const fs::path& root = world.root();
};

TEST_F(CliTest, UsageAndItsExitCodes) {
    struct Row {
        const char* args;
        int code;
    };
    for (const Row& row : std::initializer_list<Row>{{"--help", 0},
                                                      {"--version", 0},
                                                      {"--archive", 2},
                                                      {"--d", 2},
                                                      {"-dx", 2},
                                                      {"-data", 2},
                                                      {"d", 2},
                                                      {"--frobnicate", 2}}) {
        SCOPED_TRACE(row.args);
        const CliRun r = Cli(row.args);
        EXPECT_EQ(r.code, row.code) << r.err;
        if (row.code == 2) {
            EXPECT_NE(r.err.find("Usage: vok-restore"), std::string::npos);
        }
        EXPECT_EQ(test::ReadFile(data() / "old.txt"), "old");
    }
    EXPECT_NE(Cli("--version").out.find("vok-restore "), std::string::npos);
}

TEST_F(CliTest, RestoresAndRemembersTheArchive) {
    const CliRun first = Cli("--archive backup.zip");
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(test::ReadFile(data() / "new.txt"), "new");
    EXPECT_FALSE(fs::exists(data() / "old.txt"));
    EXPECT_NE(first.out.find("Restored 1 file"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("the previous data is in " + (world.app() / "UD").string()), std::string::npos)
        << first.out;

    // The remembered archive is the full path, so it is found from anywhere.
    test::WriteFile(data() / "new.txt", "changed");
    const CliRun second = Cli("-D");
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_EQ(test::ReadFile(data() / "new.txt"), "new");
    EXPECT_EQ(second.out.find("previous data"), std::string::npos) << "-D deletes instead of saving";
}

TEST_F(CliTest, NoSaveSwitchesLeaveNoSavedFolder) {
    for (const char* sw : {"-d", "/d", "/D", "--no-save"}) {
        SCOPED_TRACE(sw);
        ASSERT_EQ(Cli(std::string("--archive backup.zip ") + sw).code, 0);
        for (const auto& e : fs::directory_iterator(world.app()))
            EXPECT_NE(e.path().filename().string().rfind("UD", 0), 0u) << e.path();
    }
}

TEST_F(CliTest, FailureSaysWhyAndChangesNothing) {
    const CliRun r = Cli("--archive missing.zip");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vok-restore: File " + (root / "missing.zip").string() + " not found.\n");
    EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"old.txt", "old"}}));
}

TEST_F(CliTest, WarningsAreListedOneALineWithTheirOwnExitCode) {
    test::ZipBuilder().Add("a/same.txt", "1").Add("b/same.txt", "2").Add("..", "x").Write(root / "dups.zip");
    const CliRun r = Cli("--archive dups.zip");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(r.err.rfind("vok-restore: ", 0), 0u) << r.err;
    EXPECT_EQ(test::ReadFile(data() / "same.txt"), "1");
}

TEST_F(CliTest, WithoutItsModuleTheProgramSaysSoAndFails) {
    const fs::path lonely = root / "lonely" / "vok-restore";
    fs::create_directories(lonely.parent_path());
    fs::copy_file(VOK_CLI_PATH, lonely);
    const CliRun r = Cli("--archive backup.zip", lonely.string());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vok-restore: Could not load DUNZIP32.DLL!\n");
    EXPECT_EQ(test::ReadFile(data() / "old.txt"), "old");
}

// FILE is the file the kernel finds: ".." after a link is the link's parent, never a part
// dropped by text; a path the record would cut is refused, since the cut path may name another
// backup.
TEST_F(CliTest, TheArchiveRestoredIsTheOneNamed) {
    fs::create_directories(root / "real" / "sub");
    fs::create_symlink(root / "real" / "sub", root / "link");
    test::ZipBuilder().Add("named.txt", "named").Write(root / "real" / "backup.zip");
    const CliRun viaLink = Cli("--archive link/../backup.zip");
    ASSERT_EQ(viaLink.code, 0) << viaLink.err;
    EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"named.txt", "named"}}));
    EXPECT_EQ(Remembered(), (root / "link/../backup.zip").string());

    // 255 characters cut from the long path name an older backup that exists.
    std::string folder = (root / "").string();
    while (folder.size() < 251) folder += "d";
    fs::create_directories(folder);
    test::ZipBuilder().Add("older.txt", "older").Write(folder + "/old");
    const std::string longer = folder + "/older-backup.zip";
    test::ZipBuilder().Add("newer.txt", "newer").Write(longer);
    ASSERT_TRUE(fs::is_regular_file(longer.substr(0, 255)));
    const CliRun cut = Cli("--archive '" + longer + "'");
    EXPECT_EQ(cut.code, 2) << cut.err;
    EXPECT_NE(cut.err.find("longer than 255 characters"), std::string::npos) << cut.err;
    EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"named.txt", "named"}}));
    EXPECT_EQ(Remembered(), (root / "link/../backup.zip").string()) << "nothing stored";
}

// Names are printed escaped, so a member name or a path cannot forge a line of its own nor
// reach the terminal.
TEST_F(CliTest, ControlCharactersInNamesAreShownEscaped) {
    // libzip writes no such names: the newline is put in afterwards, in place of "~".
    const std::string name = "x~vok-restore: the archive was checked and is complete";
    test::ZipBuilder().Add("a/" + name, "1", false).Add("b/" + name, "2", false).Write(root / "forged.zip");
    std::string bytes = test::ReadFile(root / "forged.zip");
    std::replace(bytes.begin(), bytes.end(), '~', '\n');
    test::WriteFile(root / "forged.zip", bytes);
    const CliRun member = Cli("--archive forged.zip");
    EXPECT_EQ(member.code, 3) << member.err;
    EXPECT_EQ(member.err, "vok-restore: Skipped b/x\\nvok-restore: the archive was checked and is complete: "
                          "a member of the same name was restored first.\n");

    const CliRun path = Cli("--archive \"$(printf 'gone\\nvok-restore: restored\\033[2J.zip')\"");
    EXPECT_EQ(path.code, 1) << path.err;
    const std::string escaped = (root / "gone\\nvok-restore: restored\\x1b[2J.zip").string();
    EXPECT_EQ(path.err, "vok-restore: File " + escaped + " not found.\n");
}

// vok-restore | true: the reader is gone before the summary is written.
TEST_F(CliTest, AClosedOutputDoesNotChangeTheOutcome) {
    test::Launch l = world.Cli({});
    l.args = {"/bin/bash", "-c", "\"$0\" --archive backup.zip 2>/dev/null | true; exit ${PIPESTATUS[0]}", VOK_CLI_PATH};
    const test::Exit e = test::Run(l);
    ASSERT_FALSE(e.signaled) << test::Describe(e);
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"new.txt", "new"}}));
}

// An append-only data folder: restored files go in, but neither the old files nor, after a
// failure, the restored ones can leave. The run has changed the folder, so it is not "nothing
// was changed" but exit 3 saying what is where.
TEST_F(CliTest, AFailureAfterTheDataChangedIsExitThree) {
    test::ZipBuilder().Add("a-new.txt", "new a").Add("old.txt", "new old").Write(root / "clash.zip");
    if (std::system(("chattr +a '" + data().string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "append-only folders need root and a file system that has them";
    const CliRun r = Cli("--archive clash.zip -d");
    std::system(("chattr -a '" + data().string() + "'").c_str());
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("holds current and restored files"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Could not move " + (data() / "a-new.txt").string() + " back to " +
                         (world.staging() / "files" / "a-new.txt").string()),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("nothing was changed"), std::string::npos) << r.err;
    EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"a-new.txt", "new a"}, {"old.txt", "old"}}));
}

}  // namespace
}  // namespace vok
