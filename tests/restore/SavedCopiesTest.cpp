// SPDX-License-Identifier: MIT
// Saved copies on real folders: which entries beside the data folder count as copies, their
// order and size, what a prune removes and what it must leave, and which copy a put-back takes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "fixtures/Expect.h"
#include "fixtures/FaultyFileSystem.h"
#include "fixtures/FixedClock.h"
#include "fixtures/Origins.h"
#include "fixtures/TempDir.h"
#include "fixtures/UserWorld.h"
#include "platform/Errors.h"
#include "restore/RestoreProcedure.h"
#include "restore/SavedCopies.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::Snapshot;
using test::Under;
using test::WriteFile;

TEST(SavedCopyName, OnlyTheExactFormWithARealDateAndTime) {
    const struct {
        const char* name;
        bool copy;
    } rows[] = {
        {"UD061924140509", true},
        {"UD010100000000", true},
        {"UD123199235959", true},
        {"UD022924000000", true},   // 2024 is a leap year
        {"UD022900000000", true},   // so is 2000
        {"UD022923000000", false},  // 2023 is not
        {"UD043024000000", true},
        {"UD043124000000", false},  // April has 30 days
        {"UD001924140509", false},  // month 0
        {"UD131924140509", false},
        {"UD060024140509", false},  // day 0
        {"UD061924240000", false},
        {"UD061924146000", false},
        {"UD061924140560", false},
        {"UD123", false},
        {"UD", false},
        {"UD06192414050", false},    // 13 characters
        {"UD0619241405091", false},  // 15
        {"UDx61924140509", false},
        {"ud061924140509", false},
        {"Ud061924140509", false},
        {"UD06192414050a", false},
        {"UD-61924140509", false},
        {" UD061924140509", false},
        {"XUD061924140509", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto time = SavedCopyTime(row.name);
        EXPECT_EQ(time.has_value(), row.copy);
    }
    const auto t = SavedCopyTime("UD061924140509");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->tm_year, 124);
    EXPECT_EQ(t->tm_mon, 5);
    EXPECT_EQ(t->tm_mday, 19);
    EXPECT_EQ(t->tm_hour, 14);
    EXPECT_EQ(t->tm_min, 5);
    EXPECT_EQ(t->tm_sec, 9);
}

class SavedCopiesTest : public ::testing::Test {
protected:
    fs::path app() const { return tmp / "app"; }
    fs::path outside() const { return tmp / "outside"; }

    void SetUp() override {
        fs::create_directories(app());
        fs::create_directories(outside());
        WriteFile(outside() / "precious.txt", "not ours");
    }

    // A copy whose content tells it apart from every other, recorded as the data folder's.
    void MakeCopy(const std::string& name, const std::string& data = "DATA") {
        fs::create_directories(app() / name / "sub");
        WriteFile(app() / name / "users.db", "users of " + name);
        WriteFile(app() / name / "sub" / "notes.txt", "notes of " + name);
        test::RecordCopies(app() / data, {name});
    }

    // The record of the copies' origins aside: the tests of records look at it.
    std::set<std::string> Beside() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(app()))
            if (e.path().extension() != ".vok-copies") names.insert(e.path().filename().string());
        return names;
    }

    static std::vector<std::string> Names(const std::vector<SavedCopy>& copies) {
        std::vector<std::string> names;
        names.reserve(copies.size());
        for (const auto& c : copies) names.push_back(c.name);
        return names;
    }

    test::TempDir tmp;
    test::FaultyFileSystem fileSystem;
    test::FixedClock clock;
};

