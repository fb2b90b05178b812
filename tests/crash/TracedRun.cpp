/*
 * Starts a program as a ptrace child under a seccomp filter and hands the caller the calls that
 * change files while they are still at their entry, so a signal can be sent before one takes
 * effect. One table of call shapes serves twice: it yields the filter that traps the calls and
 * decodes a trapped call's arguments into paths. The child stops itself before it installs the
 * filter, so the tracer's options are in place first; a single wait loop then answers the stops of
 * the threads until no child is left. The run that kills after a set time uses no tracing, only
 * polling against a deadline.
 */
#include "TracedRun.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace vok::test {

namespace {

// What each traced call changes: which arguments are a folder descriptor and a path.
struct CallShape {
    long nr;
    const char* name;
    int dirArg, pathArg;    // -1: none; dirArg -1 with pathArg: relative to the current folder
    int dirArg2, pathArg2;  // the second path (renames, links)
    int fdArg;              // fsync and the like: the object is this descriptor
};

// Filter and Describe both read this table, so a row added here is trapped and decoded alike. The
// guards are there because newer architectures such as arm64 lack the older calls without a folder
// descriptor. For the symlink calls the path is that of the link being made, not the text it
// points to.
const std::vector<CallShape>& Shapes() {
    static const std::vector<CallShape> shapes = {
#ifdef __NR_open
        {__NR_open, "open", -1, 0, -1, -1, -1},
#endif
#ifdef __NR_creat
        {__NR_creat, "creat", -1, 0, -1, -1, -1},
#endif
        {__NR_openat, "openat", 0, 1, -1, -1, -1},
#ifdef __NR_openat2
        {__NR_openat2, "openat2", 0, 1, -1, -1, -1},
#endif
#ifdef __NR_mkdir
        {__NR_mkdir, "mkdir", -1, 0, -1, -1, -1},
#endif
        {__NR_mkdirat, "mkdirat", 0, 1, -1, -1, -1},
#ifdef __NR_rename
        {__NR_rename, "rename", -1, 0, -1, 1, -1},
#endif
#ifdef __NR_renameat
        {__NR_renameat, "renameat", 0, 1, 2, 3, -1},
#endif
        {__NR_renameat2, "renameat2", 0, 1, 2, 3, -1},
#ifdef __NR_unlink
        {__NR_unlink, "unlink", -1, 0, -1, -1, -1},
#endif
        {__NR_unlinkat, "unlinkat", 0, 1, -1, -1, -1},
#ifdef __NR_rmdir
        {__NR_rmdir, "rmdir", -1, 0, -1, -1, -1},
#endif
#ifdef __NR_link
        {__NR_link, "link", -1, 0, -1, 1, -1},
#endif
        {__NR_linkat, "linkat", 0, 1, 2, 3, -1},
#ifdef __NR_symlink
        {__NR_symlink, "symlink", -1, 1, -1, -1, -1},
#endif
        {__NR_symlinkat, "symlinkat", 1, 2, -1, -1, -1},
        {__NR_truncate, "truncate", -1, 0, -1, -1, -1},
        {__NR_ftruncate, "ftruncate", -1, -1, -1, -1, 0},
        // No fsync: a kill leaves the page cache whole, so a flush changes nothing a kill
        // could reveal, and every stop costs a round trip through the tracer.
    };
    return shapes;
}

// Every shape above stops the program, except openat, which stops only when it creates or
// truncates: the program's reads would otherwise drown the changes.
std::vector<sock_filter> Filter() {
    std::vector<long> always;
    for (const auto& s : Shapes())
        if (s.nr != __NR_openat) always.push_back(s.nr);
    const auto n = static_cast<unsigned>(always.size());
    // Positions of the two return instructions. The program is one load, n comparisons, then three
    // instructions for openat, so with n = 3 the returns sit at 7 and 8. Adding an instruction
    // before them means changing both numbers.
    const unsigned trace = n + 4, allow = n + 5;
    std::vector<sock_filter> prog;
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (unsigned i = 0; i < n; ++i) {
        const unsigned at = 1 + i;
        // BPF jumps count from the instruction after the jump: with n = 3 the comparison at 1
        // needs 7 - 2 = 5 to reach 7. The offset has only 8 bits, so the table must stay below
        // about 250 calls.
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(always[i]),
                                static_cast<__u8>(trace - (at + 1)), 0));
    }
    // openat falls through to the flags check; whatever else is left jumps over it to the allow, 3
    // instructions on.
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, static_cast<__u8>(allow - (n + 2))));
    // The low half of the flags argument.
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 2 * sizeof(__u64)));
    // Either flag set falls into the trace return; with neither, one instruction is skipped and
    // the open runs untraced.
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT | O_TRUNC, 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return prog;
}

