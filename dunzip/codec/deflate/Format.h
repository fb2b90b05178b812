// SPDX-License-Identifier: MIT
// The deflate family's fixed parts: deflate (zip method 8) and Deflate64 (method 9) differ
// only in their window, the meaning of the last length code and two more distance codes, so
// each decoder takes one of these two variants and everything else is written once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dunzip_internal::deflate {

struct Base {
    std::uint16_t base;
    std::uint8_t extra;
};

struct Variant {
    std::size_t window;
    unsigned literalCodes;   // the most a dynamic header may declare
    unsigned distanceCodes;  // as many as have a meaning
    std::array<Base, 29> lengths;
    std::array<Base, 32> distances;
};

namespace detail {

constexpr std::array<Base, 29> Lengths(bool wide) {
    std::array<Base, 29> t{};
    unsigned base = 3;
    for (unsigned i = 0; i < 28; ++i) {
        const unsigned extra = i < 8 ? 0 : i / 4 - 1;
        t[i] = {static_cast<std::uint16_t>(base), static_cast<std::uint8_t>(extra)};
        base += 1u << extra;
    }
    // Deflate's last code is 258 alone; Deflate64's takes 16 extra bits from 3.
    t[28] = wide ? Base{3, 16} : Base{258, 0};
    return t;
}

constexpr std::array<Base, 32> Distances() {
    std::array<Base, 32> t{};
    unsigned base = 1;
    for (unsigned i = 0; i < 32; ++i) {
        const unsigned extra = i < 2 ? 0 : i / 2 - 1;
        t[i] = {static_cast<std::uint16_t>(base), static_cast<std::uint8_t>(extra)};
        base += 1u << extra;
    }
    return t;
}

}  // namespace detail

// Deflate64's headers were read with room for 288 literal codes, the two that mean nothing
// failing only where they are used; it stays so.
inline constexpr Variant kDeflate{32768, 286, 30, detail::Lengths(false), detail::Distances()};
inline constexpr Variant kDeflate64{65536, 288, 32, detail::Lengths(true), detail::Distances()};
static_assert(kDeflate.distances[29].base + (1u << kDeflate.distances[29].extra) - 1 == kDeflate.window);
static_assert(kDeflate64.distances[31].base + (1u << kDeflate64.distances[31].extra) - 1 == kDeflate64.window);

inline constexpr std::size_t kMaxMatch = 258;  // deflate's; Deflate64's are longer and copied in steps

// The order in which a dynamic header gives the code-length code's lengths.
inline constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The fixed codes' lengths: 288 literal/length codes, then 32 distance codes.
constexpr std::array<std::uint8_t, 320> FixedLengths() {
    std::array<std::uint8_t, 320> l{};
    for (unsigned i = 0; i < 320; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : i < 288 ? 8 : 5;
    return l;
}

// A stored block's length is followed by its complement.
constexpr bool StoredLengthsMatch(unsigned len, unsigned nlen) { return len == (~nlen & 0xffffu); }

// One wording for each kind of damage, whichever decoder finds it; each completes "the member
// X is damaged (...)".
namespace damage {
inline constexpr const char* kBlockType = "invalid block type";
inline constexpr const char* kStoredLengths = "invalid stored block lengths";
inline constexpr const char* kCodeLengths = "invalid code lengths set";
inline constexpr const char* kLiteralLength = "invalid literal/length code";
inline constexpr const char* kDistanceCode = "invalid distance code";
inline constexpr const char* kTooFarBack = "invalid distance too far back";
inline constexpr const char* kEndsEarly = "its compressed data ends early";
}  // namespace damage

}  // namespace dunzip_internal::deflate
