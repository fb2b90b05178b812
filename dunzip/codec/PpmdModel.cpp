// SPDX-License-Identifier: MIT
#include "codec/PpmdModel.h"

#include "codec/Decoder.h"

#include <array>
#include <cstring>

namespace dunzip_internal {

namespace {

// Predicts each symbol from the contexts that end at the current position and decodes it with a
// range coder. After Start, Decode tries the longest context, minContext_; an escape sends
// DecodeMasked down the suffix links. The symbol found is left in foundState_, an Update method
// adjusts its counts, and NextContext or UpdateModel moves on, adding the symbol to the longer
// contexts that lacked it. orderFall_ counts how far the model is below its full order. When the
// heap is spent, Restore starts the model again or cuts it down; counts and allocations must
// follow the encoder's exactly, or all later symbols go wrong.
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7, kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
// A cut keeps binary contexts up to this order even where their one state leads nowhere.
constexpr unsigned kKeptOrder = 9;
constexpr std::uint32_t kTop = 1u << 24, kBottom = 1u << 15;

// Indexed by the top 4 of a probability's 14 bits after a binary escape. The value is kept in
// initEscape_ as the escape's share for the next binary contexts that UpdateModel turns into
// lists.
constexpr unsigned char kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr std::uint16_t kInitBinEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// A context's symbol count (less one) to the binary probabilities' column it adds.
constexpr std::array<unsigned char, 256> NsToBinColumn() {
    // Steps of two leave the column's lowest bit for prevSuccess_.
    std::array<unsigned char, 256> t{};
    for (unsigned n = 0; n < 256; ++n) t[n] = static_cast<unsigned char>(n == 0 ? 0 : n == 1 ? 2 : n < 11 ? 4 : 6);
    return t;
}

// Counts and frequencies to a row: one each up to 4, then rows that grow by one each.
constexpr std::array<unsigned char, 260> NsToRow() {
    std::array<unsigned char, 260> t{};
    unsigned n = 0;
    for (; n < 5; ++n) t[n] = static_cast<unsigned char>(n);
    // 5 gets row 5, 6 and 7 row 6, 8 to 10 row 7, and so on up to row 27 for 258 and 259.
    for (unsigned row = 5, left = 1; n < 260; ++n) {
        t[n] = static_cast<unsigned char>(row);
        if (--left == 0) left = ++row - 4;
    }
    return t;
}

constexpr auto kNsToBinColumn = NsToBinColumn();
constexpr auto kNsToRow = NsToRow();

// About a 128th of prob. A hit adds 128 less this and an escape takes it away, so both stop short
// of the ends: at 16352 a hit adds 128 - 128 = 0, and below 96 an escape takes 0. Neither outcome
// is left without a share of the range.
unsigned Mean(unsigned prob) { return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits; }

}  // namespace

unsigned char PpmdInput::Next() {
    if (at_ == end_) throw DecodeError("its compressed data ends early");
    return *at_++;
}

PpmdModel::PpmdModel(unsigned order, std::uint32_t memory, bool cutOff)
    : heap_(memory), maxOrder_(order), cutOff_(cutOff) {
    // For a context with all 256 symbols, whose escape is 1 whatever the cell holds. Its shift of
    // kPeriodBits keeps DecodeMasked from counting it down.
    dummySee_ = {0, static_cast<unsigned char>(kPeriodBits), 64};
    Restart();
}

void PpmdModel::SwapStates(PpmdRef a, PpmdRef b) {
    unsigned char t[kState];
    std::memcpy(t, heap_.at(a), kState);
    std::memcpy(heap_.at(a), heap_.at(b), kState);
    std::memcpy(heap_.at(b), t, kState);
}

void PpmdModel::Restart() {
    heap_.Reset();
    orderFall_ = maxOrder_;
    // Order 8 gives -9. While the run length is negative, Decode uses the upper 32 binary columns.
    runLength_ = initRunLength_ = -static_cast<std::int32_t>(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
    prevSuccess_ = 0;

    // The root context, all 256 symbols once each, at the top unit.
    minContext_ = maxContext_ = heap_.hiUnit -= PpmdHeap::kUnit;
    SetSuffix(minContext_, 0);
    SetNumStats(minContext_, 255);
    SetFlags(minContext_, 0);
    // One for each symbol and one for the escape.
    SetSummFreq(minContext_, 256 + 1);
    foundState_ = heap_.loUnit;
    heap_.loUnit += 256 / 2 * PpmdHeap::kUnit;
    SetStats(minContext_, foundState_);
    for (unsigned i = 0; i < 256; ++i) {
        const PpmdRef s = foundState_ + i * kState;
        *heap_.at(s) = static_cast<unsigned char>(i);
        SetFreq(s, 1);
        SetSuccessor(s, 0);
    }

    // n stops one past the row's last index, which equals the row's highest frequency, so row 0,
    // for frequency 1, divides by 2. The eight start values repeat across the 64 columns.
    for (unsigned row = 0, n = 0; row < 25; ++row) {
        while (kNsToRow[n] == row) ++n;
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned column = k; column < 64; column += 8)
                binSumm_[row][column] = static_cast<std::uint16_t>(kBinScale - kInitBinEscape[k] / (n + 1));
    }
    // Row 0 stops at n = 1, so summ is 7 << 3 = 56 and the first estimate is 56 >> 3 = 7.
    for (unsigned row = 0, n = 0; row < 24; ++row) {
        while (kNsToRow[n + 3] == row + 3) ++n;
        for (See& see : see_[row])
            see = {static_cast<std::uint16_t>((2 * n + 5) << (kPeriodBits - 4)),
                   static_cast<unsigned char>(kPeriodBits - 4), 7};
    }
}

// Halves a context's frequencies when scale, after its list was cut to its symbols, and sets
// its flags again from the symbols it keeps.
void PpmdModel::Refresh(PpmdRef c, unsigned oldUnits, unsigned scale) {
    // The caller has already set NumStats to the new count, at least 1 here, while oldUnits is
    // still the size of the block the list lies in.
    unsigned left = NumStats(c);
    PpmdRef s = heap_.Shrink(Stats(c), oldUnits, (left + 2) >> 1);
    SetStats(c, s);
    unsigned flags = (Flags(c) & (0x10 + 0x04 * scale)) + 0x08 * (Symbol(s) >= 0x40);
    // What SummFreq holds beyond the symbols' own frequencies is the escape's share; it is
    // followed down the list and scaled apart from them.
    std::uint32_t escape = SummFreq(c) - Freq(s);
    // Rounded up, so a frequency of 1 stays 1 and no symbol is lost; with scale 0 nothing changes.
    SetFreq(s, (Freq(s) + scale) >> scale);
    std::uint32_t sum = Freq(s);
    do {
        s += kState;
        escape -= Freq(s);
        SetFreq(s, (Freq(s) + scale) >> scale);
        sum += Freq(s);
        flags |= 0x08 * (Symbol(s) >= 0x40);
    } while (--left);
    SetSummFreq(c, (sum + ((escape + scale) >> scale)) & 0xffff);
    SetFlags(c, flags);
}

// Keeps only the states that lead to contexts, down to the deepest order; returns the
// context, or 0 where none of it is kept.
PpmdRef PpmdModel::CutOff(PpmdRef c, unsigned order) {
    if (NumStats(c) == 0) {
        const PpmdRef s = OneState(c);
        if (IsContext(Successor(s))) {
            // At the deepest order the link is cut instead of followed, which also bounds the
            // recursion.
            SetSuccessor(s, order < maxOrder_ ? CutOff(Successor(s), order + 1) : 0);
            if (Successor(s) != 0 || order <= kKeptOrder) return c;
        }
        heap_.FreeUnit(c);
        return 0;
    }
    const unsigned units = (NumStats(c) + 2u) >> 1;
    // Done before the list is walked, since the block may move and the state offsets below are
    // taken from its new place.
    const PpmdRef stats = heap_.MoveUp(Stats(c), units);
    SetStats(c, stats);
    int last = NumStats(c);
    // Walked from the end, so the state swapped in from position last has been handled already.
    // With A B C D and B to drop, B and D change places, last falls from 3 to 2, and A D C remain.
    for (int k = NumStats(c); k >= 0; --k) {
        const PpmdRef s = stats + static_cast<unsigned>(k) * kState;
        if (!IsContext(Successor(s))) {
            // Dropped: swapped behind the states kept.
            SetSuccessor(s, 0);
            SwapStates(s, stats + static_cast<unsigned>(last--) * kState);
        } else {
            SetSuccessor(s, order < maxOrder_ ? CutOff(Successor(s), order + 1) : 0);
        }
    }
    // The root, at order 0, keeps all its symbols even where they lead nowhere, so the walk down
    // the suffixes still finds each of them there.
    if (last != NumStats(c) && order != 0) {
        SetNumStats(c, static_cast<unsigned>(last));
        if (last < 0) {
            heap_.Free(stats, units);
            heap_.FreeUnit(c);
            return 0;
        }
        if (last == 0) {
            SetFlags(c, (Flags(c) & 0x10) + 0x08 * (Symbol(stats) >= 0x40));
            // Copied out before the list is freed, because freeing writes a list header over its
            // first unit.
            CopyState(OneState(c), stats);
            heap_.Free(stats, units);
            SetFreq(OneState(c), (Freq(OneState(c)) + 11u) >> 3);
        } else {
            Refresh(c, units, SummFreq(c) > 16u * static_cast<unsigned>(last));
        }
    }
    return c;
}

// The memory is spent: the symbol being added is taken back from the contexts above
// stopped, the frequencies are scaled, and the model starts again or is cut down.
void PpmdModel::Restore(PpmdRef stopped) {
    // Set back before Used is read, so that the old text no longer counts as memory in use.
    heap_.text = PpmdHeap::kTextStart;
    PpmdRef c = maxContext_;
    // These contexts got the new symbol as their last state, so lowering NumStats takes it off
    // again. Where the failure came before any was extended, stopped is maxContext_ and the loop
    // does nothing.
    for (; c != stopped; c = Suffix(c)) {
        SetNumStats(c, NumStats(c) - 1u);
        if (NumStats(c) == 0) {
            const PpmdRef s = Stats(c);
            SetFlags(c, (Flags(c) & 0x10) + 0x08 * (Symbol(s) >= 0x40));
            CopyState(OneState(c), s);
            heap_.FreeUnit(s);
            SetFreq(OneState(c), (Freq(OneState(c)) + 11u) >> 3);
        } else {
            // NumStats is already one lower, so the list had NumStats + 2 states, two to a unit:
            // hence + 3 before halving, not the + 2 used where the count is unchanged.
            Refresh(c, (NumStats(c) + 3u) >> 1, 0);
        }
    }
    for (; c != minContext_; c = Suffix(c)) {
        if (NumStats(c) == 0) {
            // Halved, rounding up: 5 becomes 3.
            SetFreq(OneState(c), Freq(OneState(c)) - (Freq(OneState(c)) >> 1));
        } else {
            SetSummFreq(c, (SummFreq(c) + 4) & 0xffff);
            if (SummFreq(c) > 128 + 4u * NumStats(c)) Refresh(c, (NumStats(c) + 2u) >> 1, 1);
        }
    }
    // With 16 MB, a model using less than 8 MB starts again even when the member asks for cutting
    // down.
    if (!cutOff_ || heap_.Used() < (heap_.size() >> 1)) {
        Restart();
        return;
    }
    while (Suffix(maxContext_) != 0) maxContext_ = Suffix(maxContext_);
    // Cut again until at most three quarters are in use. Each pass hands the free units next to
    // the text back to it before Used is read again.
    do {
        CutOff(maxContext_, 0);
        heap_.ExpandText();
    } while (heap_.Used() > 3 * (heap_.size() >> 2));
    // Makes the next allocation that finds neither a block of its size nor a gap join free
    // neighbours first.
    heap_.glueCount = 0;
    orderFall_ = maxOrder_;
}

// Makes the contexts that the found state's text promised, one order each, from c up;
// s1 is the found symbol's state in c's suffix where the caller has it. 0 when the memory
// is spent.
PpmdRef PpmdModel::CreateSuccessors(bool skip, PpmdRef s1, PpmdRef c) {
    // A text offset: the place just after the found symbol where it was last seen in these
    // contexts. States still holding this same offset are the ones that need a context.
    const PpmdRef upBranch = Successor(foundState_);
    PpmdRef path[kMaxOrder + 2];
    unsigned depth = 0;
    // With skip, the found state is left to the caller: at the full order its context may not be
    // one longer, so it shares the one its suffix's state leads to.
    if (!skip) path[depth++] = foundState_;
    const unsigned symbol = Symbol(foundState_);
    while (Suffix(c) != 0) {
        c = Suffix(c);
        PpmdRef s;
        // UpdateModel has already found this state and raised its count, so it is neither searched
        // for nor counted again.
        if (s1 != 0) {
            s = s1;
            s1 = 0;
        } else if (NumStats(c) != 0) {
            // The search has no bound: it relies on a shorter context holding each symbol its
            // longer ones hold. Adding symbols from the longest context downwards, and taking them
            // back in Restore, keeps this so.
            for (s = Stats(c); Symbol(s) != symbol; s += kState) {
            }
            if (Freq(s) < kMaxFreq - 9) {
                SetFreq(s, Freq(s) + 1u);
                SetSummFreq(c, SummFreq(c) + 1);
            }
        } else {
            s = OneState(c);
            SetFreq(s, Freq(s) + (NumStats(Suffix(c)) == 0 && Freq(s) < 24));
        }
        // This state already leads to a context, which becomes the suffix of the first one made
        // below. If the walk ends at the root instead, the root is that suffix.
        if (Successor(s) != upBranch) {
            c = Successor(s);
            if (depth == 0) return c;
            break;
        }
        if (depth == sizeof path / sizeof path[0]) throw DecodeError("invalid PPMd data");
        path[depth++] = s;
    }

    // The new contexts each hold the symbol that followed in the text.
    const unsigned upSymbol = *heap_.at(upBranch);
    const unsigned flags = 0x10 * (symbol >= 0x40) + 0x08 * (upSymbol >= 0x40);
    unsigned upFreq;
    if (NumStats(c) == 0) {
        upFreq = Freq(OneState(c));
    } else {
        PpmdRef s = Stats(c);
        while (Symbol(s) != upSymbol) s += kState;
        // The symbol's share in the shorter context sets its first count. With 4 symbols, SummFreq
        // 20 and frequency 6, cf is 5 and s0 is 20 - 3 - 5 = 12; 10 <= 12 and 25 > 12 give 2. With
        // frequency 11, cf is 10 and s0 is 7, giving 1 + 21 / 7 = 4.
        const std::uint32_t cf = Freq(s) - 1u;
        const std::uint32_t s0 = SummFreq(c) - NumStats(c) - cf;
        if (2 * cf > s0 && s0 == 0) throw DecodeError("invalid PPMd data");
        upFreq = 1 + (2 * cf <= s0 ? (5 * cf > s0) : (cf + 2 * s0 - 3) / s0);
    }
    // Made from the shortest up, so that each new context's suffix exists before it. If the memory
    // runs out midway, those already linked are complete.
    while (depth != 0) {
        const PpmdRef child = heap_.AllocContext();
        if (child == 0) return 0;
        SetNumStats(child, 0);
        SetFlags(child, flags);
        const PpmdRef one = OneState(child);
        *heap_.at(one) = static_cast<unsigned char>(upSymbol);
        SetFreq(one, upFreq);
        SetSuccessor(one, upBranch + 1);
        SetSuffix(child, c);
        SetSuccessor(path[--depth], child);
        c = child;
    }
    return c;
}

// The found state had no successor: the text after it becomes the successor of each shorter
// context's state that has none, down to one that leads somewhere.
PpmdRef PpmdModel::ReduceOrder(PpmdRef s1, PpmdRef c) {
    const PpmdRef start = c;
    const PpmdRef upBranch = heap_.text;
    const unsigned symbol = Symbol(foundState_);
    SetSuccessor(foundState_, upBranch);
    ++orderFall_;
    PpmdRef s = 0;
    for (;;) {
        // s1 is given only where c has a suffix, so this branch need not test for one.
        if (s1 != 0) {
            c = Suffix(c);
            s = s1;
            s1 = 0;
        } else {
            // No shorter context leads anywhere, so the root itself comes next.
            if (Suffix(c) == 0) return c;
            c = Suffix(c);
            if (NumStats(c) != 0) {
                for (s = Stats(c); Symbol(s) != symbol; s += kState) {
                }
                if (Freq(s) < kMaxFreq - 9) {
                    SetFreq(s, Freq(s) + 2u);
                    SetSummFreq(c, SummFreq(c) + 2);
                }
            } else {
                s = OneState(c);
                SetFreq(s, Freq(s) + (Freq(s) < 32));
            }
        }
        if (Successor(s) != 0) break;
        SetSuccessor(s, upBranch);
        ++orderFall_;
    }
    // An offset no higher than the text's end is text, not a context, so the context is made now.
    // CreateSuccessors works from foundState_, which is therefore lent to it and put back.
    if (Successor(s) <= upBranch) {
        const PpmdRef found = foundState_;
        foundState_ = s;
        SetSuccessor(s, CreateSuccessors(false, 0, c));
        foundState_ = found;
    }
    // One step below the full order the found state can lead straight to the context found, and
    // the byte just stored is not needed. UpdateModel takes the byte back itself where minContext_
    // lies below maxContext_, so it is never taken twice.
    if (orderFall_ == 1 && start == maxContext_) {
        SetSuccessor(foundState_, Successor(s));
        --heap_.text;
    }
    return Successor(s);
}

// After a symbol: it joins every context from the longest down to the one it was found in,
// the text grows by it, and the next longest context is found or made.
void PpmdModel::UpdateModel() {
    // Zero means no successor yet; otherwise it is a text offset or a context, told apart by
    // IsContext.
    PpmdRef fSuccessor = Successor(foundState_);
    const unsigned fFreq = Freq(foundState_), fSymbol = Symbol(foundState_);
    PpmdRef s = 0;

    // Raises the symbol in the next shorter context too while it is still rare here, below 31. The
    // state found is kept in s to save the helpers a search.
    if (fFreq < kMaxFreq / 4 && Suffix(minContext_) != 0) {
        const PpmdRef c = Suffix(minContext_);
        if (NumStats(c) == 0) {
            s = OneState(c);
            if (Freq(s) < 32) SetFreq(s, Freq(s) + 1u);
        } else {
            s = Stats(c);
            if (Symbol(s) != fSymbol) {
                do s += kState;
                while (Symbol(s) != fSymbol);
                // Moving up one place keeps the more frequent symbols near the front, where Decode
                // looks first.
                if (Freq(s) >= Freq(s - kState)) {
                    SwapStates(s, s - kState);
                    s -= kState;
                }
            }
            if (Freq(s) < kMaxFreq - 9) {
                SetFreq(s, Freq(s) + 2u);
                SetSummFreq(c, SummFreq(c) + 2);
            }
        }
    }

    const PpmdRef longest = maxContext_;
    // At the full order NextContext has already dealt with a successor that is a context, so this
    // one is text. No longer context lacks the symbol, and no text byte is added.
    if (orderFall_ == 0 && fSuccessor != 0) {
        const PpmdRef made = CreateSuccessors(true, s, minContext_);
        SetSuccessor(foundState_, made);
        if (made == 0)
            Restore(longest);
        else
            maxContext_ = made;
        return;
    }

    *heap_.at(heap_.text++) = static_cast<unsigned char>(fSymbol);
    PpmdRef successor = heap_.text;
    // The text has reached the units area. No context has been given the symbol yet, so Restore
    // has nothing to take back.
    if (heap_.text >= heap_.unitsStart) return Restore(longest);

    if (fSuccessor == 0) {
        fSuccessor = ReduceOrder(s, minContext_);
        if (fSuccessor == 0) return Restore(longest);
    } else if (!IsContext(fSuccessor)) {
        fSuccessor = CreateSuccessors(false, s, minContext_);
        if (fSuccessor == 0) return Restore(longest);
    }

    // The next context is now at the full order, so states added below lead straight to it and the
    // byte stored for them is taken back.
    if (--orderFall_ == 0) {
        successor = fSuccessor;
        heap_.text -= maxContext_ != minContext_;
    }

    const unsigned ns = NumStats(minContext_);
    const std::uint32_t s0 = SummFreq(minContext_) - ns - fFreq;
    const unsigned flag = 0x08 * (fSymbol >= 0x40);
    for (PpmdRef c = longest; c != minContext_; c = Suffix(c)) {
        const unsigned ns1 = NumStats(c);
        if (ns1 != 0) {
            // Lists hold two states to a unit, so an odd ns1 means full units. With ns1 = 3, four
            // states fill 2 units and the fifth needs a block of 3. With ns1 = 9, ten states fill
            // 5 units, but their block already has 6, so the list stays put.
            if ((ns1 & 1) != 0) {
                // The list fills its last unit: it moves to a block one size up.
                const unsigned oldUnits = (ns1 + 1) >> 1;
                const unsigned index = PpmdHeap::Index(oldUnits);
                if (index != PpmdHeap::Index(oldUnits + 1)) {
                    const PpmdRef grown = heap_.Alloc(index + 1);
                    if (grown == 0) return Restore(c);
                    heap_.CopyUnits(grown, Stats(c), oldUnits);
                    heap_.FreeIndexed(Stats(c), index);
                    SetStats(c, grown);
                }
            }
            SetSummFreq(c, SummFreq(c) + (3 * ns1 + 1 < ns));
        } else {
            const PpmdRef list = heap_.Alloc(0);
            // The contexts done so far lie above c, and Restore takes the symbol back from exactly
            // those.
            if (list == 0) return Restore(c);
            CopyState(list, OneState(c));
            SetStats(c, list);
            // A frequency below 30 doubles; from there on it becomes 120, which keeps it under
            // kMaxFreq.
            SetFreq(list, Freq(list) < kMaxFreq / 4 - 1 ? Freq(list) * 2u : kMaxFreq - 4);
            SetSummFreq(c, Freq(list) + initEscape_ + (ns > 2));
        }
        // The new count follows the symbol's share in minContext_. With fFreq 4, SummFreq 20 and
        // s0 10, cf is 8 * 26 = 208 and sf is 30; 208 is at least 180 but not over 270, so the
        // count is 4. With fFreq 2, cf is 104, which is over 30 but under 120, so it is 2.
        std::uint32_t cf = 2 * fFreq * (SummFreq(c) + 6);
        const std::uint32_t sf = s0 + SummFreq(c);
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            SetSummFreq(c, SummFreq(c) + 4);
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            SetSummFreq(c, (SummFreq(c) + cf) & 0xffff);
        }
        const PpmdRef added = Stats(c) + (ns1 + 1) * kState;
        SetSuccessor(added, successor);
        *heap_.at(added) = static_cast<unsigned char>(fSymbol);
        SetFreq(added, cf);
        SetFlags(c, Flags(c) | flag);
        SetNumStats(c, ns1 + 1);
    }
    maxContext_ = minContext_ = fSuccessor;
}

