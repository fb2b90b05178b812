// SPDX-License-Identifier: MIT
#include "codec/ChunkDecoder.h"

#include "codec/deflate/Copy.h"
#include "codec/deflate/FastCodes.h"

namespace dunzip_internal::chunks {

using namespace deflate;

namespace {

// Reads a dynamic block's code lengths after its three header bits, and builds its codes.
// False when they are no valid codes, which a real block never has: that is what tells a
// guessed start from a real one. The search needs the one-symbol tables alone, quicker built.
bool ReadDynamicCodes(BitReader& in, DynamicCodes& codes, bool toDecode) {
    codes.header.Start();
    if (codes.header.Read(in) != deflate::CodeLengthReader<deflate::kDeflate>::Result::kDone) return false;
    const std::uint8_t* lengths = codes.header.lengths();
    const unsigned nLit = codes.header.literals(), nDist = codes.header.distances();
    return toDecode ? codes.fast.Build<deflate::kDeflate>(lengths, nLit, nDist)
                    : deflate::BuildCodes<deflate::kDeflate>(lengths, nLit, nDist, codes.codes);
}

// Hands the reader its state back first, so the caller can tell damage from an end.
[[noreturn]] void Fail(BitReader& in, const BitReader::State& r, const char* why) {
    in.Restore(r);
    throw DecodeError(why);
}

// A match whose distance stays within the output, markers copied as they are: eight symbols
// at a time where the copy does not overlap within them, so up to seven are written past its
// end. Whether it copied a marker (a symbol with a high byte).
inline bool CopySymbols(std::uint16_t* to, std::size_t distance, unsigned length) {
    const std::uint16_t* from = to - distance;
    std::uint64_t high = 0;
    if (distance >= 8) {
        for (unsigned i = 0; i < length; i += 8) {
            std::uint64_t a, b;
            std::memcpy(&a, from + i, 8);
            std::memcpy(&b, from + i + 4, 8);
            std::memcpy(to + i, &a, 8);
            std::memcpy(to + i + 4, &b, 8);
            high |= a | b;  // those past the match count too: the switch to bytes comes later at worst
        }
    } else {
        for (unsigned i = 0; i < length; ++i) {
            to[i] = from[i];
            high |= from[i];
        }
    }
    return (high & 0xff00ff00ff00ff00ull) != 0;
}

template <typename T>
void DecodeBlockData(BitReader& in, const deflate::FastCodes& codes, Output<T>& out, std::uint64_t unknownBefore) {
    const std::uint32_t* lit = codes.litLen();
    const std::uint32_t* dist = codes.dist();
    constexpr std::uint64_t kLitMask = (1u << FastCodes::kLitLenBits) - 1, kDistMask = (1u << FastCodes::kDistBits) - 1;
    // The reader's state in locals whose address never escapes (it is handed on by value):
    // byte stores into the output may alias anything, and would make the compiler reload it
    // after each one.
    const BitReader::State at = in.Save();
    std::uint64_t buf = at.bits.buf;
    unsigned count = at.bits.count;
    const unsigned char* p = at.p;
    const unsigned char* const end = at.end;
    std::size_t lastMarker = out.lastMarker;
    const auto drop = [&](unsigned bits) {
        buf >>= bits;
        count -= bits;
    };
    const auto sub = [&](const std::uint32_t* table, std::uint32_t e) {
        return table[fast::Value(e) + (buf & ((1u << fast::CodeBits(e)) - 1))];
    };
    for (;;) {
        in.Restore(BitReader::State{{buf, count}, p, end});
        out.Check(in);
        // A symbol writes at most kMaxMatch, plus what a copy writes past it.
        constexpr std::size_t kSlack = deflate::kMaxMatch + deflate::kCopySlack;
        out.Reserve(4 * kSlack);
        T* o = out.v.data();
        std::size_t n = out.size;
        const std::size_t limit = std::min(out.v.size() - kSlack, n + kCheckEvery);
        while (n < limit) {
            // At least 56 bits, without a branch on how many are held: a length code with its
            // extra bits, then a distance code with its own, take 48 at most.
            if (end - p >= 8) [[likely]] {
                buf |= deflate::Load64(p) << count;
                p += (63 - count) >> 3;
                count |= 56;
            } else {
                in.Restore(BitReader::State{{buf, count}, p, end});
                in.Refill();
                const BitReader::State s = in.Save();
                buf = s.bits.buf;
                count = s.bits.count;
                p = s.p;
            }
            std::uint32_t e = lit[buf & kLitMask];
            if (e & fast::kLiterals) {
                // One literal or two; the second store is overwritten where there is one.
                drop(fast::Taken(e));
                o[n] = static_cast<T>(fast::First(e));
                o[n + 1] = static_cast<T>(fast::Second(e));
                n += fast::Count(e);
                // 45 bits are left: enough for more literals, not for a match.
                e = lit[buf & kLitMask];
                if (e & fast::kLiterals) {
                    drop(fast::Taken(e));
                    o[n] = static_cast<T>(fast::First(e));
                    o[n + 1] = static_cast<T>(fast::Second(e));
                    n += fast::Count(e);
                }
                continue;
            }
            if (fast::KindOf(e) == fast::kSub) {
                drop(fast::Taken(e));
                e = sub(lit, e);
                if (e & fast::kLiterals) {
                    drop(fast::Taken(e));
                    o[n++] = static_cast<T>(fast::First(e));
                    continue;
                }
            }
            if (fast::KindOf(e) != fast::kBase) {
                drop(fast::Taken(e));
                if (fast::KindOf(e) == fast::kEnd) {
                    out.size = n;
                    out.lastMarker = lastMarker;
                    in.Restore(BitReader::State{{buf, count}, p, end});
                    return;
                }
                out.lastMarker = lastMarker;
                Fail(in, {{buf, count}, p, end}, damage::kLiteralLength);
            }
            const unsigned length = fast::WithExtra(e, buf);
            drop(fast::Taken(e));
            std::uint32_t d = dist[buf & kDistMask];
            if (fast::KindOf(d) == fast::kSub) {
                drop(fast::Taken(d));
                d = sub(dist, d);
            }
            if (fast::KindOf(d) != fast::kBase) {
                drop(fast::Taken(d));
                out.lastMarker = lastMarker;
                Fail(in, {{buf, count}, p, end}, damage::kDistanceCode);
            }
            const std::size_t distance = fast::WithExtra(d, buf);
            drop(fast::Taken(d));
            if (distance > n + unknownBefore) {
                out.lastMarker = lastMarker;
                Fail(in, {{buf, count}, p, end}, damage::kTooFarBack);
            }
            T* to = o + n;
            if (distance > n) {
                // Reaches into the unknown history: markers, resolved later.
                for (unsigned i = 0; i < length; ++i) {
                    const std::size_t j = n + i;
                    to[i] = distance > j ? static_cast<T>(256 + kWindow - (distance - j)) : o[j - distance];
                }
                lastMarker = n + length;
            } else if constexpr (sizeof(T) == 1) {
                deflate::CopyMatch(to, distance, length);
            } else if (CopySymbols(to, distance, length)) {
                lastMarker = n + length;
            }
            n += length;
        }
        out.size = n;
        out.lastMarker = lastMarker;
    }
}

template <typename T>
void CopyStored(BitReader& in, Output<T>& out) {
    in.AlignToByte();
    in.Refill();
    const unsigned len = in.Take(16), nlen = in.Take(16);
    if (!deflate::StoredLengthsMatch(len, nlen)) throw DecodeError(damage::kStoredLengths);
    for (unsigned done = 0; done < len;) {
        out.Reserve(1);
        const std::size_t room = std::min<std::size_t>(len - done, out.v.size() - out.size);
        in.CopyBytes(out.v.data() + out.size, room);
        out.size += room;
        done += static_cast<unsigned>(room);
    }
}

}  // namespace

template <typename T>
Ended DecodeBlocks(BitReader& in, Output<T>& out, std::uint64_t stopAt, std::uint64_t unknownBefore, bool clean,
                   DynamicCodes& codes) {
    try {
        for (;;) {
            if (in.Position() >= stopAt) return Ended::atStop;
            out.Check(in);
            in.Refill();
            const unsigned final = in.Take(1), type = in.Take(2);
            if (type == 0) {
                CopyStored(in, out);
            } else if (type == 1) {
                DecodeBlockData(in, deflate::FixedFastCodes<deflate::kDeflate>(), out, unknownBefore);
            } else if (type == 2) {
                if (!ReadDynamicCodes(in, codes, true)) throw DecodeError(damage::kCodeLengths);
                DecodeBlockData(in, codes.fast, out, unknownBefore);
            } else {
                throw DecodeError(damage::kBlockType);
            }
            if (in.PastEnd()) throw DecodeError(damage::kEndsEarly);
            if (final) return Ended::atFinal;
            if (clean && out.size >= out.lastMarker + kWindow) return Ended::clean;
        }
    } catch (const DecodeError&) {
        // Past the end the reader has made up zeros, which fail in any way.
        if (in.PastEnd()) throw DecodeError(damage::kEndsEarly);
        throw;
    }
}

const HeaderStarts& HeaderStarts::Get() {
    static const HeaderStarts starts;
    return starts;
}

HeaderStarts::HeaderStarts() {
    for (unsigned v = 0; v < 8192; ++v) ok_[v] = (v & 7) == 4 && ((v >> 3) & 31) <= 29 && ((v >> 8) & 31) <= 29;
}

bool LooksLikeBlock(BitReader& in, std::uint64_t bit, DynamicCodes& codes) {
    try {
        in.Start(bit);
        in.Skip(3);
        return ReadDynamicCodes(in, codes, false) && !in.PastEnd();
    } catch (const DecodeError&) {
        return false;  // runs past the end, or cannot be read: the chunk before reads on
    }
}

template Ended DecodeBlocks(BitReader&, Output<unsigned char>&, std::uint64_t, std::uint64_t, bool, DynamicCodes&);
template Ended DecodeBlocks(BitReader&, Output<std::uint16_t>&, std::uint64_t, std::uint64_t, bool, DynamicCodes&);

}  // namespace dunzip_internal::chunks
