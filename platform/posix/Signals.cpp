// SPDX-License-Identifier: MIT
#include "platform/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace vok {

struct FileSizeSignalIgnored::Saved {
    struct sigaction action {};
};

FileSizeSignalIgnored::FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    auto saved = std::make_unique<Saved>();
    if (::sigaction(SIGXFSZ, &ignore, &saved->action) == 0) saved_ = std::move(saved);
}

FileSizeSignalIgnored::~FileSizeSignalIgnored() {
    if (saved_) ::sigaction(SIGXFSZ, &saved_->action, nullptr);
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

volatile sig_atomic_t noted = 0;
int wakeFd = -1;  // the write end of the pipe that brings a signal into an event loop

void Note(int signal) {
    if (!noted) noted = signal;
    const char byte = 1;
    if (wakeFd >= 0) [[maybe_unused]]
        const ssize_t n = ::write(wakeFd, &byte, 1);
}

}  // namespace

struct StopSignalsNoted::Saved {
    struct sigaction interrupt {
    }, terminate{};
    bool withInterrupt = false;
    int fds[2] = {-1, -1};
};

StopSignalsNoted::StopSignalsNoted(bool withInterrupt) : saved_(std::make_unique<Saved>()) {
    static_assert(SIGINT == interrupt && SIGTERM == terminate);
    noted = 0;
    if (::pipe2(saved_->fds, O_CLOEXEC | O_NONBLOCK) == 0) wakeFd = saved_->fds[1];
    struct sigaction action {};
    action.sa_handler = &Note;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    saved_->withInterrupt = withInterrupt;
    ::sigaction(SIGTERM, &action, &saved_->terminate);
    if (withInterrupt) ::sigaction(SIGINT, &action, &saved_->interrupt);
}

StopSignalsNoted::~StopSignalsNoted() {
    ::sigaction(SIGTERM, &saved_->terminate, nullptr);
    if (saved_->withInterrupt) ::sigaction(SIGINT, &saved_->interrupt, nullptr);
    wakeFd = -1;
    for (const int fd : saved_->fds)
        if (fd >= 0) ::close(fd);
}

int StopSignalsNoted::Noted() { return noted; }

int StopSignalsNoted::WakeHandle() const { return saved_->fds[0]; }

void StopSignalsNoted::Drain() const {
    char buffer[16];
    while (saved_->fds[0] >= 0 && ::read(saved_->fds[0], buffer, sizeof buffer) > 0) {
    }
}

}  // namespace vok
