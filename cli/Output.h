// SPDX-License-Identifier: MIT
#pragma once
// What every command writes: its text or JSON on standard output, messages on standard
// error, the progress bar, and the exit code that goes with each outcome.

#include <cstdint>
#include <string>

#include "cli/Options.h"
#include "cli/ProgressBar.h"
#include "restore/RestoreProcedure.h"

namespace vok::cli {

enum ExitCode { Done = 0, Failed = 1, BadUsage = 2, DoneWithWarnings = 3 };

// One line on standard error, "vok-restore: " first, control characters escaped.
void Tell(const std::string& message);
// Bad usage: why, and the way to more.
void TellUsage(const std::string& why);

// Written whole and flushed. A reader that went away (vok-restore | head) chose to stop
// reading; any other failure is told, and false.
bool Print(const std::string& text);

// "2024-06-19 14:05" in local time; "-" before 1970.
std::string LocalTime(std::int64_t seconds);

// "1 file", "2 files".
std::string Files(std::uint64_t count);

// The bar the options ask for: none with --json, --quiet or --progress=never; on a terminal
// that cannot redraw a line, plain lines only with --progress=always.
ProgressBar MakeBar(const Options& o);

const char* PhaseName(RestorePhase phase);

// SIGINT or SIGTERM: noted, and acted on where a command may still stop; 0 while none came.
int NotedStop();
// The exit code of a run the noted signal stopped.
int StoppedExit();

}  // namespace vok::cli
