// SPDX-License-Identifier: MIT
// A restore and the commands that look before it (--test, --list, --dry-run) judge an archive
// alike: what one refuses the others refuse, with the same words, and nothing changes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fixtures/Mount.h"
#include "fixtures/RawZip.h"
#include "fixtures/TempDir.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using ::testing::HasSubstr;

struct Command {
    const char* label;
    std::vector<std::string> args;  // before -a ARCHIVE
    bool save;
    bool restores;  // the data folder holds the archive's files afterwards when it passes
    bool names;     // prints the names of the files it would write
};

void PrintTo(const Command& c, std::ostream* os) { *os << c.label; }

const Command kCommands[] = {
    {"Restore", {}, true, true, false},           {"RestoreWithoutSave", {"-d"}, false, true, false},
    {"Test", {"--test"}, true, false, false},     {"TestWithoutSave", {"--test", "-d"}, false, false, false},
    {"List", {"--list"}, true, false, true},      {"ListWithoutSave", {"--list", "-d"}, false, false, true},
    {"DryRun", {"--dry-run"}, true, false, true}, {"DryRunWithoutSave", {"--dry-run", "-d"}, false, false, true},
};

// 90 CJK characters and ".db": 273 bytes, a name Windows takes and no Linux file system does.
std::string LongName() {
    std::string name;
    for (int i = 0; i < 90; ++i) name += "\xe6\x95\xb0";  // U+6570
    return name + ".db";
}

struct Places {
    fs::path archive, app, data;
    std::size_t limit;  // the bytes a name may have on the data folder's file system
};

enum class Verdict { passes, refused, refusedWithoutSave };

struct ArchiveCase {
    const char* label;
    Verdict verdict;
    std::string (*member)(const Places&);  // the file that decides, once flattened
    void (*write)(const fs::path& archive, const std::string& stored);
    // What every refusal says after "Cannot restore from ARCHIVE: ".
    std::string (*reason)(const Places&, const std::string& stored);
    bool exact;      // else reason is a part of it
    bool smallDisk;  // the data folder on a 1 MB file system
};

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.label; }

void WriteWithNotes(const fs::path& archive, const std::string& stored) {
    test::ZipBuilder().Add("backup/notes.txt", "new notes").Add(stored, "new data").Write(archive);
}

const ArchiveCase kArchives[] = {
    {"NameLongerThanTheFileSystemTakes", Verdict::refused, [](const Places&) { return LongName(); }, WriteWithNotes,
     [](const Places& p, const std::string& stored) {
         return "the member " + stored + " has a name of " + std::to_string(LongName().size()) +
                " bytes, longer than the " + std::to_string(p.limit) + " bytes a file name may have in " +
                p.app.string() + ".";
     },
     true, false},
    {"NameAsLongAsTheFileSystemTakes", Verdict::passes,
     [](const Places& p) { return std::string(p.limit - 3, 'n') + ".db"; }, WriteWithNotes, nullptr, true, false},
    // The data folder's subfolders stay when its files are replaced; saved aside, it goes whole.
    {"NamedLikeASubfolder", Verdict::refusedWithoutSave, [](const Places&) { return std::string("sub"); },
     WriteWithNotes,
     [](const Places& p, const std::string& stored) {
         return "the member " + stored + " cannot be placed in " + p.data.string() + ": " + (p.data / "sub").string() +
                " is a folder, and folders stay when the current data is not saved.";
     },
     true, false},
    {"MethodThatCannotBeRead", Verdict::refused, [](const Places&) { return std::string("wavpacked.db"); },
     [](const fs::path& archive, const std::string& stored) {
         test::WriteRawZip(archive, {{.name = "backup/notes.txt", .data = "new notes"},
                                     {.name = stored, .data = "new data", .method = 97}});
     },
     [](const Places&, const std::string& stored) {
         return "the member " + stored + " uses WavPack compression, which cannot be read.";
     },
     true, false},
    // 4 MB of zeros packs into a few kilobytes.
    {"MoreThanTheRoom", Verdict::refused, [](const Places&) { return std::string("big.db"); },
     [](const fs::path& archive, const std::string& stored) {
         test::ZipBuilder().Add("backup/notes.txt", "new notes").Add(stored, std::string(4 << 20, '\0')).Write(archive);
     },
     [](const Places& p, const std::string&) { return " MB are free in " + p.app.string() + "."; }, false, true},
};

