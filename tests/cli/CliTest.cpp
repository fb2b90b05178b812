// SPDX-License-Identifier: MIT
// vok-restore as a user runs it: the real program, its exit codes and what it prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "fixtures/Program.h"
#include "fixtures/RawZip.h"
#include "fixtures/Snapshot.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"
#include "platform/FileSystem.h"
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

// What each form of the command line does, seen on disk and in the record afterwards.
struct OptionCase {
    const char* label;
    const char* args;
    int code;
    const char* out;         // a part of standard output
    const char* err;         // all of standard error
    bool restored;           // the data folder holds the archive's files, else exactly its old ones
    const char* remembered;  // the record afterwards, below the test's folder; "" for none
};

const OptionCase kOptionCases[] = {
    {"Help", "--help", 0, "Usage: vok-restore [OPTIONS] [ARCHIVE]", "", false, ""},
    {"Version", "--version", 0, "vok-restore (Restore_Vok) ", "", false, ""},
    {"Positional", "backup.zip", 0, "Restored 1 file", "", true, "backup.zip"},
    {"ShortArchive", "-a backup.zip", 0, "Restored 1 file", "", true, "backup.zip"},
    {"LongArchiveJoined", "--archive=backup.zip -d", 0, "Restored 1 file", "", true, "backup.zip"},
    {"SlashSwitchAfterTheArchive", "backup.zip /D", 0, "Restored 1 file", "", true, "backup.zip"},
    {"DashDashEndsTheOptions", "-- -d.zip", 0, "Restored 1 file", "", true, "-d.zip"},
    {"SlashSwitchAsAValue", "-a /d", 1, "", "vok-restore: File /d not found.\n", false, "/d"},
    {"EmptyArchive", "-a ''", 2, "",
     "vok-restore: the archive's name is empty.\nTry 'vok-restore --help' for more information.\n", false, ""},
    {"EmptyPositional", "''", 2, "",
     "vok-restore: the archive's name is empty.\nTry 'vok-restore --help' for more information.\n", false, ""},
    {"Unknown", "--frobnicate backup.zip", 2, "",
     "vok-restore: unrecognized option '--frobnicate'\nTry 'vok-restore --help' for more information.\n", false, ""},
    {"UnknownLetter", "-dx backup.zip", 2, "",
     "vok-restore: invalid option -- 'x'\nTry 'vok-restore --help' for more information.\n", false, ""},
    {"MissingValue", "--archive", 2, "",
     "vok-restore: option '--archive' needs a value.\nTry 'vok-restore --help' for more information.\n", false, ""},
    {"TwoArchives", "backup.zip -a damaged.zip", 2, "",
     "vok-restore: more than one archive given.\nTry 'vok-restore --help' for more information.\n", false, ""},
    {"TwoCommands", "--test --list backup.zip", 2, "",
     "vok-restore: --test, --list and --dry-run go one at a time.\nTry 'vok-restore --help' for more information.\n",
     false, ""},
    {"TestGood", "--test backup.zip", 0, "No errors detected in ", "", false, ""},
    {"TestDamaged", "-t damaged.zip", 1, "", "", false, ""},
    {"List", "--list backup.zip", 0, "           3  2020-", "", false, ""},
    {"DryRun", "--dry-run -a backup.zip", 0, "The current data would be saved as ", "", false, ""},
    {"DryRunWithoutSaving", "-n -d backup.zip", 0, "The current files would be deleted", "", false, ""},
    {"VerboseRestore", "-v backup.zip", 0, "placed  new.txt  <- x/new.txt\nRestored 1 file", "", true, "backup.zip"},
    {"VerboseAndQuiet", "-q -v backup.zip", 2, "",
     "vok-restore: --quiet and --verbose go one at a time.\nTry 'vok-restore --help' for more information.\n", false,
     ""},
    {"VerboseTest", "--test -v backup.zip", 2, "",
     "vok-restore: --verbose goes with --list or a restore.\nTry 'vok-restore --help' for more information.\n", false,
     ""},
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.label; }

