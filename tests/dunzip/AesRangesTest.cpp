// SPDX-License-Identifier: MIT
// A large AES member decrypted in ranges on the parallel inflate's threads: every range reads
// as the member's own bytes wherever it starts, the code still covers every byte, a range that
// reads otherwise the second time is refused, and through the module a flipped bit anywhere
// leaves nothing behind.

#include "crypt/AesRanges.h"
#include "crypt/HmacSha1.h"
#include "dunzip/dunzip.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vok::test;

namespace dunzip_internal {
namespace {

// The encrypted bytes in memory; a test may change them between two reads.
class MemoryFile : public File {
public:
    explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}
    std::error_code ReadAt(void* to, std::size_t size, std::uint64_t offset) const override {
        if (offset > bytes_.size() || size > bytes_.size() - offset) return std::make_error_code(std::errc::io_error);
        std::memcpy(to, bytes_.data() + offset, size);
        return {};
    }
    std::string bytes_;
};

struct Cipher {
    Cipher() {
        const unsigned char salt[16] = {1, 2, 3};
        WinZipAes::Derive(3, "pw", 2, salt, keys);
    }
    WinZipAes Make() const { return WinZipAes(3, keys, keys.data + 64); }
    WinZipAes::Keys keys;
};

std::string Noise(std::size_t size) {
    std::mt19937 rng(7);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

class Ranges : public ::testing::Test {
protected:
    // The member's bytes encrypted, and the code over them, the way a reader in order takes it.
    void SetUp() override {
        WinZipAes writer = cipher.Make();
        ASSERT_TRUE(writer.Opens());
        std::string bytes = plain;
        writer.Decrypt(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());  // counter mode: the same
        file.bytes_ = bytes;
        HmacSha1 mac;  // the format's code: HMAC-SHA1 keyed by the second key, cut to 10 bytes
        mac.SetKey(cipher.keys.data + 32, 32);
        mac.Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        unsigned char digest[HmacSha1::kDigestSize];
        mac.Digest(digest);
        std::memcpy(code, digest, sizeof code);
    }

    std::string ReadBack(AesRanges& ranges, std::size_t at, std::size_t size) {
        std::string out(size, '\0');
        EXPECT_TRUE(ranges.Read(reinterpret_cast<unsigned char*>(out.data()), size, at)) << at << "+" << size;
        return out;
    }

    Cipher cipher;
    const std::string plain = Noise((std::size_t{3} << 20) + 12345);  // not a whole range at its end
    MemoryFile file{""};
    unsigned char code[WinZipAes::kCodeSize] = {};
    std::atomic<bool> stop{false};
};

TEST_F(Ranges, ReadAnywhereAsTheMemberInOrderAndTheCodeCoversEveryByte) {
    WinZipAes aes = cipher.Make();
    {
        AesRanges ranges(file, 0, plain.size(), aes, stop);
        // Within a block, across blocks and 64 KB ranges, a single byte, the very end, backwards.
        const std::pair<std::size_t, std::size_t> reads[] = {
            {plain.size() - 1, 1},           {70000, 262144}, {0, 15}, {17, 1}, {65535, 2}, {1 << 20, 65536},
            {plain.size() - 300000, 300000}, {5, 3 << 20}};
        for (const auto& [at, size] : reads) EXPECT_EQ(ReadBack(ranges, at, size), plain.substr(at, size)) << at;
        EXPECT_TRUE(ranges.Finish());
    }
    EXPECT_TRUE(aes.CodeMatches(code));
}

TEST_F(Ranges, ARangeThatReadsOtherwiseTheSecondTimeIsRefused) {
    WinZipAes aes = cipher.Make();
    AesRanges ranges(file, 0, plain.size(), aes, stop);
    ReadBack(ranges, 1 << 20, 1000);
    ASSERT_TRUE(ranges.Finish());  // every range is known now, as the code took it
    file.bytes_[(1 << 20) + 500] ^= 0x01;
    std::string out(1000, '\0');
    EXPECT_FALSE(ranges.Read(reinterpret_cast<unsigned char*>(out.data()), out.size(), 1 << 20));
    // Another range, untouched, still reads.
    EXPECT_EQ(ReadBack(ranges, 0, 1000), plain.substr(0, 1000));
}

TEST_F(Ranges, AStoppedCodeIsNeverCompleteAndNothingPastTheEndReads) {
    WinZipAes aes = cipher.Make();
    stop.store(true);
    AesRanges ranges(file, 0, plain.size(), aes, stop);
    EXPECT_FALSE(ranges.Finish());
    unsigned char byte = 0;
    EXPECT_FALSE(ranges.Read(&byte, 1, plain.size()));
    EXPECT_FALSE(ranges.Read(&byte, 2, plain.size() - 1));
}

// --- through the module -------------------------------------------------------------------

struct Outcome {
    int status;
    std::string error;
};

// parallelLimit 1: every deflated member past one buffer is inflated on several threads.
Outcome Extract(const fs::path& archive, const fs::path& dest, const char* password) {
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
    r.whole_member_limit = 1;
    r.parallel_member_limit = 1;
    r.password = password;
    dunzip_result result{};
    result.struct_size = sizeof result;
    Outcome out{entry(&r, &result), result.error};
    dlclose(module);
    return out;
}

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

TEST(AesInParallel, RestoresByteForByteAndRefusesAFlippedBitWhereverItIs) {
    TempDir tmp;
    const fs::path archive = tmp / "backup.zip", dest = tmp / "dest";
    fs::create_directory(dest);
    const std::string table = Rows(std::size_t{12} << 20);
    ZipMember big{"Tables/orders.DB", table};
    big.password = "pw";
    ZipMember note{"note.MB", "short"};
    note.password = "pw";
    ZipBuilder().Add(big).Add(note).Write(archive);
    const std::string pristine = ReadFile(archive);

    const Outcome ok = Extract(archive, dest, "pw");
    ASSERT_EQ(ok.status, DUNZIP_OK) << ok.error;
    EXPECT_EQ(Snapshot(dest), (Tree{{"note.MB", "short"}, {"orders.DB", table}}));
    fs::remove_all(dest);
    fs::create_directory(dest);

    // The first member's data: past its local header, the salt and the check; its code last.
    const auto le = [&](std::size_t at) {
        return std::size_t{static_cast<unsigned char>(pristine[at])} |
               std::size_t{static_cast<unsigned char>(pristine[at + 1])} << 8 |
               std::size_t{static_cast<unsigned char>(pristine[at + 2])} << 16 |
               std::size_t{static_cast<unsigned char>(pristine[at + 3])} << 24;
    };
    const std::size_t start = 30 + (le(26) & 0xffff) + (le(28) & 0xffff) + 16 + 2;
    const std::size_t end = start + le(18) - 16 - 2 - 10;
    ASSERT_GT(end - start, std::size_t{4} << 20);
    for (const std::size_t at : {start, start + (end - start) / 2, end - 1, end + 3}) {
        SCOPED_TRACE(at);
        std::string bytes = pristine;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
        WriteFile(archive, bytes);
        const Outcome r = Extract(archive, dest, "pw");
        EXPECT_EQ(r.status, DUNZIP_DAMAGED);
        EXPECT_EQ(r.error.rfind("the member Tables/orders.DB is damaged (", 0), 0u) << r.error;
        EXPECT_TRUE(Snapshot(dest).empty());
    }
}

}  // namespace
}  // namespace dunzip_internal
