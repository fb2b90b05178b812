// SPDX-License-Identifier: MIT
#include "restore/Progress.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace vok {

void WhileReporting(const ProgressReport& progress, const PhaseProgress& now, const std::function<void()>& work) {
    if (!progress) return work();
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::exception_ptr failure;
    std::thread worker;
    try {
        worker = std::thread([&]() noexcept {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            ended.notify_one();
        });
    } catch (const std::system_error&) {
        return work();  // no thread to spare: the same work, silently
    }
    std::exception_ptr reportFailure;
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended.wait_for(lock, kProgressTick, [&] { return finished; })) {
            if (reportFailure) continue;
            lock.unlock();
            try {
                progress(now);
            } catch (...) {
                reportFailure = std::current_exception();
            }
            lock.lock();
        }
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
    if (reportFailure) std::rethrow_exception(reportFailure);
}

}  // namespace vok
