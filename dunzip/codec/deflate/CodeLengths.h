// SPDX-License-Identifier: MIT
// A dynamic block's header after its three first bits: the counts, the code-length code and
// the code lengths it sends. It reads from any source of bits that may run dry and picks up
// where it stopped, so the streaming decoder and the one that holds all its input share it.
#pragma once

#include "codec/deflate/Format.h"
#include "codec/deflate/Huffman.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace dunzip_internal::deflate {

// In: bool Fill(unsigned n) holds at least n bits or says the input ended first; Peek(),
// Held(), Bits(skip, n), Drop(n) as BitBuffer has them.
template <const Variant& V>
class CodeLengthReader {
public:
    enum class Result { kMore, kDone, kBad };

    void Start() {
        phase_ = Phase::kCounts;
        index_ = 0;
    }

    template <typename In>
    Result Read(In& in) {
        for (;;) {
            switch (phase_) {
                case Phase::kCounts:
                    if (!in.Fill(14)) return Result::kMore;
                    literals_ = 257 + in.Bits(0, 5);
                    distances_ = 1 + in.Bits(5, 5);
                    codeLengthCodes_ = 4 + in.Bits(10, 4);
                    in.Drop(14);
                    if (literals_ > V.literalCodes || distances_ > V.distanceCodes) return Result::kBad;
                    codeLengths_.fill(0);
                    phase_ = Phase::kCodeLengthCode;
                    break;
                case Phase::kCodeLengthCode:
                    for (; index_ < codeLengthCodes_; ++index_) {
                        if (!in.Fill(3)) return Result::kMore;
                        codeLengths_[kCodeLengthOrder[index_]] = static_cast<std::uint8_t>(in.Bits(0, 3));
                        in.Drop(3);
                    }
                    if (!CodeLengthCode()) return Result::kBad;
                    index_ = 0;
                    phase_ = Phase::kLengths;
                    break;
                case Phase::kLengths: return Lengths(in);
            }
        }
    }

    const std::uint8_t* lengths() const { return lengths_.data(); }
    unsigned literals() const { return literals_; }
    unsigned distances() const { return distances_; }

private:
    enum class Phase { kCounts, kCodeLengthCode, kLengths };

    // The code must be complete: checked before its table is built, since a search for a
    // block start asks this of nearly every bit.
    bool CodeLengthCode() {
        unsigned kraft = 0;
        for (const std::uint8_t len : codeLengths_)
            if (len) kraft += 128u >> len;
        return kraft == 128 && codeLengthCode_.Build(codeLengths_.data(), 19, 7, &PlainEntry, false);
    }

    template <typename In>
    Result Lengths(In& in) {
        const unsigned total = literals_ + distances_;
        while (index_ < total) {
            const Found f = Find(codeLengthCode_, in.Peek());
            if (f.bits > in.Held()) {
                if (!in.Fill(f.bits)) return Result::kMore;
                continue;
            }
            if (KindOf(f.entry) == kBad) return Result::kBad;
            const unsigned sym = Value(f.entry);
            if (sym < 16) {
                in.Drop(f.bits);
                lengths_[index_++] = static_cast<std::uint8_t>(sym);
                continue;
            }
            // 16 repeats the last length 3-6 times, 17 and 18 write 3-10 and 11-138 zeros.
            const unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
            if (!in.Fill(f.bits + extra)) return Result::kMore;
            const unsigned repeat = (sym == 18 ? 11 : 3) + in.Bits(f.bits, extra);
            in.Drop(f.bits + extra);
            if ((sym == 16 && index_ == 0) || index_ + repeat > total) return Result::kBad;
            const std::uint8_t value = sym == 16 ? lengths_[index_ - 1] : 0;
            std::fill_n(lengths_.begin() + index_, repeat, value);
            index_ += repeat;
        }
        return lengths_[256] == 0 ? Result::kBad : Result::kDone;  // a block needs its end
    }

    Phase phase_ = Phase::kCounts;
    unsigned literals_ = 0, distances_ = 0, codeLengthCodes_ = 0, index_ = 0;
    std::array<std::uint8_t, 19> codeLengths_{};
    Table codeLengthCode_;
    std::array<std::uint8_t, 288 + 32> lengths_{};
};

}  // namespace dunzip_internal::deflate
