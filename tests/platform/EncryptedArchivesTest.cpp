// SPDX-License-Identifier: MIT
// Encrypted archives as the real tools write them, made at test time: each opens with its
// password byte for byte, and a wrong, missing or damaged one is refused with the destination
// left empty.

#include "platform/UnzipFile.h"

#include "dunzip/dunzip.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

namespace fs = std::filesystem;
using namespace vok;
using namespace vok::test;

namespace {

const char kPassword[] = "correct horse";

std::string Lines(std::size_t size) {
    std::string s;
    for (std::size_t line = 0; s.size() < size; ++line) s += std::to_string(line * 7919 % 100003) + "|order line\n";
    s.resize(size);
    return s;
}

std::string Noise(std::size_t size) {
    std::mt19937 random(11);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
}

// big spans several of the module's stream buffers, so the cipher runs across reads.
const Tree kSources = {{"a.txt", Lines(40000)}, {"b.bin", Noise(3000)}, {"big.log", Lines(3 << 20)}};

void Sh(const fs::path& cwd, const std::string& command) {
    const std::string line = "cd '" + cwd.string() + "' && (" + command + ") >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct Row {
    const char* label;
    std::string command;  // run in the sources' folder; writes ../out.zip
};

const std::string P = std::string("'") + kPassword + "'";
const Row kRows[] = {
    {"InfoZip", "zip -q -P " + P + " ../out.zip a.txt b.bin big.log"},
    // Written to a pipe: data descriptors, and the header checks against the time.
    {"InfoZipStreamed", "zip -q -P " + P + " - a.txt b.bin big.log > ../out.zip"},
    {"SevenZipZipCrypto", "7z a -tzip -p" + P + " -mem=ZipCrypto ../out.zip a.txt b.bin big.log"},
    {"SevenZipAes128", "7z a -tzip -p" + P + " -mem=AES128 ../out.zip a.txt b.bin big.log"},
    {"SevenZipAes192Stored", "7z a -tzip -p" + P + " -mem=AES192 -mx=0 ../out.zip a.txt b.bin big.log"},
    {"SevenZipAes256", "7z a -tzip -p" + P + " -mem=AES256 ../out.zip a.txt b.bin big.log"},
    {"SevenZipAes256Stored", "7z a -tzip -p" + P + " -mem=AES256 -mx=0 ../out.zip a.txt b.bin big.log"},
    {"SevenZipAes256Bzip2", "7z a -tzip -p" + P + " -mem=AES256 -mm=BZip2 ../out.zip a.txt b.bin big.log"},
    {"BsdtarZipCrypto", "bsdtar --format zip --options zip:encryption=zipcrypt --passphrase " + P +
                            " -cf - a.txt b.bin big.log > ../out.zip"},
    {"BsdtarAes128", "bsdtar --format zip --options zip:encryption=aes128 --passphrase " + P +
                         " -cf - a.txt b.bin big.log > ../out.zip"},
    {"BsdtarAes256", "bsdtar --format zip --options zip:encryption=aes256 --passphrase " + P +
                         " -cf - a.txt b.bin big.log > ../out.zip"},
};

class Encrypted : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        fs::create_directories(src);
        fs::create_directories(dest);
        for (const auto& [name, content] : kSources) WriteFile(src / name, content);
    }

    UnzipResult Run(int action, const char* password, unsigned extra = 0) {
        TUnzipFile unzip(VOK_MODULE_PATH);
        Secret secret;
        if (password) secret.Assign(password, std::strlen(password));
        return unzip.Run({action,
                          archive.string(),
                          action == TUnzipFile::ExtractAction ? dest.string() : "",
                          extra,
                          {},
                          {},
                          &secret});
    }

    TempDir dir;
    fs::path src = dir / "src", dest = dir / "dest", archive = dir / "out.zip";
};

