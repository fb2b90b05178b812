// SPDX-License-Identifier: MIT
// One deflate stream inflated on several threads. The packed data is cut into chunks; each
// chunk but the first is started at the first block that parses at or after its cut, with
// the 32 KB of history before it unknown, and the references into that history are resolved
// once the chunk before it is done. A chunk that started where no block starts, or ran into
// damage, is decoded again from where the previous one really ended, so the output is the
// stream's own whatever the guesses were.
#pragma once

#include "Decoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace dunzip_internal {

struct ParallelInflateSettings {
    unsigned threads = 2;
    std::size_t chunk = 1 << 20;     // packed bytes a chunk starts apart
    std::size_t chunkOutputCap = 0;  // a guessed chunk that would hold more is decoded in order; 0: 8 × chunk
};

// The chunk for a member of these sizes: about 1 MB of output each, within 256 KB and 1 MB
// packed; the smaller, the less memory, the larger, the less searching for block starts.
std::size_t ChunkFor(std::uint64_t packedSize, std::uint64_t size);

// Reads packed bytes at an offset into a buffer; returns false when they cannot be read.
using PackedReader = std::function<bool(unsigned char* to, std::size_t size, std::uint64_t at)>;
// Takes the output in order; throws to stop.
using OutputSink = std::function<void(const unsigned char* data, std::size_t size)>;

// Inflates the raw deflate stream of packedSize bytes and hands its output to sink in order.
// Throws DecodeError for damaged data and for packed data that cannot be read, and passes on
// what sink throws (a stop, or more output than the member may hold).
void InflateInParallel(const PackedReader& read, std::uint64_t packedSize, const ParallelInflateSettings& settings,
                       const OutputSink& sink);

}  // namespace dunzip_internal
