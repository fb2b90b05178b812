// SPDX-License-Identifier: MIT
#pragma once
// A restore's progress: its phases, what each reports, and the reports that go on while work
// that tells nothing itself runs.

#include <chrono>
#include <cstdint>
#include <functional>

namespace vok {

// The phases of a run that take time, in the order they come.
enum class RestorePhase { extracting, flushing, movingOut, placing, deleting };

// Counts within the current phase: files, and bytes while extracting.
struct PhaseProgress {
    RestorePhase phase = RestorePhase::extracting;
    std::uint64_t done = 0, total = 0;
    std::uint64_t bytesDone = 0, bytesTotal = 0;
};

// Called on the thread that runs the phase, often (every file); the receiver thins it out.
using ProgressReport = std::function<void(const PhaseProgress&)>;

// How often a report comes while work that tells nothing runs, and how often one is worth
// drawing: the window is repainted only from reports.
constexpr auto kProgressTick = std::chrono::milliseconds(100);

// Runs work on a thread of its own while this thread says, every tick, that the phase goes
// on: a flush of a folder of 20,000 new names can take seconds and reports nothing itself.
// The work's exception reaches the caller; so does a report's, once the work has ended.
void WhileReporting(const ProgressReport& progress, const PhaseProgress& now, const std::function<void()>& work);
// The same, reporting what now says at each tick and as soon as work calls moved, which it
// may do from any thread.
void WhileReporting(const ProgressReport& progress, const std::function<PhaseProgress()>& now,
                    const std::function<void(const std::function<void()>& moved)>& work);

}  // namespace vok
