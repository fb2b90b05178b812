// SPDX-License-Identifier: MIT
#include "extract/ChunkWriter.h"

#include <utility>

namespace dunzip_internal {

ChunkWriter::ChunkWriter(Emit emit, unsigned char* const buffers[2])
    : emit_(std::move(emit)), buffers_{buffers[0], buffers[1]}, thread_([this] { Loop(); }) {}

bool ChunkWriter::WaitFree(int slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !busy_[slot] || error_; });
    return !error_;
}

void ChunkWriter::Hand(int slot, std::size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_[slot] = true;
        size_[slot] = size;
        queue_[queued_++] = slot;
    }
    changed_.notify_all();
}

std::error_code ChunkWriter::Finish() {
    Join();
    return error_;
}

void ChunkWriter::Join() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ChunkWriter::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return queued_ > 0 || closing_; });
        if (queued_ == 0) return;
        const int slot = queue_[0];
        queue_[0] = queue_[1];
        --queued_;
        const std::error_code failed = error_;
        lock.unlock();
        const std::error_code error = failed ? failed : emit_(buffers_[slot], size_[slot]);
        lock.lock();
        error_ = error;
        busy_[slot] = false;
        changed_.notify_all();
    }
}

}  // namespace dunzip_internal
