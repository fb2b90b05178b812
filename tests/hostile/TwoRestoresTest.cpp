// SPDX-License-Identifier: MIT
// Two real vok-restore processes into one data folder. The first is held still at the moment
// that matters (its extraction, its swap) by stopping it at a system call; the second must be
// refused at once, naming the folder, and must not touch what the first is doing.

#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "fixtures/Mount.h"
#include "fixtures/Rows.h"
#include "fixtures/TracedRun.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::Change;
using test::Exit;
using test::TreeDiff;
using Files = test::Tree;

struct Moment {
    const char* name;
    // True for the first change made at that moment.
    std::function<bool(const Change&, const fs::path& data)> at;
};

bool InData(const std::string& path, const fs::path& data) { return test::InDataFolder(path, data.string()); }

// The staging folder's files/, beside the data folder or, for a mount point, inside it.
const std::string kFiles = std::string(test::kStagingInside) + "/files";

const Moment kMoments[] = {
    // The module may create a file unnamed and link it in: the name is then the link's target.
    {"while it extracts",
     [](const Change& c, const fs::path&) {
         return c.path.find(kFiles + "/") != std::string::npos || c.path2.find(kFiles + "/") != std::string::npos;
     }},
    {"while it moves the current data out", [](const Change& c, const fs::path& data) { return InData(c.path, data); }},
    {"while it puts the restored files in",
     [](const Change& c, const fs::path& data) {
         return c.path.find(kFiles) != std::string::npos && InData(c.path2, data);
     }},
};

class TwoRestores : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = test::WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
        test::ZipBuilder zip;
        for (int i = 0; i < 50; ++i) {
            const std::string name = "m" + std::to_string(i) + ".txt";
            zip.Add("backup/" + name, "new " + std::to_string(i));
            restored[name] = "new " + std::to_string(i);
        }
        zip.Write(u.archive());
    }

    // The restore as it runs with UserData's PATH set to this name of the data folder.
    test::Launch Through(const std::string& path, bool save) {
        const fs::path aliases = u.root() / ("aliases-" + std::to_string(++names_) + ".ini");
        test::WriteFile(aliases, u.AliasText("PATH=" + path));
        test::Launch l = u.Restore(save);
        l.env = {{"VOK_ALIASES", aliases.string()}};
        return l;
    }

    // Runs the first restore, and the second once the first has reached the moment.
    void Race(bool save, const Moment& moment, bool mountPoint, const std::string& firstPath = "",
              const std::string& secondPath = "") {
        const Files before = test::Snapshot(u.data());
        Exit second;
        double secondTook = -1;
        bool reached = false;
        const auto launch = [&](const std::string& path) {
            return path.empty() ? u.Restore(save) : Through(path, save);
        };
        const test::TracedExit first = test::RunTraced(launch(firstPath), [&](std::size_t, const Change& c) {
            if (reached || !moment.at(c, u.data())) return false;
            reached = true;
            const auto t0 = std::chrono::steady_clock::now();
            second = test::Run(launch(secondPath));
            secondTook = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            return false;
        });
        ASSERT_TRUE(reached) << "the first restore never got there";

        EXPECT_EQ(second.code, 1) << test::Describe(second);
        EXPECT_EQ(second.err, "vok-restore: Another restore into " + u.data().string() +
                                  " is running; try again when it has finished.\n");
        EXPECT_LT(secondTook, 5.0) << "refused at once, not after waiting";

        EXPECT_EQ(first.exit.code, 0) << test::Describe(first.exit);
        Files expected = restored;
        if (!save) expected.insert({{"sub", "<dir>"}, {"sub/keep.txt", "kept"}});
        EXPECT_EQ(TreeDiff(test::Snapshot(u.data()), expected), "") << "the first restore was disturbed";
        std::set<std::string> beside;
        for (const auto& e : fs::directory_iterator(u.app()))
            if (e.path().filename() != "Data") beside.insert(e.path().filename().string());  // a link some rows make
        if (save) {
            EXPECT_EQ(beside.size(), 4u) << "DATA, its lock, the record of its copies and one saved-data folder";
            for (const auto& name : beside)
                if (name.rfind("UD", 0) == 0) {
                    EXPECT_EQ(TreeDiff(test::Snapshot(u.app() / name), before), "");
                }
        } else {
            const std::string lock = u.lock().filename().string();
            EXPECT_EQ(beside, (mountPoint ? std::set<std::string>{"DATA"} : std::set<std::string>{lock, "DATA"}));
        }
    }

    test::UserWorld u;
    Files restored;
    int names_ = 0;
};