// Halves every frequency of the context, keeping its list sorted by frequency, and drops the
// symbols that fall to zero.
void PpmdModel::Rescale() {
    const PpmdRef stats = Stats(minContext_);
    PpmdRef s = foundState_;
    // The found state goes first.
    {
        unsigned char t[kState];
        std::memcpy(t, heap_.at(s), kState);
        for (; s != stats; s -= kState) CopyState(s, s - kState);
        std::memcpy(heap_.at(s), t, kState);
    }
    // Becomes the escape's share once the loop below has taken off each symbol's old frequency.
    std::uint32_t escape = SummFreq(minContext_) - Freq(s);
    // Below the full order halving rounds up, so no symbol falls to zero. At the full order a
    // frequency of 1 becomes 0 and its symbol is dropped.
    const unsigned adder = orderFall_ != 0;
    SetFreq(s, (Freq(s) + 4u + adder) >> 1);
    std::uint32_t sum = Freq(s);

    unsigned left = NumStats(minContext_);
    do {
        s += kState;
        escape -= Freq(s);
        SetFreq(s, (Freq(s) + adder) >> 1);
        sum += Freq(s);
        // A state that now outranks the one before it is moved up to its place, as in an insertion
        // sort.
        if (Freq(s) > Freq(s - kState)) {
            unsigned char t[kState];
            std::memcpy(t, heap_.at(s), kState);
            PpmdRef to = s;
            do CopyState(to, to - kState);
            while ((to -= kState) != stats && t[1] > Freq(to - kState));
            std::memcpy(heap_.at(to), t, kState);
        }
    } while (--left);

    if (Freq(s) == 0) {
        const unsigned had = NumStats(minContext_);
        unsigned zeros = 0;
        // Ends at the first state at the latest, whose halved frequency is well above zero. The
        // list is sorted, so the zeros all lie at its end.
        do ++zeros;
        while (Freq(s -= kState) == 0);
        escape += zeros;
        SetNumStats(minContext_, had - zeros);
        if (NumStats(minContext_) == 0) {
            unsigned char t[kState];
            std::memcpy(t, heap_.at(stats), kState);
            if (escape == 0) throw DecodeError("invalid PPMd data");
            // The one symbol left is weighed against the escape, rounding up and stopping at 41:
            // frequency 64 with escape 5 gives (128 + 4) / 5 = 26.
            unsigned freq = (2 * t[1] + escape - 1) / escape;
            t[1] = static_cast<unsigned char>(freq > kMaxFreq / 3 ? kMaxFreq / 3 : freq);
            heap_.FreeIndexed(stats, PpmdHeap::Index((had + 2) >> 1));
            SetFlags(minContext_, (Flags(minContext_) & 0x10) + 0x08 * (t[0] >= 0x40));
            foundState_ = OneState(minContext_);
            std::memcpy(heap_.at(foundState_), t, kState);
            return;
        }
        const unsigned n0 = (had + 2) >> 1, n1 = (NumStats(minContext_) + 2u) >> 1;
        if (n0 != n1) SetStats(minContext_, heap_.Shrink(stats, n0, n1));
        unsigned flags = Flags(minContext_) & ~0x08u;
        PpmdRef t = Stats(minContext_);
        for (unsigned i = 0; i <= NumStats(minContext_); ++i, t += kState) flags |= 0x08 * (Symbol(t) >= 0x40);
        SetFlags(minContext_, flags);
    }
    // Half of the escape's share stays, rounded up.
    SetSummFreq(minContext_, (sum + escape - (escape >> 1)) & 0xffff);
    SetFlags(minContext_, Flags(minContext_) | 0x04);
    foundState_ = Stats(minContext_);
}