class CliOptions : public CliTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(CliOptions, DoWhatTheySayAndNothingElse) {
    const OptionCase& c = GetParam();
    test::ZipBuilder().Add("old.txt", "new old").Write(root / "-d.zip");
    test::ZipBuilder()
        .Add("a.txt", "good", false)
        .Add("b.txt", "payload that flips", false)
        .Write(root / "damaged.zip");
    test::CorruptFirst(root / "damaged.zip", "payload that flips");
    const auto around = [this] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(world.app())) names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> before = around();

    const CliRun r = Cli(c.args);

    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    if (std::string(c.label) == "TestDamaged")
        EXPECT_EQ(r.err, "vok-restore: " + (root / "damaged.zip").string() +
                             ": the member b.txt is damaged (CRC error)\nvok-restore: " +
                             (root / "damaged.zip").string() + ": 1 of 2 members are damaged.\n");
    else
        EXPECT_EQ(r.err, c.err);
    if (!c.restored) {
        EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"old.txt", "old"}}));
    } else {
        EXPECT_NE(test::Snapshot(data()), (std::map<std::string, std::string>{{"old.txt", "old"}}));
    }
    // No staging folder and no saved data but a restore's own.
    std::set<std::string> after = around();
    if (c.restored) after.erase(".DATA.vok-lock");  // the lock stays beside the data folder
    after.erase(".DATA.vok-copies");                // and where its saved copies came from
    for (auto it = after.begin(); it != after.end();)
        it = c.restored && it->rfind("UD", 0) == 0 ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);
    const std::string remembered = *c.remembered == '/' ? c.remembered
                                   : *c.remembered      ? (root / c.remembered).string()
                                                        : "";
    EXPECT_EQ(Remembered(), remembered);
}

INSTANTIATE_TEST_SUITE_P(Cli, CliOptions, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.label); });

// --test decodes every member and names each damaged one, as unzip -t does; nothing changes.
struct DamagedCase {
    const char* label;
    std::vector<int> damaged;  // of the five members
};

const DamagedCase kDamagedCases[] = {{"None", {}}, {"One", {1}}, {"Three", {0, 2, 4}}};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.label; }

class CliTestNamesEveryDamagedMember : public CliTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(CliTestNamesEveryDamagedMember, AndExitsOneWhenAnyIs) {
    const DamagedCase& c = GetParam();
    const auto payload = [](int i) { return "the payload of member " + std::to_string(i); };
    test::ZipBuilder zip;
    for (int i = 0; i < 5; ++i) zip.Add("sub/m" + std::to_string(i), payload(i), false);
    const fs::path archive = root / "five.zip";
    zip.Write(archive);
    for (const int i : c.damaged) test::CorruptFirst(archive, payload(i));

    const CliRun text = Cli("--test five.zip");
    const CliRun json = Cli("--test --json five.zip");

    std::string err;
    nlohmann::json damaged = nlohmann::json::array();
    for (const int i : c.damaged) {
        const std::string stored = "sub/m" + std::to_string(i);
        err += "vok-restore: " + archive.string() + ": the member " + stored + " is damaged (CRC error)\n";
        damaged.push_back({{"stored", stored},
                           {"name", "m" + std::to_string(i)},
                           {"reason", "the member " + stored + " is damaged (CRC error)"}});
    }
    if (!c.damaged.empty())
        err += "vok-restore: " + archive.string() + ": " + std::to_string(c.damaged.size()) +
               " of 5 members are damaged.\n";
    EXPECT_EQ(text.code, c.damaged.empty() ? 0 : 1);
    EXPECT_EQ(text.err, err);
    EXPECT_EQ(text.out.find("No errors detected in ") == 0, c.damaged.empty()) << text.out;
    EXPECT_EQ(json.code, text.code);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["ok"], c.damaged.empty());
    EXPECT_EQ(j["damaged"], damaged);
    EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"old.txt", "old"}}));
    EXPECT_EQ(Remembered(), "");
}

