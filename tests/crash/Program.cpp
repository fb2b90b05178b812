#include "Program.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace vok::test {

namespace {

std::string Slurp(const std::string& file) {
    if (file.empty()) return {};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int OpenOutput(const std::string& file) {
    return file.empty() ? ::open("/dev/null", O_WRONLY) : ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

}  // namespace

pid_t Start(const Launch& launch, const std::function<void()>& extra) {
    if (launch.args.empty()) throw std::invalid_argument("no program");
    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : launch.env) vars[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : vars) envText.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid > 0) return pid;

    const int in = ::open("/dev/null", O_RDONLY);
    const int out = OpenOutput(launch.out), err = OpenOutput(launch.err);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    if (!launch.cwd.empty() && ::chdir(launch.cwd.c_str()) != 0) ::_exit(126);
    if (launch.fileSizeLimit) {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = *launch.fileSizeLimit;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (launch.user) {
        const gid_t group = launch.group.value_or(static_cast<gid_t>(*launch.user));
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*launch.user) != 0) ::_exit(126);
    }
    // The test may have blocked or ignored signals; a program starts with the defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGXFSZ, SIG_DFL);
    if (extra) extra();
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

Exit Wait(pid_t pid, const Launch& launch) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    Exit e;
    e.signaled = WIFSIGNALED(status);
    if (e.signaled)
        e.signal = WTERMSIG(status);
    else
        e.code = WEXITSTATUS(status);
    ReadOutput(launch, e);
    return e;
}

void ReadOutput(const Launch& launch, Exit& exit) {
    exit.out = Slurp(launch.out);
    exit.err = Slurp(launch.err);
}

Exit Run(const Launch& launch) { return Wait(Start(launch), launch); }

std::string Describe(const Exit& e) {
    return (e.signaled ? "signal " + std::to_string(e.signal) : "exit " + std::to_string(e.code)) +
           (e.err.empty() ? "" : ", stderr: " + e.err);
}

}  // namespace vok::test
