// SPDX-License-Identifier: MIT
// ISA-L's inflate behind the decoder seam, against streams zlib wrote and zlib's own reading
// of damaged ones.

#include "dunzip/codec/IsalInflate.h"
#include "fixtures/RawDeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using dunzip_internal::DecodeError;
using dunzip_internal::MakeIsalInflateDecoder;

namespace {

// Records that repeat within and beyond deflate's 32 KB window, with stretches of noise, so
// a stream holds literals, short and far matches and, at low levels, stored blocks.
std::string TableData(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    const char* towns[] = {"Oakham", "Linwood", "Ashby", "Millbrook", "Eastwick"};
    std::string out;
    char row[96];
    while (out.size() < size) {
        const unsigned pick = rng() % 16;
        if (pick == 0) {
            for (int i = 0; i < 700; ++i) out.push_back(static_cast<char>(rng()));
        } else if (pick == 1 && out.size() > 40000) {
            out.append(out, out.size() - 32768 + rng() % 100, 200);  // a match at the window's far edge
        } else {
            std::snprintf(row, sizeof row, "%08u|%s|%04x%08x|\n", static_cast<unsigned>(out.size()), towns[rng() % 5],
                          static_cast<unsigned>(rng() % 65536), static_cast<unsigned>(rng()));
            out += row;
        }
    }
    out.resize(size);
    return out;
}

using vok::test::ZlibDeflate;

struct Decoded {
    std::string out;
    std::size_t consumed = 0;
    bool finished = false;
    bool stalled = false;  // offered input, took none, gave none: the caller would spin
};

// Drives a decoder as the extraction does: input in steps of inStep, output in steps of
// outStep, then calls without input until nothing more comes.
Decoded IsalDecode(const std::string& packed, std::size_t inStep, std::size_t outStep) {
    auto decoder = MakeIsalInflateDecoder();
    Decoded r;
    std::vector<unsigned char> out(outStep);
    const auto* in = reinterpret_cast<const unsigned char*>(packed.data());
    for (;;) {
        const std::size_t offered = std::min(inStep, packed.size() - r.consumed);
        const auto step = decoder->Run(in + r.consumed, offered, out.data(), out.size());
        r.consumed += step.consumed;
        r.out.append(reinterpret_cast<char*>(out.data()), step.produced);
        if (step.finished) {
            r.finished = true;
            // Once finished it stays so and gives nothing more.
            const auto again = decoder->Run(in, packed.size(), out.data(), out.size());
            EXPECT_TRUE(again.finished);
            EXPECT_EQ(again.produced, 0u);
            return r;
        }
        if (offered == 0 && step.produced == 0) return r;
        if (offered > 0 && step.consumed == 0 && step.produced == 0) {
            r.stalled = true;
            return r;
        }
    }
}

// --- streams zlib wrote, read in any split ---------------------------------------------

struct StreamCase {
    const char* label;
    std::size_t size;
    int level;
    int strategy;
    std::size_t flushEvery;
};

std::ostream& operator<<(std::ostream& os, const StreamCase& c) { return os << c.label; }

class IsalStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(IsalStreamTest, GivesTheSameBytesInEverySplit) {
    const StreamCase& c = GetParam();
    const std::string data = TableData(c.size, 7);
    const std::string packed = ZlibDeflate(data, c.level, c.strategy, c.flushEvery);
    struct Split {
        std::size_t in, out;
    };
    for (const Split s : {Split{1 << 20, 1 << 20}, Split{1, 1 << 16}, Split{1 << 16, 1}, Split{7, 4093}}) {
        SCOPED_TRACE(testing::Message() << "in " << s.in << ", out " << s.out);
        const Decoded r = IsalDecode(packed, s.in, s.out);
        EXPECT_FALSE(r.stalled);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.consumed, packed.size());
        EXPECT_TRUE(r.out == data) << "decoded " << r.out.size() << " of " << data.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(ZlibMade, IsalStreamTest,
                         ::testing::Values(StreamCase{"stored", 150000, 0, Z_DEFAULT_STRATEGY, 0},
                                           StreamCase{"fastest", 300000, 1, Z_DEFAULT_STRATEGY, 0},
                                           StreamCase{"default", 300000, 6, Z_DEFAULT_STRATEGY, 0},
                                           StreamCase{"best", 300000, 9, Z_DEFAULT_STRATEGY, 0},
                                           StreamCase{"fixed codes", 200000, 6, Z_FIXED, 0},
                                           StreamCase{"codes only", 200000, 6, Z_HUFFMAN_ONLY, 0},
                                           StreamCase{"runs only", 200000, 6, Z_RLE, 0},
                                           StreamCase{"full flushes", 300000, 6, Z_DEFAULT_STRATEGY, 10000},
                                           StreamCase{"empty", 0, 6, Z_DEFAULT_STRATEGY, 0},
                                           StreamCase{"one byte", 1, 6, Z_DEFAULT_STRATEGY, 0}),
                         [](const auto& info) {
                             std::string name = info.param.label;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// What follows a member's stream in the archive is the next header, never part of it.
TEST(IsalInflate, TakesNothingPastTheStreamsEnd) {
    const std::string data = TableData(100000, 3);
    const std::string packed = ZlibDeflate(data, 6);
    struct Split {
        std::size_t in, out;
    };
    for (const Split s :
         {Split{1, 1 << 16}, Split{9, 1 << 16}, Split{1 << 20, 1 << 16}, Split{1 << 20, 1}, Split{1 << 20, 100}}) {
        SCOPED_TRACE(testing::Message() << "in " << s.in << ", out " << s.out);
        const Decoded r = IsalDecode(packed + "PK\x03\x04 and the next member", s.in, s.out);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.consumed, packed.size());
        EXPECT_TRUE(r.out == data);
    }
}

// --- damaged and truncated streams ------------------------------------------------------

// Deflate's bits, least significant first; Huffman codes go most significant bit first.
class Bits {
public:
    Bits& Put(unsigned value, int count) {
        for (int i = 0; i < count; ++i) PutBit((value >> i) & 1);
        return *this;
    }
    Bits& Code(unsigned code, int length) {
        for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1);
        return *this;
    }
    std::string Bytes() const { return bytes_; }

private:
    void PutBit(unsigned bit) {
        if (used_ == 0) bytes_.push_back(0);
        bytes_.back() = static_cast<char>(static_cast<unsigned char>(bytes_.back()) | (bit << used_));
        used_ = (used_ + 1) % 8;
    }
    std::string bytes_;
    int used_ = 0;
};

// The fixed code: literals 0-143 are 8 bits from 0x30, 256-279 are 7 bits from 0, 280-287 are 8 bits
// from 0xc0.
Bits FixedBlock() { return Bits().Put(1, 1).Put(1, 2); }
Bits& Literal(Bits& b, unsigned char c) { return b.Code(0x30 + c, 8); }

struct DamagedCase {
    const char* label;
    std::string packed;
};

std::ostream& operator<<(std::ostream& os, const DamagedCase& c) { return os << c.label; }

class IsalDamagedTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(IsalDamagedTest, Throws) {
    const std::string& packed = GetParam().packed;
    for (const std::size_t inStep : {std::size_t{1}, packed.size()}) {
        try {
            IsalDecode(packed, inStep, 1 << 16);
            ADD_FAILURE() << "decoded without an error, input in steps of " << inStep;
        } catch (const DecodeError& e) {
            EXPECT_STRNE(e.what(), "");
        }
    }
}

std::string FarBack() {
    Bits b = FixedBlock();
    Literal(b, 'a');
    return b.Code(1, 7).Code(1, 5).Code(0, 7).Bytes();  // length 3 at distance 2, one byte written
}

std::string UnusedLengthSymbol() {
    Bits b = FixedBlock();
    Literal(b, 'a');
    return b.Code(0xc0 + 6, 8).Code(0, 7).Bytes();  // symbol 286
}

std::string DamagedInTheMiddle() {
    std::string packed = ZlibDeflate(TableData(200000, 5), 6);
    // A dynamic block's header rewritten: code lengths that cannot form a prefix code.
    for (std::size_t i = 0; i < 16; ++i) packed[i] = static_cast<char>(0xff);
    return packed;
}

INSTANTIATE_TEST_SUITE_P(Crafted, IsalDamagedTest,
                         ::testing::Values(DamagedCase{"reserved_block_type", Bits().Put(1, 1).Put(3, 2).Bytes()},
                                           DamagedCase{"stored_length_check", std::string("\x01\x05\x00\x00\x00", 5)},
                                           DamagedCase{"distance_before_the_start", FarBack()},
                                           DamagedCase{"unused_length_symbol", UnusedLengthSymbol()},
                                           DamagedCase{"bad_code_lengths", DamagedInTheMiddle()}),
                         [](const auto& info) { return std::string(info.param.label); });

// A stream cut short never reads as finished, and what it gave is the start of the data.
TEST(IsalInflate, TruncatedStreamIsNotFinished) {
    const std::string data = TableData(300000, 11);
    const std::string packed = ZlibDeflate(data, 6);
    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{1}, std::size_t{40}, packed.size() / 2, packed.size() - 2, packed.size() - 1}) {
        for (const std::size_t inStep : {std::size_t{1}, std::size_t{1} << 20}) {
            SCOPED_TRACE(testing::Message() << keep << " of " << packed.size() << " bytes, steps of " << inStep);
            const Decoded r = IsalDecode(packed.substr(0, keep), inStep, 1 << 16);
            EXPECT_FALSE(r.finished);
            EXPECT_FALSE(r.stalled);
            EXPECT_EQ(r.consumed, keep);
            EXPECT_LE(r.out.size(), data.size());  // cut in the last code: all bytes but no end
            EXPECT_TRUE(data.compare(0, r.out.size(), r.out) == 0);
        }
    }
}

