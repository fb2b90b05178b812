// SPDX-License-Identifier: MIT
// The Deflate64 decoder on members 7-Zip writes at test time, and on streams built bit by bit
// for the codes 7-Zip never sends.

#include "dunzip/codec/Deflate64.h"

#include "fixtures/PackedMembers.h"
#include "fixtures/Pieces.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vok::test;
using dunzip_internal::DecodeError;
using dunzip_internal::MakeDeflate64Decoder;

namespace {

// Feeds the stream in pieces of inStep into room of outStep, as fixtures/Pieces.h does. Stops at
// limit bytes, so damaged data cannot grow without end.
Decoded Decode(const std::string& packed, std::size_t inStep, std::size_t outStep, std::size_t limit = 1u << 30) {
    const auto decoder = MakeDeflate64Decoder();
    return DecodeInPieces<DecodeError>(*decoder, packed, inStep, outStep, limit);
}

// Text of megabytes that repeats itself from far back (beyond deflate's 32 KiB) and
// in long runs, so the encoder uses the distances and lengths only Deflate64 has.
std::string FarRepeats() {
    std::mt19937 random(9);
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        for (int n = 2 + static_cast<int>(random() % 8); n > 0; --n) {
            w.push_back(static_cast<char>('a' + random() % 26));
        }
        words.push_back(w);
    }
    std::vector<std::string> chunks;
    std::string text;
    while (text.size() < (3u << 19)) {
        const unsigned pick = random() % 20;
        if (pick < 6 && !chunks.empty()) {
            text += chunks[chunks.size() - 1 - random() % std::min<std::size_t>(chunks.size(), 8)];
        } else if (pick < 7) {
            text.append(300 + random() % 70000, static_cast<char>('A' + random() % 3));
        } else {
            std::string c;
            while (c.size() < 40000 + random() % 30000) c += words[random() % words.size()] + ' ';
            chunks.push_back(c);
            text += c;
        }
    }
    return text;
}

std::string Noise(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(random());
    return s;
}

const std::map<std::string, std::string>& Originals() {
    // 7-Zip stores what does not shrink (an empty file among them) without any method, so each
    // of these shrinks; the noise in "mixed" goes into stored blocks.
    static const std::map<std::string, std::string> files = {
        {"small", "one two three four five six seven\none two three five six seven\n"},
        {"text", FarRepeats()},
        {"mixed", Noise(100000, 1) + FarRepeats().substr(0, 200000) + Noise(100000, 2)},
        {"run", std::string(1u << 20, 'z')},
    };
    return files;
}

// What 7-Zip made of the originals, once for all tests.
const std::map<std::string, PackedMember>& Archived() {
    static const std::map<std::string, PackedMember> members = [] {
        TempDir dir;
        for (const auto& [name, data] : Originals()) WriteFile(dir / name, data);
        const std::string command =
            "cd '" + dir.path().string() + "' && 7z a -tzip -mm=Deflate64 -mx=9 -bd -bso0 a.zip small text mixed run";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("7z failed: " + command);
        return ReadPackedMembers(dir / "a.zip");
    }();
    return members;
}

struct Split {
    const char* name;
    std::size_t in, out;
};

class Deflate64Member : public ::testing::TestWithParam<std::tuple<std::string, Split>> {
protected:
    const std::string& Original() const { return Originals().at(std::get<0>(GetParam())); }
    const PackedMember& Archive() const { return Archived().at(std::get<0>(GetParam())); }
};

TEST_P(Deflate64Member, DecodesExactlyInAnySplit) {
    const Split split = std::get<1>(GetParam());
    ASSERT_EQ(Archive().method, 9u) << "7-Zip did not write Deflate64";
    const Decoded d = Decode(Archive().packed, split.in, split.out);
    EXPECT_EQ(d.error, "");
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(Crc32(d.out), Archive().crc);
    ASSERT_EQ(d.out.size(), Original().size());
    EXPECT_TRUE(d.out == Original());
}

