// SPDX-License-Identifier: MIT
// Full disks and refused writes, met by the real vok-restore: refused, the data folder as it
// was, no staging folder left, and the error names the cause.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <tuple>

#include "fixtures/Mount.h"
#include "fixtures/Rows.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::Exit;
using test::TreeDiff;

std::string Incompressible(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(random());
    return s;
}

unsigned long long FreeBytes(const fs::path& folder) {
    struct statvfs v {};
    ::statvfs(folder.c_str(), &v);
    return static_cast<unsigned long long>(v.f_bavail) * v.f_frsize;
}

unsigned long long UsedInodes(const fs::path& folder) {
    struct statvfs v {};
    ::statvfs(folder.c_str(), &v);
    return v.f_files - v.f_ffree;
}

// Takes all but keep bytes of the free space, in a file beside the data folder.
void Fill(const fs::path& filler, unsigned long long keep) {
    const unsigned long long free = FreeBytes(filler.parent_path());
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'f');
    for (unsigned long long n = 0; n + keep + block.size() <= free; n += block.size()) out << block;
    out.close();
}

class RefusedWrites : public ::testing::Test {
protected:
    // Refused with the cause named, the data folder and its siblings as they were.
    void ExpectRefused(bool save, const std::string& cause, const std::function<Exit(const test::Launch&)>& run) {
        const auto before = u.Beside();
        const Exit e = run(u.Restore(save));
        EXPECT_FALSE(e.signaled) << test::Describe(e);
        EXPECT_EQ(e.code, 1) << test::Describe(e);
        EXPECT_NE(e.err.find(cause), std::string::npos) << "the error does not name the cause: " << e.err;
        EXPECT_EQ(TreeDiff(u.Beside(), before), "");
        EXPECT_FALSE(fs::exists(u.staging()));
    }

    test::UserWorld u;
};

// Ten members of 100 KB: by the module's count, blocks and one more each.
constexpr unsigned long long kNeed = 10 * (25 + 1) * 4096ull;

struct Level {
    const char* name;
    unsigned long long free;  // left beside the data folder
    const char* cause;
    bool namesFolder;  // the cause goes on with the folder beside the data folder
};
void PrintTo(const Level& level, std::ostream* os) { *os << level.name; }

const Level kLevels[] = {
    {"no room at all", 0, "but only 0 MB are free", false},
    {"a quarter of what it needs", kNeed / 4, "MB are free in", true},
    {"one block short", kNeed - 4096, "MB are free in", true},
};

