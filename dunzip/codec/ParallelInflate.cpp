// SPDX-License-Identifier: MIT
#include "codec/ParallelInflate.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dunzip_internal {

namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kReadStep = 256 * 1024;
constexpr const char* kEndsEarly = "its compressed data ends early";
// More than any block header with its code lengths takes.
constexpr std::size_t kHeaderReach = 1024;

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
constexpr std::size_t kCheckEvery = 16 * 1024;
// Bits looked at for a header between two looks at a stop.
constexpr std::uint64_t kScanCheckEvery = 4096;
// Wrong guesses may cost a chunk this many times its own decoding at most.
constexpr std::uint64_t kGuessFactor = 2;

// ---- Huffman tables -------------------------------------------------------------------

// An entry: bits 0-4 the bits to drop, 5-7 its kind, 8-12 extra bits (or a subtable's
// index bits), 16-31 its value (literal, length or distance base, or subtable offset).
enum Kind : std::uint32_t { kLiteral = 0, kLength = 1, kEnd = 2, kSub = 3, kBad = 4 };

constexpr std::uint32_t MakeEntry(std::uint32_t value, std::uint32_t extra, Kind kind) {
    return value << 16 | extra << 8 | static_cast<std::uint32_t>(kind) << 5;
}
inline std::uint32_t Drop(std::uint32_t e) { return e & 31; }
inline std::uint32_t KindOf(std::uint32_t e) { return (e >> 5) & 7; }
inline std::uint32_t Extra(std::uint32_t e) { return (e >> 8) & 31; }
inline std::uint32_t Value(std::uint32_t e) { return e >> 16; }

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kLengthsOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

std::uint32_t LitLenEntry(unsigned sym) {
    if (sym < 256) return MakeEntry(sym, 0, kLiteral);
    if (sym == 256) return MakeEntry(0, 0, kEnd);
    if (sym <= 285) return MakeEntry(kLengthBase[sym - 257], kLengthExtra[sym - 257], kLength);
    return MakeEntry(0, 0, kBad);
}
std::uint32_t DistEntry(unsigned sym) {
    return sym < 30 ? MakeEntry(kDistBase[sym], kDistExtra[sym], kLiteral) : MakeEntry(0, 0, kBad);
}
std::uint32_t PlainEntry(unsigned sym) { return MakeEntry(sym, 0, kLiteral); }

class Table {
public:
    // False for lengths that are no prefix code (oversubscribed, or incomplete beyond the one
    // code of one bit that deflate allows), as zlib judges them.
    bool Build(const std::uint8_t* lengths, unsigned n, unsigned root, std::uint32_t (*entry)(unsigned),
               bool allowIncomplete) {
        unsigned count[16] = {};
        for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
        unsigned longest = 0;
        for (unsigned len = 15; len > 0; --len)
            if (count[len]) {
                longest = len;
                break;
            }
        int left = 1;
        for (unsigned len = 1; len <= 15; ++len) {
            left = (left << 1) - static_cast<int>(count[len]);
            if (left < 0) return false;
        }
        if (left > 0 && longest != 0 && (!allowIncomplete || longest != 1)) return false;
        root_ = std::min(root, std::max(longest, 1u));
        mask_ = (1u << root_) - 1;
        entries_.assign(std::size_t{1} << root_, MakeEntry(0, 0, kBad));
        unsigned next[16] = {};
        count[0] = 0;
        for (unsigned len = 1, code = 0; len <= 15; ++len) next[len] = code = (code + count[len - 1]) << 1;
        const unsigned subBits = longest > root_ ? longest - root_ : 0;
        for (unsigned sym = 0; sym < n; ++sym) {
            const unsigned len = lengths[sym];
            if (!len) continue;
            const unsigned code = next[len]++;
            unsigned rev = 0;
            for (unsigned i = 0; i < len; ++i) rev |= ((code >> i) & 1u) << (len - 1 - i);
            const std::uint32_t e = entry(sym);
            if (len <= root_) {
                for (unsigned i = rev; i <= mask_; i += 1u << len) entries_[i] = e | len;
                continue;
            }
            std::uint32_t& head = entries_[rev & mask_];
            if (KindOf(head) != kSub) {
                head = MakeEntry(static_cast<std::uint32_t>(entries_.size()), subBits, kSub) | root_;
                entries_.resize(entries_.size() + (std::size_t{1} << subBits), MakeEntry(0, 0, kBad));
            }
            const std::uint32_t at = Value(entries_[rev & mask_]);
            const unsigned rest = len - root_;
            for (unsigned i = rev >> root_; i < (1u << subBits); i += 1u << rest) entries_[at + i] = e | rest;
        }
        return true;
    }

