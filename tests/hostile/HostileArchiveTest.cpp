// SPDX-License-Identifier: MIT
// Hostile archives through the real restore: real folders, the real module, both settings of
// Save Current Data. A refused archive leaves the data folder byte-identical; a restored one
// leaves exactly its flat set of plain files, and nothing anywhere else.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "fixtures/Expect.h"
#include "fixtures/FixedClock.h"
#include "fixtures/HostileArchives.h"
#include "fixtures/Mount.h"
#include "fixtures/RawZip.h"
#include "fixtures/UserWorld.h"
#include "platform/Errors.h"
#include "restore/RestoreProcedure.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::RawMember;
using test::Snapshot;
using Files = test::Tree;

using test::FixedClock;

using Row = test::HostileRow;
using test::Places;

class HostileRestore : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(places.outside); }

    fs::path app() const { return world.app(); }
    fs::path data() const { return world.data(); }

    void MakeCurrentData() {
        world.MakeCurrentData();
        test::WriteFile(data() / "ok.txt", "old ok");
    }

    RestoreOutcome Restore(bool save) {
        const AliasRegistry aliases = world.Aliases();
        TTable prefs(aliases, fs_);
        prefs.Open();
        prefs.Edit();
        prefs.SetZipFile(places.archive.string());
        TUnzipFile unzip(VOK_MODULE_PATH);
        const RestoreContext context{prefs, aliases, fs_, clock_, unzip, nullptr, NativePathStyle};
        return RestoreNow(context, save);
    }

    // Both settings of the check box, each from the same current data.
    void CheckBoth(const Row& row) {
        row.make(places);
        for (const bool save : {true, false}) {
            SCOPED_TRACE(save ? "save current data" : "without saving");
            fs::create_directories(app());
            for (const auto& e : fs::directory_iterator(app())) fs::remove_all(e.path());
            MakeCurrentData();
            Check(row, save);
        }
    }

    void Check(const Row& row, bool save) {
        const Files before = Snapshot(data());
        const Files beside = world.Beside();
        RestoreOutcome out;
        const auto failure = test::Thrown<Exception>([&] { out = Restore(save); });
        const std::string error = failure ? failure->Message() : "";
        EXPECT_TRUE(Snapshot(places.outside).empty()) << "a member reached outside the data folder";
        if (row.refused) {
            EXPECT_NE(error.find(row.reason), std::string::npos) << "refusal: " << error;
            EXPECT_EQ(error.rfind("Cannot restore from " + places.archive.string() + ": ", 0), 0u) << error;
            EXPECT_EQ(test::TreeDiff(world.Beside(), beside), "") << "the data folder and its siblings changed";
            return;
        }
        ASSERT_EQ(error, "") << "restored archive refused";
        Files expected = row.files;
        if (!save) expected.insert({{"sub", "<dir>"}, {"sub/keep.txt", "kept"}});
        EXPECT_EQ(test::TreeDiff(Snapshot(data()), expected), "");
        EXPECT_EQ(out.warnings, row.warnings);
        std::set<std::string> siblings;
        for (const auto& e : fs::directory_iterator(app())) siblings.insert(e.path().filename().string());
        const std::string lock = world.lock().filename().string();
        if (save) {
            EXPECT_EQ(siblings, (std::set<std::string>{lock, world.copyRecord().filename(), "DATA", "UD061924140509"}));
            EXPECT_EQ(test::TreeDiff(Snapshot(app() / "UD061924140509"), before), "") << "the saved data is whole";
        } else {
            EXPECT_EQ(siblings, (std::set<std::string>{lock, "DATA"}));
        }
        // Plain files only: no link, no second name, no execute or set-id bit.
        for (const auto& [name, content] : row.files) {
            struct stat st {};
            ASSERT_EQ(::lstat((data() / name).c_str(), &st), 0) << name;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
            EXPECT_EQ(st.st_nlink, 1u) << name;
            EXPECT_EQ(st.st_mode & 07111, 0u) << name;
        }
    }

    test::UserWorld world;
    Places places{world.archive(), world.root() / "outside"};
    RealFileSystem fs_;
    FixedClock clock_;
};

class HostileArchive : public HostileRestore, public ::testing::WithParamInterface<Row> {};

TEST_P(HostileArchive, IsRefusedWholeOrRestoredAsItsExactFlatSet) {
    const Row& row = GetParam();
    std::unique_ptr<test::TmpfsMount> small;
    if (row.smallDisk) {
        small = std::make_unique<test::TmpfsMount>(app(), "size=1m");
        if (!small->mounted()) GTEST_SKIP() << test::WhyNoMount(*small);
    }
    CheckBoth(row);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileArchive, ::testing::ValuesIn(test::HostileRows()),
                         [](const auto& info) { return std::string(info.param.label); });

// Several central entries pointing at one member's data: the overlapping-member zip bomb of
// CVE-2019-13232, where a few kilobytes expand to far more than the archive could hold. It is
// refused whole, as Info-ZIP does.
TEST_F(HostileRestore, OverlappingMembersAreRefused) {
    CheckBoth(
        {"OverlappingMembers",
         [](const Places& p) {
             std::vector<RawMember> entries = {
                 {.name = "bomb-0.bin", .data = std::string(64 * 1024, 'z'), .deflate = true}};
             for (std::size_t i = 1; i < 8; ++i)
                 entries.push_back(
                     {.name = "bomb-" + std::to_string(i) + ".bin", .data = "", .deflate = true, .sharesDataOf = 0});
             test::WriteRawZip(p.archive, entries);
         },
         true, "overlap"});
}

}  // namespace
}  // namespace vok
