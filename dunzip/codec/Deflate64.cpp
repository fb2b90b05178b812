// SPDX-License-Identifier: MIT
#include "codec/Deflate64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace dunzip_internal {

namespace {

constexpr std::size_t kWindow = 1u << 16;
constexpr std::size_t kBuffer = 2 * kWindow;
constexpr unsigned kMaxBits = 15;
// Codes up to this length are found by one lookup; longer ones are rare enough to be counted out.
constexpr unsigned kFastBits = 10;
constexpr int kNeedMore = -1;
constexpr int kNoCode = -2;

struct Base {
    std::uint32_t base;
    unsigned extra;
};

// Deflate's length table, except that the last code takes 16 extra bits instead of meaning 258.
constexpr std::array<Base, 29> MakeLengths() {
    std::array<Base, 29> t{};
    std::uint32_t base = 3;
    for (unsigned i = 0; i < 28; ++i) {
        const unsigned extra = i < 8 ? 0 : i / 4 - 1;
        t[i] = {base, extra};
        base += 1u << extra;
    }
    t[28] = {3, 16};
    return t;
}

// Deflate's distance table carried on by its own rule to codes 30 and 31, which reach 65536.
constexpr std::array<Base, 32> MakeDistances() {
    std::array<Base, 32> t{};
    std::uint32_t base = 1;
    for (unsigned i = 0; i < 32; ++i) {
        const unsigned extra = i < 2 ? 0 : i / 2 - 1;
        t[i] = {base, extra};
        base += 1u << extra;
    }
    return t;
}

constexpr auto kLengths = MakeLengths();
constexpr auto kDistances = MakeDistances();
static_assert(kDistances[31].base + (1u << kDistances[31].extra) - 1 == kWindow);

[[noreturn]] void Damaged(const char* why) { throw DecodeError(why); }

// A canonical Huffman code: a direct table for the short codes, counts per length for the long ones.
class Huffman {
public:
    // False when the lengths ask for more codes than exist. A code with unused room is taken:
    // reaching the room is an error of the data, found when it happens.
    bool Build(const std::uint8_t* lengths, unsigned n) {
        count_.fill(0);
        for (unsigned i = 0; i < n; ++i) ++count_[lengths[i]];
        count_[0] = 0;
        int left = 1;
        std::array<std::uint16_t, kMaxBits + 2> offset{};
        longest_ = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            if (count_[len] != 0) longest_ = len;
            left = 2 * left - count_[len];
            if (left < 0) return false;
            offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count_[len]);
        }
        fast_.fill(0);
        std::array<unsigned, kMaxBits + 1> next{};
        for (unsigned len = 1, code = 0; len <= kMaxBits; ++len) {
            code = (code + count_[len - 1]) << 1;
            next[len] = code;
        }
        for (unsigned sym = 0; sym < n; ++sym) {
            const unsigned len = lengths[sym];
            if (len == 0) continue;
            symbols_[offset[len]++] = static_cast<std::uint16_t>(sym);
            const unsigned code = next[len]++;
            if (len > kFastBits) continue;
            // The stream sends a code's first bit first, so the table is indexed by its mirror.
            unsigned mirror = 0;
            for (unsigned b = 0; b < len; ++b) mirror |= ((code >> b) & 1u) << (len - 1 - b);
            const auto entry = static_cast<std::uint16_t>(sym << 4 | len);
            for (unsigned i = mirror; i < fast_.size(); i += 1u << len) fast_[i] = entry;
        }
        return true;
    }

    // The symbol at the start of the bits, its length in used; kNeedMore when the bits end
    // first, kNoCode when they start no code. Bits above the count are zero.
    int Decode(std::uint64_t buf, unsigned bits, unsigned& used) const {
        if (const unsigned e = fast_[buf & (fast_.size() - 1)]; e != 0) {
            used = e & 15;
            return used <= bits ? static_cast<int>(e >> 4) : kNeedMore;
        }
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= longest_; ++len) {
            if (len > bits) return kNeedMore;
            code |= static_cast<int>((buf >> (len - 1)) & 1);
            const int count = count_[len];
            if (code - first < count) {
                used = len;
                return symbols_[index + code - first];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return kNoCode;
    }

private:
    std::array<std::uint16_t, 1u << kFastBits> fast_{};  // symbol << 4 | length; 0: longer or none
    std::array<std::uint16_t, kMaxBits + 1> count_{};
    unsigned longest_ = 0;                      // past it the bits start no code, however many follow
    std::array<std::uint16_t, 288> symbols_{};  // in the order of their codes
};

