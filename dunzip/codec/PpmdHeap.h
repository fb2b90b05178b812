// SPDX-License-Identifier: MIT
// PPMd variant I's memory: one block the encoder sized, holding the text already seen at its
// bottom and the model's contexts and symbol lists in 12-byte units above it. Where each unit
// goes decides when the encoder ran out of memory and restored its model, so the decoder must
// place every unit exactly as the encoder did: the free lists, their order, the gluing of
// free neighbours and the text area's moves are the encoder's own.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace dunzip_internal {

// An offset into the heap's block; 0 is none, since the text starts above it.
using PpmdRef = std::uint32_t;

constexpr unsigned kPpmdIndexes = 38;
constexpr unsigned kPpmdMostUnits = 128;

// Block sizes step by 1 unit up to 4, by 2 up to 12, by 3 up to 24 and by 4 up to 128.
constexpr std::array<unsigned char, kPpmdIndexes> PpmdIndexUnits() {
    std::array<unsigned char, kPpmdIndexes> units{};
    unsigned n = 0;
    for (unsigned i = 0; i < kPpmdIndexes; ++i) {
        n += i < 12 ? i / 4 + 1 : 4;
        units[i] = static_cast<unsigned char>(n);
    }
    return units;
}

// The smallest block size of at least n units, at n - 1.
constexpr std::array<unsigned char, kPpmdMostUnits> PpmdUnitsIndex() {
    std::array<unsigned char, kPpmdMostUnits> index{};
    unsigned i = 0;
    for (unsigned n = 1; n <= kPpmdMostUnits; ++n) {
        if (PpmdIndexUnits()[i] < n) ++i;
        index[n - 1] = static_cast<unsigned char>(i);
    }
    return index;
}

class PpmdHeap {
public:
    static constexpr unsigned kUnit = 12;
    static constexpr unsigned kIndexes = kPpmdIndexes;
    static constexpr unsigned kMostUnits = kPpmdMostUnits;

    // size: the encoder's memory in bytes. Throws std::bad_alloc.
    explicit PpmdHeap(std::uint32_t size);

    // Everything free again: the text empty, its area an eighth of the block, units above.
    void Reset();

    static unsigned Units(unsigned index) { return kIndexUnits[index]; }
    static unsigned Index(unsigned units) { return kUnitsIndex[units - 1]; }

    // A block of Units(index) units, or 0 when the memory is spent.
    PpmdRef Alloc(unsigned index);
    // One unit for a context, from the top of the gap first.
    PpmdRef AllocContext();
    // A block of units cut to newUnits, moved when a block of that size is free.
    PpmdRef Shrink(PpmdRef block, unsigned oldUnits, unsigned newUnits);
    // Moves a block up to a free one of its size above it, so that the text area can grow.
    PpmdRef MoveUp(PpmdRef block, unsigned units);
    void Free(PpmdRef block, unsigned units) { Insert(block, Index(units)); }
    void FreeIndexed(PpmdRef block, unsigned index) { Insert(block, index); }
    // One unit freed; the lowest unit goes back to the text area instead.
    void FreeUnit(PpmdRef unit);
    // Gives the free units at the bottom of the units area back to the text.
    void ExpandText();
    // The bytes the model holds, without the free units and the text area.
    std::uint32_t Used() const;

    std::uint32_t size() const { return size_; }
    unsigned char* at(PpmdRef ref) { return block_.get() + ref; }
    const unsigned char* at(PpmdRef ref) const { return block_.get() + ref; }
    std::uint32_t Get32(PpmdRef ref) const {
        std::uint32_t v;
        std::memcpy(&v, at(ref), sizeof v);
        return v;
    }
    void Set32(PpmdRef ref, std::uint32_t v) { std::memcpy(at(ref), &v, sizeof v); }
    void CopyUnits(PpmdRef to, PpmdRef from, unsigned units) { std::memmove(at(to), at(from), units * kUnit); }

    // The text grows from kTextStart up to unitsStart; units lie between unitsStart and the
    // block's end, handed out upwards from loUnit and, for contexts, downwards from hiUnit.
    PpmdRef text = 0, unitsStart = 0, loUnit = 0, hiUnit = 0;
    std::uint32_t glueCount = 0;
    static constexpr PpmdRef kTextStart = 4;

private:
    static constexpr std::array<unsigned char, kIndexes> kIndexUnits = PpmdIndexUnits();
    static constexpr std::array<unsigned char, kMostUnits> kUnitsIndex = PpmdUnitsIndex();

    // Alloc when its free list and the gap between the two areas are both empty.
    PpmdRef AllocRare(unsigned index);
    void Insert(PpmdRef block, unsigned index);
    PpmdRef Remove(unsigned index);
    void Split(PpmdRef block, unsigned oldIndex, unsigned newIndex);
    void Glue();
    // A free block's header, in its first unit: a stamp, the next in its list, its units.
    static constexpr std::uint32_t kFreeStamp = 0xffffffff;
    std::uint32_t Stamp(PpmdRef b) const { return Get32(b); }
    PpmdRef Next(PpmdRef b) const { return Get32(b + 4); }
    std::uint32_t Count(PpmdRef b) const { return Get32(b + 8); }

    const std::uint32_t size_;
    std::unique_ptr<unsigned char[]> block_;
    PpmdRef free_[kIndexes] = {};
    std::uint32_t listed_[kIndexes] = {};  // blocks in each free list, for Used
};

}  // namespace dunzip_internal