// Each row with either setting of Save Current Data.
template <class Row>
std::string WithSave(const ::testing::TestParamInfo<std::tuple<Row, bool>>& info) {
    return test::RowName(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Save" : "NoSave");
}

class FullDisk : public RefusedWrites, public ::testing::WithParamInterface<std::tuple<Level, bool>> {};

TEST_P(FullDisk, IsRefusedAtEachFillLevel) {
    const auto& [level, save] = GetParam();
    test::TmpfsMount disk(u.app(), "size=4m");
    if (!disk.mounted()) GTEST_SKIP() << test::WhyNoMount(disk);
    test::ZipBuilder zip;
    for (unsigned i = 0; i < 10; ++i) zip.Add("part/m" + std::to_string(i) + ".bin", Incompressible(100 * 1024, i));
    zip.Write(u.archive());
    u.MakeCurrentData();
    Fill(u.app() / "filler", level.free);
    // The folder named is the one the user can make room in, never the restore's own staging folder.
    ExpectRefused(save, level.namesFolder ? std::string(level.cause) + " " + u.app().string() + "." : level.cause,
                  test::Run);
}

INSTANTIATE_TEST_SUITE_P(RefusedWrites, FullDisk, ::testing::Combine(::testing::ValuesIn(kLevels), ::testing::Bool()),
                         WithSave<Level>);

// The room check counts bytes; the inodes run out at a later step: while extracting, and
// when the journal is written after every file is in the staging folder.
TEST_F(RefusedWrites, InodesRunningOutAtEachStep) {
    test::TmpfsMount disk(u.app(), "size=16m,nr_inodes=1000");
    if (!disk.mounted()) GTEST_SKIP() << test::WhyNoMount(disk);
    const int members = 40;
    test::ZipBuilder zip;
    for (int i = 0; i < members; ++i) zip.Add("m" + std::to_string(i) + ".txt", "member " + std::to_string(i));
    zip.Write(u.archive());

    for (const bool save : {true, false}) {
        // The lock file, the staging folder, its files/ and, without saving, its old/.
        const int beforeJournal = 1 + 2 + members + (save ? 0 : 1);
        for (const int spare : {10, beforeJournal}) {
            SCOPED_TRACE((save ? "save, " : "no save, ") + std::to_string(spare) + " inodes to spare");
            fs::remove_all(u.data());
            fs::remove(u.lock());
            u.MakeCurrentData();
            ASSERT_TRUE(
                disk.Remount("nr_inodes=" + std::to_string(UsedInodes(u.app()) + static_cast<unsigned>(spare)), false));
            ExpectRefused(save, "No space left on device", test::Run);
            ASSERT_TRUE(disk.Remount("nr_inodes=1000", false));
        }
    }
}

// A write past RLIMIT_FSIZE must fail as EFBIG and be reported, not kill the program
// (SIGXFSZ) half way through its extraction.
struct Limit {
    const char* name;
    rlim_t bytes;
};
void PrintTo(const Limit& limit, std::ostream* os) { *os << limit.name; }

class FileSizeLimit : public RefusedWrites, public ::testing::WithParamInterface<std::tuple<Limit, bool>> {};

TEST_P(FileSizeLimit, IsReportedAsFileTooLarge) {
    const auto& [limit, save] = GetParam();
    test::ZipBuilder()
        .Add("small.txt", Incompressible(2 * 1024, 1))
        .Add("medium.bin", Incompressible(60 * 1024, 2))
        .Add("large.bin", Incompressible(300 * 1024, 3))
        .Write(u.archive());
    u.MakeCurrentData();
    ExpectRefused(save, "File too large", [bytes = limit.bytes](test::Launch l) {
        l.fileSizeLimit = bytes;
        return test::Run(l);
    });
}

INSTANTIATE_TEST_SUITE_P(RefusedWrites, FileSizeLimit,
                         ::testing::Combine(::testing::Values(Limit{"below the medium member", 32 * 1024},
                                                              Limit{"below the large member", 200 * 1024},
                                                              Limit{"one byte below the large member", 300 * 1024 - 1}),
                                            ::testing::Bool()),
                         WithSave<Limit>);

struct Folder {
    const char* name;
    const char* cause;
    bool asNobody;       // the run as an ordinary user, so permissions count
    bool parentIsRoots;  // the data folder's parent belongs to root
    bool readOnlyDisk;   // the data folder on a read-only file system
    bool saveOnly;       // without saving this one restores
};

TEST_F(RefusedWrites, FoldersThatCannotBeWritten) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "running as another user needs root and the user nobody";
    test::ZipBuilder().Add("users.db", "new users").Write(u.archive());
    const fs::path program = u.ProgramForOthers();
    const Folder folders[] = {
        {"parent not writable", "cannot be written (Permission denied), so", true, true, false, true},
        {"data folder not writable", "Permission denied", true, false, false, false},
        {"read-only file system", "Read-only file system", false, false, true, false},
    };
    for (const Folder& f : folders) {
        for (const bool save : {true, false}) {
            // Renaming a folder needs only its parent to be writable.
            if (std::string(f.name) == "data folder not writable" && save) continue;
            SCOPED_TRACE(std::string(f.name) + (save ? ", save" : ", no save"));
            fs::remove_all(u.app());
            fs::create_directories(u.app());
            test::TmpfsMount disk(u.app(), "size=1m,mode=0755");
            if (f.readOnlyDisk && !disk.mounted()) GTEST_SKIP() << test::WhyNoMount(disk);
            u.MakeCurrentData();
            test::GiveTo(nobody->pw_uid, nobody->pw_gid, u.local());
            if (f.asNobody) {
                test::GiveTo(nobody->pw_uid, nobody->pw_gid, f.parentIsRoots ? u.data() : u.app());
                if (!f.parentIsRoots) test::GiveTo(0, 0, u.data());
            }
            if (f.readOnlyDisk) {
                ASSERT_TRUE(disk.Remount("", true));
            }
            const auto run = [&](test::Launch l) {
                if (f.asNobody) l.user = nobody->pw_uid, l.group = nobody->pw_gid;
                l.args[0] = program.string();
                return test::Run(l);
            };
            if (f.saveOnly && !save) {
                // The staging folder goes inside the data folder, and nothing of it stays.
                const Exit e = run(u.Restore(false));
                EXPECT_EQ(e.code, 0) << test::Describe(e);
                EXPECT_EQ(TreeDiff(test::Snapshot(u.data()),
                                   {{"users.db", "new users"}, {"sub", "<dir>"}, {"sub/keep.txt", "kept"}}),
                          "");
            } else {
                ExpectRefused(save, f.cause, run);
            }
            if (f.readOnlyDisk) disk.Remount("", false);
        }
    }
}

// On its own file system the data folder cannot be renamed: the staging folder goes inside
// it, and saving the current data is refused up front.
TEST_F(RefusedWrites, ADataFolderThatIsAMountPoint) {
    test::TmpfsMount disk(u.data(), "size=8m");
    if (!disk.mounted()) GTEST_SKIP() << test::WhyNoMount(disk);
    u.MakeCurrentData();
    test::ZipBuilder().Add("backup/users.db", "new users").Add("backup/notes.txt", "new notes").Write(u.archive());

    ExpectRefused(true, "is a mount point and cannot be renamed", test::Run);

    const Exit e = test::Run(u.Restore(false));
    EXPECT_EQ(e.code, 0) << test::Describe(e);
    EXPECT_EQ(
        TreeDiff(test::Snapshot(u.data()),
                 {{"users.db", "new users"}, {"notes.txt", "new notes"}, {"sub", "<dir>"}, {"sub/keep.txt", "kept"}}),
        "")
        << "nothing of the restore's own may stay inside the data folder";
}

}  // namespace
}  // namespace vok
