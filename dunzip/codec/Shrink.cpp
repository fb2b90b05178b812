// SPDX-License-Identifier: MIT
#include "codec/Shrink.h"

#include "codec/SymbolStream.h"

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

    // The code the next string takes: kCodes when the table is full.
    unsigned Free() const {
        unsigned c = next_;
        while (c < kCodes && prefix_[c] != kFree) ++c;
        return c;
    }

    void Add(unsigned prefix, unsigned char suffix) {
        const unsigned c = Free();
        if (c >= kCodes) return;  // a full table takes nothing until it is cleared
        next_ = c + 1;
        prefix_[c] = static_cast<std::uint16_t>(prefix);
        suffix_[c] = suffix;
    }

    // Frees every code that is no other code's prefix; they are given out again lowest first.
    void Clear() {
        std::array<bool, kCodes> isPrefix{};
        for (unsigned c = kFirstFree; c < kCodes; ++c)
            if (prefix_[c] != kFree && prefix_[c] != kNone) isPrefix[prefix_[c]] = true;
        for (unsigned c = kFirstFree; c < kCodes; ++c)
            if (!isPrefix[c]) prefix_[c] = kFree;
        next_ = kFirstFree;
    }

    std::array<std::uint16_t, kCodes> prefix_;
    std::array<unsigned char, kCodes> suffix_;
    std::array<unsigned char, kCodes> stack_{};
    unsigned width_ = kFirstWidth, next_ = kFirstFree, previous_ = kNone;
};

}  // namespace

std::unique_ptr<Decoder> MakeShrinkDecoder(std::uint64_t size) { return std::make_unique<ShrinkDecoder>(size); }

}  // namespace dunzip_internal
