// SPDX-License-Identifier: MIT
#include "codec/Implode.h"

#include "codec/SymbolStream.h"

#include <algorithm>
#include <array>

namespace dunzip_internal {

namespace {

constexpr unsigned kMaxLength = 16;
constexpr unsigned kFastBits = 8;
// The longest copy: the longest length code with its extra byte, and the least length of 3.
constexpr std::size_t kLongest = 63 + 255 + 3;
// Three trees at their longest: a count byte and one byte for each of 256 values.
constexpr std::size_t kTreesBytes = std::size_t{3} * 257;

// A Shannon-Fano code as the application note builds it: values sorted by bit length, the
// longest codes the smallest numbers, and within one length the higher value the smaller.
// Codes arrive first bit first from their top, so they are read one bit at a time.
class ShannonFano {
public:
    // False when the lengths, in the values' order, need more codes than 16 bits hold.
    bool Build(const std::array<unsigned char, 256>& lengths, unsigned count);

    // The value and length of the code the next kFastBits bits of the stream begin with, as
    // length << 8 | value; 0 when it is longer.
    std::uint16_t Fast(std::uint32_t next) const { return fast_[next]; }

    // The value whose code is the length bits of code, if there is one.
    bool Find(unsigned length, std::uint32_t code, unsigned& value) const {
        const Row& r = rows_[length];
        if (r.count == 0 || code < r.lowest || code - r.lowest >= r.count) return false;
        value = order_[r.last - (code - r.lowest)];
        return true;
    }

private:
    // The values of one length sit together in the sorted order; their codes are consecutive
    // numbers, the lowest one for the last of them.
    struct Row {
        std::uint32_t lowest = 0, count = 0, last = 0;
    };

    std::array<std::uint16_t, 256> order_{};
    std::array<Row, kMaxLength + 1> rows_{};
    std::array<std::uint16_t, 1u << kFastBits> fast_{};
};

bool ShannonFano::Build(const std::array<unsigned char, 256>& lengths, unsigned count) {
    unsigned n = 0;
    for (unsigned length = 1; length <= kMaxLength; ++length)
        for (unsigned v = 0; v < count; ++v)
            if (lengths[v] == length) order_[n++] = static_cast<std::uint16_t>(v);
    // Codes grow from the end of the sorted order, as 16-bit numbers.
    std::uint32_t code = 0, step = 0;
    rows_ = {};
    for (unsigned i = count; i-- > 0;) {
        code += step;
        const unsigned length = lengths[order_[i]];
        step = 1u << (kMaxLength - length);
        if (code + step > 1u << kMaxLength) return false;
        Row& r = rows_[length];
        if (r.count == 0) {
            r.lowest = code >> (kMaxLength - length);
            r.last = i;
        }
        ++r.count;
    }
    // A short code's bits arrive from its top, so in the stream's order they are reversed;
    // every run of kFastBits bits that begins with them finds it. The shortest are set last:
    // read a bit at a time, they would be found first.
    fast_ = {};
    for (unsigned length = kFastBits; length > 0; --length) {
        const Row& r = rows_[length];
        for (std::uint32_t k = 0; k < r.count; ++k) {
            std::uint32_t reversed = 0;
            for (unsigned b = 0; b < length; ++b) reversed |= ((r.lowest + k) >> b & 1) << (length - 1 - b);
            const auto entry = static_cast<std::uint16_t>(length << 8 | order_[r.last - k]);
            for (std::uint32_t high = 0; high < 1u << (kFastBits - length); ++high)
                fast_[reversed | high << length] = entry;
        }
    }
    return true;
}

class ImplodeDecoder : public SymbolStream {
public:
    ImplodeDecoder(bool largeWindow, bool literalTree, std::uint64_t size)
        : SymbolStream(size, largeWindow ? 8192 : 4096, kLongest, kTreesBytes),
          lowBits_(largeWindow ? 7 : 6),
          literalTree_(literalTree),
          // With a tree for the bytes a copy of two is dearer than two bytes.
          minimum_(literalTree ? 3 : 2) {}

private:
    void Symbol() override {
        if (!haveTrees_) {
            if (literalTree_) ReadTree(literals_, 256);
            ReadTree(lengths_, 64);
            ReadTree(distances_, 64);
            haveTrees_ = true;
            return;
        }
        if (Bit() == 1) {
            Put(static_cast<unsigned char>(literalTree_ ? Decode(literals_) : Bits(8)));
            return;
        }
        const std::size_t low = Bits(lowBits_);
        const std::size_t distance = (Decode(distances_) << lowBits_ | low) + 1;
        std::size_t length = Decode(lengths_);
        if (length == 63) length += Bits(8);
        Copy(distance, length + minimum_);
    }

    // count values from the tree's packed form: a count of bytes, then in each the number of values
    // of one length less 1 (high four bits) and that length less 1.
    void ReadTree(ShannonFano& tree, unsigned count) {
        std::array<unsigned char, 256> lengths{};
        const unsigned bytes = Bits(8) + 1;
        unsigned n = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            const unsigned b = Bits(8);
            const unsigned same = (b >> 4) + 1, length = (b & 15) + 1;
            if (n + same > count) throw DecodeError("an Implode tree with too many values");
            std::fill_n(lengths.begin() + n, same, static_cast<unsigned char>(length));
            n += same;
        }
        if (n != count) throw DecodeError("an Implode tree with too few values");
        if (!tree.Build(lengths, count)) throw DecodeError("an Implode tree with more codes than room");
    }

    unsigned Decode(const ShannonFano& tree) {
        if (const std::uint16_t fast = tree.Fast(Peek(kFastBits)); fast != 0) {
            Bits(fast >> 8);
            return fast & 0xffu;
        }
        std::uint32_t code = 0;
        unsigned value = 0;
        for (unsigned length = 1; length <= kMaxLength; ++length) {
            code = code << 1 | Bit();
            if (tree.Find(length, code, value)) return value;
        }
        throw DecodeError("an Implode code outside its tree");
    }

    const unsigned lowBits_;
    const bool literalTree_;
    const std::size_t minimum_;
    bool haveTrees_ = false;
    ShannonFano literals_, lengths_, distances_;
};

}  // namespace

std::unique_ptr<Decoder> MakeImplodeDecoder(bool largeWindow, bool literalTree, std::uint64_t size) {
    return std::make_unique<ImplodeDecoder>(largeWindow, literalTree, size);
}

}  // namespace dunzip_internal