// The escape's estimate for a context entered with masked symbols, from its SEE cell.
PpmdModel::See* PpmdModel::EscapeSee(unsigned masked, std::uint32_t& escape) {
    const unsigned ns = NumStats(minContext_);
    if (ns == 0xff) {
        escape = 1;
        return &dummySee_;
    }
    // The lowest two column bits come from the two comparisons, the rest from the context's flags,
    // which use bits 2 to 4.
    See* see = &see_[kNsToRow[ns + 2] - 3][(SummFreq(minContext_) > 11 * (ns + 1)) +
                                           2 * (2 * ns < NumStats(Suffix(minContext_)) + masked) + Flags(minContext_)];
    // The estimate is taken out of summ here, and DecodeMasked adds the total back only after
    // another escape. So the estimate falls while symbols are found and rises with escapes; it is
    // never given out as 0.
    const unsigned r = see->summ >> see->shift;
    see->summ = static_cast<std::uint16_t>(see->summ - r);
    escape = r + (r == 0);
    return see;
}

void PpmdModel::NextContext() {
    const PpmdRef c = Successor(foundState_);
    if (orderFall_ == 0 && IsContext(c)) {
        minContext_ = maxContext_ = c;
    } else {
        UpdateModel();
        minContext_ = maxContext_;
    }
}