    unsigned root() const { return root_; }
    std::uint32_t mask() const { return mask_; }
    const std::uint32_t* data() const { return entries_.data(); }

private:
    std::vector<std::uint32_t> entries_;
    unsigned root_ = 1;
    std::uint32_t mask_ = 1;
};

// ---- Reading bits ---------------------------------------------------------------------

// Eight bytes with the first in the lowest bits, as deflate reads them.
inline std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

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
        buf_ = 0;
        count_ = 0;
        padded_ = 0;
        Refill();
        Skip(static_cast<unsigned>(bit % 8));
    }

    // At least 56 bits in hand afterwards.
    void Refill() {
        if (end_ - p_ >= 8) {
            buf_ |= Load64(p_) << count_;
            p_ += (63 - count_) >> 3;
            count_ |= 56;
            return;
        }
        SlowRefill();
    }

    // The fast loop keeps these in registers and hands them back before any other call.
    struct State {
        std::uint64_t buf;
        unsigned count;
        const unsigned char* p;
        const unsigned char* end;
    };
    State Save() const { return {buf_, count_, p_, end_}; }
    void Restore(const State& s) {
        buf_ = s.buf;
        count_ = s.count;
        p_ = s.p;
    }

    std::uint64_t Peek() const { return buf_; }
    void Skip(unsigned n) {
        buf_ >>= n;
        count_ -= n;
    }
    unsigned Take(unsigned n) {
        const auto v = static_cast<unsigned>(buf_ & ((std::uint64_t{1} << n) - 1));
        Skip(n);
        return v;
    }

    // The 128 bits from byte on, without moving; false near the end of the packed data.
    bool LookAt(std::uint64_t byte, Look& look) {
        if (byte + 24 > packedSize_) return false;
        if (!start_ || byte < base_ || byte + 24 > base_ + static_cast<std::uint64_t>(end_ - start_)) Load(byte);
        const unsigned char* at = start_ + (byte - base_);
        look.low = Load64(at);
        look.high = Load64(at + 8);
        return true;
    }

    // The position in bits from the start of the packed data.
    std::uint64_t Position() const { return (base_ + static_cast<std::uint64_t>(p_ - start_) + padded_) * 8 - count_; }
    bool PastEnd() const { return Position() > packedSize_ * 8; }

    void AlignToByte() { Skip(count_ % 8); }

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
        while (count_ <= 56) {
            if (p_ == end_ && base_ + static_cast<std::uint64_t>(end_ - start_) < packedSize_)
                Load(base_ + static_cast<std::uint64_t>(end_ - start_));
            std::uint64_t byte = 0;
            if (p_ < end_)
                byte = *p_++;
            else if (padded_++ * 8 > count_ + 64)
                throw DecodeError(kEndsEarly);  // more than 64 bits past the end were decoded
            buf_ |= byte << count_;
            count_ += 8;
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
    std::uint64_t buf_ = 0;
    unsigned count_ = 0;
};

// ---- Block headers --------------------------------------------------------------------

struct BlockCodes {
    Table litLen, dist;
};

