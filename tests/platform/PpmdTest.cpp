// SPDX-License-Identifier: MIT
// The PPMd decoder on members 7-Zip packs here, at several orders and memory sizes and with
// both of its restore methods, large enough that the model fills its memory and restores
// itself again and again; on the archive the old tools wrote; and on damaged streams.

#include "dunzip/codec/Ppmd.h"
#include "dunzip/dunzip.h"

#include "fixtures/RawZip.h"
#include "fixtures/TempDir.h"
#include "platform/fixtures/OldMethods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace vok::test;

namespace {

constexpr std::uint64_t kMB = 1ull << 20;

MakeDecoder Ppmd(std::uint64_t size, std::uint64_t memory = 300 * kMB) {
    return [size, memory] { return dunzip_internal::MakePpmdDecoder(size, memory); };
}

// Lines of words from a small vocabulary, as logs and exported tables read.
std::string Words(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        for (unsigned k = 2 + random() % 8; k > 0; --k) w += static_cast<char>('a' + random() % 26);
        vocabulary.push_back(w);
    }
    std::string s;
    while (s.size() < n) {
        for (unsigned k = 3 + random() % 12; k > 0; --k) s += vocabulary[random() % vocabulary.size()] + ' ';
        s.back() = '\n';
    }
    s.resize(n);
    return s;
}

// Records of counters and flags among noise, as a database's pages hold them.
std::string Records(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(random() % 10 < 3 ? random() : i % 16 < 4 ? i / 16 : i * 7);
    return s;
}

// What 7-Zip writes into the member's parameter word.
struct Word {
    unsigned order, memoryMb, restore;
};

unsigned WordOf(const std::string& packed) {
    return unsigned{static_cast<unsigned char>(packed[0])} | unsigned{static_cast<unsigned char>(packed[1])} << 8;
}

Word ReadWord(const std::string& packed) {
    const unsigned w = WordOf(packed);
    return {(w & 0xf) + 1, ((w >> 4) & 0xff) + 1, w >> 12};
}

std::string WithWord(std::string packed, unsigned word) {
    packed[0] = static_cast<char>(word & 0xff);
    packed[1] = static_cast<char>(word >> 8);
    return packed;
}

struct Packing {
    const char* label;
    unsigned order, memoryMb;
    bool cutOff;
    std::string (*data)(std::size_t, unsigned);
    std::size_t size;
    // The memory the member's word is made to state instead. 7-Zip sizes its model by the
    // input, so a model of 256 MB wants hundreds of MB packed; a model that never fills
    // decodes alike in any larger memory.
    unsigned restatedMb = 0;
};

void PrintTo(const Packing& p, std::ostream* os) { *os << p.label; }

// A megabyte's model keeps its text in 128 KB: every larger member restores it many times.
const Packing kPackings[] = {
    {"Order2Memory1Text", 2, 1, false, Words, 3 * kMB},
    {"Order6Memory1Records", 6, 1, false, Records, 2 * kMB},
    {"Order8Memory16Text", 8, 16, false, Words, 6 * kMB},
    {"Order16Memory1Text", 16, 1, false, Words, 3 * kMB},
    {"Order16Memory16Records", 16, 16, false, Records, 4 * kMB},
    {"Order6Memory256Text", 6, 16, false, Words, 1 * kMB, 256},
    {"Order4Memory1TextCutOff", 4, 1, true, Words, 3 * kMB},
    {"Order8Memory1RecordsCutOff", 8, 1, true, Records, 2 * kMB},
    {"Order16Memory2TextCutOff", 16, 2, true, Words, 6 * kMB},
    {"Order16Memory16RecordsCutOff", 16, 16, true, Records, 4 * kMB},
    {"SmallText", 6, 1, false, Words, 2000},
};

class PpmdPacked : public ::testing::TestWithParam<Packing> {};

TEST_P(PpmdPacked, RestoresWhat7ZipPackedByteForByte) {
    const Packing& p = GetParam();
    TempDir tmp;
    const std::string data = p.data(p.size, p.order * 31 + p.memoryMb);
    WriteFile(tmp / "table.db", data);
    const std::string command = "cd '" + tmp.path().string() + "' && 7z a -tzip -mm=PPMd" + (p.cutOff ? ":a=1" : "") +
                                " -mo=" + std::to_string(p.order) + " -mmem=" + std::to_string(p.memoryMb) +
                                "m backup.zip table.db >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const PackedMember m = ReadPackedMembers(tmp / "backup.zip").at("table.db");
    ASSERT_EQ(m.method, 98);
    const Word w = ReadWord(m.packed);
    EXPECT_EQ(w.order, p.order);
    EXPECT_EQ(w.memoryMb, p.memoryMb);
    EXPECT_EQ(w.restore, p.cutOff ? 1u : 0u);

    fs::path archive = tmp / "backup.zip";
    if (p.restatedMb) {
        archive = tmp / "restated.zip";
        const unsigned word = (p.order - 1) | (p.restatedMb - 1) << 4;
        WriteRawZip(archive, {{.name = "table.db", .data = data, .packed = WithWord(m.packed, word), .method = 98}});
    }
    const fs::path dest = tmp / "dest";
    fs::create_directory(dest);
    const Restored r = RestoreThroughModule(archive, dest);
    ASSERT_TRUE(r.result.ok) << r.result.error;
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_TRUE(r.files.at("table.db") == data) << "the restored member differs";
}

