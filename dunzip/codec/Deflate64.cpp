// SPDX-License-Identifier: MIT
#include "codec/Deflate64.h"

#include "codec/deflate/Bits.h"
#include "codec/deflate/CodeLengths.h"
#include "codec/deflate/Copy.h"
#include "codec/deflate/Format.h"
#include "codec/deflate/Huffman.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace dunzip_internal {

namespace {

using namespace deflate;

constexpr std::size_t kWindow = kDeflate64.window;
constexpr std::size_t kBuffer = 2 * kWindow;

[[noreturn]] void Damaged(const char* why) { throw DecodeError(why); }

// The packed bytes of one call and the bits taken from them but not yet decoded.
struct Input : BitBuffer {
    const unsigned char* at = nullptr;
    const unsigned char* end = nullptr;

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
    void Refill() { at = BitBuffer::Refill(at, end); }
    // The next symbol of a code, taking input as it needs; false when the input ends first.
    bool Symbol(const Table& code, Found& found, const char* damaged) {
        for (;;) {
            found = Find(code, buf);
            if (found.bits <= count) {
                if (KindOf(found.entry) == kBad) Damaged(damaged);
                return true;
            }
            if (!Fill(found.bits)) return false;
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
        CopyMatch(data + pos, distance, n);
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
    enum class State { Header, StoredSize, Stored, CodeLengths, Literal, Distance, Copy, Done, Failed };

    void EndBlock() { state_ = last_ ? State::Done : State::Header; }

    // One step of the stream; false when it waits for input or room, or has ended.
    bool Advance() {
        switch (state_) {
            case State::Header: return Header();
            case State::StoredSize:
                if (!in_.Fill(32)) return false;
                if (!StoredLengthsMatch(in_.Bits(0, 16), in_.Bits(16, 16))) Damaged(damage::kStoredLengths);
                left_ = in_.Bits(0, 16);
                in_.Drop(32);
                state_ = State::Stored;
                return true;
            case State::Stored: return Stored();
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
            codes_ = &FixedCodes<kDeflate64>();
            state_ = State::Literal;
        } else if (type == 2) {
            header_.Start();
            state_ = State::CodeLengths;
        } else {
            Damaged(damage::kBlockType);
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

    bool CodeLengths() {
        switch (header_.Read(in_)) {
            case CodeLengthReader<kDeflate64>::Result::kMore: return false;
            case CodeLengthReader<kDeflate64>::Result::kBad: Damaged(damage::kCodeLengths);
            case CodeLengthReader<kDeflate64>::Result::kDone: break;
        }
        if (!BuildCodes<kDeflate64>(header_.lengths(), header_.literals(), header_.distances(), dynamic_))
            Damaged(damage::kCodeLengths);
        codes_ = &dynamic_;
        state_ = State::Literal;
        return true;
    }

    // Literals and matches until the block's end, or until the input or the room runs out.
    bool Codes(Input& in, Output& out) {
        // Locals for the same reason as in and out.
        const Table& literals = codes_->litLen;
        const Table& distances = codes_->dist;
        State state = state_;
        unsigned length = length_, distance = distance_;
        for (;;) {
            if (state == State::Copy) {
                length = out.Copy(length, distance);
                if (length != 0) break;
                state = State::Literal;
            }
            in.Refill();
            Found f{};
            if (state == State::Literal) {
                if (!in.Symbol(literals, f, damage::kLiteralLength)) break;
                const std::uint32_t kind = KindOf(f.entry);
                if (kind == kLiteral) {
                    if (out.Room() == 0) break;
                    in.Drop(f.bits);
                    out.Put(static_cast<unsigned char>(Value(f.entry)));
                    continue;
                }
                if (kind == kEnd) {
                    in.Drop(f.bits);
                    EndBlock();
                    return true;
                }
                const unsigned extra = Extra(f.entry);
                if (!in.Fill(f.bits + extra)) break;
                length = Value(f.entry) + in.Bits(f.bits, extra);
                in.Drop(f.bits + extra);
                state = State::Distance;
            }
            if (!in.Symbol(distances, f, damage::kDistanceCode)) break;
            const unsigned extra = Extra(f.entry);
            if (!in.Fill(f.bits + extra)) break;
            distance = Value(f.entry) + in.Bits(f.bits, extra);
            in.Drop(f.bits + extra);
            if (distance > out.pos) Damaged(damage::kTooFarBack);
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
    std::size_t left_ = 0;                // of a stored block
    unsigned length_ = 0, distance_ = 0;  // of the match being copied
    const BlockCodes* codes_ = nullptr;
    CodeLengthReader<kDeflate64> header_;
    BlockCodes dynamic_;
    std::array<unsigned char, kBuffer + kCopySlack> buffer_{};
};

}  // namespace

std::unique_ptr<Decoder> MakeDeflate64Decoder() { return std::make_unique<Deflate64Decoder>(); }

}  // namespace dunzip_internal
