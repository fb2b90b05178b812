// SPDX-License-Identifier: MIT
#include "extract/Writeback.h"

#include <chrono>
#include <system_error>

namespace dunzip_internal {

namespace {

// Between two flushes of the destination's file system while the workers write.
constexpr auto kPause = std::chrono::milliseconds(50);

}  // namespace

Writeback::Writeback(const Folder& folder) {
    std::error_code error;
    folder_ = folder.OpenAgain(error);
    if (!folder_) return;  // only the wait at the end is longer
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
    }
}

void Writeback::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Its errors are the final flush's to report.
void Writeback::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        lock.unlock();
        (void)folder_->FlushFileSystem();
        lock.lock();
        wake_.wait_for(lock, kPause, [this] { return stop_; });
    }
}

}  // namespace dunzip_internal
