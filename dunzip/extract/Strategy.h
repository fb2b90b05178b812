// SPDX-License-Identifier: MIT
// How a member's packed data becomes its bytes, chosen for every member in one place.
#pragma once

#include "Request.h"
#include "extract/Rules.h"

#include <cstddef>
#include <cstdint>

namespace dunzip_internal {

// A worker's streaming buffers: packed data in, and two halves of plain data out, one written
// while the other fills.
constexpr std::size_t kStreamIn = std::size_t{512} << 10;
constexpr std::size_t kStreamOut = std::size_t{1} << 20;

enum class Strategy {
    whole,     // a deflated member inflated in one piece in memory by libdeflate
    copy,      // a stored member copied by the system from the archive into its file
    parallel,  // a large deflated member inflated on several threads at once
    stream,    // any method through its decoder in fixed buffers, ISA-L for deflate
};

// What a run's members are judged by, from the cores, the workers and the caller's limits.
struct StrategyLimits {
    std::uint64_t wholeLimit = 0;   // packed and plain size together of a member inflated whole
    std::uint64_t parallelMin = 0;  // packed size past which a deflated member goes parallel
    unsigned parallelThreads = 0;   // threads for such a member; 0: none goes parallel
};

StrategyLimits ChooseLimits(unsigned cores, unsigned workers, const Request& request);

// copyWorks: the member is written to a file, and the system has not refused a copy yet.
Strategy ChooseStrategy(const PlannedMember& m, const StrategyLimits& limits, bool copyWorks);

}  // namespace dunzip_internal
