// SPDX-License-Identifier: MIT
// The decoder each thread of the parallel inflate runs on one chunk: deflate blocks from any
// bit of the packed data on, into bytes where the history is known and into 16-bit symbols
// where a match reaches into the 32 KB before the chunk that it cannot know, and the quick
// tests that tell a plausible block start from noise.
#pragma once

#include "codec/Decoder.h"
#include "codec/ParallelInflate.h"
#include "codec/deflate/Bits.h"
#include "codec/deflate/CodeLengths.h"
#include "codec/deflate/FastCodes.h"
#include "codec/deflate/Format.h"
#include "codec/deflate/Huffman.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace dunzip_internal::chunks {

inline constexpr std::size_t kWindow = deflate::kDeflate.window;
inline constexpr std::size_t kReadStep = 256 * 1024;
// More than any block header with its code lengths takes.
inline constexpr std::size_t kHeaderReach = 1024;

// The 128 bits from a byte on, in deflate's order, for a look at a block header.
struct Look {
    std::uint64_t low = 0, high = 0;
    // n bits (at most 32) from bit at on; at + n at most 128.
    unsigned Get(unsigned at, unsigned n) const {
        const std::uint64_t v = at >= 64 ? high >> (at - 64) : at == 0 ? low : low >> at | high << (64 - at);
        return static_cast<unsigned>(v & ((std::uint64_t{1} << n) - 1));
    }
};

// A guessed chunk went over its output cap: it is decoded again in order, streaming.
struct TooBig {};
// A guessed chunk spent its budget: it is decoded in order too.
struct OverBudget {};
// Symbols decoded between two looks at a stop and a budget: well under a millisecond.
inline constexpr std::size_t kCheckEvery = 16 * 1024;
// Bits looked at for a header between two looks at a stop.
inline constexpr std::uint64_t kScanCheckEvery = 4096;
// Wrong guesses may cost a chunk this many times its own decoding at most.
inline constexpr std::uint64_t kGuessFactor = 2;

// Reads the packed data from any bit on, kReadStep bytes at a time; past the end it reads
// zeros and remembers that it did.
class BitReader {
public:
    BitReader(const PackedReader& read, std::uint64_t packedSize, std::vector<unsigned char>& buffer)
        : read_(read), packedSize_(packedSize), buffer_(buffer) {
        buffer_.resize(kReadStep + 8);
    }

    void Start(std::uint64_t bit) {
        // Trying bit after bit for a block start must not read the archive each time.
        const std::uint64_t byte = bit / 8, loaded = base_ + static_cast<std::uint64_t>(end_ - start_);
        if (start_ && byte >= base_ && (byte + kHeaderReach <= loaded || loaded == packedSize_))
            p_ = start_ + (byte - base_);
        else
            Load(byte);
        bits_ = {};
        padded_ = 0;
        Refill();
        Skip(static_cast<unsigned>(bit % 8));
    }

    // At least 56 bits in hand afterwards.
    void Refill() {
        if (end_ - p_ >= 8) {
            p_ = bits_.Refill8(p_);
            return;
        }
        SlowRefill();
    }

    // The fast loop keeps these in registers and hands them back before any other call.
    struct State {
        deflate::BitBuffer bits;
        const unsigned char* p;
        const unsigned char* end;
    };
    State Save() const { return {bits_, p_, end_}; }
    void Restore(const State& s) {
        bits_ = s.bits;
        p_ = s.p;
    }

    std::uint64_t Peek() const { return bits_.Peek(); }
    unsigned Held() const { return bits_.Held(); }
    unsigned Bits(unsigned skip, unsigned n) const { return bits_.Bits(skip, n); }
    void Skip(unsigned n) { bits_.Drop(n); }
    void Drop(unsigned n) { bits_.Drop(n); }
    unsigned Take(unsigned n) { return bits_.Take(n); }
    // For the header reader: past the packed data the reader makes up zeros, so it never runs dry.
    bool Fill(unsigned n) {
        if (bits_.count < n) Refill();
        return true;
    }

    // The 128 bits from byte on, without moving; false near the end of the packed data.
    bool LookAt(std::uint64_t byte, Look& look) {
        if (byte + 24 > packedSize_) return false;
        if (!start_ || byte < base_ || byte + 24 > base_ + static_cast<std::uint64_t>(end_ - start_)) Load(byte);
        const unsigned char* at = start_ + (byte - base_);
        look.low = deflate::Load64(at);
        look.high = deflate::Load64(at + 8);
        return true;
    }