INSTANTIATE_TEST_SUITE_P(Cli, CliTestNamesEveryDamagedMember, ::testing::ValuesIn(kDamagedCases),
                         [](const auto& info) { return std::string(info.param.label); });

// --dry-run decodes every member, as the restore would, unless --no-test asks for the quick
// look, and says where the data folder's subfolders end up.
struct DryRunCase {
    const char* label;
    const char* args;
    int code;
    std::vector<std::string> out;  // each a part of standard output, in order
    bool damagedNamed;             // standard error names the damaged member and the count
};

const DryRunCase kDryRunCases[] = {
    {"Damaged", "--dry-run damaged.zip", 1, {}, true},
    {"DamagedWithoutSave", "-n -d damaged.zip", 1, {}, true},
    {"DamagedQuickLook",
     "--dry-run --no-test damaged.zip",
     0,
     {"Would restore 2 files", "The members were not decoded (--no-test).\nNothing was changed.\n"},
     false},
    {"SubfoldersGoWithTheSavedCopy",
     "--dry-run backup.zip",
     0,
     {"The current data would be saved as ", "Its subfolders would be only in the saved copy: a b\n",
      "Every member was decoded and checked.\n"},
     false},
    {"SubfoldersStayWithoutSave",
     "--dry-run -d backup.zip",
     0,
     {"The current files would be deleted; subfolders stay\n", "Its subfolders would stay in place: a b\n",
      "remove  old.txt\n"},
     false},
};

void PrintTo(const DryRunCase& c, std::ostream* os) { *os << c.label; }

class CliDryRun : public CliTest, public ::testing::WithParamInterface<DryRunCase> {};

