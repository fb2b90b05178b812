// SPDX-License-Identifier: MIT
// The DCL Implode decoder on the format's published example and on streams built here token
// by token, every length and distance code among them, in both literal modes.

#include "dunzip/codec/DclImplode.h"

#include "fixtures/RawZip.h"
#include "fixtures/TempDir.h"
#include "platform/fixtures/OldMethods.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vok::test;

namespace {

MakeDecoder Dcl(std::uint64_t size) {
    return [size] { return dunzip_internal::MakeDclImplodeDecoder(size); };
}

// The example the format's description gives: plain bytes, a 1 KB window.
const std::string kExample("\x00\x04\x82\x24\x25\x8f\x80\x7f", 8);

TEST(DclImplode, DecodesThePublishedExample) {
    const Decoded d = ExpectPiecesAgree(Dcl(13), kExample);
    EXPECT_EQ(d.error, "");
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.out, "AIAIAIAIAIAIA");
}

// The end code ends the member even where its stated size is larger: the module then finds
// the size wrong.
TEST(DclImplode, EndsAtItsEndCode) {
    const Decoded d = ExpectPiecesAgree(Dcl(100), kExample);
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.out, "AIAIAIAIAIAIA");
}

// The fixed codes as bit lengths, written as the description's canonical codes: shortest
// first, within a length in the values' order, each bit inverted.
struct FixedCode {
    std::vector<unsigned> bits;
    std::vector<std::uint32_t> codes;
    explicit FixedCode(std::vector<unsigned> lengths) : bits(std::move(lengths)), codes(bits.size()) {
        std::uint32_t code = 0;
        for (unsigned length = 1; length <= 13; ++length) {
            for (std::size_t v = 0; v < bits.size(); ++v)
                if (bits[v] == length) codes[v] = code++;
            code <<= 1;
        }
    }
    void Put(BitWriter& w, unsigned value) const {
        for (unsigned i = bits[value]; i-- > 0;) w.Put((codes[value] >> i & 1) ^ 1, 1);
    }
};

std::vector<unsigned> Runs(std::initializer_list<std::pair<unsigned, unsigned>> runs) {
    std::vector<unsigned> v;
    for (const auto& [count, bits] : runs) v.insert(v.end(), count, bits);
    return v;
}

const FixedCode kLengthCode(Runs({{1, 2}, {3, 3}, {3, 4}, {4, 5}, {3, 6}, {2, 7}}));
const FixedCode kDistanceCode(Runs({{1, 2}, {2, 4}, {4, 5}, {15, 6}, {26, 7}, {16, 8}}));
constexpr std::array<unsigned, 16> kBase = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr std::array<unsigned, 16> kExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// Bases from 4 on grow; 3 and 2 come first.
void PutLength(BitWriter& w, unsigned length) {
    unsigned s = length == 2 ? 1 : length == 3 ? 0 : 2;
    if (length >= 4)
        while (s + 1 < 16 && kBase[s + 1] <= length) ++s;
    kLengthCode.Put(w, s);
    w.Put(length - kBase[s], kExtra[s]);
}

// Random copies of every length from 2 to 518 and every distance the window allows, between
// plain bytes; returns the packed stream and fills plain.
std::string RandomTokens(unsigned windowBits, unsigned seed, std::string& plain) {
    std::mt19937 random(seed);
    BitWriter w;
    w.Put(0, 8).Put(windowBits, 8);
    plain.clear();
    for (int token = 0; token < 3000; ++token) {
        if (plain.size() < 2 || random() % 3 == 0) {
            const char c = static_cast<char>(random());
            w.Put(0, 1).Put(static_cast<unsigned char>(c), 8);
            plain += c;
            continue;
        }
        const unsigned length = 2 + random() % 517;
        const unsigned low = length == 2 ? 2 : windowBits;
        const std::size_t reach = std::min<std::size_t>(plain.size(), std::size_t{64} << low);
        const std::size_t distance = 1 + random() % reach;
        w.Put(1, 1);
        PutLength(w, length);
        kDistanceCode.Put(w, static_cast<unsigned>((distance - 1) >> low));
        w.Put(static_cast<std::uint32_t>((distance - 1) & ((1u << low) - 1)), low);
        for (unsigned i = 0; i < length; ++i) plain += plain[plain.size() - distance];
    }
    w.Put(1, 1);
    PutLength(w, 519);
    return w.Bytes();
}

class DclWindow : public ::testing::TestWithParam<unsigned> {};