// Reads a dynamic block's code lengths after its three header bits. False when they are
// no valid codes, which a real block never has: that is what tells a guessed start from a
// real one.
bool ReadDynamicCodes(BitReader& in, BlockCodes& codes) {
    in.Refill();
    const unsigned nLit = in.Take(5) + 257, nDist = in.Take(5) + 1, nLen = in.Take(4) + 4;
    if (nLit > 286 || nDist > 30) return false;
    std::uint8_t lengths[320] = {};
    std::uint8_t lenLengths[19] = {};
    in.Refill();
    for (unsigned i = 0; i < nLen; ++i) {
        if (i == 16) in.Refill();
        lenLengths[kLengthsOrder[i]] = static_cast<std::uint8_t>(in.Take(3));
    }
    // The code-length code must be complete; checked before any table is built, since a
    // search for a block start asks this of nearly every bit.
    unsigned kraft = 0;
    for (const std::uint8_t len : lenLengths)
        if (len) kraft += 128u >> len;
    if (kraft != 128) return false;
    Table lenTable;
    if (!lenTable.Build(lenLengths, 19, 7, &PlainEntry, false)) return false;
    for (unsigned i = 0; i < nLit + nDist;) {
        in.Refill();
        const std::uint32_t e = lenTable.data()[in.Peek() & lenTable.mask()];
        if (KindOf(e) == kBad) return false;
        in.Skip(Drop(e));
        const unsigned sym = Value(e);
        unsigned repeat = 0, value = 0;
        if (sym < 16) {
            lengths[i++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.Take(2);
        } else if (sym == 17) {
            repeat = 3 + in.Take(3);
        } else {
            repeat = 11 + in.Take(7);
        }
        if (i + repeat > nLit + nDist) return false;
        std::memset(lengths + i, static_cast<int>(value), repeat);
        i += repeat;
    }
    if (lengths[256] == 0) return false;
    return codes.litLen.Build(lengths, nLit, 10, &LitLenEntry, true) &&
           codes.dist.Build(lengths + nLit, nDist, 8, &DistEntry, true);
}

const BlockCodes& FixedCodes() {
    static const BlockCodes codes = [] {
        BlockCodes c;
        std::uint8_t lengths[320];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        std::fill(lengths + 288, lengths + 320, 5);
        c.litLen.Build(lengths, 288, 10, &LitLenEntry, true);
        c.dist.Build(lengths + 288, 32, 8, &DistEntry, true);
        return c;
    }();
    return codes;
}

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

// Hands the reader its state back first, so the caller can tell damage from an end.
[[noreturn]] void Fail(BitReader& in, const BitReader::State& r, const char* why) {
    in.Restore(r);
    throw DecodeError(why);
}

enum class Ended { atStop, atFinal, clean };

template <typename T>
void DecodeBlockData(BitReader& in, const BlockCodes& codes, Output<T>& out, std::uint64_t unknownBefore) {
    const std::uint32_t* lit = codes.litLen.data();
    const std::uint32_t* dist = codes.dist.data();
    const std::uint32_t litMask = codes.litLen.mask(), distMask = codes.dist.mask();
    const unsigned litRoot = codes.litLen.root(), distRoot = codes.dist.root();
    // The reader's state in locals: byte stores into the output may alias anything, and
    // would make the compiler reload it after each one.
    BitReader::State r = in.Save();
    const auto take = [&r](unsigned bits) {
        const auto v = static_cast<unsigned>(r.buf & ((std::uint64_t{1} << bits) - 1));
        r.buf >>= bits;
        r.count -= bits;
        return v;
    };
    for (;;) {
        in.Restore(r);
        out.Check(in);
        // A symbol writes at most kMaxMatch, plus 8 for the word-wise copy.
        constexpr std::size_t kSlack = kMaxMatch + 8;
        out.Reserve(4 * kSlack);
        T* o = out.v.data();
        std::size_t n = out.size;
        const std::size_t limit = std::min(out.v.size() - kSlack, n + kCheckEvery);
        while (n < limit) {
            // 48 bits: a length code with its extra bits, then a distance code with its own.
            if (r.count < 48) {
                if (r.end - r.p >= 8) {
                    r.buf |= Load64(r.p) << r.count;
                    r.p += (63 - r.count) >> 3;
                    r.count |= 56;
                } else {
                    in.Restore(r);
                    in.Refill();
                    r = in.Save();
                }
            }
            std::uint32_t e = lit[r.buf & litMask];
            if (KindOf(e) == kSub) {
                r.buf >>= litRoot;
                r.count -= litRoot;
                e = lit[Value(e) + (r.buf & ((1u << Extra(e)) - 1))];
            }
            r.buf >>= Drop(e);
            r.count -= Drop(e);
            const std::uint32_t kind = KindOf(e);
            if (kind == kLiteral) {
                o[n++] = static_cast<T>(Value(e));
                continue;
            }
            if (kind == kEnd) {
                out.size = n;
                in.Restore(r);
                return;
            }
            if (kind != kLength) Fail(in, r, "invalid literal/length code");
            const unsigned length = Value(e) + take(Extra(e));
            std::uint32_t d = dist[r.buf & distMask];
            if (KindOf(d) == kSub) {
                r.buf >>= distRoot;
                r.count -= distRoot;
                d = dist[Value(d) + (r.buf & ((1u << Extra(d)) - 1))];
            }
            if (KindOf(d) != kLiteral) Fail(in, r, "invalid distance code");
            r.buf >>= Drop(d);
            r.count -= Drop(d);
            const std::size_t distance = Value(d) + take(Extra(d));
            if (distance > n + unknownBefore) Fail(in, r, "invalid distance too far back");
            T* to = o + n;
            if (distance > n) {
                // Reaches into the unknown history: markers, resolved later.
                for (unsigned i = 0; i < length; ++i) {
                    const std::size_t at = n + i;
                    to[i] = distance > at ? static_cast<T>(256 + kWindow - (distance - at)) : o[at - distance];
                }
                out.lastMarker = n + length;
            } else if constexpr (sizeof(T) == 1) {
                const T* from = to - distance;
                if (distance >= 8) {
                    for (unsigned i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 8);
                } else {
                    for (unsigned i = 0; i < length; ++i) to[i] = from[i];
                }
            } else {
                // Four symbols at a time where the copy does not overlap within a word; a
                // marker is a symbol with a high byte.
                const T* from = to - distance;
                std::uint64_t high = 0;
                if (distance >= 4) {
                    for (unsigned i = 0; i < length; i += 4) {
                        std::uint64_t w;
                        std::memcpy(&w, from + i, 8);
                        std::memcpy(to + i, &w, 8);
                        high |= w;
                    }
                    // Up to three symbols past the match count too: at worst the switch to
                    // bytes comes a little later.
                } else {
                    for (unsigned i = 0; i < length; ++i) {
                        to[i] = from[i];
                        high |= from[i];
                    }
                }
                if (high & 0xff00ff00ff00ff00ull) out.lastMarker = n + length;
            }
            n += length;
        }
        out.size = n;
    }
}

template <typename T>
void CopyStored(BitReader& in, Output<T>& out) {
    in.AlignToByte();
    in.Refill();
    const unsigned len = in.Take(16), nlen = in.Take(16);
    if (len != (~nlen & 0xffffu)) throw DecodeError("invalid stored block lengths");
    for (unsigned done = 0; done < len;) {
        out.Reserve(1);
        const std::size_t room = std::min<std::size_t>(len - done, out.v.size() - out.size);
        for (std::size_t i = 0; i < room; ++i) {
            if ((i & 3) == 0) in.Refill();
            out.v[out.size + i] = static_cast<T>(in.Take(8));
        }
        out.size += room;
        done += static_cast<unsigned>(room);
    }
}

// Decodes blocks from where in stands until the next block header at or after stopAt, the
// end of the final block, or (clean set) the end of a block after which the last 32 KB hold
// no marker.
template <typename T>
Ended DecodeBlocks(BitReader& in, Output<T>& out, std::uint64_t stopAt, std::uint64_t unknownBefore, bool clean,
                   BlockCodes& codes) {
    try {
        for (;;) {
            if (in.Position() >= stopAt) return Ended::atStop;
            out.Check(in);
            in.Refill();
            const unsigned final = in.Take(1), type = in.Take(2);
            if (type == 0) {
                CopyStored(in, out);
            } else if (type == 1) {
                DecodeBlockData(in, FixedCodes(), out, unknownBefore);
            } else if (type == 2) {
                if (!ReadDynamicCodes(in, codes)) throw DecodeError("invalid code lengths set");
                DecodeBlockData(in, codes, out, unknownBefore);
            } else {
                throw DecodeError("invalid block type");
            }
            if (in.PastEnd()) throw DecodeError(kEndsEarly);
            if (final) return Ended::atFinal;
            if (clean && out.size >= out.lastMarker + kWindow) return Ended::clean;
        }
    } catch (const DecodeError&) {
        // Past the end the reader has made up zeros, which fail in any way.
        if (in.PastEnd()) throw DecodeError(kEndsEarly);
        throw;
    }
}

// A quick look at the 128 bits from a bit on, before any table is built: most bits fail on
// their first 13 (not final, dynamic codes, at most 286 and 30 codes) or on the code-length
// code, which must be complete.
class HeaderStarts {
public:
    static const HeaderStarts& Get() {
        static const HeaderStarts starts;
        return starts;
    }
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
    HeaderStarts() {
        for (unsigned v = 0; v < 8192; ++v) ok_[v] = (v & 7) == 4 && ((v >> 3) & 31) <= 29 && ((v >> 8) & 31) <= 29;
    }
    bool ok_[8192];
};

// Whether a block that is not the last and has its own codes starts at bit, as far as its
// header and code lengths tell.
bool LooksLikeBlock(BitReader& in, std::uint64_t bit, BlockCodes& codes) {
    try {
        in.Start(bit);
        in.Skip(3);
        return ReadDynamicCodes(in, codes) && !in.PastEnd();
    } catch (const DecodeError&) {
        return false;  // runs past the end, or cannot be read: the chunk before reads on
    }
}

// ---- Chunks -----------------------------------------------------------------------------

struct Chunk {
    bool ready = false;
    bool ok = false;
    bool final = false;
    std::uint64_t start = 0, end = 0;  // bits
    Grown<std::uint16_t> prefix;       // up to where no marker is left
    std::size_t prefixSize = 0;
    Grown<unsigned char> body;  // kWindow bytes of history from the prefix, then output
    std::size_t bodyWindow = 0, bodySize = 0;
};

class Inflater {
public:
    Inflater(const PackedReader& read, std::uint64_t packedSize, const ParallelInflateSettings& s)
        : read_(read), packedSize_(packedSize), s_(s) {
        chunks_ = static_cast<std::size_t>((packedSize + s.chunk - 1) / s.chunk);
        slots_.resize(std::min<std::size_t>(chunks_, s.threads + 1));
        cap_ = s.chunkOutputCap ? s.chunkOutputCap : 8 * s.chunk;
        // At their largest at once, so they never grow by copying; pages a chunk does not
        // reach are never touched and cost nothing.
        for (auto& slot : slots_) {
            slot = std::make_unique<Chunk>();
            slot->prefix.resize(cap_ / 2 + 4096);
            slot->body.resize(cap_ + kWindow + 4096);
        }
    }

    ~Inflater() {
        quit_.store(true);  // a chunk under way is dropped, not finished
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_) t.join();
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    void Run(const OutputSink& sink) {
        const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(s_.threads, chunks_));
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
        std::vector<unsigned char> history;  // the last 32 KB of output
        std::vector<unsigned char> resolved;
        std::vector<unsigned char> readBuffer;
        std::uint64_t at = 0;
        const auto emit = [&](const unsigned char* data, std::size_t n) {
            sink(data, n);
            if (n >= kWindow) {
                history.assign(data + n - kWindow, data + n);
            } else {
                history.insert(history.end(), data, data + n);
                if (history.size() > kWindow) history.erase(history.begin(), history.end() - kWindow);
            }
        };
        for (std::size_t k = 0; k < chunks_; ++k) {
            Chunk& c = Wait(k);  // also when it is passed over, so its slot is not reused while busy
            if (k + 1 < chunks_ && Nominal(k + 1) <= at) {
                Release(k);
                continue;
            }
            bool final = false;
            if (c.ok && c.start == at) {
                if (c.prefixSize) {
                    Resolve(c, history, resolved);
                    emit(resolved.data(), c.prefixSize);
                }
                if (c.bodySize > c.bodyWindow) emit(c.body.data() + c.bodyWindow, c.bodySize - c.bodyWindow);
                at = c.end;
                final = c.final;
                Release(k);
            } else {
                Release(k);
                // The guess was wrong or the chunk would not fit: from the real end, in order.
                Grown<unsigned char> buffer;
                buffer.resize(8u << 20);
                std::copy(history.begin(), history.end(), buffer.data());
                Output<unsigned char> out{buffer};
                out.size = out.window = history.size();
                const OutputSink through = [&](const unsigned char* data, std::size_t n) { emit(data, n); };
                out.stream = &through;
                const Guard guard = Stops();
                out.guard = &guard;
                BitReader in(read_, packedSize_, readBuffer);
                in.Start(at);
                BlockCodes codes;
                const Ended how = DecodeBlocks(in, out, k + 1 < chunks_ ? Nominal(k + 1) : UINT64_MAX, 0, false, codes);
                if (out.size > out.window) emit(buffer.data() + out.window, out.size - out.window);
                at = in.Position();
                final = how == Ended::atFinal;
            }
            if (final) return;
        }
        throw DecodeError(kEndsEarly);
    }

private:
    // Markers become the bytes they stand for through one table: symbols below 256 are
    // themselves, 256 + i is byte i of the 32 KB before the chunk.
    void Resolve(const Chunk& c, const std::vector<unsigned char>& history, std::vector<unsigned char>& resolved) {
        if (history.size() < kWindow) {
            // Only right after the stream's start, where a marker reaching before it is damage.
            for (std::size_t i = 0; i < c.prefixSize; ++i)
                if (c.prefix[i] >= 256 && kWindow - (c.prefix[i] - 256u) > history.size())
                    throw DecodeError("invalid distance too far back");
        }
        for (unsigned i = 0; i < 256; ++i) lookup_[i] = static_cast<unsigned char>(i);
        const std::size_t missing = kWindow - std::min(history.size(), kWindow);
        std::memcpy(lookup_ + 256 + missing, history.data(), kWindow - missing);
        resolved.resize(c.prefixSize);
        const std::uint16_t* from = c.prefix.data();
        unsigned char* to = resolved.data();
        std::size_t i = 0;
#if defined(__SSE2__)
        // Most symbols are bytes already: sixteen at a time where none is a marker.
        const __m128i high = _mm_set1_epi16(static_cast<short>(0xff00));
        for (; i + 16 <= c.prefixSize; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 8));
            const __m128i markers = _mm_and_si128(_mm_or_si128(a, b), high);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(markers, _mm_setzero_si128())) == 0xffff) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(a, b));
            } else {
                for (std::size_t j = i; j < i + 16; ++j) to[j] = lookup_[from[j]];
            }
        }
