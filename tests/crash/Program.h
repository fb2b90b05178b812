#pragma once
// Starts a real program the way a user or a script would, with the few things a test of
// hostile conditions needs around it: another user, a file size limit, its system calls
// stopped at (TracedRun.h).

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vok::test {

struct Launch {
    std::vector<std::string> args;  // args[0]: the program's path
    std::vector<std::pair<std::string, std::string>> env;  // set on top of this process's own
    std::string cwd;                // empty: this process's current folder
    std::string out, err;           // files receiving the output; empty: /dev/null
    std::optional<uid_t> user;      // run as this user (and group) instead of root
    std::optional<gid_t> group;
    std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE, in bytes
};

struct Exit {
    bool signaled = false;
    int code = -1;    // when not signaled
    int signal = 0;   // when signaled
    std::string out, err;
};

// Forks and execs; extra runs in the child just before execve (async-signal-safe calls only).
pid_t Start(const Launch& launch, const std::function<void()>& extra = {});
// Waits for the program and reads what it wrote.
Exit Wait(pid_t pid, const Launch& launch);
Exit Run(const Launch& launch);
// Fills in what the program wrote to its output files.
void ReadOutput(const Launch& launch, Exit& exit);

// An exit status as text for messages: "exit 1" or "signal 9".
std::string Describe(const Exit& e);

}  // namespace vok::test
