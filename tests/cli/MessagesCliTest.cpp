// SPDX-License-Identifier: MIT
// What vok-restore says when it cannot do what was asked, and that it changed nothing then:
// options as getopt words them, a folder or no archive for an archive, listings that cannot be
// written, and looks that must make nothing, not even the preferences table.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fixtures/Origins.h"
#include "fixtures/TracedRun.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

const std::string kTry = "Try 'vok-restore --help' for more information.\n";

struct MessageRow {
    const char* label;
    const char* args;  // as a shell reads them, from the world's root folder
    int code;
    // All of standard error, from the world's root; nullptr: only the exit code matters.
    std::function<std::string(const fs::path&)> err;
    bool prefsTable = true;  // false: the run starts with no LocalPrefs.DB and must make none
    bool remembers = false;  // a restore remembers the archive named, restored or not
};

std::string Usage(const std::string& why) { return "vok-restore: " + why + "\n" + kTry; }

const MessageRow kMessageRows[] = {
    {"UnknownLong", "--bogus backup.zip", 2, [](const fs::path&) { return Usage("unrecognized option '--bogus'"); }},
    {"UnknownLetter", "-dx backup.zip", 2, [](const fs::path&) { return Usage("invalid option -- 'x'"); }},
    {"ValueForNone", "--help=yes", 2,
     [](const fs::path&) { return Usage("option '--help' doesn't allow an argument."); }},
    {"AmbiguousNamesEach", "--p", 2,
     [](const fs::path&) {
         return Usage(
             "option '--p' is ambiguous; possibilities: '--password-file' '--progress' '--prune' '--put-back'");
     }},
    {"AbbreviatedOption", "--arch=backup.zip --te", 0, nullptr},
    {"PutBackNotAbbreviated", "--pu", 2,
     [](const fs::path&) { return Usage("option '--pu' is a command, written whole; possibilities: '--put-back'"); }},
    {"PruneNotAbbreviated", "--pru --keep 1", 2,
     [](const fs::path&) { return Usage("option '--pru' is a command, written whole; possibilities: '--prune'"); }},
    {"SavedNotAbbreviated", "--sav", 2,
     [](const fs::path&) { return Usage("option '--sav' is a command, written whole; possibilities: '--saved'"); }},
    {"AnArchiveNamedLikeAnOption", "-a --pu", 1,
     [](const fs::path& root) { return "vok-restore: File " + (root / "--pu").string() + " not found.\n"; }, true,
     true},
    {"FolderToTest", "--test app", 1,
     [](const fs::path& root) {
         return "vok-restore: " + (root / "app").string() + " is a folder, not a zip archive.\n";
     }},
    {"FolderToRestore", "app", 1,
     [](const fs::path& root) {
         return "vok-restore: " + (root / "app").string() + " is a folder, not a zip archive.\n";
     },
     true, true},
    {"NoArchiveToRestore", "", 2,
     [](const fs::path&) { return Usage("no archive given and none remembered; name one: vok-restore ARCHIVE."); }},
    {"NoArchiveToTest", "--test", 2,
     [](const fs::path&) { return Usage("no archive given and none remembered; name one: vok-restore ARCHIVE."); },
     false},
    {"NoArchiveToList", "--list", 2,
     [](const fs::path&) { return Usage("no archive given and none remembered; name one: vok-restore ARCHIVE."); }},
    {"NoArchiveForADryRun", "--dry-run", 2,
     [](const fs::path&) { return Usage("no archive given and none remembered; name one: vok-restore ARCHIVE."); },
     false},
    // Every listing that cannot be written is the same failure, and nothing changed.
    {"HelpToAFullDisk", "--help >/dev/full", 2, nullptr},
    {"TestToAFullDisk", "--test backup.zip >/dev/full", 2, nullptr},
    {"ListToAFullDisk", "--list backup.zip >/dev/full", 2, nullptr},
    {"DryRunToAFullDisk", "--dry-run backup.zip >/dev/full", 2, nullptr},
    {"SavedToAFullDisk", "--saved >/dev/full", 2, nullptr},
    {"PrunePlanToAFullDisk", "--prune --keep 1 --dry-run >/dev/full", 2, nullptr},
    {"PruneOnePlanToAFullDisk", "--prune UD061924080000 --dry-run >/dev/full", 2, nullptr},
    // Looks make nothing: no preferences table where there was none.
    {"SavedMakesNothing", "--saved", 0, nullptr, false},
    {"PrunePlanMakesNothing", "--prune --keep 1 --dry-run", 0, nullptr, false},
    {"TestMakesNothing", "--test backup.zip", 0, nullptr, false},
    {"ListMakesNothing", "--list backup.zip", 0, nullptr, false},
    {"DryRunMakesNothing", "--dry-run backup.zip", 0, nullptr, false},
};

void PrintTo(const MessageRow& r, std::ostream* os) { *os << r.label; }

class MessagesCli : public ::testing::TestWithParam<MessageRow> {};

TEST_P(MessagesCli, SayWhatIsWrongAndChangeNothing) {
    const MessageRow& row = GetParam();
    test::UserWorld world({.prefsTable = row.prefsTable});
    fs::create_directories(world.data());
    test::WriteFile(world.data() / "old.txt", "old");
    for (const char* name : {"UD061824090000", "UD061924080000"}) {
        fs::create_directories(world.app() / name);
        test::WriteFile(world.app() / name / "f", name);
        test::RecordCopies(world.data(), {name});
    }
    test::ZipBuilder().Add("x/new.txt", "new").Write(world.root() / "backup.zip");
    test::Tree before = test::Snapshot(world.root());
    if (row.remembers) before.erase("local/LocalPrefs.DB");

    test::Launch l = world.Cli({});
    l.args = {"/bin/sh", "-c", std::string("exec \"$0\" ") + row.args, VOK_CLI_PATH};
    const test::Exit e = test::Run(l);

    EXPECT_FALSE(e.signaled);
    EXPECT_EQ(e.code, row.code) << e.err;
    if (row.err) {
        EXPECT_EQ(e.err, row.err(world.root()));
    }
    test::Tree after = test::Snapshot(world.root());
    std::erase_if(after, [](const auto& entry) {
        return entry.first.rfind("out-", 0) == 0 || entry.first.rfind("err-", 0) == 0;
    });  // the run's own output
    if (row.remembers) after.erase("local/LocalPrefs.DB");
    EXPECT_EQ(test::TreeDiff(after, before), "");
}

INSTANTIATE_TEST_SUITE_P(Cli, MessagesCli, ::testing::ValuesIn(kMessageRows),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vok
