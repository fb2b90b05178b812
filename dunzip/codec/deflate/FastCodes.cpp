// SPDX-License-Identifier: MIT
#include "codec/deflate/FastCodes.h"

namespace dunzip_internal::deflate {

namespace {

// The stream sends a code's first bit first, so a table is indexed by its mirror.
unsigned Mirror(unsigned code, unsigned len) {
    code = (code & 0x5555u) << 1 | ((code >> 1) & 0x5555u);
    code = (code & 0x3333u) << 2 | ((code >> 2) & 0x3333u);
    code = (code & 0x0f0fu) << 4 | ((code >> 4) & 0x0f0fu);
    code = (code & 0x00ffu) << 8 | ((code >> 8) & 0x00ffu);
    return code >> (16 - len);
}

}  // namespace

bool BuildFastTable(const std::uint8_t* lengths, unsigned n, unsigned bits, FastEntry entry,
                    std::vector<std::uint32_t>& table) {
    unsigned count[16] = {};
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    unsigned longest = 0;
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
        left = (left << 1) - static_cast<int>(count[len]);
        if (left < 0) return false;  // oversubscribed
        if (count[len]) longest = len;
    }
    // Incomplete only as deflate allows: one code of one bit, or none.
    if (left > 0 && longest > 1) return false;
    const std::size_t full = std::size_t{1} << bits;
    // An index no code starts takes the bits it was known by: the caller can tell an end of
    // the data by where it stands.
    table.assign(full, fast::MakeEntry(0, 0, bits, fast::kBad));
    const unsigned subBits = longest > bits ? longest - bits : 0;
    unsigned next[16] = {};
    count[0] = 0;
    for (unsigned len = 1, code = 0; len <= 15; ++len) next[len] = code = (code + count[len - 1]) << 1;
    for (unsigned sym = 0; sym < n; ++sym) {
        const unsigned len = lengths[sym];
        if (!len) continue;
        const unsigned rev = Mirror(next[len]++, len);
        if (len <= bits) {
            const std::uint32_t e = entry(sym, len);
            for (std::size_t i = rev; i < full; i += std::size_t{1} << len) table[i] = e;
            continue;
        }
        std::uint32_t& head = table[rev & (full - 1)];
        if (fast::KindOf(head) != fast::kSub) {
            head = fast::MakeEntry(static_cast<std::uint32_t>(table.size()), subBits, bits, fast::kSub);
            table.resize(table.size() + (std::size_t{1} << subBits), fast::MakeEntry(0, 0, subBits, fast::kBad));
        }
        const std::size_t at = fast::Value(table[rev & (full - 1)]);
        const unsigned rest = len - bits;
        const std::uint32_t e = entry(sym, rest);
        for (std::size_t i = rev >> bits; i < (std::size_t{1} << subBits); i += std::size_t{1} << rest)
            table[at + i] = e;
    }
    return true;
}

void FastCodes::PairLiterals() {
    // The second literal's entry is at the index's bits after the first code, zeros above,
    // which its code must not reach. From the top down, so that entry is still a single
    // literal when it is read.
    constexpr std::size_t kFull = std::size_t{1} << kLitLenBits;
    for (std::size_t i = kFull; i-- > 0;) {
        const std::uint32_t first = litLen_[i];
        if (!(first & fast::kLiterals)) continue;
        const unsigned taken = fast::Taken(first);
        const std::uint32_t second = litLen_[i >> taken];
        if ((second & fast::kLiterals) && taken + fast::Taken(second) <= kLitLenBits)
            litLen_[i] = fast::MakePair(fast::First(first), fast::First(second), taken + fast::Taken(second));
    }
}

}  // namespace dunzip_internal::deflate