TEST_F(SavedCopiesTest, ListedNewestFirstByTheTimeInTheNameWithTheirSize) {
    // Name order and folder times both disagree with the times the names stand for.
    for (const char* name : {"UD123123235959", "UD010124000000", "UD061924090000", "UD061924140509"}) MakeCopy(name);
    auto when = fs::file_time_type::clock::now();
    for (const char* name : {"UD061924140509", "UD061924090000", "UD010124000000", "UD123123235959"}) {
        fs::last_write_time(app() / name, when);
        when += std::chrono::hours(1);
    }
    // Links inside a copy are counted as themselves, never followed.
    const fs::path copy = app() / "UD061924140509";
    fs::create_directories(copy / "sub" / "deeper");
    WriteFile(copy / "sub" / "deeper" / "big.bin", std::string(1000, 'x'));
    WriteFile(outside() / "huge.bin", std::string(100000, 'y'));
    fs::create_symlink(outside() / "huge.bin", copy / "huge-link");
    fs::create_directory_symlink(outside(), copy / "sub" / "outside-link");

    const auto copies = ListSavedCopies(fileSystem, (app() / "DATA").string(), true);

    EXPECT_EQ(Names(copies),
              (std::vector<std::string>{"UD061924140509", "UD061924090000", "UD010124000000", "UD123123235959"}));
    EXPECT_EQ(copies[0].path, (app() / "UD061924140509").string());
    EXPECT_EQ(copies[0].files, 5u);
    const std::uint64_t linkBytes = outside().string().size() + (outside() / "huge.bin").string().size();
    EXPECT_EQ(copies[0].bytes, std::string("users of UD061924140509notes of UD061924140509").size() + 1000 + linkBytes);
    EXPECT_TRUE(copies[0].unreadable.empty());
    EXPECT_EQ(copies[3].files, 2u);
    EXPECT_EQ(copies[1].time.tm_hour, 9);
}

TEST_F(SavedCopiesTest, OnlyRealFoldersOfTheExactNameAndNeverTheDataFolder) {
    MakeCopy("UD061924140509");
    for (const char* name : {"UD123", "UDx61924140509", "ud061924140509", "UD0619241405091", "UD022923000000"})
        fs::create_directory(app() / name);
    WriteFile(app() / "UD061824140509", "a file named like a copy");
    fs::create_directory_symlink(app() / "UD061924140509", app() / "UD061724140509");
    fs::create_directory_symlink(outside(), app() / "UD061624140509");

    const struct {
        const char* label;
        std::string data;
        std::vector<std::string> listed;
    } rows[] = {
        {"an ordinary data folder", (app() / "DATA").string(), {"UD061924140509"}},
        {"the data folder named like a copy", (app() / "UD061924140509").string(), {}},
        {"the data folder through a link named like a copy", (app() / "UD061724140509").string(), {}},
    };
    fs::create_directory(app() / "DATA");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Names(ListSavedCopies(fileSystem, row.data, false)), row.listed);
    }
    // A data folder that is a link to a copy beside it is that copy, under another name.
    fs::remove(app() / "DATA");
    fs::create_directory_symlink(app() / "UD061924140509", app() / "DATA");
    EXPECT_TRUE(ListSavedCopies(fileSystem, (app() / "DATA").string(), false).empty());
}

struct PruneRow {
    const char* label;
    std::vector<std::string> copies;
    int keep;
    std::vector<std::string> kept;  // newest first
    std::string data;
    std::string dataLinksTo;  // the data folder is a link to this entry beside it
};

PruneRow Row(const char* label, std::vector<std::string> copies, int keep, std::vector<std::string> kept,
             std::string data = "DATA", std::string dataLinksTo = "") {
    return {label, std::move(copies), keep, std::move(kept), std::move(data), std::move(dataLinksTo)};
}

void PrintTo(const PruneRow& row, std::ostream* os) { *os << row.label; }

class PruneTest : public SavedCopiesTest, public ::testing::WithParamInterface<PruneRow> {
protected:
    // What sits beside the copies in every row and must outlive every prune.
    void MakeForeignEntries() {
        for (const char* name : {"UD123", "UDx61924140509", "ud061924140509", "UD0619241405091", "UD022923000000",
                                 ".UD123.vok-pruning", "UD061924140509.vok-pruning"})
            fs::create_directory(app() / name);
        WriteFile(app() / "UD061824140509", "a file named like a copy");
        fs::create_directory_symlink(outside(), app() / "UD061624140509");
        foreign = {"UD123",
                   "UDx61924140509",
                   "ud061924140509",
                   "UD0619241405091",
                   "UD022923000000",
                   ".UD123.vok-pruning",
                   "UD061924140509.vok-pruning",
                   "UD061824140509",
                   "UD061624140509"};
    }

    std::set<std::string> foreign;
};