class OneVerdict : public ::testing::TestWithParam<std::tuple<ArchiveCase, Command>> {
protected:
    void SetUp() override {
        const ArchiveCase& row = std::get<0>(GetParam());
        if (row.smallDisk) {
            disk = std::make_unique<test::TmpfsMount>(base.path() / "disk", "size=1m");
            if (!disk->mounted()) GTEST_SKIP() << test::WhyNoMount(*disk);
        }
        world = std::make_unique<test::UserWorld>(
            test::WorldOptions{.base = row.smallDisk ? base.path() / "disk" : fs::path()});
        world->MakeCurrentData();  // users.db, .hidden, sub/keep.txt
        const long limit = pathconf(world->app().c_str(), _PC_NAME_MAX);
        if (limit < 8 || static_cast<std::size_t>(limit) >= LongName().size())
            GTEST_SKIP() << "the file system takes names of " << limit << " bytes";
        places = {world->archive(), world->app(), world->data(), static_cast<std::size_t>(limit)};
    }

    test::Exit Run(const Command& command) const {
        std::vector<std::string> args = command.args;
        args.insert(args.end(), {"-a", world->archive().string()});
        return test::Run(world->Cli(args));
    }

    test::TempDir base;
    std::unique_ptr<test::TmpfsMount> disk;
    std::unique_ptr<test::UserWorld> world;
    Places places{};
};

TEST_P(OneVerdict, IsTheRestoresWithItsWordsAndNothingChanges) {
    const auto& [row, command] = GetParam();
    const std::string name = row.member(places);
    const std::string stored = "backup/" + name;
    row.write(world->archive(), stored);
    const test::Tree before = test::Snapshot(world->app());

    const bool refused =
        row.verdict == Verdict::refused || (row.verdict == Verdict::refusedWithoutSave && !command.save);
    if (refused) {
        // The restore in the same mode first: refused, it must have changed nothing either.
        const test::Exit restore = Run(command.save ? kCommands[0] : kCommands[1]);
        EXPECT_EQ(restore.code, 1) << test::Describe(restore) << restore.err;
        const std::string said = "vok-restore: Cannot restore from " + world->archive().string() + ": ";
        const std::string reason = row.reason(places, stored);
        if (row.exact) {
            EXPECT_EQ(restore.err, said + reason + "\n");
        } else {
            EXPECT_THAT(restore.err, HasSubstr(said));
            EXPECT_THAT(restore.err, HasSubstr(reason));
        }
        // Refused before anything was made: no staging folder, no lock, no saved copy.
        EXPECT_EQ(test::TreeDiff(test::Snapshot(world->app()), before), "");

        const test::Exit e = Run(command);
        EXPECT_EQ(e.code, 1) << test::Describe(e) << e.err;
        EXPECT_EQ(e.err, restore.err);
        EXPECT_EQ(e.out, "");
        EXPECT_EQ(test::TreeDiff(test::Snapshot(world->app()), before), "");
        return;
    }
    const test::Exit e = Run(command);
    EXPECT_EQ(e.code, 0) << test::Describe(e) << e.err;
    EXPECT_EQ(e.err, "");
    if (!command.restores) {
        EXPECT_EQ(test::TreeDiff(test::Snapshot(world->app()), before), "");
        if (command.names) {
            EXPECT_THAT(e.out, HasSubstr(name));
        }
        return;
    }
    const test::Tree data = test::Snapshot(world->data());
    ASSERT_EQ(data.count(name), 1u);
    EXPECT_EQ(data.at(name), "new data");
}

// A data folder that is a mount point cannot be renamed: its files are replaced and the
// staging folder lies inside it, where a member of its name could not be placed.
TEST(OneVerdictOnAMountPoint, AMemberNamedLikeTheStagingFolderInsideIsRefusedByEveryCommand) {
    test::UserWorld world;
    const test::TmpfsMount disk(world.data(), "size=4m");
    if (!disk.mounted()) GTEST_SKIP() << test::WhyNoMount(disk);
    world.MakeCurrentData();
    const std::string stored = std::string("backup/") + test::kStagingInside;
    WriteWithNotes(world.archive(), stored);
    const test::Tree before = test::Snapshot(world.app());
    const std::string refusal = "vok-restore: Cannot restore from " + world.archive().string() + ": the member " +
                                stored + " cannot be placed in " + world.data().string() +
                                ": a restore stages its files in a folder of that name there.\n";
    for (const Command& command : kCommands) {
        if (command.save) continue;  // refused for the mount point itself
        SCOPED_TRACE(command.label);
        std::vector<std::string> args = command.args;
        args.insert(args.end(), {"-a", world.archive().string()});
        const test::Exit e = test::Run(world.Cli(args));
        EXPECT_EQ(e.code, 1) << test::Describe(e);
        EXPECT_EQ(e.err, refusal);
        EXPECT_EQ(test::TreeDiff(test::Snapshot(world.app()), before), "");
    }
}

std::string Label(const ::testing::TestParamInfo<std::tuple<ArchiveCase, Command>>& info) {
    return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).label;
}

INSTANTIATE_TEST_SUITE_P(Archives, OneVerdict,
                         ::testing::Combine(::testing::ValuesIn(kArchives), ::testing::ValuesIn(kCommands)), Label);

}  // namespace
}  // namespace vok