INSTANTIATE_TEST_SUITE_P(Ppmd, PpmdPacked, ::testing::ValuesIn(kPackings),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Ppmd, RestoresTheArchiveOfTheOldToolsByteForByte) { ExpectRestoredByCrc(OldArchive("Zip.ppmd.zip")); }

// The text member of the old tools' archive, packed at order 6 in 16 MB.
const PackedMember& Text() {
    static const PackedMember m = [] {
        for (const auto& [name, member] : ReadPackedMembers(OldArchive("Zip.ppmd.zip")))
            if (member.method == 98 && name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) return member;
        throw std::runtime_error("no PPMd text member");
    }();
    return m;
}

TEST(Ppmd, DecodesEachMemberAlikeInAnyPieces) {
    for (const auto& [name, m] : ReadPackedMembers(OldArchive("Zip.ppmd.zip"))) {
        if (m.method != 98) continue;
        SCOPED_TRACE(name);
        const Decoded d = ExpectPiecesAgree(Ppmd(m.size), m.packed);
        EXPECT_TRUE(d.finished) << d.error;
        EXPECT_EQ(Crc32(d.out), m.crc);
    }
}

std::string Flipped(std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x10);
    return s;
}

const std::string& TextPlain() {
    static const std::string plain = DecodeInPieces(Ppmd(Text().size), Text().packed, 4096, 4096).out;
    return plain;
}

// The text's parameters with another order or restore method.
unsigned TextWord(unsigned orderLess1, unsigned restore) {
    return (WordOf(Text().packed) & 0x0ff0) | orderLess1 | restore << 12;
}

struct Damage {
    const char* label;
    std::string packed;
    std::uint64_t size;  // the member's stated size
    const char* why;     // the decoder's reason; empty where the CRC may be what finds it
};

const Damage kDamage[] = {
    {"Cut", Text().packed.substr(0, Text().packed.size() / 2), Text().size, "its compressed data ends early"},
    {"CutInTheParameters", Text().packed.substr(0, 1), Text().size, "its compressed data ends early"},
    {"CutBeforeTheCode", Text().packed.substr(0, 4), Text().size, "its compressed data ends early"},
    {"FlippedBitEarly", Flipped(Text().packed, 10), Text().size, ""},
    {"FlippedBitLate", Flipped(Text().packed, Text().packed.size() - 40), Text().size, ""},
    {"OrderOne", WithWord(Text().packed, TextWord(0, 0)), Text().size, "its PPMd order is 1, below the least of 2"},
    {"UnknownRestoreMethod", WithWord(Text().packed, TextWord(5, 3)), Text().size,
     "its PPMd restore method 3 is unknown"},
    {"CodeNoEncoderStartsWith", std::string("\x55\x00\xff\xff\xff\xff", 6) + std::string(64, '\0'), 100,
     "invalid PPMd data"},
    // The stream ends with the encoder's end mark, which then comes too soon.
    {"SizeLargerThanTheStream", Text().packed, Text().size + 100, "its PPMd end mark comes before the member's size"},
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.label; }

class PpmdDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(PpmdDamage, IsRefusedAsDamagedWithNothingLeft) {
    const Damage& c = GetParam();
    ASSERT_EQ(Crc32(TextPlain()), Text().crc);
    const std::string plain =
        c.size >= Text().size ? TextPlain() + std::string(c.size - Text().size, 'x') : std::string(c.size, 'x');
    const Decoded d = ExpectPiecesAgree(Ppmd(c.size), c.packed);
    if (*c.why) {
        EXPECT_EQ(d.error, c.why);
    }
    EXPECT_NE(d.out, plain);
    ExpectRefusedAsDamaged(98, 0, plain, c.packed, c.why);
}

INSTANTIATE_TEST_SUITE_P(Ppmd, PpmdDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.label); });

// The third restore method, which 7-Zip never writes and no reader reads, is refused by name
// before anything is written.
TEST(Ppmd, TheFreezeRestoreMethodIsRefusedAsUnreadWithNothingLeft) {
    TempDir tmp;
    const fs::path dest = tmp / "dest";
    fs::create_directory(dest);
    WriteRawZip(
        tmp / "backup.zip",
        {{.name = "first.txt", .data = "restored before the refusal\n"},
         {.name = "frozen.txt", .data = TextPlain(), .packed = WithWord(Text().packed, TextWord(5, 2)), .method = 98}});
    const Restored r = RestoreThroughModule(tmp / "backup.zip", dest);
    EXPECT_EQ(r.result.status, DUNZIP_UNSUPPORTED) << r.result.error;
    EXPECT_EQ(r.result.error,
              "the member frozen.txt uses PPMd compression with the freeze restore method, which cannot be read");
    EXPECT_TRUE(r.files.empty());
    EXPECT_TRUE(fs::is_empty(dest));
}

// A model's memory is what was reserved for it, never more.
TEST(Ppmd, AModelLargerThanWasReservedIsRefused) {
    const Decoded d = ExpectPiecesAgree(Ppmd(Text().size, 8 * kMB), Text().packed);
    EXPECT_EQ(d.error, "it needs 16 MB of memory to decode, more than was reserved");
    EXPECT_TRUE(d.out.empty());
}

TEST(Ppmd, RandomBytesDecodeAlikeInAnyPieces) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        // Order 2 to 16 in 1 MB, restored either way, then noise.
        const unsigned word = (seed % 15 + 1) | (seed % 2) << 12;
        ExpectPiecesAgree(Ppmd(1u << 16), WithWord("..", word) + RandomBytes(200 + seed * 37, seed));
    }
}

}  // namespace
