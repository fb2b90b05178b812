// SPDX-License-Identifier: MIT
// The base of the oldest methods' decoders. Each of them reads one symbol at a time from a few
// bytes, with no block it could pause at; this keeps those bytes and the window, so a decoder
// is written as if its whole input were at hand and still runs in the caller's fixed buffers.
#pragma once

#include "codec/Decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dunzip_internal {

class SymbolStream : public Decoder {
public:
    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) final;

protected:
    // size: the member's plain size, where these streams end unless one marks its end.
    // window: the farthest a copy reaches back. longest: the most one symbol writes.
    // lookahead: the most input one symbol reads; a symbol is decoded only once that much is
    // held or the input has ended, so a symbol never waits for input halfway.
    SymbolStream(std::uint64_t size, std::size_t window, std::size_t longest, std::size_t lookahead);

    // Decodes one symbol: some Put and Copy calls. Throws DecodeError for damaged data.
    virtual void Symbol() = 0;

    // The next n bits (n at most 32), the first one lowest. Past the end of the data the
    // stream is cut short.
    std::uint32_t Bits(unsigned n) {
        if (count_ < n) Fill(n);
        const auto v = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
        bits_ >>= n;
        count_ -= n;
        return v;
    }
    // One bit, for codes read a bit at a time.
    unsigned Bit() { return Bits(1); }
    // The next n bits (n at most 32) left for Bits to take, zeros past the end of the data:
    // a table looks a code up by them before its length is known.
    std::uint32_t Peek(unsigned n) {
        if (count_ < n) TopUp();
        return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    }

    void Put(unsigned char c) {
        window_[head_ & mask_] = c;
        ++head_;
    }
    // Copies length bytes from distance back (distance 1 is the last byte). Before the first
    // byte the old methods read zeros: their encoders start with a zeroed window.
    void Copy(std::size_t distance, std::size_t length);
    std::uint64_t Written() const { return head_; }
    // The stream marked its end: nothing after it is decoded.
    void End() { over_ = true; }
    // The byte distance back, as Copy reads it.
    unsigned char Back(std::size_t distance) const { return window_[(head_ - distance) & mask_]; }

private:
    void TopUp();
    void Fill(unsigned n);
    std::size_t Held() const { return have_ - pos_ + count_ / 8; }

    static constexpr std::size_t kInput = 4096;
    const std::uint64_t size_;
    const std::size_t longest_, lookahead_;
    std::vector<unsigned char> window_;
    std::size_t mask_;
    std::uint64_t head_ = 0, flushed_ = 0;
    unsigned char in_[kInput] = {};
    std::size_t pos_ = 0, have_ = 0;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    bool ended_ = false;
    bool over_ = false;
};

}  // namespace dunzip_internal
