// vok-restore as a user runs it: the real program, its exit codes and what it prints.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"
#include "prefs/LocalPrefs.h"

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
        test::WriteFile(tmp / "aliases.ini", "[UserData]\nPATH=" + data().string() + "\n[LOCALDATA]\nPATH=" +
                                                 (tmp / "local").string() + "\n");
        RealFileSystem files;
        CreatePrefsTableIfMissing(files, tmp / "local");
        fs::create_directories(data());
        test::WriteFile(data() / "old.txt", "old");
        test::ZipBuilder().Add("x/new.txt", "new").Write(tmp / "backup.zip");
    }
    fs::path data() const { return tmp / "DATA"; }

    CliRun Cli(const std::string& args, const std::string& program = VOK_CLI_PATH) {
        const std::string cmd = "cd '" + tmp.path().string() + "' && VOK_ALIASES='" + (tmp / "aliases.ini").string() +
                                "' '" + program + "' " + args + " >'" + (tmp / "out").string() + "' 2>'" +
                                (tmp / "err").string() + "' </dev/null";
        const int status = std::system(cmd.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadFile(tmp / "out"), test::ReadFile(tmp / "err")};
    }

    test::TempDir tmp;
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
    EXPECT_NE(first.out.find("the previous data is in " + (tmp / "UD").string()), std::string::npos) << first.out;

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
        for (const auto& e : fs::directory_iterator(tmp.path()))
            EXPECT_NE(e.path().filename().string().rfind("UD", 0), 0u) << e.path();
    }
}

TEST_F(CliTest, FailureSaysWhyAndChangesNothing) {
    const CliRun r = Cli("--archive missing.zip");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vok-restore: File " + (tmp / "missing.zip").string() + " not found.\n");
    EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"old.txt", "old"}}));
}

TEST_F(CliTest, WarningsAreListedOneALineWithTheirOwnExitCode) {
    test::ZipBuilder().Add("a/same.txt", "1").Add("b/same.txt", "2").Add("..", "x").Write(tmp / "dups.zip");
    const CliRun r = Cli("--archive dups.zip");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(r.err.rfind("vok-restore: ", 0), 0u) << r.err;
    EXPECT_EQ(test::ReadFile(data() / "same.txt"), "1");
}

TEST_F(CliTest, WithoutItsModuleTheProgramSaysSoAndFails) {
    const fs::path lonely = tmp / "bin" / "vok-restore";
    fs::create_directories(lonely.parent_path());
    fs::copy_file(VOK_CLI_PATH, lonely);
    const CliRun r = Cli("--archive backup.zip", lonely.string());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "vok-restore: Could not load DUNZIP32.DLL!\n");
    EXPECT_EQ(test::ReadFile(data() / "old.txt"), "old");
}

}  // namespace
}  // namespace vok