// The first symbol of the context's list was the one.
void PpmdModel::UpdateFirst() {
    // Measured before the counts are raised: whether the symbol already held at least half of the
    // context's total.
    prevSuccess_ = 2 * Freq(foundState_) >= SummFreq(minContext_);
    runLength_ += static_cast<std::int32_t>(prevSuccess_);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    SetFreq(foundState_, Freq(foundState_) + 4u);
    if (Freq(foundState_) > kMaxFreq) Rescale();
    NextContext();
}

// Another symbol of the list, which moves up past a less frequent one.
void PpmdModel::UpdateOther() {
    PpmdRef s = foundState_;
    SetFreq(s, Freq(s) + 4u);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    // Only a state that moves up can need rescaling: one that stays has a neighbour at least as
    // frequent, and that one is kept within kMaxFreq.
    if (Freq(s) > Freq(s - kState)) {
        SwapStates(s, s - kState);
        foundState_ = s -= kState;
        if (Freq(s) > kMaxFreq) Rescale();
    }
    NextContext();
}

void PpmdModel::UpdateBinary() {
    // At the cap of 196 the row index is 195, which falls in row 24, the last of binSumm_.
    SetFreq(foundState_, Freq(foundState_) + (Freq(foundState_) < 196));
    prevSuccess_ = 1;
    ++runLength_;
    NextContext();
}

