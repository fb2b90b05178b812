// SPDX-License-Identifier: MIT
// Has the file system write out what the workers wrote while they go on, so the one flush at
// the end finds little left to do. The kernel's flusher threads do that work, batched over
// many files; starting it from the workers, file by file, took a third of their time on two
// cores. Its own handle keeps the final flush's: a write-back error is reported on each
// handle opened before it, so the final flush still sees what this one met.
#pragma once

#include "os/System.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace dunzip_internal {

class Writeback {
public:
    explicit Writeback(const Folder& folder);
    ~Writeback() { Stop(); }
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;

    // Returns once a flush under way has ended.
    void Stop();

private:
    void Loop();

    std::unique_ptr<Folder> folder_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;  // last: starts once everything above is set
};

}  // namespace dunzip_internal
