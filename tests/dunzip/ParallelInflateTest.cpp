// SPDX-License-Identifier: MIT
// One deflate stream on several threads, against zlib: streams of every block kind and
// history, cut into chunks small enough that every chunk but the first starts on a guess.

#include "dunzip/codec/ParallelInflate.h"
#include "fixtures/PlantedHeaders.h"
#include "fixtures/RawDeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using dunzip_internal::DecodeError;
using dunzip_internal::GuessWork;
using dunzip_internal::InflateInParallel;
using dunzip_internal::InflateStopped;
using dunzip_internal::ParallelInflateSettings;

namespace {

using Bytes = std::string;

// Rows of a table: a key, names from a pool and a hex column, as a database writes them.
Bytes Rows(std::size_t size, std::uint32_t seed) {
    static const char* const names[] = {"Oakham", "Rutland", "Barrow", "Uppingham", "Empingham", "Ketton"};
    std::mt19937 rng(seed);
    Bytes s;
    char row[96];
    for (std::size_t i = 0; s.size() < size; ++i) {
        std::snprintf(row, sizeof row, "%09zu|%s|%s|%08x%08x|\n", i, names[rng() % 6], names[rng() % 6],
                      static_cast<unsigned>(rng()), static_cast<unsigned>(rng()));
        s += row;
    }
    s.resize(size);
    return s;
}

// One page repeated with small changes: matches reach far back, so what a chunk does not
// know of its history stays unknown for long.
Bytes Pages(std::size_t size) {
    const Bytes page = Rows(3000, 7);
    Bytes s;
    for (std::size_t i = 0; s.size() < size; ++i) {
        s += page;
        s[s.size() - 1 - i % page.size()] = static_cast<char>('a' + i % 26);
    }
    s.resize(size);
    return s;
}

Bytes Random(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes s(size, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// Random hex digits in lines: packed by Huffman codes alone, a chunk's history is known
// after its first 32 KB.
Bytes Hex(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes s(size, '\n');
    for (std::size_t i = 0; i < size; ++i)
        if (i % 64 != 63) s[i] = "0123456789abcdef"[rng() % 16];
    return s;
}

// Bytes of a geometric spread, most of them one of a few, some seen once in tens of
// thousands: Huffman codes from one bit up to deflate's 15, past the fast table's index.
Bytes Skewed(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes s(size, '\0');
    for (auto& c : s) c = static_cast<char>('A' + std::countr_zero(rng() | 0x80000000u));
    return s;
}

// Text and random bytes by turns: dynamic and stored blocks side by side.
Bytes Mixed(std::size_t size) {
    Bytes s;
    for (std::uint32_t i = 0; s.size() < size; ++i) s += i % 2 ? Random(70000, i) : Rows(130000, i);
    s.resize(size);
    return s;
}

struct Packing {
    int level;
    int strategy;
    std::size_t flushEvery;  // 0: none; else a full flush (byte-aligned empty stored block) this often
};

Bytes Deflate(const Bytes& data, const Packing& p) {
    return vok::test::ZlibDeflate(data, p.level, p.strategy, p.flushEvery);
}

// zlib's verdict on a raw stream: its output, or nothing when it refuses or the stream
// does not end.
bool ZlibInflate(const Bytes& packed, Bytes& out) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::runtime_error("init");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    std::vector<unsigned char> buffer(1 << 16);
    int ret;
    out.clear();
    do {
        zs.next_out = buffer.data();
        zs.avail_out = static_cast<uInt>(buffer.size());
        ret = inflate(&zs, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - zs.avail_out);
    } while (ret == Z_OK && (zs.avail_out == 0 || zs.avail_in > 0));
    inflateEnd(&zs);
    return ret == Z_STREAM_END;
}

struct Settings {
    unsigned threads;
    std::size_t chunk;
    std::size_t cap = 0;
    GuessWork* work = nullptr;
    const std::atomic<bool>* stop = nullptr;
};

Bytes Inflate(
    const Bytes& packed, const Settings& s,
    const std::function<void(std::size_t delivered)>& delivered = [](std::size_t) {}) {
    ParallelInflateSettings settings;
    settings.threads = s.threads;
    settings.chunk = s.chunk;
    settings.chunkOutputCap = s.cap;
    settings.work = s.work;
    settings.stop = s.stop;
    Bytes out;
    InflateInParallel(
        [&](unsigned char* to, std::size_t n, std::uint64_t at) {
            if (at + n > packed.size()) return false;
            std::memcpy(to, packed.data() + at, n);
            return true;
        },
        packed.size(), settings,
        [&](const unsigned char* data, std::size_t n) {
            out.append(reinterpret_cast<const char*>(data), n);
            delivered(out.size());
        });
    return out;
}

struct Case {
    const char* name;
    Bytes (*data)();
    Packing packing;
    Settings settings;
    // Chunks whose guessed start was not taken: where the stream's blocks can all be found
    // (stored ones), only the last, whose first block after its cut may be the final one.
    std::uint64_t inOrderAtMost = UINT64_MAX;
    // Of every hundred chunks, those at least whose rest ISA-L decoded once the 32 KB behind
    // them were plain bytes, up to where the next chunk's guess starts.
    std::uint64_t secondStagePercent = 0;
};

const Case kCases[] = {
    {"RowsLevel6", [] { return Rows(3 << 20, 1); }, {6, Z_DEFAULT_STRATEGY, 0}, {4, 64 * 1024}},
    {"RowsLevel1TinyChunks", [] { return Rows(1 << 20, 2); }, {1, Z_DEFAULT_STRATEGY, 0}, {3, 4096}},
    {"RowsLevel9OneThread", [] { return Rows(2 << 20, 3); }, {9, Z_DEFAULT_STRATEGY, 0}, {1, 32 * 1024}},
    {"PagesWithFarMatches", [] { return Pages(3 << 20); }, {6, Z_DEFAULT_STRATEGY, 0}, {4, 32 * 1024}},
    {"RandomInStoredBlocks", [] { return Random(1 << 20, 4); }, {6, Z_DEFAULT_STRATEGY, 0}, {4, 16 * 1024}, 1},
    {"RandomOnTwoThreads", [] { return Random(2 << 20, 15); }, {6, Z_DEFAULT_STRATEGY, 0}, {2, 64 * 1024}, 1, 80},
    // Stored blocks longer than the first 32 KB: those that reach past the next cut end the
    // chunk without a second stage.
    {"StoredOnlyOnThreeThreads", [] { return Rows(2 << 20, 16); }, {0, Z_DEFAULT_STRATEGY, 0}, {3, 100 * 1000}, 1, 25},
    // The second stage over dynamic blocks without matches, each chunk ended where the next
    // thread's guess starts.
    {"HexOnTwoThreads", [] { return Hex(3 << 20, 17); }, {6, Z_HUFFMAN_ONLY, 0}, {2, 64 * 1024}, UINT64_MAX, 80},
    {"HexOnThreeThreads", [] { return Hex(3 << 20, 18); }, {9, Z_HUFFMAN_ONLY, 0}, {3, 48 * 1024}, UINT64_MAX, 80},
    // Chunks of stored and of dynamic blocks by turns, each found where it starts.
    {"MixedOnThreeThreads", [] { return Mixed(3 << 20); }, {6, Z_DEFAULT_STRATEGY, 0}, {3, 64 * 1024}, UINT64_MAX, 30},
    {"MixedStoredAndDynamic", [] { return Mixed(3 << 20); }, {6, Z_DEFAULT_STRATEGY, 0}, {4, 32 * 1024}},
    {"FixedCodesOnly", [] { return Rows(1 << 20, 5); }, {6, Z_FIXED, 0}, {4, 16 * 1024}},
    {"HuffmanOnly", [] { return Rows(1 << 20, 6); }, {6, Z_HUFFMAN_ONLY, 0}, {4, 16 * 1024}},
    {"FullFlushes", [] { return Rows(2 << 20, 8); }, {6, Z_DEFAULT_STRATEGY, 50000}, {4, 16 * 1024}},
    // A thousand to one: every guessed chunk goes over its cap and is decoded in order.
    {"ZerosOverTheCap", [] { return Bytes(8 << 20, '\0'); }, {9, Z_DEFAULT_STRATEGY, 0}, {4, 4096, 64 * 1024}},
    {"RowsUnderASmallCap", [] { return Rows(2 << 20, 9); }, {6, Z_DEFAULT_STRATEGY, 0}, {4, 64 * 1024, 80 * 1024}},
    {"Empty", [] { return Bytes(); }, {6, Z_DEFAULT_STRATEGY, 0}, {4, 4096}},
    // Literals decoded two at a time, with cuts every few kilobytes of packed data.
    {"HexPairsAcrossTinyChunks", [] { return Hex(1 << 20, 19); }, {6, Z_DEFAULT_STRATEGY, 0}, {3, 4099}},
    // Codes longer than the fast table's index, through its subtables, alone and with matches.
    {"LongCodesOnTwoThreads", [] { return Skewed(2 << 20, 22); }, {6, Z_HUFFMAN_ONLY, 0}, {2, 16 * 1024}},
    {"LongCodesWithMatches", [] { return Skewed(2 << 20, 23); }, {9, Z_DEFAULT_STRATEGY, 0}, {3, 8 * 1024}},
    // Chunks of a few bytes: every one ends within the last eight bytes a refill loads.
    {"ChunksOfSixteenBytes", [] { return Rows(6000, 24); }, {6, Z_DEFAULT_STRATEGY, 0}, {2, 16}},
};

class ParallelInflate : public ::testing::TestWithParam<Case> {};

TEST_P(ParallelInflate, GivesTheStreamsOwnBytes) {
    const Case& c = GetParam();
    const Bytes data = c.data();
    const Bytes packed = Deflate(data, c.packing);
    GuessWork work;
    Settings settings = c.settings;
    settings.work = &work;
    const Bytes out = Inflate(packed, settings);
    ASSERT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data) << "first difference at "
                             << std::mismatch(out.begin(), out.end(), data.begin()).first - out.begin();
    const std::size_t chunks = packed.size() / c.settings.chunk + 1;
    EXPECT_LE(work.inOrder.load(), c.inOrderAtMost) << "of " << chunks << " chunks";
    EXPECT_GE(work.secondStage.load(), c.secondStagePercent * chunks / 100) << "of " << chunks << " chunks";
}

INSTANTIATE_TEST_SUITE_P(Streams, ParallelInflate, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage anywhere: whatever zlib makes of the stream, so do the threads, or they refuse it
// where zlib does. Deflate mostly falls back into step after a flipped bit, so most flips
// give other bytes rather than a refusal; the first block's type made invalid is refused.
TEST(ParallelInflateDamage, AgreesWithZlibOnEveryFlip) {
    const Bytes packed = Deflate(Rows(1 << 19, 10), {6, Z_DEFAULT_STRATEGY, 0});
    std::mt19937 rng(11);
    int refused = 0, changed = 0;
    for (int i = 0; i < 100; ++i) {
        Bytes damaged = packed;
        const std::size_t at = i == 0 ? 0 : rng() % damaged.size();
        damaged[at] = static_cast<char>(i == 0 ? damaged[at] | 6 : damaged[at] ^ (1 << (rng() % 8)));
        Bytes expected;
        const bool zlibTakes = ZlibInflate(damaged, expected);
        try {
            const Bytes out = Inflate(damaged, {4, 8 * 1024});
            EXPECT_TRUE(zlibTakes) << "taken where zlib refuses, flip at " << at;
            EXPECT_TRUE(out == expected) << "not zlib's output, flip at " << at;
            changed += out != Rows(1 << 19, 10);
        } catch (const DecodeError&) {
            EXPECT_FALSE(zlibTakes) << "refused where zlib takes it, flip at " << at;
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(changed, 50);
}

TEST(ParallelInflateDamage, ACutStreamIsRefusedAsEndingEarly) {
    const Bytes packed = Deflate(Rows(1 << 20, 12), {6, Z_DEFAULT_STRATEGY, 0});
    for (const std::size_t keep : {packed.size() - 1, packed.size() / 2, std::size_t{3}}) {
        try {
            Inflate(packed.substr(0, keep), {4, 16 * 1024});
            ADD_FAILURE() << "a stream cut to " << keep << " bytes was taken";
        } catch (const DecodeError& e) {
            EXPECT_STREQ(e.what(), "its compressed data ends early") << keep;
        }
    }
}

// Cut within its last bytes, the stream ends inside what one refill loads: refused as zlib
// refuses it, and as ending early.
TEST(ParallelInflateDamage, AStreamCutInsideItsLastRefillIsRefused) {
    const Bytes data = Hex(1 << 19, 25);
    const Bytes packed = Deflate(data, {6, Z_DEFAULT_STRATEGY, 0});
    for (std::size_t cut = 1; cut <= 12; ++cut) {
        const Bytes kept = packed.substr(0, packed.size() - cut);
        Bytes expected;
        ASSERT_FALSE(ZlibInflate(kept, expected)) << cut;
        for (const unsigned threads : {2u, 3u}) {
            try {
                Inflate(kept, {threads, 8 * 1024});
                ADD_FAILURE() << "a stream cut by " << cut << " bytes was taken on " << threads << " threads";
            } catch (const DecodeError& e) {
                EXPECT_STREQ(e.what(), "its compressed data ends early") << cut;
            }
        }
    }
}

TEST(ParallelInflateDamage, PackedDataThatCannotBeReadIsRefused) {
    const Bytes packed = Deflate(Rows(1 << 20, 13), {6, Z_DEFAULT_STRATEGY, 0});
    ParallelInflateSettings settings;
    settings.threads = 4;
    settings.chunk = 16 * 1024;
    std::size_t delivered = 0;
    try {
        InflateInParallel(
            [&](unsigned char* to, std::size_t n, std::uint64_t at) {
                if (at + n > packed.size() / 2) return false;  // a read error halfway
                std::memcpy(to, packed.data() + at, n);
                return true;
            },
            packed.size(), settings, [&](const unsigned char*, std::size_t n) { delivered += n; });
        ADD_FAILURE() << "taken";
    } catch (const DecodeError& e) {
        EXPECT_STREQ(e.what(), "the archive cannot be read");
    }
    EXPECT_LT(delivered, std::size_t{1} << 20);
}

// What the output's taker throws (a stop, a write failure) ends the call with every thread
// joined, and passes through unchanged.
TEST(ParallelInflateStop, WhatTheSinkThrowsEndsTheCall) {
    const Bytes packed = Deflate(Rows(4 << 20, 14), {6, Z_DEFAULT_STRATEGY, 0});
    struct Stop {};
    ParallelInflateSettings settings;
    settings.threads = 4;
    settings.chunk = 16 * 1024;
    std::size_t delivered = 0;
    EXPECT_THROW(InflateInParallel(
                     [&](unsigned char* to, std::size_t n, std::uint64_t at) {
                         std::memcpy(to, packed.data() + at, n);
                         return true;
                     },
                     packed.size(), settings,
                     [&](const unsigned char*, std::size_t n) {
                         delivered += n;
                         if (delivered > (1 << 20)) throw Stop{};
                     }),
                 Stop);
    EXPECT_LT(delivered, std::size_t{2} << 20);
}

// Block headers planted in stored data every 40 bytes, each decoding on for long before it
// fails: searching for a chunk's start gives up within a small multiple of the chunk's own
// decoding, and the in-order decode still gives zlib's bytes.
TEST(ParallelInflateHostile, PlantedHeadersCostBoundedWork) {
    const vok::test::PlantedStream s = vok::test::PlantedHeaders(4 << 20);
    Bytes expected;
    ASSERT_TRUE(ZlibInflate(s.packed, expected));
    ASSERT_TRUE(expected == s.plain);
    GuessWork work;
    const Bytes out = Inflate(s.packed, {4, 64 * 1024, 0, &work});
    EXPECT_TRUE(out == s.plain);
    // What decoding the stream in order costs, in the same steps: its bits and its bytes.
    const std::uint64_t own = 8 * s.packed.size() + s.plain.size();
    EXPECT_LE(work.steps.load(), 5 * own);
    EXPECT_GT(work.givenUp.load(), 0u);
}

// Runs of zeros pack a thousand to one, so the chunk that holds one would go over its cap and
// is decoded in order; the in-order decode hands back to the threads at the next chunk's
// start, so the second run is again a chunk of its own decoded in order, not the rest of the
// stream in one.
TEST(ParallelInflateInOrder, HandsBackToTheThreadsAfterAChunkItTook) {
    Bytes data;
    for (std::uint32_t i = 0; i < 5; ++i) data += i % 2 ? Bytes(1 << 20, '\0') : Rows(1 << 20, 20 + i);
    const Bytes packed = Deflate(data, {6, Z_DEFAULT_STRATEGY, 0});
    for (const unsigned threads : {2u, 3u}) {
        GuessWork work;
        const Bytes out = Inflate(packed, {threads, 64 * 1024, 0, &work});
        EXPECT_TRUE(out == data) << threads;
        EXPECT_GE(work.inOrder.load(), 2u) << threads;
        EXPECT_LE(work.inOrder.load(), 5u) << threads;
    }
}

// A stream of data that did not pack, its size known, goes through ISA-L alone: no guessing,
// zlib's bytes, and a cut one still ends early.
TEST(ParallelInflateStored, DataThatDidNotPackIsCopiedWithoutGuessing) {
    const Bytes data = Random(3 << 20, 21);
    const Bytes packed = Deflate(data, {6, Z_DEFAULT_STRATEGY, 0});
    ASSERT_GE(packed.size(), data.size());
    ParallelInflateSettings settings;
    settings.threads = 3;
    settings.chunk = 64 * 1024;
    GuessWork work;
    settings.work = &work;
    for (const std::size_t keep : {packed.size(), packed.size() / 2}) {
        settings.size = data.size() * keep / packed.size();  // as a member's header would say of its part
        Bytes out;
        const auto inflate = [&] {
            InflateInParallel(
                [&](unsigned char* to, std::size_t n, std::uint64_t at) {
                    std::memcpy(to, packed.data() + at, n);
                    return at + n <= keep;
                },
                keep, settings,
                [&](const unsigned char* d, std::size_t n) { out.append(reinterpret_cast<const char*>(d), n); });
        };
        if (keep == packed.size()) {
            inflate();
            EXPECT_TRUE(out == data);
        } else {
            try {
                inflate();
                ADD_FAILURE() << "a cut stream was taken";
            } catch (const DecodeError& e) {
                EXPECT_STREQ(e.what(), "its compressed data ends early");
            }
            EXPECT_LE(out.size(), data.size());
            EXPECT_TRUE(out == data.substr(0, out.size()));
        }
    }
    EXPECT_EQ(work.steps.load(), 0u);
    EXPECT_EQ(work.inOrder.load(), 0u);
}

struct StopCase {
    const char* name;
    std::size_t stopAfter;  // bytes delivered; 0: asked before the call
};

class ParallelInflateStopFlag : public ::testing::TestWithParam<StopCase> {};

// A stop reaches every thread within a few thousand steps of work, mid-search included, and
// ends the call with nothing more delivered.
TEST_P(ParallelInflateStopFlag, EndsTheCallPromptly) {
    const vok::test::PlantedStream s = vok::test::PlantedHeaders(4 << 20);
    std::atomic<bool> stop{GetParam().stopAfter == 0};
    GuessWork work;
    std::size_t delivered = 0, afterStop = 0;
    EXPECT_THROW(Inflate(s.packed, {4, 256 * 1024, 0, &work, &stop},
                         [&](std::size_t n) {
                             if (stop.load()) ++afterStop;
                             delivered = n;
                             if (n >= GetParam().stopAfter) stop.store(true);
                         }),
                 InflateStopped);
    EXPECT_EQ(afterStop, 0u);
    if (GetParam().stopAfter == 0) {
        EXPECT_EQ(delivered, 0u);
    }
    // Without the stop, the search alone would take millions of steps.
    EXPECT_LT(work.steps.load(), 8 * s.packed.size());
}

const StopCase kStopCases[] = {{"BeforeTheCall", 0}, {"AfterTheFirstOutput", 1}};
INSTANTIATE_TEST_SUITE_P(Hostile, ParallelInflateStopFlag, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