struct FixedCodes {
    Huffman literals, distances;
    FixedCodes() {
        std::array<std::uint8_t, 288> l{};
        std::fill(l.begin(), l.begin() + 144, 8);
        std::fill(l.begin() + 144, l.begin() + 256, 9);
        std::fill(l.begin() + 256, l.begin() + 280, 7);
        std::fill(l.begin() + 280, l.end(), 8);
        literals.Build(l.data(), 288);
        std::fill(l.begin(), l.begin() + 32, 5);
        distances.Build(l.data(), 32);
    }
};

// The packed bytes of one call and the bits taken from them but not yet decoded.
struct Input {
    const unsigned char* at = nullptr;
    const unsigned char* end = nullptr;
    std::uint64_t buf = 0;  // the first bit in the lowest place; zero above count
    unsigned count = 0;

    // Takes input until n bits are held; false when the input ends first.
    bool Fill(unsigned n) {
        while (count < n) {
            if (at == end) return false;
            buf |= std::uint64_t{*at++} << count;
            count += 8;
        }
        return true;
    }
    // Takes as much as the buffer holds, so most symbols decode at the first look.
    void Refill() {
        for (; count <= 56 && at != end; count += 8) buf |= std::uint64_t{*at++} << count;
    }
    void Drop(unsigned n) {
        buf >>= n;
        count -= n;
    }
    unsigned Bits(unsigned skip, unsigned n) const {
        return static_cast<unsigned>((buf >> skip) & ((std::uint64_t{1} << n) - 1));
    }
    // The next symbol of a code, taking input as it needs; kNeedMore when the input ends first.
    int Symbol(const Huffman& code, unsigned& used, const char* damaged) {
        for (;;) {
            const int sym = code.Decode(buf, count, used);
            if (sym == kNoCode) Damaged(damaged);
            if (sym != kNeedMore || !Fill(count + 8)) return sym;
        }
    }
};

// Plain bytes are decoded into a buffer twice the window, so a match is one plain copy from
// behind; the caller's room is filled from there.
struct Output {
    unsigned char* data = nullptr;
    std::size_t pos = 0;    // data before it is the window
    std::size_t limit = 0;  // as far as this call has room

    std::size_t Room() const { return limit - pos; }
    void Put(unsigned char byte) { data[pos++] = byte; }
    void Put(const unsigned char* p, std::size_t n) {
        std::memcpy(data + pos, p, n);
        pos += n;
    }
    // Copies as much of a match as there is room for; the length left.
    unsigned Copy(unsigned length, std::size_t distance) {
        const std::size_t n = std::min<std::size_t>(length, Room());
        unsigned char* to = data + pos;
        const unsigned char* from = to - distance;
        if (distance >= n && n > 32) {
            std::memcpy(to, from, n);
        } else {  // a short match, or a run that repeats the bytes it writes
            for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
        }
        pos += n;
        return length - static_cast<unsigned>(n);
    }
};

