// SPDX-License-Identifier: MIT
#pragma once
// Signals whose default action would end a run half way.

#include <memory>

namespace vok {

// While one lives, a write past the file-size limit fails (EFBIG) and is reported like a
// full disk; by default the system kills the process in the middle of the extraction.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored();
    ~FileSizeSignalIgnored();
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// A reader that goes away (vok-restore | head) must not kill a restore or change its
// outcome: writing to it fails instead, for the whole process.
void IgnoreBrokenPipe();

// While one lives, SIGTERM (and SIGINT when asked) is noted instead of ending the process, so
// a run stops where it still may and finishes what it must; the earlier handling comes back after.
class StopSignalsNoted {
public:
    static constexpr int interrupt = 2, terminate = 15;  // SIGINT, SIGTERM

    explicit StopSignalsNoted(bool withInterrupt);
    ~StopSignalsNoted();
    StopSignalsNoted(const StopSignalsNoted&) = delete;
    StopSignalsNoted& operator=(const StopSignalsNoted&) = delete;

    // The number of the signal that came (interrupt or terminate), 0 while none has.
    static int Noted();
    // Readable once a signal came, for an event loop to wake on; -1 when there is none.
    int WakeHandle() const;
    // Empties the wake handle after it woke the loop.
    void Drain() const;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace vok
