// SPDX-License-Identifier: MIT
// One deflate stream inflated on several threads. The packed data is cut into chunks; each
// chunk but the first is started at the first block that parses at or after its cut, with
// the 32 KB of history before it unknown, until a block ends with the 32 KB behind it known,
// from where ISA-L decodes the rest; the references into the unknown history are resolved
// once the chunk before it is done. A chunk that started where no block starts, or ran into
// damage, is decoded again from where the previous one really ended, so the output is the
// stream's own whatever the guesses were.
#pragma once

#include "codec/Decoder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace dunzip_internal {

// What guessing block starts cost a run, counted in steps: a bit looked at for a header, and
// a packed bit read or a symbol written from a guessed start, right or wrong. A chunk's
// guessing may take at most twice the most its own decoding may (its 8 × chunk bits and its
// output cap); past that the chunk is left to the in-order decode.
struct GuessWork {
    std::atomic<std::uint64_t> steps{0};
    std::atomic<std::uint64_t> givenUp{0};  // chunks whose budget ran out
    std::atomic<std::uint64_t> inOrder{0};  // chunks decoded again in order from the real end before them
    // Chunks whose rest ISA-L decoded once its window was known, up to the next chunk's start.
    std::atomic<std::uint64_t> secondStage{0};
};

// Thrown once settings.stop is set; every thread looks at it every few thousand symbols.
struct InflateStopped {};

struct ParallelInflateSettings {
    unsigned threads = 2;
    std::size_t chunk = 1 << 20;     // packed bytes a chunk starts apart
    std::size_t chunkOutputCap = 0;  // a guessed chunk that would hold more is decoded in order; 0: 8 × chunk
    const std::atomic<bool>* stop = nullptr;
    GuessWork* work = nullptr;  // counted into when set
    // The stream's plain size where known. Data that did not pack (its packed size within
    // 1/256 of it) is all stored blocks, which ISA-L copies on one thread at memory speed,
    // faster than any number of threads guessing where the blocks start.
    std::uint64_t size = 0;
};

// The most memory InflateInParallel may take for a stream of packedSize bytes.
std::uint64_t ParallelInflateMemory(const ParallelInflateSettings& settings, std::uint64_t packedSize);

// The chunk for a member of these sizes: about 1 MB of output each, within 256 KB and 1 MB
// packed; the smaller, the less memory, the larger, the less searching for block starts.
std::size_t ChunkFor(std::uint64_t packedSize, std::uint64_t size);

// Reads packed bytes at an offset into a buffer; returns false when they cannot be read.
using PackedReader = std::function<bool(unsigned char* to, std::size_t size, std::uint64_t at)>;
// Takes the output in order; throws to stop.
using OutputSink = std::function<void(const unsigned char* data, std::size_t size)>;

// Inflates the raw deflate stream of packedSize bytes and hands its output to sink in order.
// Throws DecodeError for damaged data and for packed data that cannot be read, InflateStopped
// once settings.stop is set, and passes on what sink throws (a stop, or more output than the
// member may hold).
void InflateInParallel(const PackedReader& read, std::uint64_t packedSize, const ParallelInflateSettings& settings,
                       const OutputSink& sink);

}  // namespace dunzip_internal
