// SPDX-License-Identifier: MIT
// The table of hostile archives the restore's tests read, through the module alone: into an
// empty destination it writes exactly the row's flat set of plain files, or it refuses with the
// row's reason and leaves nothing; no member ever reaches outside the destination.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "fixtures/HostileArchives.h"
#include "fixtures/Mount.h"
#include "fixtures/TempDir.h"
#include "platform/UnzipFile.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

class HostileTable : public ::testing::TestWithParam<test::HostileRow> {
protected:
    test::TempDir tmp;
    test::Places places{tmp / "backup.zip", tmp / "outside"};
    fs::path dest = tmp / "dest";
};

TEST_P(HostileTable, TheModuleWritesTheExactFlatSetOrRefusesLeavingNothing) {
    const test::HostileRow& row = GetParam();
    fs::create_directories(places.outside);
    fs::create_directories(dest);
    std::unique_ptr<test::TmpfsMount> small;
    if (row.smallDisk) {
        small = std::make_unique<test::TmpfsMount>(dest, "size=1m");
        if (!small->mounted()) GTEST_SKIP() << test::WhyNoMount(*small);
    }
    row.make(places);

    TUnzipFile unzip(VOK_MODULE_PATH);
    unzip.lpszZipFile.SetString(places.archive.string());
    unzip.lpszDestination.SetString(dest.string());
    const UnzipResult r = unzip.RunAction(TUnzipFile::ExtractAction);

    EXPECT_TRUE(test::Snapshot(places.outside).empty()) << "a member reached outside the destination";
    if (row.refused) {
        EXPECT_FALSE(r.ok);
        EXPECT_THAT(r.error, ::testing::HasSubstr(row.reason));
        EXPECT_EQ(r.files, 0u);
        EXPECT_EQ(test::TreeDiff(test::Snapshot(dest), {}), "");
        return;
    }
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(test::TreeDiff(test::Snapshot(dest), row.files), "");
    EXPECT_EQ(r.warnings, row.warnings);
    EXPECT_EQ(r.files, row.files.size());
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileTable, ::testing::ValuesIn(test::HostileRows()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vok
