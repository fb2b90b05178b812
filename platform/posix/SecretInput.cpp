// SPDX-License-Identifier: MIT
#include "platform/SecretInput.h"

#include "platform/Errors.h"
#include "platform/SecretLine.h"
#include "platform/Signals.h"
#include "platform/posix/Descriptor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace vok {

namespace {

// One byte of fd; a signal ends the read. With watchStops, a stop signal noted before the read
// began ends it too: the terminal is polled, so none is missed between the two.
ByteRead ReadByteOf(int fd, bool watchStops, char& c) {
    while (watchStops) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (StopSignalsNoted::Noted() != 0) return ByteRead::failed;
        if (ready > 0) break;
    }
    const ssize_t n = ::read(fd, &c, 1);
    return n < 0 ? ByteRead::failed : n == 0 ? ByteRead::end : ByteRead::byte;
}

// Echo off until it goes, whatever way the prompt ends.
class NoEcho {
public:
    explicit NoEcho(int fd) : fd_(fd) {
        if (tcgetattr(fd, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        quiet.c_lflag |= ECHONL;
        active_ = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// The stop signals' handlers stay, but end a read instead of restarting it, so Ctrl-C at the
// prompt stops the program as it does everywhere else.
class InterruptibleReads {
public:
    InterruptibleReads() {
        for (std::size_t i = 0; i < 2; ++i) {
            struct sigaction now {};
            if (sigaction(kSignals[i], nullptr, &now) != 0) continue;
            saved_[i] = now;
            changed_[i] = true;
            now.sa_flags &= ~SA_RESTART;
            sigaction(kSignals[i], &now, nullptr);
        }
    }
    ~InterruptibleReads() {
        for (std::size_t i = 0; i < 2; ++i)
            if (changed_[i]) sigaction(kSignals[i], &saved_[i], nullptr);
    }
    InterruptibleReads(const InterruptibleReads&) = delete;
    InterruptibleReads& operator=(const InterruptibleReads&) = delete;

private:
    static constexpr int kSignals[2] = {SIGINT, SIGTERM};
    struct sigaction saved_[2]{};
    bool changed_[2] = {false, false};
};

void WriteAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void WipeMemory(void* data, std::size_t size) { explicit_bzero(data, size); }

TerminalSecret ReadSecretFromTerminal(const std::string& prompt, Secret& out) {
    // Only a user at the terminal is asked: a script's standard input is not one, and a run
    // from cron has no terminal at all.
    if (!isatty(STDIN_FILENO)) return TerminalSecret::noTerminal;
    const Descriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.Get() < 0) return TerminalSecret::noTerminal;
    const InterruptibleReads interruptible;
    SecretLine line;
    {
        const NoEcho quiet(tty.Get());
        WriteAll(tty.Get(), prompt);
        if (!line.Read([&tty](char& c) { return ReadByteOf(tty.Get(), true, c); })) {
            WriteAll(tty.Get(), "\n");
            return TerminalSecret::stopped;
        }
    }
    line.GiveTo(out);
    return TerminalSecret::read;
}

void ReadSecretLine(const std::string& file, Secret& out) {
    const bool standardInput = file == "-";
    const Descriptor opened(standardInput ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    const int fd = standardInput ? STDIN_FILENO : opened.Get();
    if (fd < 0) throw EInOutError("Cannot read the password file " + file + ": " + std::strerror(errno));
    SecretLine line;
    if (!line.Read([fd](char& c) { return ReadByteOf(fd, false, c); }))
        throw EInOutError("Cannot read the password " +
                          (standardInput ? std::string("from standard input") : "file " + file) + ": " +
                          std::strerror(errno));
    line.GiveTo(out);
}

}  // namespace vok
