// SPDX-License-Identifier: MIT
#include "codec/PpmdHeap.h"

namespace dunzip_internal {

static_assert(PpmdIndexUnits()[kPpmdIndexes - 1] == kPpmdMostUnits);

// Left uninitialised: a small member touches only the pages its model reaches, whatever the
// size the encoder chose.
PpmdHeap::PpmdHeap(std::uint32_t size)
    : size_(size), block_(new unsigned char[kTextStart + std::size_t{size} + kUnit]) {}

void PpmdHeap::Reset() {
    for (unsigned i = 0; i < kIndexes; ++i) free_[i] = listed_[i] = 0;
    text = kTextStart;
    hiUnit = text + size_;
    loUnit = unitsStart = hiUnit - size_ / 8 / kUnit * 7 * kUnit;
    glueCount = 0;
}

void PpmdHeap::Insert(PpmdRef block, unsigned index) {
    Set32(block, kFreeStamp);
    Set32(block + 4, free_[index]);
    Set32(block + 8, Units(index));
    free_[index] = block;
    ++listed_[index];
}

PpmdRef PpmdHeap::Remove(unsigned index) {
    const PpmdRef block = free_[index];
    free_[index] = Next(block);
    --listed_[index];
    return block;
}

// What is left of a block of oldIndex's size past its first newIndex's size goes back to the
// free lists, as one block or as two where no single size fits.
void PpmdHeap::Split(PpmdRef block, unsigned oldIndex, unsigned newIndex) {
    unsigned rest = Units(oldIndex) - Units(newIndex);
    block += Units(newIndex) * kUnit;
    unsigned index = Index(rest);
    if (Units(index) != rest) {
        const unsigned lower = Units(--index);
        // Sizes up to 4 units step by one, so the remainder's index is its units less one.
        Insert(block + lower * kUnit, rest - lower - 1);
    }
    Insert(block, index);
}

// Joins free blocks that lie side by side and files the results again; the lists are walked
// and refilled in the encoder's order, which decides where later blocks go.
void PpmdHeap::Glue() {
    glueCount = 1u << 13;
    for (std::uint32_t& n : listed_) n = 0;
    // The root context is always the top unit, so only the gap needs a guard.
    if (loUnit != hiUnit) Set32(loUnit, 0);

    // One list of every block that is not part of another, in the lists' order.
    PpmdRef head = 0;
    PpmdRef last = 0;
    for (PpmdRef& list : free_) {
        PpmdRef next = list;
        list = 0;
        while (next != 0) {
            const PpmdRef block = next;
            if (Count(block) != 0) {
                if (last == 0)
                    head = block;
                else
                    Set32(last + 4, block);
                last = block;
                for (PpmdRef after = block + Count(block) * kUnit; Stamp(after) == kFreeStamp;
                     after = block + Count(block) * kUnit) {
                    Set32(block + 8, Count(block) + Count(after));
                    Set32(after + 8, 0);
                }
            }
            next = Next(block);
        }
    }
    if (last != 0) Set32(last + 4, 0);

    while (head != 0) {
        PpmdRef block = head;
        head = Next(block);
        std::uint32_t units = Count(block);
        if (units == 0) continue;  // joined to the block below it
        for (; units > kMostUnits; units -= kMostUnits, block += kMostUnits * kUnit) Insert(block, kIndexes - 1);
        unsigned index = Index(units);
        if (Units(index) != units) {
            const unsigned lower = Units(--index);
            Insert(block + lower * kUnit, units - lower - 1);
        }
        Insert(block, index);
    }
}

PpmdRef PpmdHeap::AllocRare(unsigned index) {
    if (glueCount == 0) {
        Glue();
        if (free_[index] != 0) return Remove(index);
    }
    unsigned larger = index;
    do {
        if (++larger == kIndexes) {
            // Nothing larger is free: take the units from the top of the text area.
            const std::uint32_t bytes = Units(index) * kUnit;
            --glueCount;
            if (unitsStart - text <= bytes) return 0;
            unitsStart -= bytes;
            return unitsStart;
        }
    } while (free_[larger] == 0);
    const PpmdRef block = Remove(larger);
    Split(block, larger, index);
    return block;
}

PpmdRef PpmdHeap::Alloc(unsigned index) {
    if (free_[index] != 0) return Remove(index);
    const std::uint32_t bytes = Units(index) * kUnit;
    if (bytes <= hiUnit - loUnit) {
        const PpmdRef block = loUnit;
        loUnit += bytes;
        return block;
    }
    return AllocRare(index);
}

PpmdRef PpmdHeap::AllocContext() {
    if (hiUnit != loUnit) return hiUnit -= kUnit;
    if (free_[0] != 0) return Remove(0);
    return AllocRare(0);
}

PpmdRef PpmdHeap::Shrink(PpmdRef block, unsigned oldUnits, unsigned newUnits) {
    const unsigned oldIndex = Index(oldUnits), newIndex = Index(newUnits);
    if (oldIndex == newIndex) return block;
    if (free_[newIndex] != 0) {
        const PpmdRef moved = Remove(newIndex);
        CopyUnits(moved, block, newUnits);
        Insert(block, oldIndex);
        return moved;
    }
    Split(block, oldIndex, newIndex);
    return block;
}

void PpmdHeap::FreeUnit(PpmdRef unit) {
    if (unit != unitsStart)
        Insert(unit, 0);
    else
        unitsStart += kUnit;
}

PpmdRef PpmdHeap::MoveUp(PpmdRef block, unsigned units) {
    const unsigned index = Index(units);
    // Only blocks near the text area are worth moving, and only to a free block above them.
    if (block > unitsStart + 16 * 1024 || block > free_[index]) return block;
    const PpmdRef moved = Remove(index);
    CopyUnits(moved, block, units);
    if (block != unitsStart)
        Insert(block, index);
    else
        unitsStart += Units(index) * kUnit;
    return moved;
}

void PpmdHeap::ExpandText() {
    std::uint32_t taken[kIndexes] = {};
    if (loUnit != hiUnit) Set32(loUnit, 0);
    // Free blocks at the bottom of the units area are marked and given to the text.
    PpmdRef block = unitsStart;
    for (; Stamp(block) == kFreeStamp; block += Count(block) * kUnit) {
        Set32(block, 0);
        ++taken[Index(Count(block))];
    }
    unitsStart = block;
    // ... and then unlinked from their lists.
    for (unsigned i = 0; i < kIndexes; ++i) {
        PpmdRef linkAt = 0;  // 0: the list's head
        while (taken[i] != 0) {
            PpmdRef b = linkAt == 0 ? free_[i] : Next(linkAt);
            while (Stamp(b) == 0) {
                b = Next(b);
                if (linkAt == 0)
                    free_[i] = b;
                else
                    Set32(linkAt + 4, b);
                --listed_[i];
                if (--taken[i] == 0) break;
            }
            linkAt = b;
        }
    }
}

std::uint32_t PpmdHeap::Used() const {
    std::uint32_t freeUnits = 0;
    for (unsigned i = 0; i < kIndexes; ++i) freeUnits += listed_[i] * Units(i);
    return size_ - (hiUnit - loUnit) - (unitsStart - text) - freeUnits * kUnit;
}

}  // namespace dunzip_internal