TEST_P(PruneTest, KeepsTheNewestAndEverythingThatIsNoCopy) {
    const PruneRow& row = GetParam();
    for (const auto& name : row.copies) MakeCopy(name, row.data);
    MakeForeignEntries();
    // A link inside a copy that goes leads out of it: the removal must not follow it.
    fs::create_directory_symlink(outside(), app() / row.copies.back() / "outside-link");
    // A link named like a copy, pointing at one that goes: the link stays, dangling.
    fs::create_directory_symlink(app() / row.copies.front(), app() / "UD061724140509");
    foreign.insert("UD061724140509");
    if (row.dataLinksTo.empty()) {
        fs::create_directories(app() / row.data);
        WriteFile(app() / row.data / "users.db", "current users");
    } else {
        fs::create_directory_symlink(app() / row.dataLinksTo, app() / row.data);
    }
    const std::string data = (app() / row.data).string();
    std::map<std::string, std::map<std::string, std::string>> keptBefore;
    for (const auto& name : row.kept) keptBefore[name] = Snapshot(app() / name);
    const auto dataBefore = Snapshot(app() / row.data);
    const auto outsideBefore = Snapshot(outside());
    std::vector<std::string> removed;
    for (const auto& name : ListSavedCopies(fileSystem, data, false))
        if (!keptBefore.count(name.name)) removed.push_back(name.name);

    const auto beforeDryRun = Snapshot(tmp.path());
    const PrunePlan plan = PlanPrune(fileSystem, data, row.keep, true);
    EXPECT_EQ(Snapshot(tmp.path()), beforeDryRun) << "a plan changes nothing";
    EXPECT_EQ(Names(plan.keep), row.kept);
    EXPECT_EQ(Names(plan.remove), removed);

    const PruneOutcome out = Prune(fileSystem, data, plan);

    EXPECT_TRUE(out.warnings.empty()) << out.warnings.front();
    EXPECT_EQ(Names(out.removed), removed);
    std::set<std::string> expected = foreign;
    expected.insert(row.kept.begin(), row.kept.end());
    expected.insert(row.data);
    if (!row.dataLinksTo.empty()) expected.insert(row.dataLinksTo);
    EXPECT_EQ(Beside(), expected);
    for (const auto& [name, before] : keptBefore) EXPECT_EQ(Snapshot(app() / name), before) << name;
    EXPECT_EQ(Snapshot(app() / row.data), dataBefore);
    EXPECT_EQ(Snapshot(outside()), outsideBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PruneTest,
    ::testing::Values(
        Row("KeepOneOfOneDay", {"UD061924090000", "UD061924235959", "UD061924140509"}, 1, {"UD061924235959"}),
        Row("KeepThreeOfOneDay",
            {"UD061924000000", "UD061924090000", "UD061924140509", "UD061924140510", "UD061924235959"}, 3,
            {"UD061924235959", "UD061924140510", "UD061924140509"}),
        // Name order puts December 2023 last and January 2024 first.
        Row("KeepOneOfSeveralDays", {"UD123123235959", "UD010124000000", "UD123023120000"}, 1, {"UD010124000000"}),
        Row("KeepThreeOfSeveralDays",
            {"UD123123235959", "UD010124000000", "UD022924120000", "UD061924140509", "UD070123000000"}, 3,
            {"UD061924140509", "UD022924120000", "UD010124000000"}),
        Row("KeepThreeOfTwo", {"UD061924140509", "UD010124000000"}, 3, {"UD061924140509", "UD010124000000"}),
        Row("DataFolderNamedLikeTheOldestCopy", {"UD061924140509", "UD010124000000"}, 1, {"UD061924140509"},
            "UD010100000000"),
        Row("DataFolderALinkToACopy", {"UD061924140509", "UD010124000000", "UD123123000000"}, 1, {"UD010124000000"},
            "DATA", "UD061924140509")),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SavedCopiesTest, KeepBelowOneIsRefusedAndNothingGoes) {
    MakeCopy("UD061924140509");
    fs::create_directory(app() / "DATA");
    const auto before = Snapshot(tmp.path());
    for (const int keep : {0, -1}) {
        SCOPED_TRACE(keep);
        EXPECT_THROW(PlanPrune(fileSystem, (app() / "DATA").string(), keep, false), Exception);
    }
    EXPECT_EQ(Snapshot(tmp.path()), before);
}

TEST_F(SavedCopiesTest, ACopyThatCannotGoStaysWholeAndAHalfDeletedOneIsNeverACopy) {
    for (const char* name : {"UD010124000000", "UD020124000000", "UD030124000000"}) MakeCopy(name);
    fs::create_directory(app() / "DATA");
    const std::string data = (app() / "DATA").string();
    const auto firstBefore = Snapshot(app() / "UD010124000000");
    fileSystem.failWith = [&](const std::string& call, const std::string& path) {
        if (call == "rename" && path == (app() / "UD010124000000").string()) return EBUSY;
        if (call == "rmdir" && path == (app() / ".UD020124000000.vok-pruning").string()) return EIO;
        return 0;
    };

    const PruneOutcome out = Prune(fileSystem, data, PlanPrune(fileSystem, data, 1, false));

    EXPECT_EQ(Names(out.removed), (std::vector<std::string>{"UD020124000000"}));
    ASSERT_EQ(out.warnings.size(), 2u);
    EXPECT_NE(out.warnings[0].find(".UD020124000000.vok-pruning"), std::string::npos) << out.warnings[0];
    EXPECT_NE(out.warnings[1].find("UD010124000000"), std::string::npos) << out.warnings[1];
    EXPECT_EQ(Beside(),
              (std::set<std::string>{"DATA", "UD030124000000", "UD010124000000", ".UD020124000000.vok-pruning"}));
    EXPECT_EQ(Snapshot(app() / "UD010124000000"), firstBefore);
    EXPECT_EQ(Names(ListSavedCopies(fileSystem, data, false)),
              (std::vector<std::string>{"UD030124000000", "UD010124000000"}));

    // The next prune finishes the half-deleted one.
    fileSystem.failWith = nullptr;
    const PruneOutcome again = Prune(fileSystem, data, PlanPrune(fileSystem, data, 1, false));
    EXPECT_TRUE(again.warnings.empty());
    EXPECT_EQ(Beside(), (std::set<std::string>{"DATA", "UD030124000000"}));
}

struct PutBackRow {
    const char* label;
    std::string name;  // as the user gives it; "@" stands for the test's folder
    enum Data { folder, missing, file } data = folder;
    std::vector<std::string> taken;  // entries beside that already hold a name
    std::string copy;                // expected; empty: refused
    std::string savedAs;             // expected bare name, or the error's text ("%" for the data folder)
};

void PrintTo(const PutBackRow& row, std::ostream* os) { *os << row.label; }

class PutBackPlanTest : public SavedCopiesTest, public ::testing::WithParamInterface<PutBackRow> {};

TEST_P(PutBackPlanTest, ChoosesTheCopyAndAFreeNameForTheCurrentData) {
    const PutBackRow& row = GetParam();
    MakeCopy("UD010124000000");
    MakeCopy("UD061824120000");
    fs::create_directory(app() / "UD123");
    WriteFile(app() / "UD061724000000", "a file named like a copy");
    fs::create_directory_symlink(app() / "UD010124000000", app() / "UD061624000000");
    fs::create_directories(tmp / "elsewhere" / "UD010124000000");
    if (row.data == PutBackRow::folder) fs::create_directory(app() / "DATA");
    if (row.data == PutBackRow::file) WriteFile(app() / "DATA", "");
    for (const auto& name : row.taken) WriteFile(app() / name, "");
    const std::string data = (app() / "DATA").string();
    const auto expand = [&](std::string text) {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, tmp.path().string());
        for (std::size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, data);
        return text;
    };
    const std::string name = expand(row.name);
    const auto before = Snapshot(tmp.path());

    if (row.copy.empty()) {
        EXPECT_EQ(test::MessageOf<Exception>([&] { PlanPutBack(fileSystem, clock, data, name); }), expand(row.savedAs));
    } else {
        const PutBackPlan plan = PlanPutBack(fileSystem, clock, data, name);
        EXPECT_EQ(plan.data, data);
        EXPECT_EQ(plan.copy.name, row.copy);
        EXPECT_EQ(plan.copy.path, (app() / row.copy).string());
        EXPECT_EQ(plan.savedAs, row.savedAs.empty() ? "" : (app() / row.savedAs).string());
    }
    EXPECT_EQ(Snapshot(tmp.path()), before) << "a plan changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PutBackPlanTest,
    ::testing::Values(
        PutBackRow{"TheNewestByDefault", "", PutBackRow::folder, {}, "UD061824120000", "UD061924140509"},
        PutBackRow{"ABareName", "UD010124000000", PutBackRow::folder, {}, "UD010124000000", "UD061924140509"},
        PutBackRow{"APathWithATrailingSlash",
                   "@/app/UD010124000000/",
                   PutBackRow::folder,
                   {},
                   "UD010124000000",
                   "UD061924140509"},
        PutBackRow{"NoCurrentDataToSave", "", PutBackRow::missing, {}, "UD061824120000", ""},
        PutBackRow{"TheClocksNameTakenTwice",
                   "",
                   PutBackRow::folder,
                   {"UD061924140509", "UD061924140510"},
                   "UD061824120000",
                   "UD061924140511"},
        PutBackRow{
            "ANameNoCopyHas", "UD010101000000", PutBackRow::folder, {}, "", "UD010101000000 is not a saved copy of %"},
        PutBackRow{"AForeignFolder", "UD123", PutBackRow::folder, {}, "", "UD123 is not a saved copy of %"},
        PutBackRow{"AFileNamedLikeACopy",
                   "UD061724000000",
                   PutBackRow::folder,
                   {},
                   "",
                   "UD061724000000 is not a saved copy of %"},
        PutBackRow{"ALinkNamedLikeACopy",
                   "UD061624000000",
                   PutBackRow::folder,
                   {},
                   "",
                   "UD061624000000 is not a saved copy of %"},
        PutBackRow{"ACopyOfTheSameNameElsewhere",
                   "@/elsewhere/UD010124000000",
                   PutBackRow::folder,
                   {},
                   "",
                   "@/elsewhere/UD010124000000 is not a saved copy of %"},
        PutBackRow{
            "TheDataFolderIsAFile", "", PutBackRow::file, {}, "", "Cannot put a saved copy back: % is not a folder"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SavedCopiesTest, AMissingParentHoldsNoCopies) {
    const std::string data = (tmp / "never" / "made" / "DATA").string();
    EXPECT_TRUE(ListSavedCopies(fileSystem, data, true).empty());
    EXPECT_TRUE(Prune(fileSystem, data, PlanPrune(fileSystem, data, 1, false)).removed.empty());
    EXPECT_FALSE(fs::exists(tmp / "never"));
}

TEST_F(SavedCopiesTest, NoCopyToPutBack) {
    fs::create_directory(app() / "DATA");
    fs::create_directory(app() / "UD123");
    const std::string data = (app() / "DATA").string();
    EXPECT_EQ(test::MessageOf<Exception>([&] { PlanPutBack(fileSystem, clock, data, ""); }),
              "There is no saved copy of " + data + " to put back");
}

TEST_F(SavedCopiesTest, TheNextFreeSecondCarriesIntoTheNextYear) {
    struct YearEnd : IClock {
        std::tm LocalNow() const override {
            std::tm t{};
            t.tm_year = 124, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 59;
            t.tm_isdst = -1;
            return t;
        }
    } yearEnd;
    MakeCopy("UD123124235959");
    fs::create_directory(app() / "DATA");
    const PutBackPlan plan = PlanPutBack(fileSystem, yearEnd, (app() / "DATA").string(), "");
    EXPECT_EQ(plan.copy.name, "UD123124235959");
    EXPECT_EQ(plan.savedAs, (app() / "UD010125000000").string());
}

// The put-back itself, on the world a user has after two restores.
class PutBackTest : public SavedCopiesTest {
protected:
    void SetUp() override {
        SavedCopiesTest::SetUp();
        MakeCopy("UD010124000000");
        MakeCopy("UD061824120000");
        fs::create_directory(app() / "UD123");
    }
    void MakeData() {
        fs::create_directories(app() / "DATA" / "sub");
        WriteFile(app() / "DATA" / "users.db", "current users");
        WriteFile(app() / "DATA" / "sub" / "notes.txt", "current notes");
    }
    std::string data() const { return (app() / "DATA").string(); }
    AliasRegistry Aliases() const { return AliasRegistry::FromText("[UserData]\nPATH=" + data() + "\n"); }
    // What sits beside the data folder, the lock file aside: it stays by design.
    std::map<std::string, std::string> World() const {
        auto world = Snapshot(app());
        world.erase(test::LockFor(app() / "DATA").filename().string());
        world.erase(test::CopyRecordFor(app() / "DATA").filename().string());
        return world;
    }
};

struct PutBackRunRow {
    const char* label;
    std::string name;
    bool dataExists;
    bool lockHeld;
    std::string back;   // the copy that becomes the data folder; empty: refused with error
    std::string error;  // "%" for the data folder
};

void PrintTo(const PutBackRunRow& row, std::ostream* os) { *os << row.label; }

class PutBackRunTest : public PutBackTest, public ::testing::WithParamInterface<PutBackRunRow> {};

TEST_P(PutBackRunTest, BothFoldersAfter) {
    const PutBackRunRow& row = GetParam();
    if (row.dataExists) MakeData();
    FileLock other;
    if (row.lockHeld) {
        other = fileSystem.LockIn(fileSystem.OpenDirectory(app().string()),
                                  test::LockFor(app() / "DATA").filename().string());
        ASSERT_TRUE(other.Held());
    }
    const auto before = World();

    if (row.back.empty()) {
        std::string want = row.error;
        want.replace(want.find('%'), 1, data());
        EXPECT_EQ(test::MessageOf<Exception>([&] { PutBack(Aliases(), fileSystem, clock, row.name); }), want);
        EXPECT_EQ(World(), before);
        return;
    }
    const PutBackOutcome out = PutBack(Aliases(), fileSystem, clock, row.name);

    EXPECT_EQ(out.dataFolder, data());
    EXPECT_EQ(out.putBack, (app() / row.back).string());
    EXPECT_EQ(out.savedTo, row.dataExists ? (app() / "UD061924140509").string() : "");
    EXPECT_TRUE(out.warnings.empty());
    // Every entry is still there, whole, under the name it now has.
    auto expected = before;
    for (auto it = expected.begin(); it != expected.end();) {
        const bool moved = it->first == row.back || it->first.rfind(row.back + "/", 0) == 0 || it->first == "DATA" ||
                           it->first.rfind("DATA/", 0) == 0;
        it = moved ? expected.erase(it) : std::next(it);
    }
    expected["DATA"] = "<dir>";
    for (const auto& [name, value] : Under(before, row.back)) expected["DATA/" + name] = value;
    if (row.dataExists) {
        expected["UD061924140509"] = "<dir>";
        for (const auto& [name, value] : Under(before, "DATA")) expected["UD061924140509/" + name] = value;
    }
    EXPECT_EQ(World(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PutBackRunTest,
    ::testing::Values(PutBackRunRow{"TheNewest", "", true, false, "UD061824120000", ""},
                      PutBackRunRow{"ANamedOne", "UD010124000000", true, false, "UD010124000000", ""},
                      PutBackRunRow{"TheNewestWithoutCurrentData", "", false, false, "UD061824120000", ""},
                      PutBackRunRow{"ANamedOneWithoutCurrentData", "UD010124000000", false, false, "UD010124000000",
                                    ""},
                      PutBackRunRow{"ANameThatDoesNotExist", "UD010101000000", true, false, "",
                                    "UD010101000000 is not a saved copy of %"},
                      PutBackRunRow{"ANameThatIsNoCopy", "UD123", true, false, "", "UD123 is not a saved copy of %"},
                      PutBackRunRow{"TheLockHeld", "", true, true, "",
                                    "Another restore into % is running; try again when it has finished"},
                      PutBackRunRow{"TheLockHeldWithoutCurrentData", "", false, true, "",
                                    "Another restore into % is running; try again when it has finished"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PutBackTest, AFailedRenameLeavesBothFoldersAsTheyWere) {
    MakeData();
    const std::string copy = (app() / "UD061824120000").string();
    const struct {
        const char* label;
        std::string failing;  // the rename that fails, by the folder it moves
    } rows[] = {{"saving the current data", data()}, {"moving the copy in", copy}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto before = World();
        fileSystem.failWith = [&](const std::string& call, const std::string& path) {
            return call == "rename" && path == row.failing ? EIO : 0;
        };
        EXPECT_THROW(PutBack(Aliases(), fileSystem, clock, ""), Exception);
        EXPECT_EQ(World(), before);
    }
}

TEST_F(PutBackTest, AnUndoThatFailsIsFinishedByTheNextStart) {
    MakeData();
    const auto before = World();
    const std::string copy = (app() / "UD061824120000").string();
    const std::string saved = (app() / "UD061924140509").string();
    fileSystem.failWith = [&](const std::string& call, const std::string& path) {
        return call == "rename" && (path == copy || path == saved) ? EIO : 0;
    };
    const std::string message = test::MessageOf<Exception>([&] { PutBack(Aliases(), fileSystem, clock, ""); });
    EXPECT_NE(message.find("the current data is in " + saved), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(app() / "DATA"));

    RealFileSystem real;
    EXPECT_TRUE(FinishStoppedRestore(Aliases(), real).empty());
    const auto after = World();
    EXPECT_EQ(Under(after, "DATA"), Under(before, "UD061824120000"));
    EXPECT_EQ(Under(after, "UD061924140509"), Under(before, "DATA"));
    EXPECT_FALSE(after.count("UD061824120000"));
    EXPECT_FALSE(fs::exists(test::StagingFor(app() / "DATA")));
}

// The record of origins as a user's disk may hold it: cut short by a full disk, edited by
// hand, left by another version. What is readable counts; nothing in it is trusted further.
TEST(CopyRecordText, DamagedEntriesAreSkippedAndTheRestIsKept) {
    CopyOrigin a, b;
    a.name = "UD061924140509", a.device = 64768, a.inode = 1234, a.dataFolder = "/srv/app/DATA";
    a.madeAt = "2024-06-19T14:05:09", a.replacedBy = std::string("/backups/odd\nname\x01.zip");
    b = a;
    b.name = "UD061824120000", b.inode = 99, b.how = CopyOrigin::putBack, b.replacedBy = "/srv/app/UD010124000000";
    const std::string whole = EncodeCopyRecords({a, b});
    const auto names = [](const std::vector<CopyOrigin>& v) {
        std::vector<std::string> out;
        out.reserve(v.size());
        for (const auto& o : v) out.push_back(o.name + "@" + std::to_string(o.inode));
        return out;
    };
    const auto entry = [](const std::vector<std::string>& f) {
        std::string t;
        for (const auto& x : f) t += x + '\0';
        return t;
    };
    const std::string tag = std::string("vok-copies-1") + '\0';
    const struct {
        const char* label;
        std::string text;
        std::vector<std::string> decoded;
    } rows[] = {
        {"whole", whole, {"UD061924140509@1234", "UD061824120000@99"}},
        {"cut inside the second entry", whole.substr(0, whole.size() - 5), {"UD061924140509@1234"}},
        {"cut inside the tag", whole.substr(0, 5), {}},
        {"another form", "vok-copies-9" + whole.substr(tag.size()), {}},
        {"empty", "", {}},
        {"an inode that is no number",
         tag + entry({"UD061924140509", "64768", "12x", "/d", "t", "restore", "/a.zip"}) +
             entry({"UD061824120000", "64768", "7", "/d", "t", "restore", "/a.zip"}),
         {"UD061824120000@7"}},
        {"a name that is no copy's", tag + entry({"../private", "64768", "5", "/d", "t", "restore", "/a.zip"}), {}},
        {"a kind of change no version writes",
         tag + entry({"UD061924140509", "64768", "5", "/d", "t", "rm -rf", "/a.zip"}),
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(names(DecodeCopyRecords(row.text)), row.decoded);
    }
    const auto back = DecodeCopyRecords(whole);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].replacedBy, a.replacedBy);
    EXPECT_EQ(back[0].dataFolder, "/srv/app/DATA");
    EXPECT_EQ(back[1].how, CopyOrigin::putBack);
}

// A copy's origin follows the folder, not its name: renamed by hand it is still the data
// folder's; a folder renamed to a copy's name is not.
TEST_F(SavedCopiesTest, AnOriginFollowsTheFolderNotItsName) {
    fs::create_directory(app() / "DATA");
    MakeCopy("UD010124000000");
    fs::create_directories(app() / "elsewhere-made");
    fs::rename(app() / "UD010124000000", app() / "UD020124000000");
    fs::rename(app() / "elsewhere-made", app() / "UD010124000000");
    const auto copies = ListCopies(fileSystem, (app() / "DATA").string(), false).copies;
    ASSERT_EQ(Names(copies), (std::vector<std::string>{"UD020124000000", "UD010124000000"}));
    EXPECT_TRUE(copies[0].known);
    EXPECT_EQ(copies[0].origin.replacedBy, "/backups/monday.zip");
    EXPECT_FALSE(copies[1].known);
}

// A record that is not provably the user's own is not read: every copy is then of unknown
// origin, which can only keep copies (from a prune, from a bare put-back), never lose one.
TEST_F(SavedCopiesTest, ARecordNotTheUsersOwnIsNotRead) {
    fs::create_directory(app() / "DATA");
    for (const char* name : {"UD010124000000", "UD020124000000"}) MakeCopy(name);
    const fs::path record = test::CopyRecordFor(app() / "DATA");
    const std::string data = (app() / "DATA").string();
    const std::string good = test::ReadFile(record);
    const struct {
        const char* label;
        std::function<void()> spoil;
        const char* trouble;
    } rows[] = {
        {"writable by others", [&] { fs::permissions(record, fs::perms::all); }, "nobody else may write"},
        {"a link to a record elsewhere",
         [&] {
             WriteFile(outside() / "record", good);
             fs::remove(record);
             fs::create_symlink(outside() / "record", record);
         },
         "not a plain file"},
        {"larger than any record", [&] { WriteFile(record, good + std::string(2 << 20, 'x')); }, "too large"},
        {"another user's",
         [&] {
             if (::geteuid() == 0 && ::lchown(record.c_str(), 65534, 65534) != 0) FAIL() << "chown";
         },
         "belongs to user"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove(record);
        WriteFile(record, good);
        fs::permissions(record, fs::perms::owner_read | fs::perms::owner_write);
        if (std::string(row.label) == "another user's" && ::geteuid() != 0) continue;
        row.spoil();
        const auto before = Snapshot(tmp.path());
        const SavedCopyList list = ListCopies(fileSystem, data, false);
        EXPECT_NE(list.recordTrouble.find(row.trouble), std::string::npos) << list.recordTrouble;
        ASSERT_EQ(list.copies.size(), 2u);
        EXPECT_FALSE(list.copies[0].known || list.copies[1].known);
        const PrunePlan plan = PlanPrune(fileSystem, data, 1, false);
        EXPECT_TRUE(plan.remove.empty());
        EXPECT_EQ(plan.unknown.size(), 2u);
        EXPECT_THROW(PlanPutBack(fileSystem, clock, data, ""), Exception);
        EXPECT_EQ(Snapshot(tmp.path()), before);
    }
}

// A prune asked to stop: the copy being deleted counts as gone (hidden, finished by the next
// prune); those not yet begun stay whole under their names.
TEST_F(SavedCopiesTest, APruneStopsBetweenCopies) {
    for (const char* name : {"UD010124000000", "UD020124000000", "UD030124000000", "UD040124000000"}) MakeCopy(name);
    fs::create_directory(app() / "DATA");
    const std::string data = (app() / "DATA").string();
    const auto second = Snapshot(app() / "UD020124000000"), oldest = Snapshot(app() / "UD010124000000");
    const PrunePlan plan = PlanPrune(fileSystem, data, 1, false);
    ASSERT_EQ(Names(plan.remove), (std::vector<std::string>{"UD030124000000", "UD020124000000", "UD010124000000"}));

    // Asked as soon as the first has its hidden name.
    const auto out =
        Prune(fileSystem, data, plan, NativePathStyle, [&] { return !fs::exists(app() / "UD030124000000"); });

    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(Names(out.removed), (std::vector<std::string>{"UD030124000000"}));
    EXPECT_EQ(Names(out.stayed), (std::vector<std::string>{"UD020124000000", "UD010124000000"}));
    EXPECT_EQ(Snapshot(app() / "UD020124000000"), second);
    EXPECT_EQ(Snapshot(app() / "UD010124000000"), oldest);
    EXPECT_TRUE(fs::exists(app() / ".UD030124000000.vok-pruning"));
    EXPECT_EQ(Names(ListSavedCopies(fileSystem, data, false)),
              (std::vector<std::string>{"UD040124000000", "UD020124000000", "UD010124000000"}));

    const auto rest = Prune(fileSystem, data, PlanPrune(fileSystem, data, 1, false));
    EXPECT_FALSE(rest.stopped);
    EXPECT_EQ(Beside(), (std::set<std::string>{"DATA", "UD040124000000"}));
    // The record forgets the copies that went.
    EXPECT_EQ(DecodeCopyRecords(test::ReadFile(test::CopyRecordFor(app() / "DATA"))).size(), 1u);
}

TEST_F(SavedCopiesTest, CountingStopsWhenAsked) {
    fs::create_directory(app() / "DATA");
    for (const char* name : {"UD010124000000", "UD020124000000"}) MakeCopy(name);
    int asked = 0;
    const SavedCopyList list =
        ListCopies(fileSystem, (app() / "DATA").string(), true, NativePathStyle, [&] { return ++asked > 1; });
    EXPECT_TRUE(list.stopped);
    EXPECT_EQ(asked, 2) << "not asked again once it said stop";
    EXPECT_EQ(list.copies[0].files + list.copies[1].files, 1u);
}

}  // namespace
}  // namespace vok