TEST_P(CliDryRun, ChecksWhatTheRestoreWouldAndChangesNothing) {
    const DryRunCase& c = GetParam();
    test::ZipBuilder()
        .Add("a.txt", "good", false)
        .Add("b.txt", "payload that flips", false)
        .Write(root / "damaged.zip");
    test::CorruptFirst(root / "damaged.zip", "payload that flips");
    fs::create_directories(data() / "a" / "deep");
    fs::create_directories(data() / "b");
    test::WriteFile(data() / "a" / "kept.txt", "k");
    const auto before = test::Snapshot(data());

    const CliRun r = Cli(c.args);

    EXPECT_EQ(r.code, c.code) << r.err;
    std::size_t at = 0;
    for (const auto& part : c.out) {
        at = r.out.find(part, at);
        EXPECT_NE(at, std::string::npos) << part << " in\n" << r.out;
    }
    const std::string archive = (root / "damaged.zip").string();
    EXPECT_EQ(r.err, c.damagedNamed ? "vok-restore: " + archive + ": the member b.txt is damaged (CRC error)\n" +
                                          "vok-restore: " + archive + ": 1 of 2 members are damaged.\n"
                                    : "");
    if (c.damagedNamed) {
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(test::Snapshot(data()), before);
    EXPECT_EQ(Remembered(), "");
}

INSTANTIATE_TEST_SUITE_P(Cli, CliDryRun, ::testing::ValuesIn(kDryRunCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Right after a restore, the name it used (and any other taken in this second) is not
// offered again: the dry run takes the restore's own free name.
TEST_F(CliTest, DryRunNamesASavedCopyThatIsFree) {
    ASSERT_EQ(Cli("backup.zip").code, 0);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "UD%m%d%y%H%M%S", &tm);
    fs::create_directory(world.app() / stamp);  // may be the restore's own already

    const CliRun dry = Cli("--json --dry-run backup.zip");
    ASSERT_EQ(dry.code, 0) << dry.err;
    const auto j = nlohmann::json::parse(dry.out);
    const std::string savedTo = j["savedTo"];
    EXPECT_EQ(savedTo.rfind((world.app() / "UD").string(), 0), 0u) << savedTo;
    EXPECT_NE(fs::path(savedTo).filename(), stamp);
    EXPECT_FALSE(fs::exists(savedTo)) << savedTo;
    EXPECT_EQ(j["tested"], true);
}

// -v lists what unzip -v does: sizes stored and packed, method and CRC, and the stored path.
TEST_F(CliTest, VerboseListShowsHowEachMemberIsStored) {
    test::ZipBuilder()
        .Add("x/new.txt", "new", false)
        .Add("deep/er/more.txt", std::string(1000, 'm'))
        .Write(root / "two.zip");
    char crc[2][16];
    std::snprintf(crc[0], sizeof crc[0], "%08x", test::Crc32("new"));
    std::snprintf(crc[1], sizeof crc[1], "%08x", test::Crc32(std::string(1000, 'm')));

    const CliRun r = Cli("-v --list two.zip");

    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("      Length      Packed  Method    CRC-32    Date        Time   Name  <- Stored\n", 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("           3           3  Store     " + std::string(crc[0]) + "  2020-"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  new.txt  <- x/new.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("        1000          "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Deflate   " + std::string(crc[1]) + "  2020-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  more.txt  <- deep/er/more.txt\n"), std::string::npos) << r.out;

    const auto j = nlohmann::json::parse(Cli("--json --list two.zip").out);
    EXPECT_EQ(j["members"][0]["crc"], test::Crc32("new"));
    EXPECT_EQ(j["members"][0]["packedSize"], 3);
    EXPECT_EQ(j["members"][1]["method"], "Deflate");
    EXPECT_LT(j["members"][1]["packedSize"].get<int>(), 1000);

    // Without --list, -v is a restore's: it names the files it placed, with their stored paths.
    const CliRun alone = Cli("-v two.zip");
    EXPECT_EQ(alone.code, 0) << alone.err;
    EXPECT_NE(alone.out.find("placed  new.txt  <- x/new.txt\nplaced  more.txt  <- deep/er/more.txt\nRestored 2 files"),
              std::string::npos)
        << alone.out;
    EXPECT_TRUE(fs::exists(data() / "more.txt"));
}

// Records that disagree but leave no doubt about the data restore it, and say so in the text
// and in the JSON, the end record's count as a warning about the archive as a whole.
TEST_F(CliTest, RecordsThatDisagreeRestoreWithTheirWarnings) {
    test::WriteRawZip(root / "odd.zip",
                      {{"a.txt", "a"},
                       {.name = "b.txt", .data = std::string(59, 'b'), .statedSize = 50u, .deflate = true},
                       {"c.txt", "c"}},
                      {.count = 2});

    const CliRun tested = Cli("--json --test odd.zip");
    ASSERT_EQ(tested.code, 0) << tested.err;
    const auto t = nlohmann::json::parse(tested.out);
    ASSERT_EQ(t["warnings"].size(), 2u) << t;
    EXPECT_EQ(t["warnings"][0]["code"], "records-disagree");
    EXPECT_TRUE(t["warnings"][0]["member"].is_null());
    EXPECT_EQ(t["warnings"][1]["code"], "records-disagree");
    EXPECT_EQ(t["warnings"][1]["member"], "b.txt");
    EXPECT_EQ(t["warnings"][1]["written"], "b.txt");

    const CliRun restored = Cli("-d odd.zip");
    EXPECT_EQ(restored.code, 3) << restored.err;
    EXPECT_NE(restored.err.find("vok-restore: The archive's end record counts 2 members, but its central directory "
                                "holds 3; each is read"),
              std::string::npos)
        << restored.err;
    EXPECT_NE(restored.err.find("vok-restore: b.txt holds 59 bytes, not the 50 its central record states; its CRC "
                                "confirms them"),
              std::string::npos)
        << restored.err;
    EXPECT_EQ(test::Snapshot(data()),
              (std::map<std::string, std::string>{{"a.txt", "a"}, {"b.txt", std::string(59, 'b')}, {"c.txt", "c"}}));
}

// Split archives as zip writes them (the .zip last) and as 7-Zip cuts them (.zip.001 first):
// every command reads the parts as one, and a missing part is named with nothing changed.
TEST_F(CliTest, SplitArchivesAreReadAsOneByEveryCommand) {
    std::string text;
    for (int line = 0; text.size() < 500000; ++line) text += "row " + std::to_string(line * 7919 % 100003) + "\n";
    fs::create_directories(root / "src");
    test::WriteFile(root / "src" / "table.txt", text);
    test::WriteFile(root / "src" / "note.txt", "note");
    ASSERT_EQ(std::system(("cd '" + (root / "src").string() +
                           "' && zip -q -s 64k ../zip.zip table.txt note.txt && 7z a -tzip -mx=1 -v64k ../7z.zip "
                           "table.txt note.txt >/dev/null")
                              .c_str()),
              0);
    ASSERT_TRUE(fs::exists(root / "zip.z02") && fs::exists(root / "7z.zip.002"));
    const std::map<std::string, std::string> restored = {{"note.txt", "note"}, {"table.txt", text}};
    for (const char* archive : {"zip.zip", "7z.zip.001", "7z.zip.002"}) {
        SCOPED_TRACE(archive);
        const CliRun listed = Cli(std::string("--list ") + archive);
        EXPECT_EQ(listed.code, 0) << listed.err;
        EXPECT_NE(listed.out.find("table.txt"), std::string::npos) << listed.out;
        const CliRun tested = Cli(std::string("--test ") + archive);
        EXPECT_EQ(tested.code, 0) << tested.err;
        EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;
        const CliRun dry = Cli(std::string("--dry-run -d ") + archive);
        EXPECT_EQ(dry.code, 0) << dry.err;
        EXPECT_NE(dry.out.find("table.txt"), std::string::npos) << dry.out;
        EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"old.txt", "old"}}));
    }
    const CliRun whole = Cli("-d zip.zip");
    EXPECT_EQ(whole.code, 0) << whole.err;
    EXPECT_EQ(test::Snapshot(data()), restored);

    test::WriteFile(data() / "old.txt", "old");
    fs::remove(data() / "note.txt");
    fs::remove(data() / "table.txt");
    fs::remove(root / "zip.z01");
    fs::remove(root / "7z.zip.002");
    for (const auto& [archive, part] : {std::pair{"zip.zip", "zip.z01"}, std::pair{"7z.zip.003", "7z.zip.002"}}) {
        const CliRun refused = Cli(std::string("-d ") + archive);
        EXPECT_EQ(refused.code, 1);
        EXPECT_NE(refused.err.find(std::string("the part ") + part + " is missing"), std::string::npos) << refused.err;
        EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"old.txt", "old"}}));
    }
}

