// SPDX-License-Identifier: MIT
#include "codec/SymbolStream.h"

#include <algorithm>
#include <cstring>

namespace dunzip_internal {

namespace {

std::size_t PowerOfTwoAtLeast(std::size_t n) {
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

}  // namespace

SymbolStream::SymbolStream(std::uint64_t size, std::size_t window, std::size_t longest, std::size_t lookahead)
    : size_(size),
      longest_(longest),
      lookahead_(std::min(lookahead, kInput)),
      // Room for the reach and for what is not yet handed out, twice over so that several
      // symbols are decoded for each copy out.
      window_(PowerOfTwoAtLeast(2 * (window + longest)), 0),
      mask_(window_.size() - 1) {}

void SymbolStream::TopUp() {
    while (count_ <= 56 && pos_ < have_) {
        bits_ |= std::uint64_t{in_[pos_++]} << count_;
        count_ += 8;
    }
}

void SymbolStream::Fill(unsigned n) {
    TopUp();
    if (count_ < n) throw DecodeError("its compressed data ends early");
}

void SymbolStream::Copy(std::size_t distance, std::size_t length) {
    // Bytes beyond the member's size are never handed out; a copy that runs past is cut.
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - std::min(size_, head_)));
    for (; length > 0; --length) Put(window_[(head_ - distance) & mask_]);
}

Decoder::Step SymbolStream::Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) {
    if (pos_ > 0) {
        std::memmove(in_, in_ + pos_, have_ - pos_);
        have_ -= pos_;
        pos_ = 0;
    }
    const std::size_t take = std::min(inSize, kInput - have_);
    if (take > 0) std::memcpy(in_ + have_, in, take);
    have_ += take;
    if (inSize == 0) ended_ = true;

    std::size_t produced = 0;
    for (;;) {
        while (!over_ && head_ < size_ && head_ - flushed_ + longest_ <= window_.size() &&
               head_ - flushed_ < outSize - produced && (ended_ || Held() >= lookahead_))
            Symbol();
        // Bytes a damaged stream wrote beyond the size stay in the window.
        const std::uint64_t ready = std::min(head_, size_) - flushed_;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(ready, outSize - produced));
        if (n == 0) break;
        const auto at = static_cast<std::size_t>(flushed_ & mask_);
        const std::size_t first = std::min(n, window_.size() - at);
        std::memcpy(out + produced, window_.data() + at, first);
        std::memcpy(out + produced + first, window_.data(), n - first);
        flushed_ += n;
        produced += n;
    }
    return {take, produced, flushed_ >= size_ || (over_ && flushed_ == head_)};
}

}  // namespace dunzip_internal
