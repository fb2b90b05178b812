// SPDX-License-Identifier: MIT
#pragma once
// The progress line of a restore on a terminal: redrawn in place, as wide as the terminal
// allows and never wider, so it never wraps into lines of its own.

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/Terminal.h"
#include "platform/UnzipFile.h"

namespace vok::cli {

// The line for a terminal of the given width: at most columns - 1 characters, since a
// character in the last column makes some terminals wrap. What does not fit goes, least
// needed first: time left, rate, bytes (or files), the phase, then the bar itself. A phase
// without bytes (placing, deleting) counts files.
std::string BarLine(int columns, const UnzipProgress& progress, double elapsedSeconds, const std::string& phase = "");

class ProgressBar {
public:
    // out: the terminal, or nullptr for no bar; columns: its width now, read again after
    // each resize (SIGWINCH).
    explicit ProgressBar(std::FILE* out, std::function<int()> columns = StandardErrorColumns);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Show(const UnzipProgress& progress, const std::string& phase = "");
    // Clears the line, so what is printed next starts at its beginning.
    void Finish();

private:
    std::FILE* out_;
    std::function<int()> width_;
    int columns_ = 0;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::string phase_;
};

}  // namespace vok::cli
