// SPDX-License-Identifier: MIT
// A data folder bind-mounted from another folder of the same file system has its parent's
// device number, yet no rename crosses into it: a restore must stage inside it and refuse to
// rename it, and the dry run and the put-back must say what the restore does.

#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures/Mount.h"
#include "fixtures/Rows.h"
#include "fixtures/TracedRun.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using Files = test::Tree;

const char* const kRefused = "is a mount point and cannot be renamed";

const Files kOld = {{"users.db", "old users"}, {".hidden", "old hidden"}, {"sub", "<dir>"}, {"sub/keep.txt", "kept"}};
const Files kRestored = {
    {"users.db", "new users"}, {"notes.txt", "new notes"}, {"sub", "<dir>"}, {"sub/keep.txt", "kept"}};

struct Command {
    const char* name;
    std::vector<std::string> args;  // after --archive ARCHIVE
    int code;
    const char* said;         // part of what it prints or says
    bool restored = false;    // the data folder then holds the archive's files
    bool roomInside = false;  // the dry run measures the room inside the data folder, where it stages
};

const Command kCommands[] = {
    {"dry run with Save", {"--dry-run"}, 1, kRefused},
    {"dry run without Save", {"--dry-run", "-d"}, 0, "The current files would be deleted", false, true},
    {"restore with Save", {}, 1, kRefused},
    {"restore without Save", {"-d"}, 0, "Restored 2 files", true},
    {"put-back", {"--put-back", "UD010125120000"}, 1, kRefused},  // made by hand: of unknown origin, so named
};

void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

class BindMounted : public ::testing::TestWithParam<Command> {};

TEST_P(BindMounted, IsAMountPoint) {
    const Command& c = GetParam();
    test::UserWorld u;
    test::ZipBuilder().Add("backup/users.db", "new users").Add("backup/notes.txt", "new notes").Write(u.archive());
    const fs::path source = u.root() / "elsewhere";
    fs::create_directories(source);
    const test::BindMount mount(source, u.data());
    if (!mount.mounted()) GTEST_SKIP() << "a bind mount needs root";
    u.MakeCurrentData();
    fs::create_directories(u.app() / "UD010125120000");  // a saved copy to put back
    test::WriteFile(u.app() / "UD010125120000" / "users.db", "saved users");
    const Files beside = test::Snapshot(u.app());

    std::vector<std::string> args = c.args;
    if (c.args.empty() || c.args[0] != "--put-back") args.insert(args.begin(), {"--archive", u.archive().string()});
    const test::Exit e = test::Run(u.Cli(args));

    EXPECT_EQ(e.code, c.code) << test::Describe(e) << e.err;
    EXPECT_NE((e.out + e.err).find(c.said), std::string::npos) << e.out << e.err;
    if (c.roomInside) {
        EXPECT_NE(e.out.find(" free in " + u.data().string()), std::string::npos) << e.out;
    }
    EXPECT_EQ(test::TreeDiff(test::Snapshot(source), c.restored ? kRestored : kOld), "")
        << "the data, seen where it lies";
    Files now = test::Snapshot(u.app()), want = beside;
    for (const auto& [name, what] : test::Snapshot(source)) now.erase("DATA/" + name), want.erase("DATA/" + name);
    for (const auto& [name, what] : kOld) want.erase("DATA/" + name);
    EXPECT_EQ(test::TreeDiff(now, want), "") << "nothing is made or left beside it";
}

INSTANTIATE_TEST_SUITE_P(Commands, BindMounted, ::testing::ValuesIn(kCommands), test::kRowName);

// Killed while the restored files go in, the run is finished by the next start, which must look
// for its staging folder where the run put it: inside the bind mount.
TEST(BindMountedAndKilled, IsFinishedByTheNextStart) {
    if (const std::string why = test::WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
    test::UserWorld u;
    test::ZipBuilder().Add("backup/users.db", "new users").Add("backup/notes.txt", "new notes").Write(u.archive());
    const fs::path source = u.root() / "elsewhere";
    fs::create_directories(source);
    const test::BindMount mount(source, u.data());
    if (!mount.mounted()) GTEST_SKIP() << "a bind mount needs root";
    u.MakeCurrentData();
    const std::string placed = (u.data() / "users.db").string();

    const test::TracedExit run = test::RunTraced(u.Restore(false), [&](std::size_t, const test::Change& c) {
        return c.call.rfind("rename", 0) == 0 && c.path2 == placed && c.path.find("files") != std::string::npos;
    });
    ASSERT_TRUE(run.killed) << test::Describe(run.exit) << run.exit.err;
    ASSERT_TRUE(fs::exists(source / test::kStagingInside)) << "the run stages inside the bind mount";
    const test::Exit next = test::Run(u.Cli({"--archive", (u.root() / "missing.zip").string()}));

    EXPECT_EQ(test::TreeDiff(test::Snapshot(source), kRestored), "") << next.err;
    EXPECT_FALSE(fs::exists(u.staging()));
}

}  // namespace
}  // namespace vok
