// SPDX-License-Identifier: MIT
#include "codec/InOrderInflate.h"

#include "codec/deflate/Format.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <functional>

namespace dunzip_internal {

namespace {

constexpr std::size_t kStep = 256u << 10, kOut = 1u << 20;
// Wrong guesses inside stored blocks that cost a decode from the start again.
constexpr unsigned kRestarts = 2;

const char* Reason(int ret) {
    switch (ret) {
        case ISAL_INVALID_LOOKBACK: return deflate::damage::kTooFarBack;
        case ISAL_INVALID_SYMBOL: return deflate::damage::kLiteralLength;
        default: return deflate::damage::kBlockType;
    }
}

}  // namespace

InOrderInflate::InOrderInflate(const PackedReader& read, std::uint64_t packedSize)
    : read_(read), packedSize_(packedSize), state_(std::make_unique<inflate_state>()), in_(kStep) {}

InOrderInflate::~InOrderInflate() = default;

std::uint64_t InOrderInflate::Memory() { return StageMemory() + kOut; }

std::uint64_t InOrderInflate::StageMemory() { return sizeof(inflate_state) + kStep + (32u << 10); }

// Hands ISA-L the next packed bytes below upTo; false when there are none.
bool InOrderInflate::Next(std::uint64_t upTo) {
    if (fed_ >= upTo) return false;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, upTo - fed_));
    if (!read_(in_.data(), n, fed_)) throw DecodeError("the archive cannot be read");
    state_->next_in = in_.data();
    state_->avail_in = static_cast<std::uint32_t>(n);
    fed_ += n;
    return true;
}

InOrderInflate::Ended InOrderInflate::Run(std::uint64_t from, const std::vector<unsigned char>& window,
                                          const NextStart& next, const OutputSink& sink, std::uint64_t& at) {
    dictionary_.assign(window.begin(), window.end());  // the sink may change what window refers to
    // A fresh start hands on only what the passes before did not.
    std::uint64_t given = 0, pass = 0;
    const OutputSink once = [&](const unsigned char* data, std::size_t n) {
        const std::uint64_t end = pass + n;
        if (end > given) {
            const auto drop = static_cast<std::size_t>(given - std::min(given, pass));
            sink(data + drop, n - drop);
            given = end;
        }
        pass = end;
    };
    Start(from);
    unsigned restarts = 0;
    for (std::uint64_t until = next(from);;) {
        if (until == UINT64_MAX || until >= packedSize_ * 8) {
            Decode(UINT64_MAX, once);
            return Ended::atFinal;
        }
        if (const Ended how = Decode(until, once); how != Ended::missed) {
            at = until;
            return how;
        }
        // No block ends at until: that guess was wrong. Inside codes, on with the rest of its
        // byte to the next guess; inside a stored block or a header ISA-L keeps bytes aside,
        // so it starts afresh, and after a few such guesses runs to the stream's end.
        const inflate_state& s = *state_;
        if (s.block_state == ISAL_BLOCK_CODED && s.tmp_in_size == 0) {
            if (until % 8 != 0) {
                unsigned char last = 0;
                if (!read_(&last, 1, until / 8)) throw DecodeError("the archive cannot be read");
                state_->read_in |= std::uint64_t{static_cast<unsigned>(last >> (until % 8))} << s.read_in_length;
                state_->read_in_length += static_cast<std::int32_t>(8 - until % 8);
                fed_ = until / 8 + 1;
            }
            until = next(until);
            continue;
        }
        until = ++restarts > kRestarts ? UINT64_MAX : next(until);
        pass = 0;
        Start(from);
    }
}

void InOrderInflate::Start(std::uint64_t from) {
    inflate_state& s = *state_;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_DEFLATE;
    if (!dictionary_.empty() &&
        isal_inflate_set_dict(&s, dictionary_.data(), static_cast<std::uint32_t>(dictionary_.size())) != COMP_OK)
        throw std::bad_alloc();
    // The bits of the first byte before from are the block before's: ISA-L starts with the
    // rest of that byte in its bit buffer.
    fed_ = from / 8;
    const auto skip = static_cast<unsigned>(from % 8);
    if (skip != 0) {
        unsigned char first = 0;
        if (fed_ >= packedSize_) throw DecodeError(deflate::damage::kEndsEarly);
        if (!read_(&first, 1, fed_)) throw DecodeError("the archive cannot be read");
        s.read_in = first >> skip;
        s.read_in_length = static_cast<std::int32_t>(8 - skip);
        ++fed_;
    }
}

// Decodes on to until (UINT64_MAX: the stream's end): whole bytes up to until's, then its
// first bits by hand, so ISA-L can end exactly there.
InOrderInflate::Ended InOrderInflate::Decode(std::uint64_t until, const OutputSink& sink) {
    out_.resize(kOut);  // only the in-order decode streams through a buffer of its own
    const std::function<unsigned char*(std::size_t&)> space = [this](std::size_t& size) {
        size = out_.size();
        return out_.data();
    };
    const std::function<void(std::size_t)> took = [&](std::size_t n) { sink(out_.data(), n); };
    return Decode(until, Room{space, took});
}