#endif
        for (; i < c.prefixSize; ++i) to[i] = lookup_[from[i]];
    }

    std::uint64_t Nominal(std::size_t k) const { return static_cast<std::uint64_t>(k) * s_.chunk * 8; }

    Guard Stops() const {
        Guard g;
        g.stop = s_.stop;
        g.quit = &quit_;
        return g;
    }

    Chunk& Wait(std::size_t k) {
        std::unique_lock<std::mutex> lock(mutex_);
        Chunk& c = *slots_[k % slots_.size()];
        changed_.wait(lock, [&] { return c.ready || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        return c;
    }

    void Release(std::size_t k) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[k % slots_.size()]->ready = false;
            consumed_ = k + 1;
        }
        changed_.notify_all();
    }

    void Work() noexcept {
        std::vector<unsigned char> readBuffer;
        BlockCodes codes;
        for (;;) {
            std::size_t k = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(
                    lock, [&] { return stop_ || failure_ || (next_ < chunks_ && next_ < consumed_ + slots_.size()); });
                if (stop_ || failure_ || next_ >= chunks_) return;
                k = next_++;
            }
            Chunk& c = *slots_[k % slots_.size()];
            try {
                Decode(k, c, readBuffer, codes);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                failure_ = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                c.ready = true;
            }
            changed_.notify_all();
        }
    }

    // Fills c with chunk k's decode, or marks it not ok. Only a failure to read the archive
    // or to get memory, and a stop, escape.
    void Decode(std::size_t k, Chunk& c, std::vector<unsigned char>& readBuffer, BlockCodes& codes) {
        c.ok = c.final = false;
        c.prefixSize = c.bodySize = c.bodyWindow = 0;
        const std::uint64_t stopAt = k + 1 < chunks_ ? Nominal(k + 1) : UINT64_MAX;
        BitReader in(read_, packedSize_, readBuffer);
        if (k == 0) {
            // The stream's start is known and has no history: decoded as it stands.
            try {
                in.Start(0);
                Output<unsigned char> out{c.body};
                out.cap = cap_;
                const Guard guard = Stops();
                out.guard = &guard;
                Finish(c, in, out, DecodeBlocks(in, out, stopAt, 0, false, codes), 0);
            } catch (const DecodeError&) {
            } catch (const TooBig&) {
            }
            return;
        }
        // Planted headers, or data that happens to parse for long, must not make the search
        // cost more than a small multiple of what the chunk's own decoding may: past that the
        // in-order decode, which never guesses, takes the chunk.
        const std::uint64_t budget = kGuessFactor * (8 * std::uint64_t{s_.chunk} + cap_);
        std::uint64_t spent = 0;
        struct Count {
            GuessWork* work;
            std::uint64_t& spent;
            ~Count() {
                if (work) work->steps.fetch_add(spent, std::memory_order_relaxed);
            }
        } count{s_.work, spent};
        const auto giveUp = [&] {
            c.prefixSize = c.bodySize = c.bodyWindow = 0;
            if (s_.work) s_.work->givenUp.fetch_add(1, std::memory_order_relaxed);
        };
        const Guard stops = Stops();
        const std::uint64_t last = std::min(stopAt, packedSize_ * 8);
        const HeaderStarts& starts = HeaderStarts::Get();
        Look look;
        for (std::uint64_t bit = Nominal(k); bit < last; ++bit) {
            ++spent;
            if (spent >= budget) return giveUp();
            if (bit % kScanCheckEvery == 0) stops.Check(in, 0);
            // One look a byte, for its eight bits.
            if (bit % 8 == 0 && !in.LookAt(bit / 8, look)) return;
            if (!starts.Plausible(look, static_cast<unsigned>(bit % 8))) continue;
            const bool looks = LooksLikeBlock(in, bit, codes);
            spent += in.Position() > bit ? std::min<std::uint64_t>(in.Position() - bit, 8 * kHeaderReach) : 0;
            if (!looks) continue;
            Guard guard = stops;
            guard.startBit = bit;
            guard.limit = budget > spent ? budget - spent : 0;
            Output<std::uint16_t> out{c.prefix};
            out.cap = cap_;
            out.guard = &guard;
            Output<unsigned char> bytes{c.body};
            try {
                in.Start(bit);
                Ended how = DecodeBlocks(in, out, stopAt, kWindow, true, codes);
                c.prefixSize = out.size;
                if (how != Ended::clean) {
                    spent += guard.Work(in, out.size);
                    Finish(c, in, out, how, bit);
                    return;
                }
                // The last 32 KB are plain bytes now: on in bytes, half the memory and faster.
                if (out.size * 2 >= cap_) throw TooBig{};
                bytes.cap = cap_ - out.size * 2;
                bytes.Reserve(kWindow);
                for (std::size_t i = 0; i < kWindow; ++i)
                    bytes.v[i] = static_cast<unsigned char>(c.prefix[out.size - kWindow + i]);
                bytes.size = bytes.window = kWindow;
                guard.symbolsBefore = out.size;
                bytes.guard = &guard;
                how = DecodeBlocks(in, bytes, stopAt, 0, false, codes);
                spent += guard.Work(in, bytes.size - bytes.window);
                Finish(c, in, bytes, how, bit);
                return;
            } catch (const DecodeError&) {
                // Not a block after all; what it cost is counted against the chunk.
                spent += bytes.guard ? guard.Work(in, bytes.size - bytes.window) : guard.Work(in, out.size);
                c.prefixSize = c.bodySize = c.bodyWindow = 0;
            } catch (const TooBig&) {
                c.prefixSize = c.bodySize = c.bodyWindow = 0;
                return;
            } catch (const OverBudget&) {
                spent += guard.limit;
                return giveUp();
            }
        }
    }

    template <typename T>
    static void Finish(Chunk& c, BitReader& in, Output<T>& out, Ended how, std::uint64_t start) {
        if constexpr (sizeof(T) == 1) {
            c.bodySize = out.size;
            c.bodyWindow = out.window;
        } else {
            c.prefixSize = out.size;
        }
        c.start = start;
        c.end = in.Position();
        c.final = how == Ended::atFinal;
        c.ok = true;
    }

    const PackedReader& read_;
    const std::uint64_t packedSize_;
    const ParallelInflateSettings& s_;
    std::size_t chunks_ = 0;
    std::size_t cap_ = 0;
    unsigned char lookup_[256 + kWindow] = {};
    std::vector<std::unique_ptr<Chunk>> slots_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0, consumed_ = 0;
    bool stop_ = false;
    std::atomic<bool> quit_{false};
    std::exception_ptr failure_;
};

}  // namespace