class Deflate64Decoder final : public Decoder {
public:
    Deflate64Decoder() { out_.data = buffer_.data(); }

    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) override {
        if (state_ == State::Failed) Damaged(failure_.c_str());
        in_.at = in;
        in_.end = in + inSize;
        std::size_t produced = 0;
        try {
            for (;;) {
                if (out_.pos > kBuffer - 4096) {  // keep the window, make room behind it
                    std::memmove(buffer_.data(), buffer_.data() + out_.pos - kWindow, kWindow);
                    out_.pos = kWindow;
                }
                const std::size_t start = out_.pos;
                out_.limit = start + std::min(outSize - produced, kBuffer - start);
                while (Advance()) {
                }
                if (out_.pos != start) std::memcpy(out + produced, buffer_.data() + start, out_.pos - start);
                produced += out_.pos - start;
                if (out_.pos != kBuffer || produced == outSize) break;
            }
        } catch (const DecodeError& e) {
            state_ = State::Failed;
            failure_ = e.what();
            throw;
        }
        return {static_cast<std::size_t>(in_.at - in), produced, state_ == State::Done};
    }

private:
    enum class State {
        Header,
        StoredSize,
        Stored,
        TableSizes,
        CodeLengthCode,
        CodeLengths,
        Literal,
        Distance,
        Copy,
        Done,
        Failed
    };

    void EndBlock() { state_ = last_ ? State::Done : State::Header; }

    // One step of the stream; false when it waits for input or room, or has ended.
    bool Advance() {
        switch (state_) {
            case State::Header: return Header();
            case State::StoredSize:
                if (!in_.Fill(32)) return false;
                if (in_.Bits(0, 16) != (~in_.Bits(16, 16) & 0xffff)) Damaged("invalid stored block lengths");
                left_ = in_.Bits(0, 16);
                in_.Drop(32);
                state_ = State::Stored;
                return true;
            case State::Stored: return Stored();
            case State::TableSizes:
                if (!in_.Fill(14)) return false;
                literalCount_ = 257 + in_.Bits(0, 5);
                distanceCount_ = 1 + in_.Bits(5, 5);
                codeLengthCount_ = 4 + in_.Bits(10, 4);
                in_.Drop(14);
                index_ = 0;
                lengths_.fill(0);
                state_ = State::CodeLengthCode;
                return true;
            case State::CodeLengthCode: return CodeLengthCode();
            case State::CodeLengths: return CodeLengths();
            case State::Literal:
            case State::Distance:
            case State::Copy: {
                // Copies the compiler can keep in registers: a byte written out could alias the members.
                Input in = in_;
                Output out = out_;
                const bool more = Codes(in, out);
                in_ = in;
                out_ = out;
                return more;
            }
            case State::Done:
            case State::Failed: return false;
        }
        return false;
    }

    bool Header() {
        if (!in_.Fill(3)) return false;
        last_ = in_.Bits(0, 1) != 0;
        const unsigned type = in_.Bits(1, 2);
        in_.Drop(3);
        if (type == 0) {
            in_.Drop(in_.count & 7);
            state_ = State::StoredSize;
        } else if (type == 1) {
            static const FixedCodes fixed;
            literals_ = &fixed.literals;
            distances_ = &fixed.distances;
            state_ = State::Literal;
        } else if (type == 2) {
            state_ = State::TableSizes;
        } else {
            Damaged("invalid block type");
        }
        return true;
    }

    bool Stored() {
        while (left_ != 0 && out_.Room() != 0) {
            if (in_.count >= 8) {  // bytes taken with the block's size
                out_.Put(static_cast<unsigned char>(in_.buf));
                in_.Drop(8);
                --left_;
            } else if (in_.at != in_.end) {
                const std::size_t n = std::min({left_, static_cast<std::size_t>(in_.end - in_.at), out_.Room()});
                out_.Put(in_.at, n);
                in_.at += n;
                left_ -= n;
            } else {
                return false;
            }
        }
        if (left_ != 0) return false;
        EndBlock();
        return true;
    }

    bool CodeLengthCode() {
        static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (; index_ < codeLengthCount_; ++index_) {
            if (!in_.Fill(3)) return false;
            lengths_[kOrder[index_]] = static_cast<std::uint8_t>(in_.Bits(0, 3));
            in_.Drop(3);
        }
        if (!lengthCode_.Build(lengths_.data(), 19)) Damaged("invalid code lengths");
        lengths_.fill(0);
        index_ = 0;
        state_ = State::CodeLengths;
        return true;
    }

    bool CodeLengths() {
        const unsigned total = literalCount_ + distanceCount_;
        while (index_ < total) {
            unsigned used = 0;
            const int sym = in_.Symbol(lengthCode_, used, "invalid code lengths");
            if (sym == kNeedMore) return false;
            if (sym < 16) {
                lengths_[index_++] = static_cast<std::uint8_t>(sym);
                in_.Drop(used);
                continue;
            }
            // 16 repeats the last length 3-6 times, 17 and 18 write 3-10 and 11-138 zeros.
            const unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
            if (!in_.Fill(used + extra)) return false;
            const unsigned repeat = (sym == 18 ? 11 : 3) + in_.Bits(used, extra);
            in_.Drop(used + extra);
            if ((sym == 16 && index_ == 0) || index_ + repeat > total) Damaged("invalid code lengths");
            const std::uint8_t value = sym == 16 ? lengths_[index_ - 1] : 0;
            std::fill_n(lengths_.begin() + index_, repeat, value);
            index_ += repeat;
        }
        if (lengths_[256] == 0) Damaged("invalid code lengths");  // no end to the block
        if (!literalCode_.Build(lengths_.data(), literalCount_) ||
            !distanceCode_.Build(lengths_.data() + literalCount_, distanceCount_)) {
            Damaged("invalid code lengths");
        }
        literals_ = &literalCode_;
        distances_ = &distanceCode_;
        state_ = State::Literal;
        return true;
    }

    // Literals and matches until the block's end, or until the input or the room runs out.
    bool Codes(Input& in, Output& out) {
        // Locals for the same reason as in and out.
        const Huffman& literals = *literals_;
        const Huffman& distances = *distances_;
        State state = state_;
        unsigned length = length_, distance = distance_;
        for (;;) {
            if (state == State::Copy) {
                length = out.Copy(length, distance);
                if (length != 0) break;
                state = State::Literal;
            }
            in.Refill();
            unsigned used = 0;
            if (state == State::Literal) {
                const int sym = in.Symbol(literals, used, "invalid literal/length code");
                if (sym == kNeedMore) break;
                if (sym < 256) {
                    if (out.Room() == 0) break;
                    in.Drop(used);
                    out.Put(static_cast<unsigned char>(sym));
                    continue;
                }
                if (sym == 256) {
                    in.Drop(used);
                    EndBlock();
                    return true;
                }
                if (sym > 285) Damaged("invalid literal/length code");
                const Base& l = kLengths[sym - 257];
                if (!in.Fill(used + l.extra)) break;
                length = l.base + in.Bits(used, l.extra);
                in.Drop(used + l.extra);
                state = State::Distance;
            }
            const int sym = in.Symbol(distances, used, "invalid distance code");
            if (sym == kNeedMore) break;
            const Base& d = kDistances[sym];
            if (!in.Fill(used + d.extra)) break;
            distance = d.base + in.Bits(used, d.extra);
            in.Drop(used + d.extra);
            if (distance > out.pos) Damaged("invalid distance");
            state = State::Copy;
        }
        state_ = state;
        length_ = length;
        distance_ = distance;
        return false;
    }

    Input in_;
    Output out_;
    State state_ = State::Header;
    std::string failure_;  // a damaged stream stays damaged
    bool last_ = false;
    std::size_t left_ = 0;  // of a stored block
    unsigned literalCount_ = 0, distanceCount_ = 0, codeLengthCount_ = 0, index_ = 0;
    unsigned length_ = 0, distance_ = 0;  // of the match being copied
    const Huffman* literals_ = nullptr;
    const Huffman* distances_ = nullptr;
    Huffman lengthCode_, literalCode_, distanceCode_;
    std::array<std::uint8_t, 288 + 32> lengths_{};
    std::array<unsigned char, kBuffer> buffer_{};
};

}  // namespace

std::unique_ptr<Decoder> MakeDeflate64Decoder() { return std::make_unique<Deflate64Decoder>(); }

}  // namespace dunzip_internal
