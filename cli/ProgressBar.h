// SPDX-License-Identifier: MIT
#pragma once
// The progress line of a restore on a terminal: redrawn in place, as wide as the terminal
// allows and never wider, so it never wraps into lines of its own.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/Terminal.h"
#include "platform/UnzipFile.h"

namespace vok::cli {

// The line for a terminal of the given width: at most columns - 1 characters, since a
// character in the last column makes some terminals wrap. Its fields keep their order and
// width all phase long; what does not fit goes, least needed first: rate, time left, bytes
// (or files), the phase, then the bar itself. A phase without bytes (placing, deleting)
// counts files; one of a single step (flushing) shows no count.
std::string BarLine(int columns, const UnzipProgress& progress, double elapsedSeconds, const std::string& phase = "");

// Whether a terminal of this TERM takes the carriage return and erase the bar redraws with.
bool RedrawsInPlace(const char* term);

class ProgressBar {
public:
    // Often enough to look alive, seldom enough that a report per file costs the run nothing.
    static constexpr std::chrono::milliseconds kRedraw{100};

    // out: the terminal, or nullptr for no bar; columns: its width now, read again after
    // each resize (SIGWINCH). Within a phase the line is redrawn at most once each every;
    // a new phase and the end of one are always drawn. Not inPlace: one plain line at the
    // end of each phase, without escape sequences.
    explicit ProgressBar(std::FILE* out, std::function<int()> columns = StandardErrorColumns,
                         std::chrono::milliseconds every = kRedraw, bool inPlace = true);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Show(const UnzipProgress& progress, const std::string& phase = "");
    // Clears the line, so what is printed next starts at its beginning.
    void Finish();

private:
    void WritePending();

    std::FILE* out_;
    std::function<int()> width_;
    bool inPlace_;
    std::string ended_ = "\n";            // the last phase whose plain line was written; none yet
    std::string pending_, pendingPhase_;  // the current phase's plain line, not yet written
    int columns_ = 0;
    bool shown_ = false;
    std::chrono::milliseconds every_;
    std::chrono::steady_clock::time_point start_, drawn_;
    std::string phase_;
};

// Every report as it comes, for the benchmark: "phase done total monotonic-ns" lines appended
// to the file path names (its blanks in the phase made dashes). Does nothing for a null or
// empty path, or a file that cannot be opened.
class ProgressLog {
public:
    explicit ProgressLog(const char* path);
    void Write(const std::string& phase, std::uint64_t done, std::uint64_t total) const;

private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Close> file_;
};

}  // namespace vok::cli
