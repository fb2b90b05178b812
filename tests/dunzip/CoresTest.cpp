// SPDX-License-Identifier: MIT
// The cores a run has beyond its workers go to its large deflated members: shared by size among
// those that start together, and handed on, as workers end, to the next large one that starts.

#include "dunzip/extract/Cores.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

using dunzip_internal::Cores;
using dunzip_internal::Plan;
using dunzip_internal::PlannedMember;
using dunzip_internal::StrategyLimits;

namespace {

constexpr std::uint64_t kMB = 1'000'000;
constexpr std::uint16_t kStored = 0, kDeflate = 8;

// Members as large as the benchmark's, packed to a third; the plan's order is the workers'.
Plan Members(const std::vector<std::uint64_t>& megabytes, std::uint16_t method = kDeflate) {
    Plan plan;
    for (const std::uint64_t mb : megabytes) {
        PlannedMember m;
        m.method = method;
        m.size = mb * kMB;
        m.packedSize = method == kStored ? m.size : m.size / 3;
        plan.members.push_back(m);
    }
    return plan;
}

std::vector<std::size_t> InOrder(const Plan& plan) {
    std::vector<std::size_t> order(plan.members.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    return order;
}

StrategyLimits Limits() {
    StrategyLimits limits;
    limits.wholeLimit = 4 * kMB;
    limits.parallelMin = 32 * kMB;
    return limits;
}

std::vector<unsigned> FirstWave(Cores& cores, const Plan& plan, std::size_t n) {
    std::vector<unsigned> threads;
    for (std::size_t i = 0; i < n; ++i) threads.push_back(cores.Take(i, plan.members[i]));
    return threads;
}

TEST(Cores, AreSharedByTheSizesOfTheMembersThatStartTogether) {
    // The benchmark's large shape on 15 cores: eight workers, seven cores beyond them.
    const Plan plan = Members({483, 390, 260, 180, 120, 90, 50, 27});
    Cores cores(plan, InOrder(plan), 15, 8, Limits(), true);

    const std::vector<unsigned> threads = FirstWave(cores, plan, 8);

    // No more threads than cores, and the largest members no longer the last to end.
    EXPECT_EQ(std::accumulate(threads.begin(), threads.end(), 0u), 15u);
    EXPECT_EQ(threads, (std::vector<unsigned>{5, 4, 1, 1, 1, 1, 1, 1}));
}

TEST(Cores, GoToNoMemberTheParallelInflateWouldNotTake) {
    struct Row {
        const char* label;
        Plan plan;
    };
    const Row rows[] = {
        {"stored", Members({483, 390, 260}, kStored)},
        {"packed under the parallel inflate's least", Members({90, 60, 30})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Cores cores(row.plan, InOrder(row.plan), 15, 3, Limits(), true);
        EXPECT_EQ(FirstWave(cores, row.plan, 3), (std::vector<unsigned>{1, 1, 1}));
    }
}

TEST(Cores, OfWorkersThatEndGoToTheNextLargeMember) {
    // Two workers on eight cores; a small member, then a large one once the first worker ended.
    const Plan plan = Members({1, 1, 600});
    Cores cores(plan, InOrder(plan), 8, 2, Limits(), true);
    EXPECT_EQ(FirstWave(cores, plan, 2), (std::vector<unsigned>{1, 1}));

    cores.Give(1);
    cores.Leave();  // the first worker found nothing more
    cores.Give(1);
    EXPECT_EQ(cores.Take(2, plan.members[2]), 8u);  // its worker, six beyond the workers and the one that left
    cores.Give(8);
    EXPECT_EQ(cores.Take(2, plan.members[2]), 8u);  // given back whole
}

TEST(Cores, AreNotHandedWhereTheRunDecidesAlone) {
    const Plan plan = Members({483, 390});
    const struct {
        const char* label;
        unsigned cores, workers;
        bool handOn;
    } rows[] = {
        {"one worker has every core", 15, 1, true},
        {"no core beyond the workers", 2, 2, true},
        {"the caller set the limits", 15, 2, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Cores cores(plan, InOrder(plan), row.cores, row.workers, Limits(), row.handOn);
        EXPECT_EQ(cores.Take(0, plan.members[0]), 0u);
    }
}

}  // namespace
