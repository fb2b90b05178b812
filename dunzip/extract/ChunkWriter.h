// SPDX-License-Identifier: MIT
// Writes a member's chunks, in order, on its own thread while the worker fills the other of
// two buffers, so a member larger than one buffer costs its decoding time alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace dunzip_internal {

class ChunkWriter {
public:
    using Emit = std::function<std::error_code(const unsigned char*, std::size_t)>;

    ChunkWriter(Emit emit, unsigned char* const buffers[2]);
    ~ChunkWriter() { Join(); }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Waits until slot's buffer is written and may be filled again; false once a write failed.
    bool WaitFree(int slot);
    void Hand(int slot, std::size_t size);
    // Writes what was handed over and returns the first write error.
    std::error_code Finish();

private:
    void Join();
    void Loop();

    Emit emit_;
    unsigned char* const buffers_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_[2] = {false, false};
    std::size_t size_[2] = {0, 0};
    int queue_[2] = {0, 0};
    int queued_ = 0;
    bool closing_ = false;
    std::error_code error_;
    std::thread thread_;  // last: starts once everything above is set
};

}  // namespace dunzip_internal
