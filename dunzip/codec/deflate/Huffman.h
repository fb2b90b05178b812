// SPDX-License-Identifier: MIT
// Canonical Huffman codes as lookup tables: one look for a code up to the table's root bits,
// a second in a subtable for the longer ones. An entry carries what its symbol means, so a
// decoder learns a literal, a length with its extra bits or the block's end in one load.
#pragma once

#include "codec/deflate/Format.h"

#include <cstdint>
#include <vector>

namespace dunzip_internal::deflate {

// An entry: bits 0-4 the bits to drop, 5-7 its kind, 8-12 extra bits (a subtable's index
// bits; for kBad the bits it took to know), 16-31 its value (literal, length or distance
// base, or subtable offset).
enum Kind : std::uint32_t { kLiteral = 0, kLength = 1, kEnd = 2, kSub = 3, kBad = 4 };

constexpr std::uint32_t MakeEntry(std::uint32_t value, std::uint32_t extra, Kind kind) {
    return value << 16 | extra << 8 | static_cast<std::uint32_t>(kind) << 5;
}
inline std::uint32_t Drop(std::uint32_t e) { return e & 31; }
inline std::uint32_t KindOf(std::uint32_t e) { return (e >> 5) & 7; }
inline std::uint32_t Extra(std::uint32_t e) { return (e >> 8) & 31; }
inline std::uint32_t Value(std::uint32_t e) { return e >> 16; }

template <const Variant& V>
std::uint32_t LitLenEntry(unsigned sym) {
    if (sym < 256) return MakeEntry(sym, 0, kLiteral);
    if (sym == 256) return MakeEntry(0, 0, kEnd);
    if (sym <= 285) return MakeEntry(V.lengths[sym - 257].base, V.lengths[sym - 257].extra, kLength);
    return MakeEntry(0, 0, kBad);
}
// Distances are kLiteral: one kind fewer to tell apart in the decoding loop.
template <const Variant& V>
std::uint32_t DistEntry(unsigned sym) {
    return sym < V.distanceCodes ? MakeEntry(V.distances[sym].base, V.distances[sym].extra, kLiteral)
                                 : MakeEntry(0, 0, kBad);
}
inline std::uint32_t PlainEntry(unsigned sym) { return MakeEntry(sym, 0, kLiteral); }

class Table {
public:
    // False for lengths that are no prefix code (oversubscribed, or incomplete beyond the one
    // code of one bit that deflate allows), as zlib judges them.
    bool Build(const std::uint8_t* lengths, unsigned n, unsigned root, std::uint32_t (*entry)(unsigned),
               bool allowIncomplete);

    unsigned root() const { return root_; }
    std::uint32_t mask() const { return mask_; }
    const std::uint32_t* data() const { return entries_.data(); }

private:
    std::vector<std::uint32_t> entries_;
    unsigned root_ = 1;
    std::uint32_t mask_ = 1;
};

// For a decoder that may hold fewer bits than a code: the entry at the start of bits (zero
// above those held), and how many bits it takes. With fewer held, more must come first.
struct Found {
    std::uint32_t entry;
    unsigned bits;
};
inline Found Find(const Table& t, std::uint64_t bits) {
    std::uint32_t e = t.data()[bits & t.mask()];
    unsigned before = 0;
    if (KindOf(e) == kSub) {
        before = t.root();
        e = t.data()[Value(e) + ((bits >> before) & ((1u << Extra(e)) - 1))];
    }
    return {e, before + (KindOf(e) == kBad ? Extra(e) : Drop(e))};
}

struct BlockCodes {
    Table litLen, dist;
};

// A block's two codes from its lengths: nLit literal/length codes, then nDist distance codes.
template <const Variant& V>
bool BuildCodes(const std::uint8_t* lengths, unsigned nLit, unsigned nDist, BlockCodes& codes) {
    return codes.litLen.Build(lengths, nLit, 10, &LitLenEntry<V>, true) &&
           codes.dist.Build(lengths + nLit, nDist, 8, &DistEntry<V>, true);
}

template <const Variant& V>
const BlockCodes& FixedCodes() {
    static const BlockCodes codes = [] {
        BlockCodes c;
        const auto lengths = FixedLengths();
        BuildCodes<V>(lengths.data(), 288, 32, c);
        return c;
    }();
    return codes;
}

}  // namespace dunzip_internal::deflate
