// SPDX-License-Identifier: MIT
#include "extract/Strategy.h"

#include <algorithm>

namespace dunzip_internal {

namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflate = 8;
// What all workers together may hold for members inflated whole; beyond a worker's share a
// member is streamed through its decoder in fixed buffers.
constexpr std::uint64_t kWholeBudget = 32ull << 20;
constexpr std::uint64_t kMinWholeShare = 1ull << 20;
// A deflate member this large is inflated on several threads where the cores allow at
// least this many for it; on two, ISA-L's single stream is as fast where the markers last
// a whole chunk (bench/README.md). Every core the workers leave is used: it scales on.
constexpr std::uint64_t kParallelMin = 32ull << 20;
constexpr unsigned kParallelThreadsMin = 3;

}  // namespace

StrategyLimits ChooseLimits(unsigned cores, unsigned workers, const Request& request) {
    StrategyLimits limits;
    limits.wholeLimit =
        request.wholeMemberLimit ? request.wholeMemberLimit : std::max(kWholeBudget / workers, kMinWholeShare);
    // The cores the workers leave for one member.
    const unsigned spare = cores / workers;
    limits.parallelMin = kParallelMin;
    if (spare >= kParallelThreadsMin) limits.parallelThreads = spare;
    // A limit the caller set is obeyed also where the cores would not choose it.
    if (request.parallelMemberLimit) {
        limits.parallelMin = request.parallelMemberLimit;
        limits.parallelThreads = std::max(spare, 2u);
    }
    return limits;
}

// libdeflate inflates at two to three times zlib's speed but only from one buffer into one
// buffer, so it takes what fits a worker's share; the system's copy shares blocks where the
// file system can and is worth its calls past one buffer; the threads pay for their guessing
// only on a large member; everything else streams.
Strategy ChooseStrategy(const PlannedMember& m, const StrategyLimits& limits, bool copyWorks) {
    if (m.method == kDeflate && m.size <= limits.wholeLimit && m.packedSize <= limits.wholeLimit - m.size)
        return Strategy::whole;
    if (copyWorks && m.method == kStored && m.packedSize == m.size && m.size > kStreamOut) return Strategy::copy;
    if (m.method == kDeflate && limits.parallelThreads && m.packedSize > limits.parallelMin) return Strategy::parallel;
    return Strategy::stream;
}

}  // namespace dunzip_internal
