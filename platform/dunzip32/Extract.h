// Writes the planned members into the destination on worker threads, while the calling
// thread waits and reports progress, then makes everything durable. All or nothing.
#pragma once

#include "dunzip.h"

#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace dunzip_internal {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes and reports close's own error: on some file systems a deferred write fails only here.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_;
};

struct PlannedMember {
    zip_uint64_t index;  // in the central directory, which also orders failures
    std::string stored;  // the name as the archive holds it, for messages
    std::string name;    // the file name in the destination
    std::uint64_t size;
    std::uint64_t packedSize;
    std::uint32_t crc;
    std::uint16_t method;
    std::uint64_t localHeader = 0;  // its offset in the archive file
    bool hasMtime;
    std::time_t mtime;
};

struct Plan {
    std::vector<PlannedMember> members;
    unsigned long long bytes = 0;
};

struct Settings {
    unsigned threads = 0;                // 0: chosen for the archive
    std::uint64_t wholeMemberLimit = 0;  // 0: the module's own
    bool decodeOnly = false;             // every member decoded and checked, nothing written
    dunzip_stop_fn stop = nullptr;       // polled while the workers run
};

// Extracts every member of plan into dirFd and flushes them. Members of methods the
// workers do not inflate themselves are read through za, one at a time; za may be null when
// there are none. On a failure nothing written is left and request.error holds the reason.
int ExtractAll(zip_t* za, int archiveFd, int dirFd, dunzip_request& request, const Plan& plan,
               const Settings& settings);

// Used by the plan and by the workers alike.
int Fail(dunzip_request& request, int status, const std::string& text);

}  // namespace dunzip_internal
