// SPDX-License-Identifier: MIT
// The Shrink decoder on the members PKZIP wrote, and on streams built code by code for what
// it never sends.

#include "dunzip/codec/Shrink.h"

#include "platform/fixtures/OldMethods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace vok::test;

namespace {

MakeDecoder Shrink(std::uint64_t size) {
    return [size] { return dunzip_internal::MakeShrinkDecoder(size); };
}

// The text member every old archive holds shrunk, packed as PKZIP wrote it.
const PackedMember& Text() {
    static const PackedMember m = ReadPackedMembers(OldArchive("Zip.shrink.zip")).at("TECT.TXT");
    return m;
}

TEST(Shrink, RestoresTheArchivePkzipWroteByteForByte) { ExpectRestoredByCrc(OldArchive("Zip.shrink.zip")); }

// The program member fills the 13-bit table, so it is cleared partly and its codes given out again.
TEST(Shrink, DecodesEachMemberAlikeInAnyPieces) {
    for (const auto& [name, m] : ReadPackedMembers(OldArchive("Zip.shrink.zip"))) {
        if (m.method != 1) continue;
        SCOPED_TRACE(name);
        const Decoded d = ExpectPiecesAgree(Shrink(m.size), m.packed);
        EXPECT_TRUE(d.finished) << d.error;
        EXPECT_EQ(Crc32(d.out), m.crc);
    }
}

using CodeList = std::vector<std::pair<unsigned, unsigned>>;  // code, width

std::string Codes(const CodeList& codes) {
    BitWriter w;
    for (const auto& [code, bits] : codes) w.Put(code, bits);
    return w.Bytes();
}

CodeList operator+(CodeList a, const CodeList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// "a", then 257 = "a" + "a" named before the decoder has it (LZW's "KwKwK"); the width grown
// by the encoder's order; 258 = "aa" + "b", 259 = "b" + "a"; then a partial clear.
const CodeList kBeforeTheClear = {{'a', 9}, {257, 9}, {256, 9}, {1, 9}, {'b', 10}, {258, 10}, {256, 10}, {2, 10}};

// The clear frees the leaves 258 and 259 and keeps 257, 258's prefix. The next string, the
// freed 258's own extension, takes 258 and so is its own prefix; 259 is given out again, to
// "c" + "a".
TEST(Shrink, KeepsPrefixesThroughAPartialClearAndGivesFreedCodesOut) {
    const std::string plain =
        "aaabaab"
        "c"
        "aa"
        "ca";
    const Decoded d =
        ExpectPiecesAgree(Shrink(plain.size()), Codes(kBeforeTheClear + CodeList{{'c', 10}, {257, 10}, {259, 10}}));
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.out, plain);
}

// A second clear frees 257, a leaf once the first freed 258. "c" then extends the freed 258
// and takes 257; "d" takes 258 as "c" + "d", so 257 names "cd" + "c": a prefix counts by its
// number, as in the encoder's table.
TEST(Shrink, ClearsInARowFreeALevelEachAndPrefixesCountByNumber) {
    const std::string plain =
        "aaabaab"
        "c"
        "d"
        "cdc";
    const Decoded d = ExpectPiecesAgree(
        Shrink(plain.size()), Codes(kBeforeTheClear + CodeList{{256, 10}, {2, 10}, {'c', 10}, {'d', 10}, {257, 10}}));
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.out, plain);
}

// The true text, which PKZIP's stream gives.
const std::string& TextPlain() {
    static const std::string plain = DecodeInPieces(Shrink(Text().size), Text().packed, 4096, 4096).out;
    return plain;
}

std::string Flipped(std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x10);
    return s;
}

struct Damage {
    const char* label;
    std::string packed;
    bool text;        // the stream is the text's, damaged; else it stands for ten bytes "a"
    const char* why;  // the decoder's reason; empty where the CRC may be what finds it
};

const Damage kDamage[] = {
    {"Cut", Text().packed.substr(0, Text().packed.size() / 2), true, "its compressed data ends early"},
    // Another string, an unknown code or another width: the CRC or the decoder finds it.
    {"FlippedBit", Flipped(Text().packed, 1000), true, ""},
    {"FirstCodeNotAByte", Codes({{300, 9}}), false, "its first Shrink code is not a byte"},
    {"CodePastTheTable", Codes({{'a', 9}, {300, 9}}), false, "a Shrink code outside its table"},
    {"CodeItsOwnPrefix", Codes(kBeforeTheClear + CodeList{{'c', 10}, {258, 10}}), false,
     "a Shrink code outside its table"},
    {"WiderThan13Bits",
     Codes({{256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}, {256, 13}, {1, 13}}), false,
     "its Shrink codes grow beyond 13 bits"},
    {"UnknownControl", Codes({{'a', 9}, {256, 9}, {3, 9}}), false, "an unknown Shrink control code"},
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.label; }

class ShrinkDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(ShrinkDamage, IsRefusedAsDamagedWithNothingLeft) {
    const Damage& c = GetParam();
    const std::string plain = c.text ? TextPlain() : std::string(10, 'a');
    ASSERT_EQ(Crc32(TextPlain()), Text().crc);
    const Decoded d = ExpectPiecesAgree(Shrink(plain.size()), c.packed);
    if (*c.why) {
        EXPECT_EQ(d.error, c.why);
    }
    EXPECT_NE(d.out, plain);
    ExpectRefusedAsDamaged(1, 0, plain, c.packed, c.why);
}

INSTANTIATE_TEST_SUITE_P(Shrink, ShrinkDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Shrink, RandomBytesDecodeAlikeInAnyPieces) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        ExpectPiecesAgree(Shrink(1u << 16), RandomBytes(200 + seed * 37, seed));
    }
}

}  // namespace
