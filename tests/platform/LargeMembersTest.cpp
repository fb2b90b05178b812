// SPDX-License-Identifier: MIT
// Members too large to be held whole, through the real module: deflated ones streamed
// through ISA-L or inflated on several threads, stored ones copied by the kernel, every way
// checked and all or nothing.

#include "dunzip/dunzip.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vok::test;

namespace {

using Files = std::map<std::string, std::string>;

struct Outcome {
    int status;
    std::string error;
};

// wholeLimit 1 streams every deflated member, as the module does past a worker's share;
// parallelLimit 1 inflates each of those on several threads, whatever the cores.
Outcome Extract(const fs::path& archive, const fs::path& dest, std::uint64_t wholeLimit,
                std::uint64_t parallelLimit = 0) {
    void* module = dlopen(VOK_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!module) throw std::runtime_error(dlerror());
    const auto entry = reinterpret_cast<dunzip_fn>(dlsym(module, "dunzip"));
    const std::string zip = archive.string(), to = dest.string();
    dunzip_request r{};
    r.struct_size = sizeof r;
    r.action = DUNZIP_ACTION_EXTRACT;
    r.zip_file = zip.c_str();
    r.destination = to.c_str();
    r.file_spec = "*.*";
    r.options = DUNZIP_NO_DIRECTORY_NAMES;
    r.sub_options = DUNZIP_USO_EXTERNALPROG;
    r.whole_member_limit = wholeLimit;
    r.parallel_member_limit = parallelLimit;
    dunzip_result result{};
    result.struct_size = sizeof result;
    Outcome out{entry(&r, &result), result.error};
    dlclose(module);
    return out;
}

// Rows of a table with a hex column: compresses into dynamic blocks over many stream buffers.
std::string Rows(std::size_t size) {
    std::string s;
    char row[64];
    std::uint32_t x = 12345;
    for (std::size_t i = 0; s.size() < size; ++i) {
        x = x * 1103515245u + 12345u;
        std::snprintf(row, sizeof row, "%09zu|Oakham|%08x%08x|\n", i, x, x ^ 0x5bd1e995u);
        s += row;
    }
    s.resize(size);
    return s;
}

std::uint32_t Get32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

void Put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// The first member's data: where it starts and how long it is, from its local header.
std::pair<std::size_t, std::size_t> FirstData(const std::string& bytes) {
    const auto names =
        static_cast<std::size_t>(static_cast<unsigned char>(bytes[26]) | static_cast<unsigned char>(bytes[27]) << 8);
    const auto extra =
        static_cast<std::size_t>(static_cast<unsigned char>(bytes[28]) | static_cast<unsigned char>(bytes[29]) << 8);
    return {30 + names + extra, Get32(bytes, 18)};
}

class LargeMembers : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(dest); }

    TempDir tmp;
    fs::path archive = tmp / "backup.zip";
    fs::path dest = tmp / "dest";
    const std::string table = Rows(5 * 1024 * 1024 + 17);
};

// The two ways a deflated member too large to be held whole is decoded.
struct Way {
    const char* name;
    std::uint64_t parallelLimit;
};

class DeflatedMembers : public LargeMembers, public ::testing::WithParamInterface<Way> {
protected:
    Outcome ExtractLarge() { return Extract(archive, dest, 1, GetParam().parallelLimit); }
};