std::size_t ChunkFor(std::uint64_t packedSize, std::uint64_t size) {
    constexpr std::uint64_t kOutput = 1ull << 20, kMin = 256 * 1024, kMax = 1ull << 20;
    return static_cast<std::size_t>(std::clamp(size ? packedSize * kOutput / size : kMax, kMin, kMax));
}

std::uint64_t ParallelInflateMemory(const ParallelInflateSettings& s, std::uint64_t packedSize) {
    const std::uint64_t chunks = (packedSize + s.chunk - 1) / s.chunk;
    const std::uint64_t slots = std::min<std::uint64_t>(chunks, s.threads + 1);
    const std::uint64_t cap = s.chunkOutputCap ? s.chunkOutputCap : 8 * std::uint64_t{s.chunk};
    // As the inflater sizes them: each slot's prefix and body, a read buffer a thread, the
    // in-order decode's buffer, and the resolved prefix.
    const std::uint64_t slot = 2 * (cap / 2 + 4096) + cap + kWindow + 4096;
    return slots * slot + (s.threads + 1) * (kReadStep + 8) + (8u << 20) + cap + 2 * kWindow;
}

void InflateInParallel(const PackedReader& read, std::uint64_t packedSize, const ParallelInflateSettings& settings,
                       const OutputSink& sink) {
    if (packedSize == 0) throw DecodeError(kEndsEarly);
    Inflater inflater(read, packedSize, settings);
    inflater.Run(sink);
}

}  // namespace dunzip_internal
