#pragma once
// Runs a program with every system call that changes what is on disk stopped at its entry
// (seccomp hands them to us through ptrace), so a test can SIGKILL it exactly before any one
// of them: the program itself is the real one, unchanged.

#include <cstddef>
#include <functional>
#include <string>

#include "Program.h"

namespace vok::test {

// One changing call as the program made it, paths resolved against its folders.
struct Change {
    std::string call;  // "openat", "renameat2", "unlink", ...
    std::string path;  // the object changed (for ftruncate: the file of the descriptor)
    std::string path2; // a rename's or link's target
};

struct TracedExit {
    Exit exit;
    std::size_t changes = 0;  // changing calls reached, the one it was killed at included
    bool killed = false;      // by us, before a change
};

// Runs the program; killBefore sees each change with its number (from 0) and returns true to
// SIGKILL the program before that change is made. Threads the program starts are traced too.
TracedExit RunTraced(const Launch& launch, const std::function<bool(std::size_t, const Change&)>& killBefore);

// As RunTraced, but the program is sent signal once, just before the first change pick
// chooses, and that change and the rest go on.
TracedExit RunSignalledBefore(const Launch& launch, const std::function<bool(std::size_t, const Change&)>& pick,
                              int signal);

// "" when this machine lets a test trace a child's system calls (ptrace and seccomp), else why not.
std::string WhyNoTracing();

// Runs the program and SIGKILLs it after the given time, unless it has ended by then.
TracedExit RunKilledAfter(const Launch& launch, double seconds);

}  // namespace vok::test
