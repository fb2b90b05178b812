// SPDX-License-Identifier: MIT
#include "codec/Shrink.h"

#include "codec/SymbolStream.h"

#include <algorithm>
#include <array>

namespace dunzip_internal {

namespace {

constexpr unsigned kFirstWidth = 9, kLastWidth = 13;
constexpr unsigned kCodes = 1u << kLastWidth;
constexpr unsigned kControl = 256, kFirstFree = 257;
constexpr std::uint16_t kFree = 0xffff;
constexpr unsigned kNone = kCodes;

class ShrinkDecoder : public SymbolStream {
public:
    // A code's string is at most one byte longer than its prefix's, so no string is longer
    // than the table.
    explicit ShrinkDecoder(std::uint64_t size) : SymbolStream(size, 1, kCodes, 8) {
        for (unsigned c = 0; c < kCodes; ++c) {
            prefix_[c] = c < kControl ? kNone : kFree;
            suffix_[c] = static_cast<unsigned char>(c);
        }
        for (unsigned c = kFirstFree; c < kCodes; ++c) free_[c / 64] |= std::uint64_t{1} << (c % 64);
    }

private:
    void Symbol() override {
        const unsigned code = Bits(width_);
        if (code == kControl) return Control(Bits(width_));
        if (previous_ == kNone) {
            if (code >= kControl) throw DecodeError("its first Shrink code is not a byte");
            Put(static_cast<unsigned char>(code));
            previous_ = code;
            return;
        }
        // A code not yet in the table is the one this step adds: the previous string and its
        // own first byte, as the encoder used it before the decoder could know it.
        const bool unknown = prefix_[code] == kFree;
        if (unknown && code != Free()) throw DecodeError("a Shrink code outside its table");
        Add(previous_, Expand(unknown ? previous_ : code, unknown));
        previous_ = code;
    }

    void Control(unsigned sub) {
        if (sub == 1) {
            if (width_ == kLastWidth) throw DecodeError("its Shrink codes grow beyond 13 bits");
            ++width_;
        } else if (sub == 2) {
            Clear();
        } else {
            throw DecodeError("an unknown Shrink control code");
        }
    }

    // Writes the code's string, and its first byte again after it when repeat; returns its
    // first byte.
    unsigned char Expand(unsigned code, bool repeat) {
        std::size_t n = 0;
        for (unsigned c = code; c != kNone; c = prefix_[c]) {
            // A damaged table can loop; no true string is longer than the table.
            if (n == stack_.size() - 1 || prefix_[c] == kFree) throw DecodeError("a Shrink code outside its table");
            stack_[n++] = suffix_[c];
        }
        const unsigned char first = stack_[n - 1];
        while (n > 0) Put(stack_[--n]);
        if (repeat) Put(first);
        return first;
    }

    // The code the next string takes, the lowest free one: kCodes when the table is full.
    unsigned Free() {
        for (; word_ < free_.size(); ++word_)
            if (free_[word_] != 0) return word_ * 64 + static_cast<unsigned>(__builtin_ctzll(free_[word_]));
        return kCodes;
    }

    void Add(unsigned prefix, unsigned char suffix) {
        const unsigned c = Free();
        if (c >= kCodes) return;  // a full table takes nothing until it is cleared
        // A freed code can still be named as a prefix, by the string made just after its
        // clear: it then counts as one by its number, whatever takes it, as in the encoder's
        // table. So only a live code leaves the leaves.
        const bool wasLeaf = prefix >= kFirstFree && prefix_[prefix] != kFree && children_[prefix] == 0;
        ++children_[prefix];
        if (wasLeaf) Unleaf(prefix);
        free_[c / 64] &= ~(std::uint64_t{1} << (c % 64));
        prefix_[c] = static_cast<std::uint16_t>(prefix);
        suffix_[c] = suffix;
        if (children_[c] == 0) Leaf(c);
    }

    // Frees every code that is no other code's prefix; they are given out again lowest first.
    // Only the leaves are visited, so a stream of clears costs what it adds, not the table.
    void Clear() {
        std::array<std::uint16_t, kCodes> freed;
        const std::size_t n = leaves_;
        std::copy_n(leaf_.begin(), n, freed.begin());
        leaves_ = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned c = freed[i], prefix = prefix_[c];
            prefix_[c] = kFree;
            free_[c / 64] |= std::uint64_t{1} << (c % 64);
            word_ = std::min(word_, c / 64);
            // Left without children it is a leaf for the next clear, not this one.
            if (--children_[prefix] == 0 && prefix >= kFirstFree && prefix_[prefix] != kFree) Leaf(prefix);
        }
    }

    void Leaf(unsigned c) {
        at_[c] = static_cast<std::uint16_t>(leaves_);
        leaf_[leaves_++] = static_cast<std::uint16_t>(c);
    }
    void Unleaf(unsigned c) {
        const unsigned last = leaf_[--leaves_];
        leaf_[at_[c]] = static_cast<std::uint16_t>(last);
        at_[last] = at_[c];
    }

    std::array<std::uint16_t, kCodes> prefix_;
    std::array<unsigned char, kCodes> suffix_;
    std::array<unsigned char, kCodes> stack_{};
    // How many codes name each code as their prefix, by number.
    std::array<std::uint16_t, kCodes + 1> children_{};
    // The codes from 257 up that no code names: what a clear frees. at_ is each one's place.
    std::array<std::uint16_t, kCodes> leaf_{}, at_{};
    std::size_t leaves_ = 0;
    // The free codes, a bit each, and the first word that may hold one.
    std::array<std::uint64_t, kCodes / 64> free_{};
    unsigned word_ = kFirstFree / 64;
    unsigned width_ = kFirstWidth, previous_ = kNone;
};

}  // namespace

std::unique_ptr<Decoder> MakeShrinkDecoder(std::uint64_t size) { return std::make_unique<ShrinkDecoder>(size); }

}  // namespace dunzip_internal