TEST_P(Encrypted, OpensWithItsPasswordAndOnlyWithIt) {
    Sh(src, GetParam().command);

    const UnzipResult listed = Run(TUnzipFile::PlanAction, nullptr, ListEncryptedFlag);
    ASSERT_TRUE(listed.ok) << listed.error;
    ASSERT_EQ(listed.members.size(), kSources.size());
    for (const auto& m : listed.members) EXPECT_TRUE(m.encrypted) << m.stored;

    const UnzipResult missing = Run(TUnzipFile::ExtractAction, nullptr);
    EXPECT_EQ(missing.status, DUNZIP_ENCRYPTED);
    EXPECT_NE(missing.error.find("needs a password"), std::string::npos) << missing.error;
    EXPECT_TRUE(Snapshot(dest).empty());

    for (const int action : {TUnzipFile::PlanAction, TUnzipFile::TestAction, TUnzipFile::ExtractAction}) {
        const UnzipResult wrong = Run(action, "correct horsf");
        EXPECT_EQ(wrong.status, DUNZIP_WRONG_PASSWORD) << action << ": " << wrong.error;
        EXPECT_NE(wrong.error.find("the password does not open the member"), std::string::npos) << wrong.error;
        EXPECT_TRUE(Snapshot(dest).empty());
    }

    const UnzipResult tested = Run(TUnzipFile::TestAction, kPassword);
    EXPECT_TRUE(tested.ok) << tested.error;
    const UnzipResult r = Run(TUnzipFile::ExtractAction, kPassword);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Snapshot(dest), kSources);
}

INSTANTIATE_TEST_SUITE_P(Tools, Encrypted, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.label); });

// --- damage -------------------------------------------------------------------------------

std::uint32_t Le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// The first member's packed bytes: where they start, and how many (from its local header).
struct Span {
    std::size_t at, size;
};
Span FirstPacked(const std::string& zip) { return {30 + Le(zip, 26, 2) + Le(zip, 28, 2), Le(zip, 18, 4)}; }

void Flip(const fs::path& file, std::size_t at) {
    std::string bytes = ReadFile(file);
    bytes.at(at) = static_cast<char>(bytes[at] ^ 0x10);
    WriteFile(file, bytes);
}

class Damaged : public Encrypted {};

// Stored, so only the authentication code can tell the flipped bit.
TEST_F(Damaged, AnAesMemberWithAFlippedBitIsRefusedByItsAuthenticationCode) {
    Sh(src, "7z a -tzip -p" + P + " -mem=AES256 -mx=0 ../out.zip b.bin");
    const std::string pristine = ReadFile(archive);
    const Span packed = FirstPacked(pristine);
    const std::size_t salt = 16, check = 2, code = 10;
    for (const std::size_t at : {packed.at + salt + check + 1000, packed.at + packed.size - 1}) {
        SCOPED_TRACE(at);
        WriteFile(archive, pristine);
        Flip(archive, at);
        const UnzipResult r = Run(TUnzipFile::ExtractAction, kPassword);
        EXPECT_EQ(r.status, DUNZIP_DAMAGED);
        EXPECT_EQ(r.error, "the member b.bin is damaged (its authentication code does not match)");
        EXPECT_TRUE(Snapshot(dest).empty());
    }
    ASSERT_GT(packed.size, salt + check + code + 1000);
}

// Larger than one read, so its code is taken on a thread of its own beside its decoding; a bit
// flipped at the start, in the middle or in the last piece is still caught, and nothing stays.
TEST_F(Damaged, ALargeAesMemberWithAFlippedBitIsRefusedWhereverTheBitIs) {
    WriteFile(src / "large.bin", Noise(3 << 20));
    Sh(src, "7z a -tzip -p" + P + " -mem=AES256 -mx=0 ../out.zip large.bin");
    const std::string pristine = ReadFile(archive);
    const Span packed = FirstPacked(pristine);
    const std::size_t salt = 16, check = 2, code = 10;
    ASSERT_GT(packed.size, std::size_t{3} << 20);
    const std::size_t data = packed.at + salt + check, end = packed.at + packed.size - code;
    for (const std::size_t at : {data, data + (end - data) / 2, end - 1, end}) {
        SCOPED_TRACE(at);
        WriteFile(archive, pristine);
        Flip(archive, at);
        for (const int action : {TUnzipFile::TestAction, TUnzipFile::ExtractAction}) {
            const UnzipResult r = Run(action, kPassword);
            EXPECT_EQ(r.status, DUNZIP_DAMAGED) << action;
            EXPECT_EQ(r.error, "the member large.bin is damaged (its authentication code does not match)");
        }
        EXPECT_TRUE(Snapshot(dest).empty());
    }
    WriteFile(archive, pristine);
    const UnzipResult r = Run(TUnzipFile::ExtractAction, kPassword);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(ReadFile(dest / "large.bin"), ReadFile(src / "large.bin"));
}