// --- against zlib on damaged streams ----------------------------------------------------

enum class Outcome { Finished, Truncated, Damaged };

struct Read {
    Outcome outcome;
    std::string out;
};

Read ZlibRead(const std::string& packed) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    std::vector<unsigned char> buffer(1 << 16);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    Read r{Outcome::Truncated, {}};
    for (;;) {
        zs.next_out = buffer.data();
        zs.avail_out = static_cast<uInt>(buffer.size());
        const int ret = inflate(&zs, Z_NO_FLUSH);
        r.out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - zs.avail_out);
        if (ret == Z_STREAM_END) r.outcome = Outcome::Finished;
        if (ret != Z_OK && ret != Z_BUF_ERROR) r.outcome = ret == Z_STREAM_END ? Outcome::Finished : Outcome::Damaged;
        if (ret != Z_OK) break;
    }
    inflateEnd(&zs);
    return r;
}

Read IsalRead(const std::string& packed) {
    try {
        const Decoded d = IsalDecode(packed, 4096, 1 << 16);
        EXPECT_FALSE(d.stalled);
        return {d.finished ? Outcome::Finished : Outcome::Truncated, d.out};
    } catch (const DecodeError&) {
        return {Outcome::Damaged, {}};
    }
}

// Where zlib reads a stream whole, so must ISA-L, to the byte: a backup that unzip restores
// is never refused. ISA-L may accept some streams zlib refuses (its checks of code lengths
// differ); the member's CRC still stands between those and the user's data.
TEST(IsalInflate, ReadsWhateverZlibReadsOfDamagedStreams) {
    std::mt19937 rng(2024);
    const std::vector<std::string> bases = {ZlibDeflate(TableData(20000, 1), 6), ZlibDeflate(TableData(20000, 2), 1),
                                            ZlibDeflate(TableData(20000, 3), 6, Z_FIXED),
                                            ZlibDeflate(TableData(3000, 4), 9, Z_DEFAULT_STRATEGY, 1000)};
    int zlibRead = 0, onlyIsal = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string packed = bases[static_cast<std::size_t>(round) % bases.size()];
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < flips; ++i) {
            // Mostly the first bytes, where the block headers and code tables are.
            const std::size_t at = rng() % 4 ? rng() % std::min<std::size_t>(packed.size(), 64) : rng() % packed.size();
            packed[at] = static_cast<char>(static_cast<unsigned char>(packed[at]) ^ (1u << (rng() % 8)));
        }
        const Read z = ZlibRead(packed), i = IsalRead(packed);
        if (z.outcome == Outcome::Finished) {
            ++zlibRead;
            ASSERT_EQ(static_cast<int>(i.outcome), static_cast<int>(Outcome::Finished)) << "round " << round;
            ASSERT_TRUE(i.out == z.out) << "round " << round;
        } else if (i.outcome == Outcome::Finished) {
            ++onlyIsal;
        }
    }
    std::printf("zlib read %d damaged streams whole, ISA-L alone %d\n", zlibRead, onlyIsal);
    EXPECT_GT(zlibRead, 0);  // the mutations reach streams that still read, or the test shows nothing
}

}  // namespace