void PrintTo(const Moment& moment, std::ostream* os) { *os << moment.name; }

// Each row with either setting of Save Current Data.
template <class Row>
std::string WithSave(const ::testing::TestParamInfo<std::tuple<Row, bool>>& info) {
    return test::RowName(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Save" : "NoSave");
}

class AtEachMoment : public TwoRestores, public ::testing::WithParamInterface<std::tuple<Moment, bool>> {};

TEST_P(AtEachMoment, TheSecondIsRefusedAtOnceAndTheFirstFinishes) {
    const auto& [moment, save] = GetParam();
    u.MakeCurrentData();
    Race(save, moment, false);
}

INSTANTIATE_TEST_SUITE_P(TwoRestores, AtEachMoment,
                         ::testing::Combine(::testing::ValuesIn(kMoments), ::testing::Bool()), WithSave<Moment>);

// The lock belongs to the folder, not to the name it was reached by: a link to it, or a PATH
// ending in "/." (which must never plan the staging folder or the lock inside the folder).
struct Names {
    const char* name;
    const char* first;
    const char* second;
};
void PrintTo(const Names& n, std::ostream* os) { *os << n.first << " then " << n.second; }

class ThroughTwoNames : public TwoRestores, public ::testing::WithParamInterface<std::tuple<Names, bool>> {};

TEST_P(ThroughTwoNames, OfOneFolder) {
    const auto& [n, save] = GetParam();
    u.MakeCurrentData();
    fs::create_directory_symlink("DATA", u.app() / "Data");
    Race(save, kMoments[1], false, (u.app() / n.first).string(), (u.app() / n.second).string());
    EXPECT_TRUE(fs::is_symlink(u.app() / "Data")) << "the link is a name, never the folder";
}

INSTANTIATE_TEST_SUITE_P(TwoRestores, ThroughTwoNames,
                         ::testing::Combine(::testing::Values(Names{"folder then link", "DATA", "Data"},
                                                              Names{"folder with dot then folder", "DATA/.", "DATA"},
                                                              Names{"link then link with dot", "Data", "Data/."},
                                                              Names{"link with dot then a way round", "Data/.",
                                                                    "DATA/../DATA"}),
                                            ::testing::Bool()),
                         WithSave<Names>);

class IntoAMountPoint : public TwoRestores, public ::testing::WithParamInterface<Moment> {};

TEST_P(IntoAMountPoint, TheSecondIsRefusedAtOnceAndTheFirstFinishes) {
    test::TmpfsMount disk(u.data(), "size=8m");
    if (!disk.mounted()) GTEST_SKIP() << test::WhyNoMount(disk);
    u.MakeCurrentData();
    Race(false, GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(TwoRestores, IntoAMountPoint, ::testing::ValuesIn(kMoments),
                         [](const auto& info) { return test::RowName(info.param.name); });

// flock: the kernel drops the lock with the process, so a killed restore never blocks the next.
TEST_F(TwoRestores, AKilledHolderLeavesNoLockBehind) {
    u.MakeCurrentData();
    const test::TracedExit killed =
        test::RunTraced(u.Restore(false), [&](std::size_t, const Change& c) { return kMoments[2].at(c, u.data()); });
    ASSERT_TRUE(killed.killed);
    const Exit next = test::Run(u.Restore(false));
    // It finishes the killed run first, and says so among its warnings.
    EXPECT_EQ(next.code, 3) << test::Describe(next);
    EXPECT_NE(next.err.find("vok-restore: Finished the restore of "), std::string::npos) << next.err;
    Files expected = restored;
    expected.insert({{"sub", "<dir>"}, {"sub/keep.txt", "kept"}});
    EXPECT_EQ(TreeDiff(test::Snapshot(u.data()), expected), "");
    EXPECT_FALSE(fs::exists(u.staging()));
}

}  // namespace
}  // namespace vok