// The smallest member opens; a later one then fails its CRC, which is damage, not a password.
TEST_F(Damaged, ATraditionalMemberThatFailsItsCrcAfterTheFirstOpenedIsDamaged) {
    Sh(src, "zip -q -0 -P " + P + " ../out.zip a.txt b.bin");
    std::string zip = ReadFile(archive);
    const Span first = FirstPacked(zip);  // a.txt, the larger
    zip[first.at + first.size / 2] ^= 0x10;
    WriteFile(archive, zip);
    const UnzipResult r = Run(TUnzipFile::ExtractAction, kPassword);
    EXPECT_EQ(r.status, DUNZIP_DAMAGED);
    EXPECT_EQ(r.error, "the member a.txt is damaged (CRC error)");
    EXPECT_TRUE(Snapshot(dest).empty());
}

// One wrong password in 256 passes a traditional header's check byte; found here with
// unzip, which tells that case ("bad CRC" or bad data) from a failed check ("incorrect
// password"). The member's CRC then tells it.
TEST_F(Damaged, AWrongPasswordPastTheCheckByteIsCaughtByTheCrc) {
    Sh(src, "zip -q -P " + P + " ../out.zip a.txt");
    std::string passing;
    for (int i = 0; i < 5000 && passing.empty(); ++i) {
        const std::string candidate = "guess" + std::to_string(i);
        const std::string line =
            "unzip -t -P " + candidate + " '" + archive.string() + "' 2>&1 | grep -q 'incorrect password'";
        if (std::system(line.c_str()) != 0) passing = candidate;
    }
    ASSERT_FALSE(passing.empty());
    // The run itself checks that member's CRC; a test that goes on past damaged members
    // still says it is the password.
    for (const auto& [action, extra] :
         {std::pair{TUnzipFile::PlanAction, 0u}, std::pair{TUnzipFile::TestAction, 0u},
          std::pair{TUnzipFile::TestAction, unsigned{TestEveryMemberFlag}}, std::pair{TUnzipFile::ExtractAction, 0u}}) {
        const UnzipResult r = Run(action, passing.c_str(), extra);
        EXPECT_EQ(r.status, DUNZIP_WRONG_PASSWORD) << r.error;
        EXPECT_EQ(r.error, "the password does not open the member a.txt");
    }
    EXPECT_TRUE(Snapshot(dest).empty());
}

// Its records state less than its data gives and its CRC confirms: the data's size, with the
// warning, as for a member in the clear. The name is long enough to live outside the record,
// so a warning that kept the decrypted view's record would read freed memory.
TEST_F(Damaged, ATraditionalMemberLargerThanItsRecordsStateIsRestoredWithAWarning) {
    const std::string name = "orders-of-the-whole-year.txt", data = Lines(40000);
    WriteFile(src / name, data);
    Sh(src, "zip -q -P " + P + " ../out.zip " + name + " b.bin");
    std::string zip = ReadFile(archive);
    const std::size_t central = zip.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    // The uncompressed size in the local header and in the central record: 40000 (0x9c40) made 39744.
    for (const std::size_t at : {std::size_t{22}, central + 24}) {
        ASSERT_EQ(Le(zip, at, 4), 40000u);
        zip[at + 1] = static_cast<char>(0x9b);
    }
    WriteFile(archive, zip);
    const UnzipResult r = Run(TUnzipFile::ExtractAction, kPassword);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Snapshot(dest), (Tree{{name, data}, {"b.bin", kSources.at("b.bin")}}));
    EXPECT_EQ(r.warnings, std::vector<std::string>{name + " holds 40000 bytes, not the 39744 its central record "
                                                          "states; its CRC confirms them"});
}

TEST_F(Damaged, StrongEncryptionIsRefusedByName) {
    Sh(src, "zip -q -P " + P + " ../out.zip a.txt");
    std::string zip = ReadFile(archive);
    const std::size_t entry = zip.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(entry, std::string::npos);
    zip[entry + 8] = static_cast<char>(zip[entry + 8] | 0x40);
    WriteFile(archive, zip);
    for (const char* password : {static_cast<const char*>(nullptr), kPassword}) {
        const UnzipResult r = Run(TUnzipFile::ExtractAction, password);
        EXPECT_EQ(r.status, DUNZIP_UNSUPPORTED);
        EXPECT_EQ(r.error, "the member a.txt uses PKWARE's strong encryption, which cannot be read");
    }
    EXPECT_TRUE(Snapshot(dest).empty());
}

TEST_F(Damaged, ListingWithoutAPasswordIsOnlyForAPlan) {
    Sh(src, "zip -q -P " + P + " ../out.zip a.txt");
    const UnzipResult r = Run(TUnzipFile::ExtractAction, nullptr, ListEncryptedFlag);
    EXPECT_EQ(r.status, DUNZIP_BAD_REQUEST);
    EXPECT_TRUE(Snapshot(dest).empty());
}

}  // namespace