INSTANTIATE_TEST_SUITE_P(Ways, DeflatedMembers, ::testing::Values(Way{"Streamed", 0}, Way{"InParallel", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DeflatedMembers, AreWrittenExactly) {
    ZipBuilder().Add("Tables/orders.DB", table).Add("Memos/note.MB", "short").Write(archive);
    const Outcome r = ExtractLarge();
    ASSERT_EQ(r.status, DUNZIP_OK) << r.error;
    EXPECT_EQ(Snapshot(dest), (Files{{"note.MB", "short"}, {"orders.DB", table}}));
}

// A fault inside the stream, past the first buffers: whatever the decoder makes of it, the
// member is refused and nothing is left.
TEST_P(DeflatedMembers, DamagedInTheMiddleLeaveNothing) {
    ZipBuilder().Add("Tables/orders.DB", table).Add("Memos/note.MB", "short").Write(archive);
    std::string bytes = ReadFile(archive);
    const auto [start, length] = FirstData(bytes);
    for (std::size_t i = 0; i < 64; ++i) bytes[start + length / 2 + i] = static_cast<char>(0xa5 ^ i);
    WriteFile(archive, bytes);

    const Outcome r = ExtractLarge();
    EXPECT_EQ(r.status, DUNZIP_DAMAGED);
    EXPECT_EQ(r.error.rfind("the member Tables/orders.DB is damaged (", 0), 0u) << r.error;
    EXPECT_TRUE(Snapshot(dest).empty());
}

// The stated packed size cut short: the stream has no end within the member.
TEST_P(DeflatedMembers, EndingEarlyLeaveNothing) {
    ZipBuilder().Add("Tables/orders.DB", table).Write(archive);
    std::string bytes = ReadFile(archive);
    const auto cut = static_cast<std::uint32_t>(FirstData(bytes).second - 1000);
    Put32(bytes, 18, cut);
    const std::size_t central = bytes.rfind(std::string("PK\x01\x02", 4));
    ASSERT_EQ(Get32(bytes, central + 20), cut + 1000);
    Put32(bytes, central + 20, cut);
    WriteFile(archive, bytes);

    const Outcome r = ExtractLarge();
    EXPECT_EQ(r.status, DUNZIP_DAMAGED);
    EXPECT_EQ(r.error, "the member Tables/orders.DB is damaged (its compressed data ends early)");
    EXPECT_TRUE(Snapshot(dest).empty());
}

// On one file system the kernel copies a stored member; from another it refuses, and the
// member is written from the bytes read instead.
TEST_F(LargeMembers, StoredMemberIsCopiedExactlyFromThisOrAnotherFileSystem) {
    struct stat shm {
    }, here{};
    const bool otherFileSystem = stat("/dev/shm", &shm) == 0 && stat(tmp.path().c_str(), &here) == 0 &&
                                 shm.st_dev != here.st_dev && access("/dev/shm", W_OK) == 0;
    const std::string big = Rows(17 * 1024 * 1024 + 3);  // more than one step of the copy
    ZipMember stored{"Tables/orders.DB", big};
    stored.compress = false;
    stored.mtime = 1600000000;
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "archive on /dev/shm" : "archive beside the folder");
        if (elsewhere && !otherFileSystem) GTEST_SKIP() << "no second file system at /dev/shm";
        const fs::path shared = fs::path("/dev/shm") / ("vok-stored-" + std::to_string(getpid()) + ".zip");
        const fs::path from = elsewhere ? shared : archive;
        ZipBuilder().Add(stored).Add("Memos/note.MB", "short", false).Write(from);
        fs::remove_all(dest);
        fs::create_directory(dest);
        const Outcome r = Extract(from, dest, 0);
        if (elsewhere) fs::remove(from);
        ASSERT_EQ(r.status, DUNZIP_OK) << r.error;
        EXPECT_EQ(Snapshot(dest), (Files{{"note.MB", "short"}, {"orders.DB", big}}));
        struct stat st {};
        ASSERT_EQ(stat((dest / "orders.DB").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1600000000);
    }
}

// The copy is checked by its CRC like any other member: a stored member whose bytes were
// changed is refused after the kernel copied it.
TEST_F(LargeMembers, StoredMemberWithChangedBytesLeavesNothing) {
    ZipBuilder().Add("Tables/orders.DB", table, false).Add("Memos/note.MB", "short", false).Write(archive);
    std::string bytes = ReadFile(archive);
    const auto [start, length] = FirstData(bytes);
    bytes[start + length - 3] = static_cast<char>(bytes[start + length - 3] ^ 1);  // in the last chunk
    WriteFile(archive, bytes);

    const Outcome r = Extract(archive, dest, 0);
    EXPECT_EQ(r.status, DUNZIP_DAMAGED);
    EXPECT_EQ(r.error, "the member Tables/orders.DB is damaged (CRC error)");
    EXPECT_TRUE(Snapshot(dest).empty());
}

}  // namespace