// Scripts read one object whatever the command; the dry run's lists are the data folder's.
TEST_F(CliTest, JsonGivesOneObjectForEachCommand) {
    test::WriteFile(data() / "gone.txt", "g");
    test::ZipBuilder().Add("x/new.txt", "new").Add("old.txt", "o").Add("y/new.txt", "dup").Write(root / "three.zip");

    const CliRun list = Cli("--json --list three.zip");
    ASSERT_EQ(list.code, 0) << list.err;
    const auto l = nlohmann::json::parse(list.out);
    EXPECT_EQ(l["files"], 2);
    EXPECT_EQ(l["members"][0]["name"], "new.txt");
    EXPECT_EQ(l["members"][0]["stored"], "x/new.txt");
    EXPECT_EQ(l["members"][1]["size"], 1);
    EXPECT_EQ(l["warnings"][0]["member"], "y/new.txt");
    EXPECT_EQ(l["warnings"][0]["code"], "duplicate");
    EXPECT_TRUE(l["warnings"][0]["written"].is_null());

    const CliRun dry = Cli("--json --dry-run -d three.zip");
    ASSERT_EQ(dry.code, 0) << dry.err;
    const auto d = nlohmann::json::parse(dry.out);
    EXPECT_EQ(d["dataFolder"], data().string());
    EXPECT_EQ(d["replaced"], nlohmann::json({"old.txt"}));
    EXPECT_EQ(d["added"], nlohmann::json({"new.txt"}));
    EXPECT_EQ(d["removed"], nlohmann::json({"gone.txt"}));
    EXPECT_TRUE(d["savedTo"].is_null());
    EXPECT_GT(d["bytesFree"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"gone.txt", "g"}, {"old.txt", "old"}}));

    const CliRun restore = Cli("--json three.zip");
    EXPECT_EQ(restore.code, 3) << restore.err;
    const auto s = nlohmann::json::parse(restore.out);
    EXPECT_EQ(s["ok"], true);
    EXPECT_EQ(s["files"], 2);
    EXPECT_EQ(s["exitCode"], 3);
    EXPECT_EQ(s["warnings"].size(), 1u);
    EXPECT_EQ(s["savedTo"].get<std::string>().rfind((world.app() / "UD").string(), 0), 0u);

    const CliRun missing = Cli("--json gone.zip");
    EXPECT_EQ(missing.code, 1);
    const auto f = nlohmann::json::parse(missing.out);
    EXPECT_EQ(f["ok"], false);
    EXPECT_EQ(f["error"], "File " + (root / "gone.zip").string() + " not found");
}

