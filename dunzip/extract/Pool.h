// SPDX-License-Identifier: MIT
// Writes the planned members into the destination on worker threads, or decodes and checks
// each exactly so and writes nothing. The calling thread only waits, reports and asks whether
// to stop, so the caller's callbacks run on its own thread; then it flushes what was written.
// Whatever way the run ends, the threads are stopped and joined before what they wrote is
// judged, and it is removed unless the run was committed. All or nothing.
#pragma once

#include "Request.h"
#include "extract/Job.h"
#include "extract/MemoryBudget.h"
#include "extract/Rules.h"
#include "extract/Worker.h"
#include "extract/Writeback.h"
#include "os/System.h"

#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace dunzip_internal {

class Pool {
public:
    // Shapes the run for the cores and the members: how many workers, and the limits each
    // member's way of decoding is chosen by. folder null: decode and check only. keys: the
    // password, for a plan with encrypted members.
    Pool(const ArchiveFile& archive, Folder* folder, const Request& request, const Plan& plan, MemoryBudget& memory,
         System& system, KeyRing* keys = nullptr);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Extracts every member of the plan and flushes them. Throws Failure once nothing written
    // is left.
    void Go();
    // What the members gave, which a size the records state wrongly makes other than the plan's.
    std::uint64_t BytesDone() const { return job_.bytesDone.load(); }

private:
    bool WaitReporting();
    void ReportDamaged();
    void ReportResized();
    bool StopAsked() const { return request_.stop && request_.stop(); }
    void Report() const;
    std::error_code Flush() const;

    const Request& request_;
    const unsigned cores_;
    const unsigned workerCount_;
    Job job_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    std::optional<Writeback> writeback_;
    bool committed_ = false;
};

}  // namespace dunzip_internal