INSTANTIATE_TEST_SUITE_P(SevenZip, Deflate64Member,
                         ::testing::Combine(::testing::Values("small", "text", "mixed", "run"),
                                            ::testing::Values(Split{"whole", 1u << 24, 1u << 24},
                                                              Split{"byte_in", 1, 1u << 16},
                                                              Split{"byte_out", 1u << 16, 1}, Split{"odd", 7, 4093},
                                                              Split{"window", 65536, 65536 + 3})),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

class Deflate64Damage : public ::testing::TestWithParam<std::string> {};

// Cut short, a stream never claims its end; what it gave is the start of the file.
TEST_P(Deflate64Damage, TruncatedNeverFinishes) {
    const std::string& original = Originals().at(GetParam());
    const std::string& packed = Archived().at(GetParam()).packed;
    for (const std::size_t keep : {std::size_t{0}, packed.size() / 3, packed.size() - 1}) {
        SCOPED_TRACE(keep);
        const Decoded d = Decode(packed.substr(0, keep), 1000, 1u << 16);
        EXPECT_EQ(d.error, "");
        EXPECT_FALSE(d.finished);
        EXPECT_LE(d.out.size(), original.size());
        EXPECT_TRUE(d.out == original.substr(0, d.out.size()));
    }
}

// A flipped bit is found as damage, or changes the output so its CRC no longer matches, or
// changes nothing the output depends on (a distance inside a run of one byte). The decoder
// never writes outside its room (checked in Decode) and stays failed once it threw.
TEST_P(Deflate64Damage, FlippedBitIsNoticed) {
    const std::string& original = Originals().at(GetParam());
    const PackedMember& member = Archived().at(GetParam());
    std::mt19937 random(3);
    int noticed = 0;
    constexpr int kTrials = 40;
    for (int trial = 0; trial < kTrials; ++trial) {
        const std::size_t bit = random() % (member.packed.size() * 8);
        SCOPED_TRACE(bit);
        std::string packed = member.packed;
        packed[bit / 8] = static_cast<char>(packed[bit / 8] ^ (1 << (bit % 8)));
        // Damage found comes with its reason (checked in Decode).
        const Decoded d = Decode(packed, 4096, 1u << 16, original.size() + 1);
        if (!d.error.empty() || !d.finished || Crc32(d.out) != member.crc) {
            ++noticed;
        } else {
            EXPECT_TRUE(d.out == original) << "other bytes passed the CRC";
        }
    }
    EXPECT_GE(noticed, kTrials / 2);
}

INSTANTIATE_TEST_SUITE_P(SevenZip, Deflate64Damage, ::testing::Values("small", "text", "mixed", "run"));

// Deflate's bit order: fields from the lowest bit up, Huffman codes from their first bit.
class Bits {
public:
    Bits& Put(std::uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) Push((value >> i) & 1);
        return *this;
    }
    Bits& Code(std::uint32_t code, unsigned n) {
        for (unsigned i = n; i-- > 0;) Push((code >> i) & 1);
        return *this;
    }
    // The fixed code's literal/length symbols and distance codes.
    Bits& Symbol(unsigned s) {
        if (s < 144) return Code(0x30 + s, 8);
        if (s < 256) return Code(0x190 + s - 144, 9);
        if (s < 280) return Code(s - 256, 7);
        return Code(0xc0 + s - 280, 8);
    }
    Bits& Distance(unsigned code, std::uint32_t extra, unsigned n) { return Code(code, 5).Put(extra, n); }
    Bits& Stored(const std::string& data, bool last) {
        Put(last, 1).Put(0, 2);
        while (used_ != 0) Push(0);
        Put(static_cast<std::uint32_t>(data.size()), 16).Put(~static_cast<std::uint32_t>(data.size()), 16);
        bytes_ += data;
        return *this;
    }
    std::string Done() {
        while (used_ != 0) Push(0);
        return bytes_;
    }

private:
    void Push(unsigned bit) {
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() = static_cast<char>(static_cast<unsigned char>(bytes_.back()) | bit << used_);
        used_ = (used_ + 1) % 8;
    }
    std::string bytes_;
    unsigned used_ = 0;
};

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

struct Built {
    const char* name;
    std::string stream;
    std::string plain;
};

class Deflate64Built : public ::testing::TestWithParam<Built> {};

TEST_P(Deflate64Built, DecodesTheCodesOnlyDeflate64Has) {
    for (const Split& split : {Split{"whole", 1u << 20, 1u << 20}, Split{"bytes", 1, 1}}) {
        SCOPED_TRACE(split.name);
        const Decoded d = Decode(GetParam().stream, split.in, split.out);
        EXPECT_EQ(d.error, "");
        EXPECT_TRUE(d.finished);
        ASSERT_EQ(d.out.size(), GetParam().plain.size());
        EXPECT_TRUE(d.out == GetParam().plain);
    }
}

const std::string kFull = Pattern(65536);

