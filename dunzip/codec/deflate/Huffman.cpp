// SPDX-License-Identifier: MIT
#include "codec/deflate/Huffman.h"

#include <algorithm>

namespace dunzip_internal::deflate {

namespace {

// A symbol with no meaning (literal/length 286 and 287) still takes its bits, so a decoder
// holding fewer knows to wait for them before it calls the data damaged.
std::uint32_t Sized(std::uint32_t e, unsigned bits) {
    return (KindOf(e) == kBad ? MakeEntry(0, bits, kBad) : e) | bits;
}

}  // namespace

bool Table::Build(const std::uint8_t* lengths, unsigned n, unsigned root, std::uint32_t (*entry)(unsigned),
                  bool allowIncomplete) {
    unsigned count[16] = {};
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    unsigned longest = 0;
    for (unsigned len = 15; len > 0; --len)
        if (count[len]) {
            longest = len;
            break;
        }
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
        left = (left << 1) - static_cast<int>(count[len]);
        if (left < 0) return false;
    }
    if (left > 0 && longest != 0 && (!allowIncomplete || longest != 1)) return false;
    root_ = std::min(root, std::max(longest, 1u));
    mask_ = (1u << root_) - 1;
    entries_.assign(std::size_t{1} << root_, MakeEntry(0, root_, kBad));
    unsigned next[16] = {};
    count[0] = 0;
    for (unsigned len = 1, code = 0; len <= 15; ++len) next[len] = code = (code + count[len - 1]) << 1;
    const unsigned subBits = longest > root_ ? longest - root_ : 0;
    for (unsigned sym = 0; sym < n; ++sym) {
        const unsigned len = lengths[sym];
        if (!len) continue;
        const unsigned code = next[len]++;
        // The stream sends a code's first bit first, so the table is indexed by its mirror.
        unsigned rev = 0;
        for (unsigned i = 0; i < len; ++i) rev |= ((code >> i) & 1u) << (len - 1 - i);
        const std::uint32_t e = entry(sym);
        if (len <= root_) {
            for (unsigned i = rev; i <= mask_; i += 1u << len) entries_[i] = Sized(e, len);
            continue;
        }
        std::uint32_t& head = entries_[rev & mask_];
        if (KindOf(head) != kSub) {
            head = MakeEntry(static_cast<std::uint32_t>(entries_.size()), subBits, kSub) | root_;
            entries_.resize(entries_.size() + (std::size_t{1} << subBits), MakeEntry(0, subBits, kBad));
        }
        const std::uint32_t at = Value(entries_[rev & mask_]);
        const unsigned rest = len - root_;
        for (unsigned i = rev >> root_; i < (1u << subBits); i += 1u << rest) entries_[at + i] = Sized(e, rest);
    }
    return true;
}

}  // namespace dunzip_internal::deflate
