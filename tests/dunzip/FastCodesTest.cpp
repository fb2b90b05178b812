// SPDX-License-Identifier: MIT
// The fast tables against the one-symbol ones they stand in for: on random prefix codes with
// codes up to 15 bits, every entry of the 11-bit index read from random bits decodes the
// same symbols with the same bits taken, extra bits included; and a set of lengths that is
// no prefix code is refused by both alike.

#include "dunzip/codec/deflate/FastCodes.h"
#include "dunzip/codec/deflate/Huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace dd = dunzip_internal::deflate;
namespace fast = dunzip_internal::deflate::fast;

namespace {

constexpr const dd::Variant& V = dd::kDeflate;

// n code lengths of a complete prefix code, drawn by splitting a random leaf at most
// `longest` deep in two until there are n; `shallow` leans the splits to the shortest
// leaves, so most codes are short and pair up.
std::vector<std::uint8_t> RandomCode(unsigned n, unsigned longest, bool shallow, std::mt19937& rng) {
    std::vector<unsigned> leaves{0};
    while (leaves.size() < n) {
        const auto shallowest = std::min_element(leaves.begin(), leaves.end());
        auto at = leaves.begin() + static_cast<std::ptrdiff_t>(rng() % leaves.size());
        if (shallow || *at >= longest) at = shallowest;
        if (*at >= longest) break;
        const unsigned depth = ++*at;
        leaves.push_back(depth);
    }
    std::shuffle(leaves.begin(), leaves.end(), rng);
    return {leaves.begin(), leaves.end()};
}

struct Decoded {
    std::vector<unsigned> symbols;  // literals, or 1000 + length
    unsigned bits = 0;
    bool bad = false;
};

// One look of the one-symbol table, with a length's or a distance's extra bits (a distance
// table's entries are of the literals' kind).
Decoded ByTable(const dd::Table& t, std::uint64_t bits, bool distances = false) {
    const dd::Found f = dd::Find(t, bits);
    Decoded d;
    if (dd::KindOf(f.entry) == dd::kBad) {
        d.bad = true;
        return d;
    }
    d.bits = f.bits;
    if (dd::KindOf(f.entry) == dd::kLiteral && !distances) {
        d.symbols.push_back(dd::Value(f.entry));
    } else if (dd::KindOf(f.entry) == dd::kEnd) {
        d.symbols.push_back(999);
    } else {
        const unsigned extra = dd::Extra(f.entry);
        d.symbols.push_back(1000 + dd::Value(f.entry) + static_cast<unsigned>((bits >> f.bits) & ((1u << extra) - 1)));
        d.bits += extra;
    }
    return d;
}

// One look of the fast table, as the decoding loop makes it.
Decoded ByFast(const std::uint32_t* table, unsigned rootBits, std::uint64_t bits) {
    std::uint32_t e = table[bits & ((1u << rootBits) - 1)];
    Decoded d;
    if (fast::KindOf(e) == fast::kSub && !(e & fast::kLiterals)) {
        d.bits = fast::Taken(e);
        bits >>= d.bits;
        e = table[fast::Value(e) + (bits & ((1u << fast::CodeBits(e)) - 1))];
    }
    if (e & fast::kLiterals) {
        d.symbols.push_back(fast::First(e));
        if (fast::Count(e) == 2) d.symbols.push_back(fast::Second(e));
    } else if (fast::KindOf(e) == fast::kBad) {
        d.bad = true;
        return d;
    } else if (fast::KindOf(e) == fast::kEnd) {
        d.symbols.push_back(999);
    } else {
        d.symbols.push_back(1000 + fast::WithExtra(e, bits));
    }
    d.bits += fast::Taken(e);
    return d;
}

struct CodeCase {
    const char* name;
    unsigned literalCodes;  // how many of the 286 have a code
    unsigned longest;
    bool shallow;
};

const CodeCase kCodeCases[] = {
    {"FewShortCodesPairUp", 20, 15, true},     {"AllCodesUpTo15Bits", 286, 15, false},
    {"EveryCodeInTheIndex", 286, 11, false},   {"CodesOneBitPastTheIndex", 286, 12, false},
    {"LongCodesForFewSymbols", 40, 15, false},
};

class FastCodes : public ::testing::TestWithParam<CodeCase> {};

// Reading two codes through the one-symbol table where the fast one gives a pair: the same
// literals, the same bits.
TEST_P(FastCodes, DecodeAsTheOneSymbolTables) {
    const CodeCase& c = GetParam();
    std::mt19937 rng(31);
    unsigned pairs = 0, subtables = 0, lengths = 0;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::uint8_t> lengthsOf(286 + 30, 0);
        const auto lit = RandomCode(c.literalCodes, c.longest, c.shallow, rng);
        // Symbols spread over all 286, the block's end always among them.
        std::vector<unsigned> syms(286);
        for (unsigned i = 0; i < 286; ++i) syms[i] = i;
        std::shuffle(syms.begin(), syms.end(), rng);
        std::iter_swap(std::find(syms.begin(), syms.end(), 256u), syms.begin());
        for (std::size_t i = 0; i < lit.size(); ++i) lengthsOf[syms[i]] = lit[i];
        const auto dist = RandomCode(30, 15, false, rng);
        std::copy(dist.begin(), dist.end(), lengthsOf.begin() + 286);

        dd::BlockCodes reference;
        ASSERT_TRUE(dd::BuildCodes<V>(lengthsOf.data(), 286, 30, reference));
        dd::FastCodes codes;
        ASSERT_TRUE(codes.Build<V>(lengthsOf.data(), 286, 30));
        for (int i = 0; i < 4000; ++i) {
            const std::uint64_t bits = static_cast<std::uint64_t>(rng()) << 32 | rng();
            const Decoded f = ByFast(codes.litLen(), dd::FastCodes::kLitLenBits, bits);
            Decoded r = ByTable(reference.litLen, bits);
            if (f.symbols.size() == 2) {
                ++pairs;
                const Decoded second = ByTable(reference.litLen, bits >> r.bits);
                r.symbols.insert(r.symbols.end(), second.symbols.begin(), second.symbols.end());
                r.bits += second.bits;
            }
            subtables += r.bits > dd::FastCodes::kLitLenBits && r.symbols[0] < 256;
            lengths += r.symbols[0] >= 1000;
            ASSERT_EQ(f.symbols, r.symbols) << "bits " << std::hex << bits;
            ASSERT_EQ(f.bits, r.bits) << "bits " << std::hex << bits;
            const Decoded fd = ByFast(codes.dist(), dd::FastCodes::kDistBits, bits);
            const Decoded rd = ByTable(reference.dist, bits, true);
            ASSERT_EQ(fd.bad, rd.bad);
            if (!rd.bad) {
                ASSERT_EQ(fd.symbols, rd.symbols) << "distance, bits " << std::hex << bits;
                ASSERT_EQ(fd.bits, rd.bits) << "distance, bits " << std::hex << bits;
            }
        }
    }
    // The case shows what it is named for.
    if (c.shallow) {
        EXPECT_GT(pairs, 1000u);
    }
    if (c.longest > dd::FastCodes::kLitLenBits && !c.shallow) {
        EXPECT_GT(subtables, 0u);
    }
    EXPECT_GT(lengths, 0u);
}