    // The position in bits from the start of the packed data.
    std::uint64_t Position() const {
        return (base_ + static_cast<std::uint64_t>(p_ - start_) + padded_) * 8 - bits_.count;
    }
    bool PastEnd() const { return Position() > packedSize_ * 8; }

    void AlignToByte() { Skip(bits_.count % 8); }

    // n bytes from where the reader stands, byte-aligned, into to: a stored block's bytes
    // at the speed of a copy. Throws when the packed data ends first.
    template <typename T>
    void CopyBytes(T* to, std::size_t n) {
        for (; n != 0 && bits_.count >= 8; --n) *to++ = static_cast<T>(bits_.Take(8));
        if (n == 0) return;
        bits_ = {};  // what Refill8 loaded above the held bits is read from p_ below
        while (n != 0) {
            if (p_ == end_) {
                const std::uint64_t loaded = base_ + static_cast<std::uint64_t>(end_ - start_);
                if (loaded >= packedSize_) throw DecodeError(deflate::damage::kEndsEarly);
                Load(loaded);
            }
            const std::size_t m = std::min(n, static_cast<std::size_t>(end_ - p_));
            if constexpr (sizeof(T) == 1) {
                std::memcpy(to, p_, m);
            } else {
                for (std::size_t i = 0; i < m; ++i) to[i] = p_[i];
            }
            to += m;
            p_ += m;
            n -= m;
        }
    }

private:
    void Load(std::uint64_t at) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kReadStep, packedSize_ - std::min(at, packedSize_)));
        if (n && !read_(buffer_.data(), n, at)) throw DecodeError("the archive cannot be read");
        start_ = p_ = buffer_.data();
        end_ = start_ + n;
        base_ = at;
    }

    void SlowRefill() {
        while (bits_.count <= 56) {
            if (p_ == end_ && base_ + static_cast<std::uint64_t>(end_ - start_) < packedSize_)
                Load(base_ + static_cast<std::uint64_t>(end_ - start_));
            std::uint64_t byte = 0;
            if (p_ < end_)
                byte = *p_++;
            else if (padded_++ * 8 > bits_.count + 64)
                throw DecodeError(deflate::damage::kEndsEarly);  // more than 64 bits past the end were decoded
            bits_.buf |= byte << bits_.count;
            bits_.count += 8;
        }
    }

    const PackedReader& read_;
    const std::uint64_t packedSize_;
    std::vector<unsigned char>& buffer_;
    const unsigned char* start_ = nullptr;
    const unsigned char* p_ = nullptr;
    const unsigned char* end_ = nullptr;
    std::uint64_t base_ = 0;  // the packed offset of start_
    std::uint64_t padded_ = 0;
    deflate::BitBuffer bits_;
};

// ---- Output ---------------------------------------------------------------------------

// What a decode looks at every kCheckEvery symbols and at every block: a stop, and for a
// guessed start the work it may still spend.
struct Guard {
    const std::atomic<bool>* stop = nullptr;  // the caller's
    const std::atomic<bool>* quit = nullptr;  // the inflater's own, once it is being torn down
    std::uint64_t startBit = 0;
    std::uint64_t symbolsBefore = 0;  // written from startBit on into an earlier output
    std::uint64_t limit = UINT64_MAX;

    std::uint64_t Work(const BitReader& in, std::size_t written) const {
        const std::uint64_t at = in.Position();
        return (at > startBit ? at - startBit : 0) + symbolsBefore + written;
    }
    void Check(const BitReader& in, std::size_t written) const {
        if ((stop && stop->load(std::memory_order_relaxed)) || (quit && quit->load(std::memory_order_relaxed)))
            throw InflateStopped{};
        if (limit != UINT64_MAX && Work(in, written) > limit) throw OverBudget{};
    }
};

// A buffer that keeps its contents when it grows and is never zeroed: the pages a chunk
// does not reach are never touched, so they cost no memory.
template <typename T>
class Grown {
public:
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    void resize(std::size_t n) {
        if (n <= size_) return;
        std::unique_ptr<T[]> bigger(new T[n]);
        if (size_) std::memcpy(bigger.get(), data_.get(), size_ * sizeof(T));
        data_ = std::move(bigger);
        size_ = n;
    }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_ = 0;
};