// A full disk under the output is said; after a restore the data has changed, so it is a
// warning (exit 3), never the "nothing was changed" of exit 2.
TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailure) {
    const CliRun help = Cli("--help >/dev/full; exit $?; :");
    EXPECT_EQ(help.code, 2);
    const CliRun list = Cli("--list backup.zip >/dev/full; exit $?; :");
    EXPECT_EQ(list.code, 2);
    const CliRun restore = Cli("backup.zip >/dev/full; exit $?; :");
    EXPECT_EQ(restore.code, 3);
    EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"new.txt", "new"}}));
}

// The archive inside the data folder stays, and its namesake in the archive is not counted.
TEST_F(CliTest, TheSummaryCountsWhatWasPlaced) {
    test::ZipBuilder().Add("backup.zip", "inner").Add("other.txt", "other").Write(data() / "backup.zip");
    const std::string archive = test::ReadFile(data() / "backup.zip");
    const CliRun r = Cli("-d app/DATA/backup.zip");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(r.out.rfind("Restored 1 file (5 bytes) from " + (data() / "backup.zip").string(), 0), 0u) << r.out;
    EXPECT_EQ(r.err, "vok-restore: Skipped backup.zip: it would replace the archive being restored.\n");
    EXPECT_EQ(test::Snapshot(data()),
              (std::map<std::string, std::string>{{"backup.zip", archive}, {"other.txt", "other"}}));
}

// Scripts look for UD + the time to the second, so restores within one second each get their
// own second.
TEST_F(CliTest, RestoresWithinOneSecondEachSaveTheirOwnCopy) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Cli("backup.zip").code, 0) << i;
    int saved = 0;
    for (const auto& e : fs::directory_iterator(world.app())) saved += e.path().filename().string().rfind("UD", 0) == 0;
    EXPECT_EQ(saved, 3);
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
    EXPECT_EQ(member.err,
              "vok-restore: Skipped b/x\\nvok-restore: the archive was checked and is complete: "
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
    // A folder that stays, so the files are placed one by one and the second one fails.
    fs::create_directories(data() / "sub");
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
    EXPECT_EQ(test::Snapshot(data()),
              (std::map<std::string, std::string>{{"a-new.txt", "new a"}, {"old.txt", "old"}, {"sub", "<dir>"}}));
}

// -v names what was placed, in the archive's order, and only that: a member skipped as a
// duplicate is a warning, never a "placed" line.
TEST_F(CliTest, VerboseNamesEachFilePlacedAndNothingElse) {
    test::ZipBuilder()
        .Add("b/one.txt", "one")
        .Add("two.txt", "two")
        .Add("c/one.txt", "a second one.txt")
        .Write(root / "three.zip");
    const CliRun r = Cli("--verbose -d three.zip");
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("Restored")), "placed  one.txt  <- b/one.txt\nplaced  two.txt\n") << r.out;
    EXPECT_NE(r.out.find("Restored 2 files"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("c/one.txt"), std::string::npos) << r.err;
    EXPECT_EQ(test::Snapshot(data()), (std::map<std::string, std::string>{{"one.txt", "one"}, {"two.txt", "two"}}));
}

