// SPDX-License-Identifier: MIT
#include "restore/Progress.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace vok {

void WhileReporting(const ProgressReport& progress, const PhaseProgress& now, const std::function<void()>& work) {
    WhileReporting(
        progress, [&now] { return now; }, [&work](const std::function<void()>&) { work(); });
}

void WhileReporting(const ProgressReport& progress, const std::function<PhaseProgress()>& now,
                    const std::function<void(const std::function<void()>& moved)>& work) {
    const auto unheard = [] {};
    if (!progress) return work(unheard);
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::uint64_t moves = 0;  // how often work said it moved on
    const std::function<void()> moved = [&] {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++moves;
        }
        changed.notify_one();
    };
    std::exception_ptr failure;
    std::thread worker;
    try {
        worker = std::thread([&]() noexcept {
            try {
                work(moved);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            changed.notify_one();
        });
    } catch (const std::system_error&) {
        return work(unheard);  // no thread to spare: the same work, silently
    }
    std::exception_ptr reportFailure;
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (std::uint64_t told = 0;;) {
            changed.wait_for(lock, kProgressTick, [&] { return finished || moves != told; });
            if (finished) break;
            told = moves;
            if (reportFailure) continue;
            lock.unlock();
            try {
                progress(now());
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