// A symbol found after escapes from longer contexts.
void PpmdModel::UpdateMasked() {
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    SetFreq(foundState_, Freq(foundState_) + 4u);
    if (Freq(foundState_) > kMaxFreq) Rescale();
    runLength_ = initRunLength_;
    // NextContext's shortcut is not for this case: the longer contexts escaped from must first be
    // given the symbol.
    UpdateModel();
    minContext_ = maxContext_;
}

void PpmdModel::Start(PpmdInput& in) {
    low_ = 0;
    range_ = 0xffffffff;
    code_ = 0;
    for (int i = 0; i < 4; ++i) code_ = code_ << 8 | in.Next();
    // The code must lie below the range, which starts at 0xffffffff.
    if (code_ == 0xffffffff) throw DecodeError("invalid PPMd data");
}

std::uint32_t PpmdModel::Threshold(std::uint32_t total) {
    // range_ becomes the width of one count until Take multiplies it up again, so each Threshold
    // must be followed by one Take. On a fresh stream the root's total of 257 makes it 0xffffffff
    // / 257 = 16711935.
    range_ /= total;
    // Never with the encoder's own figures; a damaged model's cannot divide by zero.
    if (range_ == 0) throw DecodeError("invalid PPMd data");
    return code_ / range_;
}

void PpmdModel::Take(PpmdInput& in, std::uint32_t start, std::uint32_t size) {
    start *= range_;
    low_ += start;
    // code_ is kept relative to low_, so it falls by as much as low_ rises.
    code_ -= start;
    range_ *= size;
    for (;;) {
        // While both ends of the range share their top byte, that byte is settled and shifted out.
        if ((low_ ^ (low_ + range_)) >= kTop) {
            if (range_ >= kBottom) break;
            // The range is too narrow but straddles a top byte, so it is cut at the next multiple
            // of 2^15. With low_ 0x12FFF000 and range_ 0x2000 it becomes 0x1000, ending at
            // 0x13000000.
            range_ = (0 - low_) & (kBottom - 1);
        }
        code_ = code_ << 8 | in.Next();
        range_ <<= 8;
        low_ <<= 8;
    }
}