// A string in the stopped thread's memory, read up to its NUL.
std::string ReadString(pid_t tid, std::uint64_t address) {
    std::string out;
    if (!address) return out;
    char chunk[256];
    // The limit keeps a missing NUL from reading on forever. It is tested between chunks, so the
    // result can run past it by less than one chunk.
    while (out.size() < 8192) {
        // Never cross a page in one read: the next page may not be mapped.
        const std::uint64_t room = 4096 - (address % 4096);
        // An address 16 bytes before a page's end gives a first read of 16; the next starts on the
        // page boundary and can take the full 256.
        const std::size_t want = room < sizeof chunk ? static_cast<std::size_t>(room) : sizeof chunk;
        iovec local{chunk, want}, remote{reinterpret_cast<void*>(address), want};
        const ssize_t n = process_vm_readv(tid, &local, 1, &remote, 1, 0);
        // A failed read ends the string with what was gathered so far, so a path may come back
        // empty or cut short.
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\0') return out;
            out.push_back(chunk[i]);
        }
        address += static_cast<std::uint64_t>(n);
    }
    return out;
}

std::string FdPath(pid_t tid, long fd) {
    const std::string link = "/proc/" + std::to_string(tid) + "/" + (fd == AT_FDCWD ? std::string("cwd") : "fd/" + std::to_string(fd));
    char target[4096];
    // readlink adds no NUL, so the length it returns is what bounds the string.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n < 0 ? "?" : std::string(target, static_cast<std::size_t>(n));
}

std::string Resolve(pid_t tid, const std::uint64_t* args, int dirArg, int pathArg) {
    if (pathArg < 0) return {};
    const std::string path = ReadString(tid, args[pathArg]);
    if (!path.empty() && path[0] == '/') return path;
    // The register holds 64 bits but a descriptor is an int; the cast brings AT_FDCWD back as -100
    // even if the upper half was left zero.
    const long dir = dirArg < 0 ? AT_FDCWD : static_cast<int>(args[dirArg]);
    // The parts are only joined: "..", links and doubled slashes stay as they are, so callers
    // compare against the spelling the program used.
    return FdPath(tid, dir) + "/" + path;
}

Change Describe(pid_t tid, const __ptrace_syscall_info& info) {
    Change c;
    const auto nr = static_cast<long>(info.seccomp.nr);
    const std::uint64_t* args = info.seccomp.args;
    for (const auto& s : Shapes()) {
        if (s.nr != nr) continue;
        c.call = s.name;
        if (s.fdArg >= 0)
            c.path = FdPath(tid, static_cast<int>(args[s.fdArg]));
        else
            c.path = Resolve(tid, args, s.dirArg, s.pathArg);
        // Calls with a single path have -1 here, which leaves path2 empty.
        c.path2 = Resolve(tid, args, s.dirArg2, s.pathArg2);
        return c;
    }
    c.call = "syscall " + std::to_string(nr);
    return c;
}

// Signal 0 resumes the thread with nothing delivered. The result is ignored because a SIGKILL may
// already have taken the thread away.
void Continue(pid_t tid, int signal) { ::ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))); }

}  // namespace

TracedExit RunTraced(const Launch& launch, const std::function<bool(std::size_t, const Change&)>& killBefore) {
    return RunSignalledBefore(launch, killBefore, SIGKILL);
}

