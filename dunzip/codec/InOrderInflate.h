// SPDX-License-Identifier: MIT
// ISA-L, the fastest inflate we have, started at any bit of the packed data with the 32 KB
// before it as its dictionary, and stopped exactly where the next chunk's guess starts, so
// that chunk is taken as the threads decoded it: the parallel inflate's in-order decoder for
// what no guess could take, and each thread's second stage once a chunk's window is known.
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

    // What one takes: ISA-L's state and its buffers; for the second stage alone, without the
    // buffer the in-order decode streams through.
    static std::uint64_t Memory();
    static std::uint64_t StageMemory();

    enum class Ended {
        atUntil,  // a block ends exactly at until
        atFinal,  // the stream's last block is decoded
        missed,   // decoded up to until, where no block ends
        full,     // the caller's room is full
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

    // The second stage: from bit from, window the bytes before it (at most 32 KB, copied),
    // into the caller's room; Through and EndAt go on where the last call stopped.
    void Begin(std::uint64_t from, const unsigned char* window, std::size_t windowSize);
    // Every whole byte before upTo: where the next chunk may start. atUntil, or atFinal and
    // full; throws DecodeError as Run does.
    Ended Through(std::uint64_t upTo, unsigned char* room, std::size_t roomSize, std::size_t& written);
    // On from there to a block that ends at a bit from first to last (a stored block's guess
    // holds several), at set to it; missed where none does, the state then spent.
    Ended EndAt(std::uint64_t first, std::uint64_t last, unsigned char* room, std::size_t roomSize,
                std::size_t& written, std::uint64_t& at);

private:
    // Where ISA-L writes next: space() gives the room, took(n) is told what it wrote there.
    struct Room {
        const std::function<unsigned char*(std::size_t& size)>& space;
        const std::function<void(std::size_t n)>& took;
    };
    void Start(std::uint64_t from);
    Ended Decode(std::uint64_t until, const OutputSink& sink);
    Ended Decode(std::uint64_t until, const Room& room);
    Ended IntoRoom(std::uint64_t until, unsigned char* room, std::size_t roomSize, std::size_t& written);
    bool BlockEndedHere() const;
    bool Next(std::uint64_t upTo);

    const PackedReader& read_;
    const std::uint64_t packedSize_;
    std::unique_ptr<inflate_state> state_;
    std::vector<unsigned char> in_, out_, dictionary_;  // the window a run started with
    std::uint64_t fed_ = 0;                             // packed bytes handed to ISA-L so far
};

}  // namespace dunzip_internal
