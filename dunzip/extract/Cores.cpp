// SPDX-License-Identifier: MIT
#include "extract/Cores.h"

#include <algorithm>

namespace dunzip_internal {

namespace {

// A member on t threads of the parallel inflate costs this many times its one ISA-L thread's
// CPU, divided by t (bench/README.md: 2.2 on the table); so two threads only match one, and a
// member gets three at least or none beyond its worker's.
constexpr double kParallelCost = 2.2;
constexpr unsigned kFewestThreads = 3;

double Time(std::uint64_t size, unsigned threads) {
    return threads < kFewestThreads ? static_cast<double>(size) : static_cast<double>(size) * kParallelCost / threads;
}

}  // namespace

Cores::Cores(const Plan& plan, const std::vector<std::size_t>& order, unsigned cores, unsigned workers,
             const StrategyLimits& limits, bool handOn)
    : limits_(limits), handOn_(handOn && workers > 1 && cores > workers) {
    if (!handOn_) return;
    spare_ = cores - workers;
    // The members that start together: each core, in turn, to the one that would end last.
    first_.assign(std::min<std::size_t>(workers, order.size()), 1);
    for (;;) {
        std::size_t last = first_.size();
        double longest = 0;
        for (std::size_t i = 0; i < first_.size(); ++i) {
            const PlannedMember& m = plan.members[order[i]];
            const double t = Time(m.size, first_[i]);
            if (t > longest) longest = t, last = i;
        }
        if (last == first_.size() || !Eligible(plan.members[order[last]])) break;
        const unsigned more = first_[last] < kFewestThreads ? kFewestThreads - first_[last] : 1;
        if (more > spare_) break;
        first_[last] += more;
        spare_ -= more;
    }
}

bool Cores::Eligible(const PlannedMember& m) const {
    StrategyLimits many = limits_;
    many.parallelThreads = kFewestThreads;
    return !m.encrypted && ChooseStrategy(m, many, false) == Strategy::parallel;
}

unsigned Cores::Take(std::size_t slot, const PlannedMember& m) {
    if (!handOn_) return 0;
    if (slot < first_.size()) return first_[slot];
    if (!Eligible(m)) return 1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_ + 1 < kFewestThreads) return 1;
    const unsigned threads = spare_ + 1;
    spare_ = 0;
    return threads;
}

void Cores::Give(unsigned threads) {
    if (!handOn_ || threads < 2) return;
    std::lock_guard<std::mutex> lock(mutex_);
    spare_ += threads - 1;
}

void Cores::Leave() {
    if (!handOn_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++spare_;
}

}  // namespace dunzip_internal
