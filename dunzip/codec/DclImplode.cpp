// SPDX-License-Identifier: MIT
#include "codec/DclImplode.h"

#include "codec/SymbolStream.h"

#include <array>

namespace dunzip_internal {

namespace {

constexpr unsigned kMaxBits = 13;
constexpr std::size_t kLongest = 518;
constexpr unsigned kEnd = 519;  // the length that ends the stream

// The format's fixed codes, as bit lengths in the values' order.
constexpr std::array<unsigned char, 256> kLiteralBits = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12,  // 00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12,  // 10
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,   // 20
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11,  // 30
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,   // 40
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,   // 50
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,   // 60
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12,  // 70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // 90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // a0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // b0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // c0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12,  // d0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13,  // e0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13,  // f0
};
constexpr std::array<unsigned char, 16> kLengthBits = {2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 7, 7};
constexpr std::array<unsigned char, 64> kDistanceBits = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};
constexpr std::array<std::uint16_t, 16> kLengthBase = {3, 2, 4, 5, 6, 7, 8, 9, 10, 12, 16, 24, 40, 72, 136, 264};
constexpr std::array<unsigned char, 16> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

// A canonical code: shortest codes first, and within a length in the values' order.
template <std::size_t N>
struct Code {
    explicit constexpr Code(const std::array<unsigned char, N>& bits) {
        for (const unsigned char b : bits) ++count[b];
        std::array<std::uint16_t, kMaxBits + 2> at{};
        for (unsigned length = 1; length <= kMaxBits; ++length) at[length + 1] = at[length] + count[length];
        for (unsigned v = 0; v < N; ++v) values[at[bits[v]]++] = static_cast<std::uint16_t>(v);
    }
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::array<std::uint16_t, N> values{};
};

constexpr Code<256> kLiterals(kLiteralBits);
constexpr Code<16> kLengths(kLengthBits);
constexpr Code<64> kDistances(kDistanceBits);

class DclImplodeDecoder : public SymbolStream {
public:
    explicit DclImplodeDecoder(std::uint64_t size) : SymbolStream(size, 4096, kLongest, 16) {}

private:
    void Symbol() override {
        if (windowBits_ == 0) return Header();
        if (Bit() == 0) {
            Put(static_cast<unsigned char>(codedLiterals_ ? Decode(kLiterals) : Bits(8)));
            return;
        }
        const unsigned symbol = Decode(kLengths);
        const unsigned length = kLengthBase[symbol] + Bits(kLengthExtra[symbol]);
        if (length == kEnd) return End();
        // A copy of two reaches 256 bytes back at most.
        const unsigned low = length == 2 ? 2 : windowBits_;
        const std::size_t distance = (std::size_t{Decode(kDistances)} << low | Bits(low)) + 1;
        if (distance > Written()) throw DecodeError("a DCL copy from before the start");
        Copy(distance, length);
    }

    void Header() {
        const unsigned coded = Bits(8), window = Bits(8);
        if (coded > 1) throw DecodeError("an unknown DCL literal mode");
        if (window < 4 || window > 6) throw DecodeError("an unknown DCL window size");
        codedLiterals_ = coded == 1;
        windowBits_ = window;
    }

    // The codes are sent with each bit inverted, from their top.
    template <std::size_t N>
    unsigned Decode(const Code<N>& code) {
        unsigned value = 0, first = 0, index = 0;
        for (unsigned length = 1; length <= kMaxBits; ++length) {
            value |= Bit() ^ 1;
            const unsigned count = code.count[length];
            if (value - first < count) {
                if (index + value - first >= N) break;  // never, for complete codes
                return code.values[index + value - first];
            }
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        throw DecodeError("a DCL code outside its table");
    }

    bool codedLiterals_ = false;
    unsigned windowBits_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> MakeDclImplodeDecoder(std::uint64_t size) { return std::make_unique<DclImplodeDecoder>(size); }

}  // namespace dunzip_internal
