// SPDX-License-Identifier: MIT
// Writes the planned members into the destination on worker threads, while the calling
// thread waits, reports progress and asks whether to stop, then makes everything durable.
// All or nothing.
#pragma once

#include "extract/MemoryBudget.h"
#include "extract/Rules.h"
#include "dunzip.h"

#include <cstdint>

namespace dunzip_internal {

struct Settings {
    unsigned threads = 0;                   // 0: chosen for the archive
    std::uint64_t wholeMemberLimit = 0;     // 0: the module's own
    std::uint64_t parallelMemberLimit = 0;  // 0: the module's own
    bool decodeOnly = false;                // every member decoded and checked, nothing written
    dunzip_stop_fn stop = nullptr;          // polled while the workers run
    MemoryBudget* memory = nullptr;         // the run's; never null for the workers
};

// Refuses, before anything is written and in a plan too, a member whose decoder would ask
// more memory than cap, naming it and the memory it asks.
void CheckDecoderMemory(int archiveFd, const Plan& plan, std::uint64_t cap);

// Extracts every member of plan, reading its packed data from archiveFd, into dirFd and
// flushes them. Throws Failure once nothing written is left.
void ExtractAll(int archiveFd, int dirFd, const dunzip_request& request, const Plan& plan, const Settings& settings);

// Decodes and checks every member of plan exactly as ExtractAll does, with the same workers,
// failures and progress, and writes nothing.
void TestAll(int archiveFd, const dunzip_request& request, const Plan& plan, const Settings& settings);

}  // namespace dunzip_internal