InOrderInflate::Ended InOrderInflate::Decode(std::uint64_t until, const Room& room) {
    inflate_state& s = *state_;
    const bool stopping = until != UINT64_MAX;
    const std::uint64_t upTo = stopping ? until / 8 : packedSize_;
    bool tailGiven = !stopping || until % 8 == 0;
    for (;;) {
        if (s.avail_in == 0 && !Next(upTo) && !tailGiven) {
            unsigned char last = 0;
            if (!read_(&last, 1, upTo)) throw DecodeError("the archive cannot be read");
            s.read_in |= std::uint64_t{last & ((1u << (until % 8)) - 1)} << s.read_in_length;
            s.read_in_length += static_cast<std::int32_t>(until % 8);
            tailGiven = true;
        }
        const std::uint32_t inBefore = s.avail_in;
        std::size_t size = 0;
        s.next_out = room.space(size);
        if (size == 0) return Ended::full;
        s.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
        const std::uint32_t outBefore = s.avail_out;
        const int ret = isal_inflate(&s);
        if (ret < 0 || ret == ISAL_NEED_DICT) throw DecodeError(Reason(ret));
        const std::size_t produced = outBefore - s.avail_out;
        if (produced != 0) room.took(produced);
        if (s.block_state == ISAL_BLOCK_FINISH) return Ended::atFinal;
        if (produced != 0 || s.avail_in != inBefore || s.avail_in != 0) continue;
        if (s.block_state >= ISAL_BLOCK_INPUT_DONE) continue;  // the rest of its output still to come
        if (fed_ < upTo || !tailGiven) continue;
        if (!stopping) throw DecodeError(deflate::damage::kEndsEarly);
        // All of it up to until is decoded: there a block must just have ended.
        return BlockEndedHere() ? Ended::atUntil : Ended::missed;
    }
}

bool InOrderInflate::BlockEndedHere() const {
    const inflate_state& s = *state_;
    return s.read_in_length == 0 && s.tmp_in_size == 0 &&
           (s.block_state == ISAL_BLOCK_NEW_HDR || s.block_state == ISAL_BLOCK_HDR);
}

InOrderInflate::Ended InOrderInflate::IntoRoom(std::uint64_t until, unsigned char* room, std::size_t roomSize,
                                               std::size_t& written) {
    const std::function<unsigned char*(std::size_t&)> space = [&](std::size_t& size) {
        size = roomSize - written;
        return room + written;
    };
    const std::function<void(std::size_t)> took = [&](std::size_t n) { written += n; };
    return Decode(until, Room{space, took});
}

void InOrderInflate::Begin(std::uint64_t from, const unsigned char* window, std::size_t windowSize) {
    dictionary_.assign(window, window + windowSize);
    Start(from);
}

InOrderInflate::Ended InOrderInflate::Through(std::uint64_t upTo, unsigned char* room, std::size_t roomSize,
                                              std::size_t& written) {
    if (upTo >= packedSize_ * 8) return IntoRoom(UINT64_MAX, room, roomSize, written);
    const Ended how = IntoRoom(upTo / 8 * 8, room, roomSize, written);
    return how == Ended::missed ? Ended::atUntil : how;
}

InOrderInflate::Ended InOrderInflate::EndAt(std::uint64_t first, std::uint64_t last, unsigned char* room,
                                            std::size_t roomSize, std::size_t& written, std::uint64_t& at) {
    if (first >= packedSize_ * 8) return Ended::missed;
    // Whole bytes first: a stored block ends on one, and ISA-L copies it only by bytes.
    const std::uint64_t byte = first / 8 * 8;
    Ended how = IntoRoom(byte, room, roomSize, written);
    if (how == Ended::atFinal || how == Ended::full) return how;
    inflate_state& s = *state_;
    if (how == Ended::atUntil && byte == first) {
        at = first;
        return how;
    }
    if (s.block_state == ISAL_BLOCK_TYPE0) {
        if (byte + 8 > last) return Ended::missed;
        how = IntoRoom(byte + 8, room, roomSize, written);
        if (how == Ended::atUntil) at = byte + 8;
        return how;
    }
    // Inside codes a block may end at any bit: ISA-L is given them one at a time, where it
    // holds nothing aside, and a block must end at one of the guess's.
    for (std::uint64_t bit = byte; bit < last && bit / 8 < packedSize_; ++bit) {
        if (s.block_state != ISAL_BLOCK_CODED || s.tmp_in_size != 0) return Ended::missed;
        unsigned char in = 0;
        if (!read_(&in, 1, bit / 8)) throw DecodeError("the archive cannot be read");
        s.read_in |= std::uint64_t{static_cast<unsigned>(in >> (bit % 8)) & 1u} << s.read_in_length;
        s.read_in_length += 1;
        fed_ = (bit + 1) / 8;                               // a byte counts as fed once its last bit is
        how = IntoRoom(fed_ * 8, room, roomSize, written);  // nothing more to feed: what is in hand
        if (how == Ended::atFinal || how == Ended::full) return how;
        if (how == Ended::atUntil && bit + 1 >= first) {
            at = bit + 1;
            return how;
        }
    }
    return Ended::missed;
}

}  // namespace dunzip_internal
