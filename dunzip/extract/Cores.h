// SPDX-License-Identifier: MIT
// The cores a run has beyond its workers, handed to its large deflated members as they start.
// The members that start together share them by their sizes, so the largest is no longer the
// one thread still decoding when the others are done; a worker that finds no member left gives
// its own core on, and each member's cores come back when it ends, for the next large member.
#pragma once

#include "extract/Rules.h"
#include "extract/Strategy.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace dunzip_internal {

class Cores {
public:
    // order: the plan's members as the workers take them. Handing cores on is off (every
    // member as limits say) for one worker, which has them all already, or where the caller
    // chose the limits.
    Cores(const Plan& plan, const std::vector<std::size_t>& order, unsigned cores, unsigned workers,
          const StrategyLimits& limits, bool handOn);

    // The threads for the member the worker took at slot: 0 for the limits' own choice,
    // else the worker's and those it was handed. Each taken is given back by Give.
    unsigned Take(std::size_t slot, const PlannedMember& m);
    void Give(unsigned threads);
    // A worker that ends gives its own core.
    void Leave();

private:
    bool Eligible(const PlannedMember& m) const;

    const StrategyLimits limits_;
    const bool handOn_;
    std::vector<unsigned> first_;  // the threads of each member that starts with the run
    std::mutex mutex_;
    unsigned spare_ = 0;  // cores nobody uses now
};

}  // namespace dunzip_internal
