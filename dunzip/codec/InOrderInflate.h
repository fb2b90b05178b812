// SPDX-License-Identifier: MIT
// The parallel inflate's in-order decoder for what no guess could take: ISA-L, the fastest
// inflate we have, started at any bit of the packed data with the 32 KB before it as its
// dictionary, and stopped exactly where the next chunk's guess starts, so that chunk is
// taken as the threads decoded it.
#pragma once

#include "codec/ParallelInflate.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct inflate_state;

namespace dunzip_internal {

class InOrderInflate {
public:
    InOrderInflate(const PackedReader& read, std::uint64_t packedSize);
    ~InOrderInflate();
    InOrderInflate(const InOrderInflate&) = delete;
    InOrderInflate& operator=(const InOrderInflate&) = delete;

    // What one takes: ISA-L's state and its buffers.
    static std::uint64_t Memory();

    enum class Ended {
        atUntil,  // a block ends exactly at until
        atFinal,  // the stream's last block is decoded
        missed,   // decoded up to until, where no block ends
    };

    // Where the next chunk's guess starts after a bit; UINT64_MAX when none is left.
    using NextStart = std::function<std::uint64_t(std::uint64_t after)>;

    // Decodes from bit from, window the bytes before it (at most 32 KB), and hands the output
    // to sink, until a block ends exactly where next says a guess starts (at is then set to
    // it) or the stream ends; a guess where no block ends is passed for the next one. Throws
    // DecodeError for damage or packed data that ends early or cannot be read, and passes on
    // what sink and next throw. Never returns missed.
    Ended Run(std::uint64_t from, const std::vector<unsigned char>& window, const NextStart& next,
              const OutputSink& sink, std::uint64_t& at);

private:
    void Start(std::uint64_t from);
    Ended Decode(std::uint64_t until, const OutputSink& sink);
    bool Next(std::uint64_t upTo);

    const PackedReader& read_;
    const std::uint64_t packedSize_;
    std::unique_ptr<inflate_state> state_;
    std::vector<unsigned char> in_, out_, dictionary_;  // the window a run started with
    std::uint64_t fed_ = 0;                             // packed bytes handed to ISA-L so far
};

}  // namespace dunzip_internal