int PpmdModel::Decode(PpmdInput& in) {
    const unsigned ns = NumStats(minContext_);
    if (ns != 0) {
        PpmdRef s = Stats(minContext_);
        const std::uint32_t total = SummFreq(minContext_);
        const std::uint32_t count = Threshold(total);
        std::uint32_t high = Freq(s);
        if (count < high) {
            Take(in, 0, high);
            foundState_ = s;
            const int symbol = Symbol(s);
            UpdateFirst();
            return symbol;
        }
        prevSuccess_ = 0;
        for (unsigned i = 0; i < ns; ++i) {
            s += kState;
            high += Freq(s);
            if (high > count) {
                Take(in, high - Freq(s), Freq(s));
                foundState_ = s;
                const int symbol = Symbol(s);
                UpdateOther();
                return symbol;
            }
        }
        // The division in Threshold drops a remainder, so damaged data can give a count past the
        // total.
        if (count >= total) throw DecodeError("invalid PPMd data");
        Take(in, high, total - high);
        std::memset(masked_, 0, sizeof masked_);
        for (PpmdRef t = Stats(minContext_); t <= s; t += kState) masked_[Symbol(t)] = true;
    } else {
        // The row comes from the state's frequency. In the column, bit 0 is prevSuccess_, bits 1
        // and 2 the suffix's symbol count, bits 3 and 4 the flags, and bit 5 the sign of
        // runLength_.
        std::uint16_t& prob = binSumm_[kNsToRow[Freq(OneState(minContext_)) - 1u]]
                                      [kNsToBinColumn[NumStats(Suffix(minContext_))] + prevSuccess_ +
                                       Flags(minContext_) + ((static_cast<std::uint32_t>(runLength_) >> 26) & 0x20)];
        // Take leaves range_ at 2^15 or more, so this never gives zero and needs no check like
        // Threshold's.
        range_ >>= 14;
        if (code_ / range_ < prob) {
            Take(in, 0, prob);
            prob = static_cast<std::uint16_t>(prob + (1u << kIntBits) - Mean(prob));
            foundState_ = OneState(minContext_);
            const int symbol = Symbol(foundState_);
            UpdateBinary();
            return symbol;
        }
        Take(in, prob, kBinScale - prob);
        prob = static_cast<std::uint16_t>(prob - Mean(prob));
        initEscape_ = kExpEscape[prob >> 10];
        std::memset(masked_, 0, sizeof masked_);
        masked_[Symbol(OneState(minContext_))] = true;
        prevSuccess_ = 0;
    }
    return DecodeMasked(in);
}