TEST_P(DclWindow, DecodesEveryLengthAndDistanceAlikeInAnyPieces) {
    std::string plain;
    const std::string packed = RandomTokens(GetParam(), GetParam(), plain);
    const Decoded d = ExpectPiecesAgree(Dcl(plain.size()), packed);
    EXPECT_EQ(d.error, "");
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.out, plain);
}

INSTANTIATE_TEST_SUITE_P(DclImplode, DclWindow, ::testing::Values(4u, 5u, 6u),
                         [](const auto& info) { return std::to_string(1u << (info.param - 4)) + "KB"; });

// A code of bits sent from its top, each bit inverted.
void PutInverted(BitWriter& w, std::uint32_t code, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) w.Put((code >> i & 1) ^ 1, 1);
}

// Through the module: a member of every length and distance restored, and one whose end code
// comes before its stated size refused with nothing written.
TEST(DclImplode, RestoresThroughTheModuleAndRefusesAnEndBeforeItsSize) {
    TempDir tmp;
    const fs::path archive = tmp / "backup.zip", dest = tmp / "dest";
    fs::create_directory(dest);
    std::string plain;
    const std::string packed = RandomTokens(6, 3, plain);
    WriteRawZip(archive, {{.name = "pk.db", .data = plain, .packed = packed, .method = 10}});
    const Restored r = RestoreThroughModule(archive, dest);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    EXPECT_EQ(r.files, (std::map<std::string, std::string>{{"pk.db", plain}}));

    fs::remove_all(dest);
    ExpectRefusedAsDamaged(10, 0, "AIAIAIAIAIAIA and more", kExample, "it holds 13 of its stated 22 bytes");
}

// Coded bytes: ' ' alone has four bits, code 0000; of the five-bit ones 'E' takes 00010, 'a'
// 00011 and 'e' 00100.
TEST(DclImplode, ReadsCodedBytes) {
    BitWriter w;
    w.Put(1, 8).Put(4, 8);
    PutInverted(w.Put(0, 1), 0b0000, 4);
    PutInverted(w.Put(0, 1), 0b00100, 5);
    PutInverted(w.Put(0, 1), 0b00011, 5);
    w.Put(1, 1);
    PutLength(w, 519);
    const Decoded d = ExpectPiecesAgree(Dcl(10), w.Bytes());
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.out, " ea");
}

struct Damage {
    const char* label;
    std::string packed;
    const char* why;
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.label; }

std::string CopyFromBeforeTheStart() {
    BitWriter w;
    w.Put(0, 8).Put(4, 8).Put(0, 1).Put('a', 8).Put(1, 1);
    PutLength(w, 3);
    kDistanceCode.Put(w, 0);
    w.Put(5, 4);  // 6 back, with one byte written
    return w.Bytes();
}

std::string Flipped(std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x08);
    return s;
}

const std::string& Tokens() {
    static const std::string packed = [] {
        std::string plain;
        return RandomTokens(6, 9, plain);
    }();
    return packed;
}

const std::string& TokensPlain() {
    static const std::string plain = [] {
        std::string p;
        RandomTokens(6, 9, p);
        return p;
    }();
    return plain;
}

const Damage kDamage[] = {
    {"Cut", Tokens().substr(0, Tokens().size() / 2), "its compressed data ends early"},
    {"FlippedBit", Flipped(Tokens(), Tokens().size() / 2), ""},
    {"UnknownLiteralMode", std::string("\x02\x04\x00\x00", 4), "an unknown DCL literal mode"},
    {"UnknownWindow", std::string("\x00\x07\x00\x00", 4), "an unknown DCL window size"},
    {"CopyFromBeforeTheStart", CopyFromBeforeTheStart(), "a DCL copy from before the start"},
};

class DclDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(DclDamage, IsRefusedAsDamagedWithNothingLeft) {
    const Damage& c = GetParam();
    const Decoded d = ExpectPiecesAgree(Dcl(TokensPlain().size()), c.packed);
    if (*c.why) {
        EXPECT_EQ(d.error, c.why);
    }
    EXPECT_NE(d.out, TokensPlain());
    ExpectRefusedAsDamaged(10, 0, TokensPlain(), c.packed, c.why);
}

INSTANTIATE_TEST_SUITE_P(DclImplode, DclDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(DclImplode, RandomBytesDecodeAlikeInAnyPieces) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::string bytes = RandomBytes(300 + seed * 41, seed);
        bytes[0] = static_cast<char>(seed & 1);
        bytes[1] = static_cast<char>(4 + seed % 3);
        ExpectPiecesAgree(Dcl(1u << 16), bytes);
    }
}

}  // namespace
