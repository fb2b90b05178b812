// SPDX-License-Identifier: MIT
#include "extract/Extract.h"

#include "extract/Job.h"
#include "extract/Pool.h"
#include "extract/Strategy.h"

#include <algorithm>
#include <numeric>

namespace dunzip_internal {

namespace {

// Measured on the three benchmark shapes with 1 to 16 workers (bench/README.md): six to
// eight were fastest for 20,000 small files, where more only queue on the folder's lock,
// and eight as fast as any for the skewed and large ones, which their slowest member bounds.
// One worker per member at most.
unsigned ChooseWorkers(const Plan& plan, unsigned cores, unsigned asked) {
    constexpr std::size_t kBest = 8;
    const std::size_t wanted = asked ? asked : kBest;
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>({wanted, cores, plan.members.size()})));
}

}  // namespace

void Extract(const ArchiveFile& archive, Folder* folder, const Request& request, const Plan& plan, MemoryBudget& memory,
             System& system) {
    const unsigned cores = system.UsableCores();
    const unsigned workers = ChooseWorkers(plan, cores, request.threads);
    const StrategyLimits limits = ChooseLimits(cores, workers, request);
    Job job(archive, folder, plan, memory, limits, folder && !system.FileSystemFlushReportsErrors(),
            !folder && request.testEveryMember);
    job.order.resize(plan.members.size());
    std::iota(job.order.begin(), job.order.end(), std::size_t{0});
    // Largest first, so the longest member is not the last to start.
    std::stable_sort(job.order.begin(), job.order.end(),
                     [&](std::size_t a, std::size_t b) { return plan.members[a].size > plan.members[b].size; });
    if (folder) folder->ExpectWriters(workers);
    // Each worker's own buffers, whole members inflated in memory among them, are held all
    // run long; the members' decoders reserve the rest.
    memory.SetBase(workers * (kStreamIn + 2 * kStreamOut + limits.wholeLimit));
    Pool pool(job, request);
    pool.Go(workers);
}

}  // namespace dunzip_internal
