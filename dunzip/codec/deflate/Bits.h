// SPDX-License-Identifier: MIT
// Deflate's bits as both decoders hold them: up to 64 in one word, the stream's next bit in
// the lowest place and zeros above those held.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace dunzip_internal::deflate {

// Eight bytes with the first in the lowest bits, as deflate reads them.
inline std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

struct BitBuffer {
    std::uint64_t buf = 0;
    unsigned count = 0;

    std::uint64_t Peek() const { return buf; }
    unsigned Held() const { return count; }
    // n bits (below 32) from skip on, without taking them.
    unsigned Bits(unsigned skip, unsigned n) const {
        return static_cast<unsigned>((buf >> skip) & ((std::uint64_t{1} << n) - 1));
    }
    void Drop(unsigned n) {
        buf >>= n;
        count -= n;
    }
    unsigned Take(unsigned n) {
        const unsigned v = Bits(0, n);
        Drop(n);
        return v;
    }
    // At least 56 bits held afterwards, from at least 8 bytes at p; returns where it read to.
    // The bits above those held are then the next ones, not zeros: only for a reader whose
    // every byte comes through here.
    const unsigned char* Refill8(const unsigned char* p) {
        buf |= Load64(p) << count;
        p += (63 - count) >> 3;
        count |= 56;
        return p;
    }
    // Takes whole bytes from p while they fit, keeping zeros above; returns where it read to.
    const unsigned char* Refill(const unsigned char* p, const unsigned char* end) {
        for (; count <= 56 && p != end; count += 8) buf |= std::uint64_t{*p++} << count;
        return p;
    }
};

}  // namespace dunzip_internal::deflate