TracedExit RunSignalledBefore(const Launch& original, const std::function<bool(std::size_t, const Change&)>& killBefore,
                              int sent) {
    // LeakSanitizer stops the program's threads with ptrace at exit, which a traced program
    // cannot allow; its other checks stay on.
    Launch launch = original;
    const char* asan = std::getenv("ASAN_OPTIONS");
    launch.env.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0"});
    const std::vector<sock_filter> filter = Filter();
    // This points into filter, and the child's hook reads it through a reference, so both must
    // outlive Start. The kernel only reads the instructions, which is why the const can be cast
    // away.
    const sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
    const pid_t pid = Start(launch, [&program] {
        // Stopped until the tracer has set its options; the filter then reaches only what execve starts.
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
        ::raise(SIGSTOP);
        // Without this an unprivileged process may not install a filter.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(125);
        if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) ::_exit(125);
    });

    int status = 0;
    // The expected first report is the child's own SIGSTOP. If PTRACE_TRACEME was refused, the
    // child exits with 125 instead and this throws.
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
        throw std::runtime_error("the traced program did not stop (ptrace refused)");
    // TRACESECCOMP must be set before the filter runs, or the trapped calls would fail with ENOSYS
    // instead of stopping. TRACECLONE brings new threads under the tracer, and EXITKILL ends the
    // program if the test process dies.
    if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                 reinterpret_cast<void*>(static_cast<long>(PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE |
                                                           PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL))) != 0)
        throw std::system_error(errno, std::generic_category(), "PTRACE_SETOPTIONS");
    Continue(pid, 0);

    TracedExit result;
    bool mainDone = false;
    int mainStatus = 0;
    for (;;) {
        // Waits for any child, and __WALL includes cloned threads. It therefore also reaps
        // children this run did not start, so the test process should have no others meanwhile.
        const pid_t tid = ::waitpid(-1, &status, __WALL);
        if (tid < 0) {
            if (errno == EINTR) continue;
            if (errno == ECHILD) break;
            throw std::system_error(errno, std::generic_category(), "waitpid");
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            // Threads end here too, but only the main process's status becomes the result. The
            // loop goes on until ECHILD, so nothing is left unreaped.
            if (tid == pid) {
                mainDone = true;
                mainStatus = status;
            }
            continue;
        }
        if (!WIFSTOPPED(status)) continue;
        // An event stop carries its code above bit 16 and SIGTRAP as its signal: 0x7057f gives
        // event 7, the seccomp stop, and signal 5.
        const int event = status >> 16;
        const int signal = WSTOPSIG(status);
        if (event == PTRACE_EVENT_SECCOMP) {
            __ptrace_syscall_info info{};
            // Once the signal is sent, later stops are let through uncounted, so changes ends at
            // the chosen one and the callback is not asked again.
            if (result.killed || ::ptrace(PTRACE_GET_SYSCALL_INFO, tid, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
                Continue(tid, 0);
                continue;
            }
            const Change change = Describe(tid, info);
            // The index starts at 0 while the count includes this change: choosing the very first
            // one gives index 0 and changes 1.
            const std::size_t index = result.changes++;
            if (killBefore && killBefore(index, change)) {
                result.killed = true;
                ::kill(pid, sent);  // SIGKILL: the stopped thread dies with the rest, its call not made
                // A killed thread needs no resuming; the loop only has to collect the exits. After
                // another signal the thread goes on and makes its call.
                if (sent == SIGKILL) continue;
            }
            Continue(tid, 0);
        } else if (event != 0 || signal == SIGTRAP || signal == SIGSTOP) {
            // Clone, exec and a new thread's first stop: nothing to deliver.
            Continue(tid, 0);
        } else {
            // A signal meant for the program, the one sent above included, first shows up as a
            // stop here. Resuming with 0 would swallow it and the program's handler would never
            // run.
            Continue(tid, signal);
        }
    }
    if (!mainDone) throw std::runtime_error("the traced program was lost");
    result.exit.signaled = WIFSIGNALED(mainStatus);
    result.exit.signal = result.exit.signaled ? WTERMSIG(mainStatus) : 0;
    // Code and signal exclude each other: a SIGKILL gives signal 9 and code -1, a program that
    // handles SIGINT and exits with 130 gives code 130 and signal 0.
    result.exit.code = result.exit.signaled ? -1 : WEXITSTATUS(mainStatus);
    ReadOutput(launch, result.exit);
    return result;
}

std::string WhyNoTracing() {
    // Tried once per test process with a real traced run, and the answer is kept for later
    // callers.
    static const std::string why = [] {
        Launch l;
        l.args = {"/bin/true"};
        try {
            std::size_t seen = 0;
            const TracedExit e = RunTraced(l, [&](std::size_t, const Change&) { return ++seen, false; });
            if (e.exit.signaled || e.exit.code != 0)
                return std::string("a traced program cannot run here (") + Describe(e.exit) + ")";
            return std::string();
        } catch (const std::exception& e) {
            return std::string("tracing system calls is not allowed here: ") + e.what();
        }
    }();
    return why;
}

TracedExit RunKilledAfter(const Launch& launch, double seconds) {
    const pid_t pid = Start(launch);
    // The cast is needed because fractional seconds do not convert implicitly to the clock's whole
    // ticks.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    TracedExit result;
    int status = 0;
    for (;;) {
        // Until it is reaped here or after the kill, an ended child keeps its pid, so the kill
        // cannot reach an unrelated process.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            result.killed = true;
            ::waitpid(pid, &status, 0);
            break;
        }
        // Sleeps at most until the deadline: with 50 microseconds left it waits 50, not 200. A
        // deadline already past gives a negative time, which returns at once.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::microseconds(200), deadline - std::chrono::steady_clock::now()));
    }
    result.exit.signaled = WIFSIGNALED(status);
    result.exit.signal = result.exit.signaled ? WTERMSIG(status) : 0;
    result.exit.code = result.exit.signaled ? -1 : WEXITSTATUS(status);
    // A program that ended by itself just before the kill was not stopped by it.
    if (result.killed && !(result.exit.signaled && result.exit.signal == SIGKILL)) result.killed = false;
    ReadOutput(launch, result.exit);
    return result;
}

}  // namespace vok::test
