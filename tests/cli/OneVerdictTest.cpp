// SPDX-License-Identifier: MIT
// A restore and the commands that look before it (--test, --list, --dry-run) judge an archive
// alike: what one refuses the others refuse, with the same words, and nothing changes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

// 90 CJK characters and ".db": 273 bytes, a name Windows takes and no Linux file system does.
std::string LongName() {
    std::string name;
    for (int i = 0; i < 90; ++i) name += "\xe6\x95\xb0";  // U+6570
    return name + ".db";
}

// Exactly as long as the file system takes.
std::string NameAtTheLimit(std::size_t limit) { return std::string(limit - 3, 'n') + ".db"; }

struct Command {
    const char* label;
    std::vector<std::string> args;  // before -a ARCHIVE
    bool save;
    bool restores;  // the data folder holds the archive's files afterwards when it passes
    bool names;     // prints the names of the files it would write
};

const Command kCommands[] = {
    {"Restore", {}, true, true, false},           {"RestoreWithoutSave", {"-d"}, false, true, false},
    {"Test", {"--test"}, true, false, false},     {"TestWithoutSave", {"--test", "-d"}, false, false, false},
    {"List", {"--list"}, true, false, true},      {"ListWithoutSave", {"--list", "-d"}, false, false, true},
    {"DryRun", {"--dry-run"}, true, false, true}, {"DryRunWithoutSave", {"--dry-run", "-d"}, false, false, true},
};

void PrintTo(const Command& c, std::ostream* os) { *os << c.label; }

enum class Verdict { passes, refused, refusedWithoutSave };

struct NameCase {
    const char* label;
    Verdict verdict;
};

const NameCase kNames[] = {
    {"LongerThanTheFileSystemTakes", Verdict::refused},
    {"AsLongAsTheFileSystemTakes", Verdict::passes},
    // The data folder's subfolders stay when its files are replaced; saved aside, it goes whole.
    {"NamedLikeASubfolder", Verdict::refusedWithoutSave},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class OneVerdict : public ::testing::TestWithParam<std::tuple<NameCase, Command>> {
protected:
    void SetUp() override {
        world.MakeCurrentData();  // users.db, .hidden, sub/keep.txt
        limit = pathconf(world.app().c_str(), _PC_NAME_MAX);
        if (limit < 8 || static_cast<std::size_t>(limit) >= LongName().size())
            GTEST_SKIP() << "the file system takes names of " << limit << " bytes";
    }

    std::string MemberName(const NameCase& c) const {
        const std::string label = c.label;
        if (label == "LongerThanTheFileSystemTakes") return LongName();
        if (label == "AsLongAsTheFileSystemTakes") return NameAtTheLimit(static_cast<std::size_t>(limit));
        return "sub";
    }

    // The one message every command gives for this archive.
    std::string Refusal(const NameCase& c, const std::string& stored) const {
        const std::string archive = world.archive().string();
        if (c.verdict == Verdict::refused)
            return "vok-restore: Cannot restore from " + archive + ": the member " + stored + " has a name of " +
                   std::to_string(LongName().size()) + " bytes, longer than the " + std::to_string(limit) +
                   " bytes a file name may have in " + world.app().string() + ".\n";
        return "vok-restore: Cannot restore from " + archive + ": the member " + stored + " cannot be placed in " +
               world.data().string() + ": " + (world.data() / "sub").string() +
               " is a folder, and folders stay when the current data is not saved.\n";
    }

    test::UserWorld world;
    long limit = 0;
};

TEST_P(OneVerdict, SameAsTheRestoreWithTheSameWordsAndNothingChanged) {
    const auto& [name, command] = GetParam();
    const std::string stored = "backup/" + MemberName(name);
    test::ZipBuilder().Add("backup/notes.txt", "new notes").Add(stored, "new data").Write(world.archive());
    const test::Tree before = test::Snapshot(world.app());

    std::vector<std::string> args = command.args;
    args.insert(args.end(), {"-a", world.archive().string()});
    const test::Exit e = test::Run(world.Cli(args));

    const bool refused =
        name.verdict == Verdict::refused || (name.verdict == Verdict::refusedWithoutSave && !command.save);
    if (refused) {
        EXPECT_EQ(e.code, 1) << test::Describe(e) << e.err;
        EXPECT_EQ(e.err, Refusal(name, stored));
        EXPECT_EQ(e.out, "");
        // Refused before anything was made: no staging folder, no lock, no saved copy.
        EXPECT_EQ(test::TreeDiff(test::Snapshot(world.app()), before), "");
        return;
    }
    EXPECT_EQ(e.code, 0) << test::Describe(e) << e.err;
    EXPECT_EQ(e.err, "");
    const test::Tree data = test::Snapshot(world.data());
    if (!command.restores) {
        EXPECT_EQ(test::TreeDiff(test::Snapshot(world.app()), before), "");
        if (command.names) {
            EXPECT_NE(e.out.find(MemberName(name)), std::string::npos) << e.out;
        }
        return;
    }
    ASSERT_EQ(data.count(MemberName(name)), 1u);
    EXPECT_EQ(data.at(MemberName(name)), "new data");
}

std::string Label(const ::testing::TestParamInfo<std::tuple<NameCase, Command>>& info) {
    return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
}

INSTANTIATE_TEST_SUITE_P(Names, OneVerdict,
                         ::testing::Combine(::testing::ValuesIn(kNames), ::testing::ValuesIn(kCommands)), Label);

}  // namespace
}  // namespace vok