INSTANTIATE_TEST_SUITE_P(Streams, Deflate64Built,
                         ::testing::Values(
                             // Code 285 is a length of 3 plus 16 extra bits, not deflate's 258.
                             Built{"longest_match",
                                   Bits()
                                       .Put(1, 1)
                                       .Put(1, 2)
                                       .Symbol('a')
                                       .Symbol(285)
                                       .Put(65535, 16)
                                       .Distance(0, 0, 0)
                                       .Symbol(285)
                                       .Put(0, 16)
                                       .Distance(0, 0, 0)
                                       .Symbol(256)
                                       .Done(),
                                   std::string(1 + 65538 + 3, 'a')},
                             // Codes 30 and 31 reach 32769 and up to 65536 back, the whole window.
                             Built{"farthest_distances",
                                   Bits()
                                       .Stored(kFull.substr(0, 65535), false)
                                       .Stored(kFull.substr(65535), false)
                                       .Put(1, 1)
                                       .Put(1, 2)
                                       .Symbol(257)
                                       .Distance(31, 16383, 14)
                                       .Symbol(258)
                                       .Distance(30, 0, 14)
                                       .Symbol(256)
                                       .Done(),
                                   kFull + kFull.substr(0, 3) + (kFull + kFull.substr(0, 3)).substr(65539 - 32769, 4)},
                             Built{"empty_fixed", Bits().Put(1, 1).Put(1, 2).Symbol(256).Done(), ""},
                             Built{"empty_stored", Bits().Stored("", true).Done(), ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Broken {
    const char* name;
    std::string stream;
    const char* reason;
};

class Deflate64Broken : public ::testing::TestWithParam<Broken> {};

// Damage gives its reason, and the decoder stays failed instead of decoding on from a bad state.
TEST_P(Deflate64Broken, RefusedWithReason) {
    auto decoder = MakeDeflate64Decoder();
    const auto& stream = GetParam().stream;
    const auto* in = reinterpret_cast<const unsigned char*>(stream.data());
    std::vector<unsigned char> room(1u << 17);
    try {
        for (std::size_t at = 0, calls = 0; calls < 100; ++calls)
            at += decoder->Run(in + at, stream.size() - at, room.data(), room.size()).consumed;
        FAIL() << "decoded damaged data";
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), GetParam().reason);
    }
    EXPECT_THROW(decoder->Run(in, stream.size(), room.data(), room.size()), DecodeError);
}

// A dynamic block header whose code-length code gives every one of its 19 symbols length l.
Bits Dynamic(unsigned l) {
    Bits b;
    b.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(15, 4);
    for (int i = 0; i < 19; ++i) b.Put(l, 3);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Deflate64Broken,
    ::testing::Values(
        Broken{"block_type_3", Bits().Put(1, 1).Put(3, 2).Done(), "invalid block type"},
        Broken{"stored_length_check", Bits().Put(1, 1).Put(0, 2).Put(0, 5).Put(5, 16).Put(5, 16).Done(),
               "invalid stored block lengths"},
        Broken{"distance_before_start", Bits().Put(1, 1).Put(1, 2).Symbol('a').Symbol(257).Distance(1, 0, 0).Done(),
               "invalid distance too far back"},
        Broken{
            "distance_a_byte_too_far",
            Bits().Stored(kFull.substr(0, 65535), false).Put(1, 1).Put(1, 2).Symbol(257).Distance(31, 16383, 14).Done(),
            "invalid distance too far back"},
        Broken{"length_symbol_286", Bits().Put(1, 1).Put(1, 2).Symbol('a').Symbol(286).Done(),
               "invalid literal/length code"},
        Broken{"code_length_code_oversubscribed", Dynamic(1).Done(), "invalid code lengths set"},
        // Code-length codes 18 and 0 of one bit each: 257 zeros, then one more, none for the end code.
        Broken{"no_end_of_block_code",
               Bits()
                   .Put(1, 1)
                   .Put(2, 2)
                   .Put(0, 14)
                   .Put(0, 3)
                   .Put(0, 3)
                   .Put(1, 3)
                   .Put(1, 3)
                   .Code(1, 1)
                   .Put(127, 7)
                   .Code(1, 1)
                   .Put(108, 7)
                   .Code(0, 1)
                   .Done(),
               "invalid code lengths set"},
        // Code 18 alone has the one-bit code 0; a 1 starts no code.
        Broken{"unused_code",
               Bits().Put(1, 1).Put(2, 2).Put(0, 14).Put(0, 3).Put(0, 3).Put(1, 3).Put(0, 3).Code(1, 1).Done(),
               "invalid code lengths set"},
        // With every length 5, symbol 16 (repeat the last) has the code 16.
        Broken{"repeat_with_nothing_before", Dynamic(5).Code(16, 5).Put(0, 2).Done(), "invalid code lengths set"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
