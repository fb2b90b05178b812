// SPDX-License-Identifier: MIT
// A test that goes on past damaged members names each of them, and an extraction never does.

#include "platform/UnzipFile.h"

#include "dunzip/dunzip.h"
#include "fixtures/Snapshot.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vok;
using namespace vok::test;

namespace {

// Five stored members; the ones whose number is listed have a byte flipped.
struct DamageCase {
    const char* label;
    std::vector<int> damaged;
};

const DamageCase kDamageCases[] = {
    {"None", {}},
    {"One", {3}},
    {"Three", {0, 2, 4}},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

std::string Payload(int i) { return "payload number " + std::to_string(i) + " of the archive"; }

class DamagedArchive : public ::testing::Test {
protected:
    void Make(const std::vector<int>& damaged) {
        ZipBuilder zip;
        for (int i = 0; i < 5; ++i) zip.Add("dir/m" + std::to_string(i) + ".txt", Payload(i), false);
        zip.Write(archive);
        for (const int i : damaged) CorruptFirst(archive, Payload(i));
    }

    TempDir dir;
    const fs::path archive = dir.path() / "a.zip";
};

class TestEveryMember : public DamagedArchive, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(TestEveryMember, ReportsEachDamagedMemberInTheArchivesOrder) {
    const DamageCase& c = GetParam();
    Make(c.damaged);
    TUnzipFile unzip(VOK_MODULE_PATH);
    unzip.lpszZipFile.SetString(archive.string());
    unzip.Options |= TestEveryMemberFlag;
    const UnzipResult r = unzip.RunAction(TUnzipFile::TestAction);

    std::vector<UnzipWarning> expected;
    for (const int i : c.damaged) {
        const std::string stored = "dir/m" + std::to_string(i) + ".txt";
        expected.push_back({stored, "m" + std::to_string(i) + ".txt", UnzipWarning::kDamaged,
                            "the member " + stored + " is damaged (CRC error)"});
    }
    EXPECT_EQ(r.warningRecords, expected);
    EXPECT_EQ(r.ok, c.damaged.empty());
    if (c.damaged.empty()) {
        EXPECT_EQ(r.files, 5u);
    } else {
        EXPECT_EQ(r.status, DUNZIP_DAMAGED);
        EXPECT_EQ(r.error, std::to_string(c.damaged.size()) + " of 5 members are damaged");
    }
    EXPECT_EQ(Snapshot(dir.path()).size(), 1u);  // only the archive
}

// Without the option a test stops at a damaged member, and an extraction refuses the option:
// it is all or nothing either way.
TEST_F(DamagedArchive, GoingOnIsOnlyForATestThatAsksForIt) {
    Make({1});
    TUnzipFile unzip(VOK_MODULE_PATH);
    unzip.lpszZipFile.SetString(archive.string());
    const UnzipResult plain = unzip.RunAction(TUnzipFile::TestAction);
    EXPECT_EQ(plain.status, DUNZIP_DAMAGED);
    EXPECT_EQ(plain.error, "the member dir/m1.txt is damaged (CRC error)");
    EXPECT_TRUE(plain.warningRecords.empty());

    const fs::path target = dir.path() / "out";
    fs::create_directory(target);
    unzip.lpszDestination.SetString(target.string());
    unzip.Options |= TestEveryMemberFlag;
    const UnzipResult extract = unzip.RunAction(TUnzipFile::ExtractAction);
    EXPECT_EQ(extract.status, DUNZIP_BAD_REQUEST);
    EXPECT_EQ(extract.error, "going on past a damaged member is only for a test");
    EXPECT_TRUE(Snapshot(target).empty());
}

INSTANTIATE_TEST_SUITE_P(Dunzip, TestEveryMember, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
