// SPDX-License-Identifier: MIT
// The Implode decoder on the members PKZIP wrote (a 4 KB window with two trees, an 8 KB one
// with three), and on streams built bit by bit for what it never sends.

#include "dunzip/codec/Implode.h"

#include "platform/fixtures/OldMethods.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace vok::test;

namespace {

MakeDecoder Implode(unsigned flags, std::uint64_t size) {
    return [flags, size] { return dunzip_internal::MakeImplodeDecoder((flags & 2) != 0, (flags & 4) != 0, size); };
}

TEST(Implode, RestoresTheArchivePkzipWroteByteForByte) { ExpectRestoredByCrc(OldArchive("Zip.implode.zip")); }

TEST(Implode, DecodesEachMemberAlikeInAnyPieces) {
    unsigned windows = 0;
    for (const auto& [name, m] : ReadPackedMembers(OldArchive("Zip.implode.zip"))) {
        if (m.method != 6) continue;
        SCOPED_TRACE(name);
        windows |= 1u << (m.flags & 6);
        const Decoded d = ExpectPiecesAgree(Implode(m.flags, m.size), m.packed);
        EXPECT_TRUE(d.finished) << d.error;
        EXPECT_EQ(Crc32(d.out), m.crc);
    }
    EXPECT_EQ(windows, 1u << 0 | 1u << 6);  // both kinds of member were read
}

// A tree of count values that all have bits of length: its description, in bytes of at most
// 16 values each.
std::string EvenTree(unsigned count, unsigned bits) {
    std::string d(1, static_cast<char>(count / 16 - 1));
    for (unsigned i = 0; i < count / 16; ++i) d += static_cast<char>(15 << 4 | (bits - 1));
    return d;
}

// In such a tree the last value has the code of all zeros, and codes are sent from their top.
BitWriter& Code(BitWriter& w, unsigned value, unsigned count, unsigned bits) {
    const unsigned code = count - 1 - value;
    for (unsigned i = bits; i-- > 0;) w.Put(code >> i & 1, 1);
    return w;
}

// Two trees and the 4 KB window: "ab" as plain bytes, a copy of 2 + 3 from 2 back, one whose
// length code 63 takes a byte more (63 + 10 + 2), and one of 2 from 129 back: zeros, as before
// the start. The distance's six low bits come first, then its high ones through the tree.
TEST(Implode, CopiesWithTwoTreesAndReadsZerosBeforeTheStart) {
    BitWriter w;
    for (const std::string& tree : {EvenTree(64, 6), EvenTree(64, 6)})
        for (const char c : tree) w.Put(static_cast<unsigned char>(c), 8);
    w.Put(1, 1).Put('a', 8).Put(1, 1).Put('b', 8);
    Code(Code(w.Put(0, 1).Put(1, 6), 0, 64, 6), 3, 64, 6);
    Code(Code(w.Put(0, 1).Put(1, 6), 0, 64, 6), 63, 64, 6).Put(10, 8);
    Code(Code(w.Put(0, 1).Put(0, 6), 2, 64, 6), 0, 64, 6);
    std::string plain = "ab";
    for (int i = 0; i < 5 + 75; ++i) plain += plain[plain.size() - 2];
    plain += std::string(2, '\0');
    const Decoded d = ExpectPiecesAgree(Implode(0, plain.size()), w.Bytes());
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.out, plain);
}

// Three trees and the 8 KB window: bytes through their own tree, seven low bits of distance,
// and the least copy of 3.
TEST(Implode, CopiesWithThreeTreesAndTheLargeWindow) {
    BitWriter w;
    for (const std::string& tree : {EvenTree(256, 8), EvenTree(64, 6), EvenTree(64, 6)})
        for (const char c : tree) w.Put(static_cast<unsigned char>(c), 8);
    Code(w.Put(1, 1), 'x', 256, 8);
    Code(w.Put(1, 1), 'y', 256, 8);
    Code(Code(w.Put(0, 1).Put(1, 7), 0, 64, 6), 0, 64, 6);     // 3 from 2 back
    Code(Code(w.Put(0, 1).Put(127, 7), 63, 64, 6), 1, 64, 6);  // 4 from 8192 back: zeros
    const std::string plain = std::string("xyxyx") + std::string(4, '\0');
    const Decoded d = ExpectPiecesAgree(Implode(6, plain.size()), w.Bytes());
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.out, plain);
}

struct Damage {
    const char* label;
    std::string packed;
    const char* why;  // the decoder's reason; empty where the CRC may be what finds it
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.label; }

const PackedMember& Program() {
    static const PackedMember m = ReadPackedMembers(OldArchive("Zip.implode.zip")).at("EXE/TEST.EXE");
    return m;
}

const std::string& ProgramPlain() {
    static const std::string plain = DecodeInPieces(Implode(0, Program().size), Program().packed, 4096, 4096).out;
    return plain;
}

std::string Flipped(std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x20);
    return s;
}

// Two trees as given, then a copy whose codes are all ones.
std::string Trees(const std::string& lengths, const std::string& distances) {
    BitWriter w;
    for (const char c : lengths + distances) w.Put(static_cast<unsigned char>(c), 8);
    w.Put(0, 1).Put(0, 6).Put(0xffff, 16).Put(0xffff, 16);
    return w.Bytes();
}

const Damage kDamage[] = {
    {"Cut", Program().packed.substr(0, Program().packed.size() / 2), "its compressed data ends early"},
    {"CutInTheTrees", Program().packed.substr(0, 40), "its compressed data ends early"},
    {"FlippedBit", Flipped(Program().packed, 7000), ""},
    {"TreeOfTooManyValues", Trees(EvenTree(80, 6), EvenTree(64, 6)), "an Implode tree with too many values"},
    {"TreeOfTooFewValues", Trees(EvenTree(48, 6), EvenTree(64, 6)), "an Implode tree with too few values"},
    // 64 codes of 5 bits do not fit in 32.
    {"TreeOverfull", Trees(EvenTree(64, 6), EvenTree(64, 5)), "an Implode tree with more codes than room"},
    // 64 codes of 7 bits leave half of them unused; all ones is one of those.
    {"CodePastTheTree", Trees(EvenTree(64, 6), EvenTree(64, 7)), "an Implode code outside its tree"},
};

class ImplodeDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(ImplodeDamage, IsRefusedAsDamagedWithNothingLeft) {
    const Damage& c = GetParam();
    ASSERT_EQ(Crc32(ProgramPlain()), Program().crc);
    const Decoded d = ExpectPiecesAgree(Implode(0, ProgramPlain().size()), c.packed);
    if (*c.why) {
        EXPECT_EQ(d.error, c.why);
    }
    EXPECT_NE(d.out, ProgramPlain());
    ExpectRefusedAsDamaged(6, 0, ProgramPlain(), c.packed, c.why);
}

INSTANTIATE_TEST_SUITE_P(Implode, ImplodeDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Implode, RandomBytesDecodeAlikeInAnyPieces) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        ExpectPiecesAgree(Implode(seed % 4 * 2, 1u << 16), RandomBytes(900 + seed * 53, seed));
    }
}

}  // namespace