// Escapes down the shorter contexts, each without the symbols the longer ones held.
int PpmdModel::DecodeMasked(PpmdInput& in) {
    for (;;) {
        const unsigned masked = NumStats(minContext_);
        // A shorter context with as many symbols holds the same ones, all masked by now, so it is
        // passed over. An escape from the root is the end mark.
        do {
            ++orderFall_;
            if (Suffix(minContext_) == 0) return kEnd;
            minContext_ = Suffix(minContext_);
        } while (NumStats(minContext_) == masked);

        PpmdRef open[256];
        // NumStats is one less than the count on both sides, so the difference is the number of
        // symbols not yet masked.
        const unsigned wanted = NumStats(minContext_) - masked;
        std::uint32_t high = 0;
        unsigned n = 0;
        for (PpmdRef s = Stats(minContext_); n != wanted; s += kState) {
            if (masked_[Symbol(s)]) continue;
            high += Freq(s);
            open[n++] = s;
        }
        std::uint32_t total;
        See* see = EscapeSee(masked, total);
        total += high;
        const std::uint32_t count = Threshold(total);
        if (count < high) {
            unsigned i = 0;
            // Cannot run past the open states, since count is below the sum of them all.
            for (high = Freq(open[0]); high <= count; high += Freq(open[i])) ++i;
            const PpmdRef s = open[i];
            Take(in, high - Freq(s), Freq(s));
            // Doubling summ along with a longer shift keeps the estimate but makes it move more
            // slowly: 56 >> 3 and 112 >> 4 are both 7. The next such step from shift 3 comes after
            // 3 << 3 = 24 symbols.
            if (see->shift < kPeriodBits && --see->count == 0) {
                see->summ = static_cast<std::uint16_t>(see->summ << 1);
                see->count = static_cast<unsigned char>(3 << see->shift++);
            }
            foundState_ = s;
            const int symbol = Symbol(s);
            UpdateMasked();
            return symbol;
        }
        if (count >= total) throw DecodeError("invalid PPMd data");
        Take(in, high, total - high);
        see->summ = static_cast<std::uint16_t>(see->summ + total);
        for (unsigned i = 0; i < n; ++i) masked_[Symbol(open[i])] = true;
    }
}

}  // namespace dunzip_internal
