// SPDX-License-Identifier: MIT
// The worker threads of one run. The calling thread only waits, reports and asks whether to
// stop, so the caller's callbacks run on its own thread; then it flushes what was written.
// Whatever way the run ends, the threads are stopped and joined before what they wrote is
// judged, and it is removed unless the run was committed.
#pragma once

#include "Request.h"
#include "extract/Job.h"
#include "extract/Worker.h"
#include "extract/Writeback.h"

#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace dunzip_internal {

class Pool {
public:
    Pool(Job& job, const Request& request) : job_(job), request_(request) {}
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Throws Failure once nothing written is left.
    void Go(unsigned threads);

private:
    bool WaitReporting();
    void ReportDamaged() const;
    bool StopAsked() const { return request_.stop && request_.stop(); }
    void Report() const;
    std::error_code Flush() const;

    Job& job_;
    const Request& request_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    std::optional<Writeback> writeback_;
    bool committed_ = false;
};

}  // namespace dunzip_internal
