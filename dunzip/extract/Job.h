// SPDX-License-Identifier: MIT
// What the workers share with the calling thread and with each other, and the words for a
// member's failure on a worker.
#pragma once

#include "Failure.h"
#include "extract/MemoryBudget.h"
#include "extract/Rules.h"
#include "extract/Strategy.h"
#include "os/System.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace dunzip_internal {

class KeyRing;

// The caller is asked whether to stop once a tick, so a Ctrl-C reaches the workers within
// one; the window's progress dialog repaints as often.
constexpr auto kTick = std::chrono::milliseconds(50);

// Thrown on a worker when another one failed first, or the caller stopped; not a failure of
// its own.
struct Stopped {};

struct FirstFailure {
    bool set = false;
    std::uint64_t index = 0;
    Status status = Status::ok;
    std::string text;
};

class Job {
public:
    // folder null: decode and check only.
    Job(const ArchiveFile& archive, Folder* folder, const Plan& plan, MemoryBudget& memory, StrategyLimits limits,
        bool flushEachFile, bool everyMember)
        : archive(archive),
          folder(folder),
          plan(plan),
          memory(memory),
          limits(limits),
          flushEachFile(flushEachFile),
          everyMember(everyMember) {}

    // Of the failures met before every worker stopped, the one earliest in the central
    // directory is reported: with one damaged member, the same reason whichever worker met it.
    void Record(std::uint64_t index, Status status, std::string text);
    // A test of every member notes each damaged one and goes on.
    void NoteDamaged(const PlannedMember& m, std::string text);
    // In the archive's order.
    std::vector<std::pair<const PlannedMember*, std::string>> TakeDamaged();
    // Bytes a member gives past its stated size come out of the plan's room, shared by the
    // whole run, so a size stated low never fills the destination past what it had; false
    // when they do not fit.
    bool ClaimBeyondStated(std::uint64_t bytes);
    // A member whose data, checked by its CRC, has another size than it states: restored, and
    // a warning once every member is through.
    void NoteResized(const PlannedMember& m, std::uint64_t real);
    std::vector<std::pair<const PlannedMember*, std::uint64_t>> TakeResized();
    FirstFailure TakeFailure();

    void Started();
    void Finished();
    // Returns after a tick or once nothing runs, whichever is first; true when nothing runs.
    bool WaitTick();

    const ArchiveFile& archive;
    Folder* const folder;
    const Plan& plan;
    MemoryBudget& memory;
    const StrategyLimits limits;
    const bool flushEachFile;        // the file system's one flush would not report every error
    const bool everyMember;          // a test that goes on past damaged members
    KeyRing* keys = nullptr;         // the password, for encrypted members
    std::vector<std::size_t> order;  // plan indices, largest member first
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> copyWorks{true};  // until the file systems refuse a copy
    std::atomic<unsigned long long> membersDone{0}, bytesDone{0};

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    unsigned running_ = 0;
    FirstFailure failure_;
    std::vector<std::pair<const PlannedMember*, std::string>> damaged_;
    std::vector<std::pair<const PlannedMember*, std::uint64_t>> resized_;
    std::uint64_t beyondStated_ = 0;
};

[[noreturn]] void Damaged(const PlannedMember& m, const std::string& reason);
[[noreturn]] void WriteFailed(const PlannedMember& m, const char* what, const std::error_code& error);
[[noreturn]] void TooLong(const PlannedMember& m);

}  // namespace dunzip_internal
