// SPDX-License-Identifier: MIT
// A block's codes as the fast loop reads them: an 11-bit literal/length table whose entries
// give two literals at once where both codes fit in its bits, or a length with where its
// extra bits are, and an 8-bit distance table alike; longer codes go through subtables. An
// entry takes all the bits it stands for, extra bits included, so one shift drops them.
#pragma once

#include "codec/deflate/Format.h"

#include <cstdint>
#include <vector>

namespace dunzip_internal::deflate {

namespace fast {

// An entry: bits 0-5 the bits it takes. Bit 7 set: literals, the first in bits 16-23 and,
// with bit 6 set, a second in bits 24-31. Otherwise bits 8-11 the code's own length (where
// its extra bits start; for a subtable, its index bits), 12-13 its kind and 16-31 its value
// (a length or distance base, or a subtable's offset).
inline constexpr std::uint32_t kLiterals = 0x80, kPair = 0x40;
enum Kind : std::uint32_t { kBase = 0, kEnd = 1, kSub = 2, kBad = 3 };

constexpr std::uint32_t MakeEntry(std::uint32_t value, std::uint32_t codeBits, std::uint32_t taken, Kind kind) {
    return value << 16 | static_cast<std::uint32_t>(kind) << 12 | codeBits << 8 | taken;
}
constexpr std::uint32_t MakeLiterals(std::uint32_t first, std::uint32_t taken) {
    return first << 16 | kLiterals | taken;
}
constexpr std::uint32_t MakePair(std::uint32_t first, std::uint32_t second, std::uint32_t taken) {
    return second << 24 | first << 16 | kLiterals | kPair | taken;
}
inline unsigned Taken(std::uint32_t e) { return e & 63; }
inline unsigned CodeBits(std::uint32_t e) { return (e >> 8) & 15; }
inline std::uint32_t KindOf(std::uint32_t e) { return (e >> 12) & 3; }
inline unsigned Value(std::uint32_t e) { return e >> 16; }
inline unsigned First(std::uint32_t e) { return (e >> 16) & 0xff; }
inline unsigned Second(std::uint32_t e) { return e >> 24; }
inline unsigned Count(std::uint32_t e) { return 1 + ((e >> 6) & 1); }
// A base with its extra bits, bits being the stream from the entry's code on.
inline unsigned WithExtra(std::uint32_t e, std::uint64_t bits) {
    return Value(e) + static_cast<unsigned>((bits & ((std::uint64_t{1} << Taken(e)) - 1)) >> CodeBits(e));
}

}  // namespace fast

// A symbol's entry: its meaning, bits the bits its code takes at the table's level.
using FastEntry = std::uint32_t (*)(unsigned sym, unsigned bits);

template <const Variant& V>
std::uint32_t FastLitLen(unsigned sym, unsigned bits) {
    if (sym < 256) return fast::MakeLiterals(sym, bits);
    if (sym == 256) return fast::MakeEntry(0, 0, bits, fast::kEnd);
    if (sym <= 285) {
        const Base b = V.lengths[sym - 257];
        return fast::MakeEntry(b.base, bits, bits + b.extra, fast::kBase);
    }
    return fast::MakeEntry(0, 0, bits, fast::kBad);
}
template <const Variant& V>
std::uint32_t FastDist(unsigned sym, unsigned bits) {
    if (sym >= V.distanceCodes) return fast::MakeEntry(0, 0, bits, fast::kBad);
    const Base b = V.distances[sym];
    return fast::MakeEntry(b.base, bits, bits + b.extra, fast::kBase);
}

// Fills table from n code lengths, an index of bits bits and subtables for longer codes;
// false for lengths that are no prefix code, as Table::Build judges them.
bool BuildFastTable(const std::uint8_t* lengths, unsigned n, unsigned bits, FastEntry entry,
                    std::vector<std::uint32_t>& table);

class FastCodes {
public:
    static constexpr unsigned kLitLenBits = 11, kDistBits = 8;

    template <const Variant& V>
    bool Build(const std::uint8_t* lengths, unsigned nLit, unsigned nDist) {
        if (!BuildFastTable(lengths, nLit, kLitLenBits, &FastLitLen<V>, litLen_) ||
            !BuildFastTable(lengths + nLit, nDist, kDistBits, &FastDist<V>, dist_))
            return false;
        PairLiterals();
        return true;
    }

    const std::uint32_t* litLen() const { return litLen_.data(); }
    const std::uint32_t* dist() const { return dist_.data(); }

private:
    void PairLiterals();

    std::vector<std::uint32_t> litLen_, dist_;
};

template <const Variant& V>
const FastCodes& FixedFastCodes() {
    static const FastCodes codes = [] {
        FastCodes c;
        const auto lengths = FixedLengths();
        c.Build<V>(lengths.data(), 288, 32);
        return c;
    }();
    return codes;
}

}  // namespace dunzip_internal::deflate
