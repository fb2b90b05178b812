// SPDX-License-Identifier: MIT
// The Reduce decoder on the members PKZIP 0.9 wrote at each factor, and on streams built byte
// by byte for what it never sends.

#include "dunzip/codec/Reduce.h"

#include "platform/fixtures/OldMethods.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace vok::test;

namespace {

MakeDecoder Reduce(unsigned factor, std::uint64_t size) {
    return [factor, size] { return dunzip_internal::MakeReduceDecoder(factor, size); };
}

std::string Archive(unsigned factor) { return "Zip.reduce" + std::to_string(factor) + ".zip"; }

class ReduceFactor : public ::testing::TestWithParam<unsigned> {};

TEST_P(ReduceFactor, RestoresTheArchivePkzipWroteByteForByte) { ExpectRestoredByCrc(OldArchive(Archive(GetParam()))); }

// Each factor's program member decodes, in any pieces, to the same bytes Shrink gives.
TEST_P(ReduceFactor, DecodesEachMemberAlikeInAnyPiecesAndAsShrinkDoes) {
    const auto members = ReadPackedMembers(OldArchive(Archive(GetParam())));
    for (const auto& [name, m] : members) {
        if (m.method != GetParam() + 1) continue;
        SCOPED_TRACE(name);
        const Decoded d = ExpectPiecesAgree(Reduce(GetParam(), m.size), m.packed);
        EXPECT_TRUE(d.finished) << d.error;
        EXPECT_EQ(Crc32(d.out), m.crc);
    }
    EXPECT_EQ(members.at("TEST.EXE").crc, ReadPackedMembers(OldArchive("Zip.shrink.zip")).at("TEST.EXE").crc);
}

INSTANTIATE_TEST_SUITE_P(Reduce, ReduceFactor, ::testing::Values(1u, 2u, 3u, 4u),
                         [](const auto& info) { return "Factor" + std::to_string(info.param); });

// The follower sets, all empty but the first byte's: the bits of a set of three given.
std::string Sets(const std::string& firstFollowers) {
    BitWriter w;
    for (int j = 255; j > 0; --j) w.Put(0, 6);
    w.Put(static_cast<unsigned>(firstFollowers.size()), 6);
    for (const char c : firstFollowers) w.Put(static_cast<unsigned char>(c), 8);
    return w.Bytes();
}

// With every set empty each byte is eight bits; the six bits of each set make 192 bytes.
std::string Plainly(const std::string& bytes) {
    BitWriter w;
    for (int j = 255; j >= 0; --j) w.Put(0, 6);
    for (const char c : bytes) w.Put(static_cast<unsigned char>(c), 8);
    return w.Bytes();
}

// Factor 2: a copy of four from before the start (zeros), "ab", DLE 0 for DLE itself, a copy
// whose length fills its bits and takes a byte more (63 + 2 + 3), and a copy of 257 back
// from the distance's high bits, again before the start.
TEST(Reduce, CopiesEscapesAndReadsZerosBeforeTheStart) {
    const std::string packed =
        Plainly(std::string("\x90\x01\x04"
                            "ab"
                            "\x90\x00"
                            "\x90\x3f\x02\x02"
                            "\x90\x41\x00",
                            14));
    std::string plain = std::string(4, '\0') + "ab\x90";
    for (int i = 0; i < 68; ++i) plain += plain[plain.size() - 3];
    plain += std::string(4, '\0');
    const Decoded d = ExpectPiecesAgree(Reduce(2, plain.size()), packed);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.out, plain);
}

// The first byte follows the start's byte 0: a 0 bit and two bits pick 'r' of three; 'r' has
// no followers, so 'z' is eight bits; after 0 a 1 bit says 't' is not a follower.
TEST(Reduce, PicksFollowersOfTheLastByte) {
    BitWriter w;
    w.Put(0, 1).Put(1, 2).Put('z', 8).Put(0, 8).Put(1, 1).Put('t', 8);
    const std::string packed = Sets("qrs") + w.Bytes();
    // The sets end on a byte boundary: 256 * 6 + 3 * 8 bits.
    const Decoded d = ExpectPiecesAgree(Reduce(1, 4), packed);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.out, std::string("rz\0t", 4));
}

struct Damage {
    const char* label;
    std::string packed;
    const char* why;  // the decoder's reason; empty where the CRC may be what finds it
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.label; }

const PackedMember& Program() {
    static const PackedMember m = ReadPackedMembers(OldArchive(Archive(4))).at("TEST.EXE");
    return m;
}

const std::string& ProgramPlain() {
    static const std::string plain = DecodeInPieces(Reduce(4, Program().size), Program().packed, 4096, 4096).out;
    return plain;
}

std::string Flipped(std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x04);
    return s;
}

std::string FollowerPastItsSet() {
    BitWriter w;
    w.Put(0, 1).Put(3, 2);
    return Sets("qrs") + w.Bytes();
}

std::string SetTooLarge() {
    BitWriter w;
    w.Put(40, 6);
    for (int i = 0; i < 40; ++i) w.Put('a', 8);
    return w.Bytes();
}

const Damage kDamage[] = {
    {"Cut", Program().packed.substr(0, Program().packed.size() / 3), "its compressed data ends early"},
    {"FlippedBit", Flipped(Program().packed, 5000), ""},
    {"FollowerPastItsSet", FollowerPastItsSet(), "a Reduce follower beyond its set"},
    {"SetOfMoreThan32", SetTooLarge(), "a Reduce follower set of more than 32 bytes"},
};

class ReduceDamage : public ::testing::TestWithParam<Damage> {};

// Refused by the decoder or by the CRC; either way as damaged, with nothing written.
TEST_P(ReduceDamage, IsRefusedAsDamagedWithNothingLeft) {
    const Damage& c = GetParam();
    ASSERT_EQ(Crc32(ProgramPlain()), Program().crc);
    const Decoded d = ExpectPiecesAgree(Reduce(4, ProgramPlain().size()), c.packed);
    if (*c.why) {
        EXPECT_EQ(d.error, c.why);
    }
    EXPECT_NE(d.out, ProgramPlain());
    ExpectRefusedAsDamaged(5, 0, ProgramPlain(), c.packed, c.why);
}

INSTANTIATE_TEST_SUITE_P(Reduce, ReduceDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Reduce, RandomBytesDecodeAlikeInAnyPieces) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        ExpectPiecesAgree(Reduce(1 + seed % 4, 1u << 16), RandomBytes(300 + seed * 53, seed));
    }
}

}  // namespace
