// SPDX-License-Identifier: MIT
// SIGINT and SIGTERM reaching the real vok-restore at chosen moments of a real restore: before
// the data folder is changed the run stops with it untouched and nothing left behind; from the
// first change on the run is finished first.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "fixtures/TempDir.h"
#include "fixtures/TracedRun.h"
#include "fixtures/ZipBuilder.h"
#include "prefs/LocalPrefs.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using Files = std::map<std::string, std::string>;

struct StopCase {
    const char* label;
    int signal;
    // The change the signal comes just before.
    bool (*at)(const test::Change& c, const fs::path& root);
    bool finished;  // the restore went through; else it stopped with nothing changed
};

bool InStaging(const std::string& path) { return path.find(".DATA.vok-staging/files/") != std::string::npos; }

// Two workers create their files by name, more write unnamed files and link them in.
bool NamesAMember(const test::Change& c) { return InStaging(c.path2) || (c.call == "openat" && InStaging(c.path)); }

const StopCase kStopCases[] = {
    // A worker naming its first member.
    {"WhileExtracting", SIGINT, [](const test::Change& c, const fs::path&) { return NamesAMember(c); }, false},
    {"TermWhileExtracting", SIGTERM, [](const test::Change& c, const fs::path&) { return NamesAMember(c); }, false},
    // The journal is the first change of the swap: past it the restore is finished.
    {"AtTheJournal", SIGINT,
     [](const test::Change& c, const fs::path&) {
         return c.path.size() > 8 && c.path.rfind("/journal") == c.path.size() - 8;
     },
     true},
    {"MovingTheDataAside", SIGINT,
     [](const test::Change& c, const fs::path& root) {
         return c.call.rfind("rename", 0) == 0 && c.path == (root / "DATA").string();
     },
     true},
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

// The cores the program may use: two, as on a small machine, or all the test has.
const unsigned kCores[] = {2, 0};

class StopSignals : public ::testing::TestWithParam<std::tuple<StopCase, unsigned>> {
protected:
    void SetUp() override {
        if (const std::string why = test::WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
        test::WriteFile(tmp / "aliases.ini", "[UserData]\nPATH=" + (tmp / "DATA").string() +
                                                 "\n[LOCALDATA]\nPATH=" + (tmp / "local").string() + "\n");
        RealFileSystem files;
        CreatePrefsTableIfMissing(files, tmp / "local");
        fs::create_directories(tmp / "DATA");
        test::WriteFile(tmp / "DATA" / "old.txt", "old");
        test::ZipBuilder zip;
        for (std::size_t i = 0; i < 200; ++i)
            zip.Add("m/" + std::to_string(i) + ".txt", std::string(2000 + i, static_cast<char>('a' + i % 26)));
        zip.Write(tmp / "backup.zip");
    }

    test::TempDir tmp;
};

TEST_P(StopSignals, StopBeforeTheDataChangesOrFinishFirst) {
    const StopCase& c = std::get<0>(GetParam());
    test::Launch l;
    l.cores = std::get<1>(GetParam());
    l.args = {VOK_CLI_PATH, "backup.zip"};
    l.env = {{"VOK_ALIASES", (tmp / "aliases.ini").string()}};
    l.cwd = tmp.path().string();
    l.out = (tmp / "out.txt").string();
    l.err = (tmp / "err.txt").string();
    const fs::path root = tmp.path();
    const test::TracedExit e = test::RunSignalledBefore(
        l, [&](std::size_t, const test::Change& change) { return c.at(change, root); }, c.signal);
    ASSERT_TRUE(e.killed) << "the chosen change never came";
    ASSERT_FALSE(e.exit.signaled) << test::Describe(e.exit);

    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(tmp.path())) beside.insert(entry.path().filename().string());
    EXPECT_EQ(beside.count(".DATA.vok-staging"), 0u) << "no staging folder stays";
    if (!c.finished) {
        EXPECT_EQ(e.exit.code, 128 + c.signal) << e.exit.err;
        EXPECT_EQ(test::Snapshot(tmp / "DATA"), (Files{{"old.txt", "old"}}));
        EXPECT_EQ(e.exit.err,
                  "vok-restore: Stopped before " + (tmp / "DATA").string() + " was changed; nothing was changed.\n");
        EXPECT_EQ(e.exit.out, "");
        for (const auto& name : beside) EXPECT_NE(name.rfind("UD", 0), 0u) << name;
    } else {
        EXPECT_EQ(e.exit.code, 3) << e.exit.err;
        EXPECT_EQ(test::Snapshot(tmp / "DATA").size(), 200u);
        EXPECT_NE(e.exit.err.find("SIGINT came after the data folder had begun to change"), std::string::npos)
            << e.exit.err;
        EXPECT_NE(e.exit.out.find("Restored 200 files"), std::string::npos) << e.exit.out;
        const auto saved =
            std::find_if(beside.begin(), beside.end(), [](const std::string& n) { return n.rfind("UD", 0) == 0; });
        ASSERT_NE(saved, beside.end());
        EXPECT_EQ(test::Snapshot(tmp / *saved), (Files{{"old.txt", "old"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, StopSignals,
                         ::testing::Combine(::testing::ValuesIn(kStopCases), ::testing::ValuesIn(kCores)),
                         [](const auto& info) {
                             const unsigned cores = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).label) +
                                    (cores ? "On" + std::to_string(cores) + "Cores" : "OnAllCores");
                         });

}  // namespace
}  // namespace vok
