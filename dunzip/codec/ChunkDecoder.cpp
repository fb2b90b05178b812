// SPDX-License-Identifier: MIT
#include "codec/ChunkDecoder.h"

#include "codec/deflate/Copy.h"

namespace dunzip_internal::chunks {

using namespace deflate;

namespace {

// Reads a dynamic block's code lengths after its three header bits. False when they are
// no valid codes, which a real block never has: that is what tells a guessed start from a
// real one.
bool ReadDynamicCodes(BitReader& in, DynamicCodes& codes) {
    codes.header.Start();
    return codes.header.Read(in) == deflate::CodeLengthReader<deflate::kDeflate>::Result::kDone &&
           deflate::BuildCodes<deflate::kDeflate>(codes.header.lengths(), codes.header.literals(),
                                                  codes.header.distances(), codes.codes);
}

// Hands the reader its state back first, so the caller can tell damage from an end.
[[noreturn]] void Fail(BitReader& in, const BitReader::State& r, const char* why) {
    in.Restore(r);
    throw DecodeError(why);
}

template <typename T>
void DecodeBlockData(BitReader& in, const deflate::BlockCodes& codes, Output<T>& out, std::uint64_t unknownBefore) {
    const std::uint32_t* lit = codes.litLen.data();
    const std::uint32_t* dist = codes.dist.data();
    const std::uint32_t litMask = codes.litLen.mask(), distMask = codes.dist.mask();
    const unsigned litRoot = codes.litLen.root(), distRoot = codes.dist.root();
    // The reader's state in locals: byte stores into the output may alias anything, and
    // would make the compiler reload it after each one.
    BitReader::State r = in.Save();
    const auto take = [&r](unsigned bits) {
        const auto v = static_cast<unsigned>(r.bits.buf & ((std::uint64_t{1} << bits) - 1));
        r.bits.buf >>= bits;
        r.bits.count -= bits;
        return v;
    };
    for (;;) {
        in.Restore(r);
        out.Check(in);
        // A symbol writes at most kMaxMatch, plus 8 for the word-wise copy.
        constexpr std::size_t kSlack = deflate::kMaxMatch + deflate::kCopySlack;
        out.Reserve(4 * kSlack);
        T* o = out.v.data();
        std::size_t n = out.size;
        const std::size_t limit = std::min(out.v.size() - kSlack, n + kCheckEvery);
        while (n < limit) {
            // 48 bits: a length code with its extra bits, then a distance code with its own.
            if (r.bits.count < 48) {
                if (r.end - r.p >= 8) {
                    r.p = r.bits.Refill8(r.p);
                } else {
                    in.Restore(r);
                    in.Refill();
                    r = in.Save();
                }
            }
            std::uint32_t e = lit[r.bits.buf & litMask];
            if (KindOf(e) == kSub) {
                r.bits.buf >>= litRoot;
                r.bits.count -= litRoot;
                e = lit[Value(e) + (r.bits.buf & ((1u << Extra(e)) - 1))];
            }
            r.bits.buf >>= Drop(e);
            r.bits.count -= Drop(e);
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
            if (kind != kLength) Fail(in, r, damage::kLiteralLength);
            const unsigned length = Value(e) + take(Extra(e));
            std::uint32_t d = dist[r.bits.buf & distMask];
            if (KindOf(d) == kSub) {
                r.bits.buf >>= distRoot;
                r.bits.count -= distRoot;
                d = dist[Value(d) + (r.bits.buf & ((1u << Extra(d)) - 1))];
            }
            if (KindOf(d) != kLiteral) Fail(in, r, damage::kDistanceCode);
            r.bits.buf >>= Drop(d);
            r.bits.count -= Drop(d);
            const std::size_t distance = Value(d) + take(Extra(d));
            if (distance > n + unknownBefore) Fail(in, r, damage::kTooFarBack);
            T* to = o + n;
            if (distance > n) {
                // Reaches into the unknown history: markers, resolved later.
                for (unsigned i = 0; i < length; ++i) {
                    const std::size_t at = n + i;
                    to[i] = distance > at ? static_cast<T>(256 + kWindow - (distance - at)) : o[at - distance];
                }
                out.lastMarker = n + length;
            } else if constexpr (sizeof(T) == 1) {
                deflate::CopyMatch(to, distance, length);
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
                DecodeBlockData(in, deflate::FixedCodes<deflate::kDeflate>(), out, unknownBefore);
            } else if (type == 2) {
                if (!ReadDynamicCodes(in, codes)) throw DecodeError(damage::kCodeLengths);
                DecodeBlockData(in, codes.codes, out, unknownBefore);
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
        return ReadDynamicCodes(in, codes) && !in.PastEnd();
    } catch (const DecodeError&) {
        return false;  // runs past the end, or cannot be read: the chunk before reads on
    }
}

template Ended DecodeBlocks(BitReader&, Output<unsigned char>&, std::uint64_t, std::uint64_t, bool, DynamicCodes&);
template Ended DecodeBlocks(BitReader&, Output<std::uint16_t>&, std::uint64_t, std::uint64_t, bool, DynamicCodes&);

}  // namespace dunzip_internal::chunks
