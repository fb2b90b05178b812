// SPDX-License-Identifier: MIT
// Writes the planned members into the destination on worker threads, while the calling
// thread waits, reports progress and asks whether to stop, then makes everything durable.
// All or nothing.
#pragma once

#include "Request.h"
#include "extract/MemoryBudget.h"
#include "extract/Rules.h"
#include "os/System.h"

namespace dunzip_internal {

// Extracts every member of plan from archive into folder and flushes them, or with a null
// folder decodes and checks each exactly so, with the same workers, failures and progress,
// writing nothing. Throws Failure once nothing written is left.
void Extract(const ArchiveFile& archive, Folder* folder, const Request& request, const Plan& plan, MemoryBudget& memory,
             System& system);

}  // namespace dunzip_internal
