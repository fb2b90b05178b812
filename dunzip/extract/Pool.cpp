// SPDX-License-Identifier: MIT
#include "extract/Pool.h"

#include "crypt/KeyRing.h"
#include "extract/Strategy.h"

#include <algorithm>
#include <numeric>

namespace dunzip_internal {

namespace {

// Measured on the three benchmark shapes with 1 to 16 workers (bench/README.md): six to
// eight were fastest for 20,000 small files, where more only queue on the folder's lock,
// and eight as fast as any for the skewed and large ones, which their slowest member bounds.
// One worker per member at most. Members of less than a page on average cost their file's
// making, not their bytes, and making files in one folder queues on its lock: 10,000 of a
// few bytes took 0.31 s on two workers, 0.28 s on four and 0.31 s on eight, for a third more
// CPU (bench/bench.py --knee).
unsigned ChooseWorkers(const Plan& plan, unsigned cores, unsigned asked) {
    constexpr std::size_t kBest = 8, kBestForTiny = 4, kPage = 4096;
    const bool tiny = plan.bytes < kPage * plan.members.size();
    const std::size_t wanted = asked ? asked : tiny ? kBestForTiny : kBest;
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>({wanted, cores, plan.members.size()})));
}

}  // namespace

Pool::Pool(const ArchiveFile& archive, Folder* folder, const Request& request, const Plan& plan, MemoryBudget& memory,
           System& system, KeyRing* keys)
    : request_(request),
      cores_(system.UsableCores()),
      workerCount_(ChooseWorkers(plan, cores_, request.threads)),
      job_(archive, folder, plan, memory, ChooseLimits(cores_, workerCount_, request),
           folder && !system.FileSystemFlushReportsErrors(), !folder && request.testEveryMember) {
    job_.keys = keys;
    job_.order.resize(plan.members.size());
    std::iota(job_.order.begin(), job_.order.end(), std::size_t{0});
    // Largest first, so the longest member is not the last to start.
    std::stable_sort(job_.order.begin(), job_.order.end(),
                     [&](std::size_t a, std::size_t b) { return plan.members[a].size > plan.members[b].size; });
    if (folder) folder->ExpectWriters(workerCount_);
    // Each worker's own buffers, whole members inflated in memory among them, are held all
    // run long; the members' decoders reserve the rest.
    memory.SetBase(workerCount_ * (kStreamIn + 2 * kStreamOut + job_.limits.wholeLimit));
}

Pool::~Pool() {
    job_.stop.store(true);
    if (writeback_) writeback_->Stop();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    if (committed_ || !job_.folder) return;
    for (const auto& w : workers_)
        for (const auto& name : w->published) (void)job_.folder->Remove(name);
}

void Pool::Go() {
    Report();
    if (StopAsked()) throw StoppedFailure();
    if (job_.folder && !job_.flushEachFile) writeback_.emplace(*job_.folder);
    // The cores the workers leave idle derive the AES members' keys ahead of them.
    if (job_.keys) job_.keys->DeriveAhead(job_.order, cores_ > workerCount_ ? cores_ - workerCount_ : 0);
    for (unsigned i = 0; i < workerCount_; ++i) {
        workers_.push_back(std::make_unique<Worker>(job_));
        job_.Started();
        try {
            threads_.emplace_back(&Worker::Run, workers_.back().get());
        } catch (...) {
            job_.Finished();
            if (i == 0) throw;
            break;  // fewer workers still finish the job
        }
    }
    const bool stopped = WaitReporting();
    // A damaged member met before the workers stopped says more than the stop.
    if (const FirstFailure f = job_.TakeFailure(); f.set) throw Failure(f.status, f.text);
    if (stopped) throw StoppedFailure();
    ReportDamaged();
    ReportResized();
    if (!job_.folder) return;

    std::error_code flushError;
    job_.Started();
    threads_.emplace_back([this, &flushError] {
        // A flush of the write-back under way may take seconds: waited for here, while
        // the calling thread reports the flushing.
        if (writeback_) writeback_->Stop();
        flushError = Flush();
        job_.Finished();
    });
    // The flush cannot be cut short; a stop asked meanwhile still removes the files.
    const bool stoppedFlushing = WaitReporting();
    threads_.back().join();
    if (flushError)
        throw Failure(IsOutOfSpace(flushError) ? Status::noSpace : Status::writeFailed,
                      Text("flushing %s failed: %s", request_.destination.c_str(), flushError.message().c_str()));
    if (stoppedFlushing) throw StoppedFailure();
    committed_ = true;
}

// Returns once nothing runs; true when a stop was asked, which the workers were told at once.
bool Pool::WaitReporting() {
    bool stopped = false;
    for (bool idle = false; !idle;) {
        idle = job_.WaitTick();
        Report();
        if (!stopped && StopAsked()) {
            stopped = true;
            job_.stop.store(true);
        }
    }
    return stopped;
}

// Each damaged member as a warning, then the count as the failure.
void Pool::ReportDamaged() {
    const auto damaged = job_.TakeDamaged();
    if (damaged.empty()) return;
    if (request_.warning)
        for (const auto& [m, text] : damaged)
            request_.warning({m->stored, m->name, WarningReason::damagedMember, text});
    throw Failure(Status::damaged, Text("%zu of %zu members are damaged", damaged.size(), job_.plan.members.size()));
}

void Pool::ReportResized() {
    if (!request_.warning) return;
    for (const auto& [m, real] : job_.TakeResized())
        request_.warning({m->stored, m->name, WarningReason::recordsDisagree,
                          Text("%s holds %llu bytes, not the %llu its central record states; its CRC confirms them",
                               Shown(m->stored).c_str(), static_cast<unsigned long long>(real),
                               static_cast<unsigned long long>(m->size))});
}

void Pool::Report() const {
    if (request_.progress)
        // A member larger than it states would take the bar past its end.
        request_.progress({job_.membersDone.load(), job_.plan.members.size(),
                           std::min<std::uint64_t>(job_.bytesDone.load(), job_.plan.bytes), job_.plan.bytes});
}

// One flush of the destination's file system writes and waits for every file at once, far
// cheaper than a flush per file; the folder's own flush makes the names durable.
std::error_code Pool::Flush() const {
    if (!job_.flushEachFile)
        if (const std::error_code error = job_.folder->FlushFileSystem()) return error;
    return job_.folder->FlushNames();
}

}  // namespace dunzip_internal