// What a decode writes into: symbols of T, the first `window` of them history that is not
// output. For 16-bit symbols, values from 256 on stand for the byte that many - 256 into
// the unknown 32 KB before the chunk.
template <typename T>
struct Output {
    Grown<T>& v;
    std::size_t size = 0;
    std::size_t window = 0;              // leading symbols that are history, not output
    std::size_t lastMarker = 0;          // one past the last symbol that is still a marker
    std::size_t cap = 0;                 // 0: none; more output throws TooBig
    const OutputSink* stream = nullptr;  // set: output goes to it as the buffer fills
    const Guard* guard = nullptr;

    void Check(const BitReader& in) const {
        if (guard) guard->Check(in, size - window);
    }

    void Reserve(std::size_t n) {
        if (size + n <= v.size()) return;
        if (stream) {
            // Hands over all but the history a later match may reach.
            const std::size_t keep = std::min(size, kWindow);
            const std::size_t upTo = std::max(window, size - keep);
            if (upTo > window) (*stream)(reinterpret_cast<const unsigned char*>(v.data() + window), upTo - window);
            std::memmove(v.data(), v.data() + size - keep, keep * sizeof(T));
            window = upTo - (size - keep);
            size = keep;
            if (size + n <= v.size()) return;
        }
        if (cap && (size - window) * sizeof(T) > cap) throw TooBig{};
        v.resize(std::max<std::size_t>(v.size() * 2, size + n + 65536));
    }
};

// ---- Decoding -------------------------------------------------------------------------

// A dynamic block's codes with what reads them, kept by each thread so its tables are
// allocated once: one-symbol tables for the search's checks, the fast ones to decode by.
struct DynamicCodes {
    deflate::CodeLengthReader<deflate::kDeflate> header;
    deflate::BlockCodes codes;
    deflate::FastCodes fast;
};

enum class Ended { atStop, atFinal, clean };

// Decodes blocks from where in stands until the next block header at or after stopAt, the
// end of the final block, or (clean set) the end of a block after which the last 32 KB hold
// no marker. unknownBefore: how many symbols of history before the output are unknown.
template <typename T>
Ended DecodeBlocks(BitReader& in, Output<T>& out, std::uint64_t stopAt, std::uint64_t unknownBefore, bool clean,
                   DynamicCodes& codes);
extern template Ended DecodeBlocks(BitReader&, Output<unsigned char>&, std::uint64_t, std::uint64_t, bool,
                                   DynamicCodes&);
extern template Ended DecodeBlocks(BitReader&, Output<std::uint16_t>&, std::uint64_t, std::uint64_t, bool,
                                   DynamicCodes&);

// A quick look at the 128 bits from a bit on, before any table is built: most bits fail on
// their first 13 (not final, dynamic codes, at most 286 and 30 codes) or on the code-length
// code, which must be complete.
class HeaderStarts {
public:
    static const HeaderStarts& Get();
    // For the block that would start shift bits into look.
    bool Plausible(const Look& look, unsigned shift) const {
        if (!ok_[look.Get(shift, 13)]) return false;
        const unsigned nLen = look.Get(shift + 13, 4) + 4;
        unsigned kraft = 0;
        for (unsigned i = 0; i < nLen; ++i)
            if (const unsigned len = look.Get(shift + 17 + 3 * i, 3)) kraft += 128u >> len;
        return kraft == 128;
    }

private:
    HeaderStarts();
    bool ok_[8192];
};

// Where a stored block that is not the last starts shift bits into look: its three header
// bits and the padding to the next byte zero, as every writer pads, then a length and its
// complement. The length's first bit in look, or 0 where no such block starts. (A last one
// is not looked for: a one before the zeros of a block that is not the last would pass.)
inline unsigned StoredLengthAt(const Look& look, unsigned shift) {
    const unsigned at = (shift + 3 + 7) & ~7u;
    if (look.Get(shift, at - shift) != 0) return 0;
    return deflate::StoredLengthsMatch(look.Get(at, 16), look.Get(at + 16, 16)) ? at : 0;
}

// Whether a block that is not the last and has its own codes starts at bit, as far as its
// header and code lengths tell.
bool LooksLikeBlock(BitReader& in, std::uint64_t bit, DynamicCodes& codes);

}  // namespace dunzip_internal::chunks
