// SPDX-License-Identifier: MIT
#include "codec/IsalInflate.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>

namespace dunzip_internal {

namespace {

const char* Reason(int ret) {
    switch (ret) {
        case ISAL_INVALID_BLOCK: return "invalid block";
        case ISAL_INVALID_SYMBOL: return "invalid code";
        case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
        default: return "invalid compressed data";
    }
}

class IsalInflate final : public Decoder {
public:
    // The state is about 45 KB of tables; on the heap, since a worker's stack is not ours to size.
    IsalInflate() : state_(std::make_unique<inflate_state>()) {
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_DEFLATE;  // the caller checks the member's CRC over what is written
    }

    Step Run(const unsigned char* in, std::size_t inSize, unsigned char* out, std::size_t outSize) override {
        Step step;
        if (finished_) {
            step.finished = true;
            return step;
        }
        // Its counters are 32 bits wide; the caller calls again for the rest.
        constexpr std::size_t kMax = UINT32_MAX;
        inflate_state& s = *state_;
        s.next_in = const_cast<unsigned char*>(in);  // read only, the field is not const
        s.avail_in = static_cast<std::uint32_t>(std::min(inSize, kMax));
        s.next_out = out;
        s.avail_out = static_cast<std::uint32_t>(std::min(outSize, kMax));
        const std::uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
        const int ret = isal_inflate(&s);
        if (ret < 0 || ret == ISAL_NEED_DICT) throw DecodeError(Reason(ret));
        step.consumed = inBefore - s.avail_in;
        step.produced = outBefore - s.avail_out;
        // INPUT_DONE: the last block is decoded but part of it may still wait in ISA-L's own
        // output buffer for room.
        if (!endSeen_ && s.block_state >= ISAL_BLOCK_INPUT_DONE) {
            // ISA-L reads ahead up to eight bytes; whole bytes still in its bit buffer once the
            // last block is decoded follow the stream and are handed back.
            endSeen_ = true;
            const std::size_t ahead = static_cast<std::size_t>(std::max(s.read_in_length, 0) / 8);
            step.consumed -= std::min(step.consumed, ahead);
        }
        finished_ = s.block_state == ISAL_BLOCK_FINISH;
        step.finished = finished_;
        return step;
    }

private:
    std::unique_ptr<inflate_state> state_;
    bool endSeen_ = false;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeIsalInflateDecoder() { return std::make_unique<IsalInflate>(); }

}  // namespace dunzip_internal