INSTANTIATE_TEST_SUITE_P(RandomCodes, FastCodes, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixed codes: a literal of 8 bits and one of 9 fit no pair together, two of 8 do not
// either (16 bits); 7-bit lengths with their extra bits, and the two codes that mean nothing.
TEST(FastCodesFixed, DecodeAsTheOneSymbolTables) {
    const dd::FastCodes& codes = dd::FixedFastCodes<V>();
    const dd::BlockCodes& reference = dd::FixedCodes<V>();
    for (std::uint64_t bits = 0; bits < (1u << 17); ++bits) {
        const Decoded f = ByFast(codes.litLen(), dd::FastCodes::kLitLenBits, bits);
        const Decoded r = ByTable(reference.litLen, bits);
        ASSERT_EQ(f.bad, r.bad) << bits;
        if (r.bad) continue;
        ASSERT_EQ(f.symbols, r.symbols) << bits;
        ASSERT_EQ(f.bits, r.bits) << bits;
    }
}

// Lengths that are no prefix code: refused by both; those that are, taken by both.
TEST(FastCodesVerdict, AgreesWithTheOneSymbolBuilder) {
    std::mt19937 rng(5);
    unsigned refused = 0;
    for (int i = 0; i < 20000; ++i) {
        std::vector<std::uint8_t> lengths(30);
        const unsigned most = 1 + rng() % 15;
        for (auto& l : lengths) l = static_cast<std::uint8_t>(rng() % 3 ? 0 : rng() % (most + 1));
        dd::Table reference;
        const bool taken = reference.Build(lengths.data(), 30, 8, &dd::DistEntry<V>, true);
        std::vector<std::uint32_t> table;
        ASSERT_EQ(dd::BuildFastTable(lengths.data(), 30, 8, &dd::FastDist<V>, table), taken);
        refused += !taken;
    }
    EXPECT_GT(refused, 1000u);
    EXPECT_LT(refused, 19900u);
}

}  // namespace
