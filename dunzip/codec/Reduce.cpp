// SPDX-License-Identifier: MIT
#include "codec/Reduce.h"

#include "codec/SymbolStream.h"

#include <array>

namespace dunzip_internal {

namespace {

constexpr unsigned char kEscape = 144;  // DLE: a copy follows, or DLE itself
constexpr unsigned kMaxFollowers = 32;
// The longest copy: the length's low bits all set, a full extra byte, and the least of 3.
constexpr std::size_t kLongest = 127 + 255 + 3;

// Bits to pick one of n followers.
unsigned IndexBits(unsigned n) {
    unsigned bits = 1;
    while ((1u << bits) < n) ++bits;
    return bits;
}

class ReduceDecoder : public SymbolStream {
public:
    ReduceDecoder(unsigned factor, std::uint64_t size) : SymbolStream(size, 4096, kLongest, 64), factor_(factor) {}

private:
    struct Set {
        unsigned count = 0, bits = 0;
        std::array<unsigned char, kMaxFollowers> bytes{};
    };
    // The follower sets lead the data, the last byte's first; one a step, as a symbol.
    void ReadSet(Set& s) {
        s.count = Bits(6);
        if (s.count > kMaxFollowers) throw DecodeError("a Reduce follower set of more than 32 bytes");
        for (unsigned i = 0; i < s.count; ++i) s.bytes[i] = static_cast<unsigned char>(Bits(8));
        s.bits = IndexBits(s.count);
    }

    // The next byte of the copy stream: a follower of the last one when the bit says so.
    unsigned char Next() {
        const Set& s = sets_[last_];
        if (s.count == 0 || Bit() == 1) {
            last_ = static_cast<unsigned char>(Bits(8));
        } else {
            const unsigned i = Bits(s.bits);
            if (i >= s.count) throw DecodeError("a Reduce follower beyond its set");
            last_ = s.bytes[i];
        }
        return last_;
    }

    void Symbol() override {
        if (setsLeft_ > 0) return ReadSet(sets_[--setsLeft_]);
        const unsigned char c = Next();
        switch (state_) {
            case State::plain:
                if (c == kEscape)
                    state_ = State::escaped;
                else
                    Put(c);
                return;
            case State::escaped:
                if (c == 0) {
                    Put(kEscape);
                    state_ = State::plain;
                    return;
                }
                code_ = c;
                length_ = c & LengthMask();
                state_ = length_ == LengthMask() ? State::longer : State::distance;
                return;
            case State::longer:
                length_ += c;
                state_ = State::distance;
                return;
            case State::distance: {
                const std::size_t distance = (std::size_t{code_} >> (8 - factor_)) * 256 + c + 1;
                Copy(distance, length_ + 3);
                state_ = State::plain;
                return;
            }
        }
    }

    unsigned LengthMask() const { return 0xffu >> factor_; }

    enum class State { plain, escaped, longer, distance };

    const unsigned factor_;
    std::array<Set, 256> sets_{};
    unsigned setsLeft_ = 256;
    unsigned char last_ = 0, code_ = 0;
    std::size_t length_ = 0;
    State state_ = State::plain;
};

}  // namespace

std::unique_ptr<Decoder> MakeReduceDecoder(unsigned factor, std::uint64_t size) {
    return std::make_unique<ReduceDecoder>(factor, size);
}

}  // namespace dunzip_internal
