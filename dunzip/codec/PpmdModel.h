// SPDX-License-Identifier: MIT
// Dmitry Shkarin's PPMd variant I, revision 1, as a decoder: a context model of up to 16
// bytes with information inheritance, secondary escape estimation (SEE) for contexts whose
// symbols were masked, binary contexts with their own adaptive probabilities, and Subbotin's
// carry-less range decoder. The model must grow, scale and restore itself exactly as the
// encoder's did, byte for byte; its memory is PpmdHeap.
#pragma once

#include "codec/PpmdHeap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dunzip_internal {

// The packed bytes one symbol may read; the caller hands them in advance.
class PpmdInput {
public:
    PpmdInput(const unsigned char* at, const unsigned char* end) : at_(at), end_(end) {}
    // Throws DecodeError past the end: the stream was cut.
    unsigned char Next();
    const unsigned char* at() const { return at_; }

private:
    const unsigned char* at_;
    const unsigned char* end_;
};

class PpmdModel {
public:
    static constexpr unsigned kMinOrder = 2, kMaxOrder = 16;
    // The symbol that stands for the stream's end mark.
    static constexpr int kEnd = -1;

    // order: 2 to 16; memory: the encoder's, in bytes; cutOff: restore by cutting the model
    // down instead of starting it again. Throws std::bad_alloc.
    PpmdModel(unsigned order, std::uint32_t memory, bool cutOff);

    // Reads the range decoder's first four bytes; throws DecodeError for a code no encoder
    // starts with.
    void Start(PpmdInput& in);
    // The next byte, or kEnd. Throws DecodeError for damaged data.
    int Decode(PpmdInput& in);

    // The most one Decode reads: a range decode for each order escaped, each of at most a
    // few bytes.
    static constexpr std::size_t kMostRead = 6 * (kMaxOrder + 2);

private:
    struct See {
        std::uint16_t summ;
        unsigned char shift, count;
    };

    // Context: symbols less one (0: a binary context), flags, the sum of frequencies, the
    // symbol list, the shorter context. A binary context keeps its one state in place of the
    // sum and the list.
    std::uint8_t NumStats(PpmdRef c) const { return *heap_.at(c); }
    void SetNumStats(PpmdRef c, unsigned n) { *heap_.at(c) = static_cast<std::uint8_t>(n); }
    std::uint8_t Flags(PpmdRef c) const { return *heap_.at(c + 1); }
    void SetFlags(PpmdRef c, unsigned f) { *heap_.at(c + 1) = static_cast<std::uint8_t>(f); }
    unsigned SummFreq(PpmdRef c) const { return heap_.at(c + 2)[0] | unsigned{heap_.at(c + 2)[1]} << 8; }
    void SetSummFreq(PpmdRef c, unsigned f) {
        heap_.at(c + 2)[0] = static_cast<unsigned char>(f);
        heap_.at(c + 2)[1] = static_cast<unsigned char>(f >> 8);
    }
    PpmdRef Stats(PpmdRef c) const { return heap_.Get32(c + 4); }
    void SetStats(PpmdRef c, PpmdRef s) { heap_.Set32(c + 4, s); }
    PpmdRef Suffix(PpmdRef c) const { return heap_.Get32(c + 8); }
    void SetSuffix(PpmdRef c, PpmdRef s) { heap_.Set32(c + 8, s); }
    static PpmdRef OneState(PpmdRef c) { return c + 2; }

    // State: a symbol, its frequency and the longer context it leads to (or the text after it).
    static constexpr unsigned kState = 6;
    std::uint8_t Symbol(PpmdRef s) const { return *heap_.at(s); }
    std::uint8_t Freq(PpmdRef s) const { return *heap_.at(s + 1); }
    void SetFreq(PpmdRef s, unsigned f) { *heap_.at(s + 1) = static_cast<std::uint8_t>(f); }
    PpmdRef Successor(PpmdRef s) const { return heap_.Get32(s + 2); }
    void SetSuccessor(PpmdRef s, PpmdRef to) { heap_.Set32(s + 2, to); }
    void CopyState(PpmdRef to, PpmdRef from) { std::memmove(heap_.at(to), heap_.at(from), kState); }
    void SwapStates(PpmdRef a, PpmdRef b);
    // Whether a successor is a context, rather than text or none.
    bool IsContext(PpmdRef ref) const { return ref >= heap_.unitsStart; }

    void Restart();
    void Restore(PpmdRef stopped);
    PpmdRef CutOff(PpmdRef c, unsigned order);
    void Refresh(PpmdRef c, unsigned oldUnits, unsigned scale);
    PpmdRef CreateSuccessors(bool skip, PpmdRef s1, PpmdRef c);
    PpmdRef ReduceOrder(PpmdRef s1, PpmdRef c);
    void UpdateModel();
    void Rescale();
    See* EscapeSee(unsigned masked, std::uint32_t& escape);
    void NextContext();
    void UpdateFirst();
    void UpdateOther();
    void UpdateBinary();
    void UpdateMasked();

    // The range decoder.
    std::uint32_t Threshold(std::uint32_t total);
    void Take(PpmdInput& in, std::uint32_t start, std::uint32_t size);
    int DecodeMasked(PpmdInput& in);

    PpmdHeap heap_;
    const unsigned maxOrder_;
    const bool cutOff_;
    PpmdRef minContext_ = 0, maxContext_ = 0, foundState_ = 0;
    unsigned orderFall_ = 0, initEscape_ = 0, prevSuccess_ = 0;
    std::int32_t runLength_ = 0, initRunLength_ = 0;
    std::uint32_t range_ = 0, code_ = 0, low_ = 0;
    See dummySee_{};
    See see_[24][32] = {};
    std::uint16_t binSumm_[25][64] = {};
    bool masked_[256] = {};
};

}  // namespace dunzip_internal