// The README's set-up, run as printed in a fresh home: its first shell block after the
// aliases heading, with nothing of the test's own around it.
TEST(Readme, SetUpWorksAsPrinted) {
    const std::string readme = test::ReadFile(VOK_README);
    const auto heading = readme.find("## The aliases file");
    ASSERT_NE(heading, std::string::npos);
    const auto open = readme.find("```sh\n", heading);
    ASSERT_NE(open, std::string::npos);
    const auto close = readme.find("```\n", open + 6);
    const std::string script = readme.substr(open + 6, close - open - 6);
    ASSERT_NE(script.find("vok-restore backup.zip"), std::string::npos) << script;

    test::TempDir tmp;
    fs::create_directories(tmp / "home");
    test::ZipBuilder().Add("backup/notes.txt", "notes").Write(tmp / "backup.zip");
    test::WriteFile(tmp / "setup.sh", script);
    const std::string bin = fs::path(VOK_CLI_PATH).parent_path().string();
    const std::string cmd = "cd '" + tmp.path().string() +
                            "' && env -u VOK_ALIASES -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" +
                            (tmp / "home").string() + "' PATH='" + bin + ":/usr/bin:/bin' bash -e setup.sh >out 2>err";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << test::ReadFile(tmp / "err");
    EXPECT_NE(test::ReadFile(tmp / "out").find("would be made"), std::string::npos) << test::ReadFile(tmp / "out");
    EXPECT_EQ(test::ReadFile(tmp / "err"), "");
    EXPECT_EQ(test::Snapshot(tmp / "home" / "vok" / "UserData"),
              (std::map<std::string, std::string>{{"notes.txt", "notes"}}));
    const AliasRegistry aliases =
        AliasRegistry::FromText("[LOCALDATA]\nPATH=" + (tmp / "home" / "vok" / "LocalData").string() + "\n");
    const RealFileSystem files;
    TTable prefs(aliases, files);
    prefs.Open();
    EXPECT_EQ(prefs.GetZipFile(), (tmp / "backup.zip").string());
}

// The README's script, run twice as printed: it restores, lists and prunes from the JSON alone,
// and the second run's prune takes the copy the first run saved.
TEST(Readme, ItsScriptRestoresListsAndPrunesFromTheJson) {
    const std::string readme = test::ReadFile(VOK_README);
    const auto open = readme.find("```python\n");
    ASSERT_NE(open, std::string::npos);
    const auto close = readme.find("```\n", open + 10);
    test::UserWorld world;
    world.MakeCurrentData();
    test::WriteFile(world.root() / "restore.py", readme.substr(open + 10, close - open - 10));
    test::ZipBuilder().Add("backup/users.db", "restored users").Write(world.archive());
    const std::string bin = fs::path(VOK_CLI_PATH).parent_path().string();
    const auto script = [&] {
        test::Launch l = world.Cli({});
        l.args = {"/usr/bin/python3", (world.root() / "restore.py").string(), world.archive().string()};
        l.env.emplace_back("PATH", bin + ":/usr/bin:/bin");
        return test::Run(l);
    };
    const test::Exit first = script();
    ASSERT_EQ(first.code, 0) << first.err;
    std::vector<std::string> copies;
    for (const auto& e : fs::directory_iterator(world.app()))
        if (e.path().filename().string().rfind("UD", 0) == 0) copies.push_back(e.path().filename().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(first.out.find("restored 1 files; the old data is in " + (world.app() / copies[0]).string()),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("1 saved copies\npruned []"), std::string::npos) << first.out;

    const test::Exit second = script();
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_NE(second.out.find("2 saved copies\npruned ['" + copies[0] + "']"), std::string::npos) << second.out;
    EXPECT_FALSE(fs::exists(world.app() / copies[0]));
    EXPECT_EQ(test::Snapshot(world.data()), (std::map<std::string, std::string>{{"users.db", "restored users"}}));
}

}  // namespace
}  // namespace vok
