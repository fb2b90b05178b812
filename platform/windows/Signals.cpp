// SPDX-License-Identifier: MIT
// Windows has no SIGXFSZ or SIGPIPE: a write past a limit or into a closed pipe fails with an
// error the caller already reports. A stop comes as a console control event, on a thread of
// its own: Ctrl-C, Ctrl-Break, the console window closed, the user logging off, shutdown.
#include "platform/Signals.h"

#include <atomic>

#include "Win32.h"

namespace vok {

struct FileSizeSignalIgnored::Saved {};

FileSizeSignalIgnored::FileSizeSignalIgnored() = default;

FileSizeSignalIgnored::~FileSizeSignalIgnored() = default;

void IgnoreBrokenPipe() {}

namespace {

std::atomic<int> noted{0};
std::atomic<bool> withInterruptNow{false};
HANDLE wake = nullptr;      // set when a stop came, for an event loop
HANDLE finished = nullptr;  // set when the run no longer notes stops

BOOL WINAPI Note(DWORD event) {
    if (event == CTRL_C_EVENT && !withInterruptNow) return FALSE;  // the earlier handling takes it
    const int signal = event == CTRL_C_EVENT ? StopSignalsNoted::interrupt : StopSignalsNoted::terminate;
    int none = 0;
    noted.compare_exchange_strong(none, signal);
    if (wake) ::SetEvent(wake);
    // After a close, log-off or shutdown event the system ends the process as soon as the
    // handler returns; waiting lets the run finish what it must, until the system's own limit.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        if (finished) ::WaitForSingleObject(finished, INFINITE);
    return TRUE;
}

}  // namespace

struct StopSignalsNoted::Saved {
    win::Handle wake, finished;
};

StopSignalsNoted::StopSignalsNoted(bool withInterrupt) : saved_(std::make_unique<Saved>()) {
    noted = 0;
    saved_->wake = win::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    saved_->finished = win::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    wake = saved_->wake.Valid() ? saved_->wake.Get() : nullptr;
    finished = saved_->finished.Valid() ? saved_->finished.Get() : nullptr;
    withInterruptNow = withInterrupt;
    ::SetConsoleCtrlHandler(&Note, TRUE);
}

StopSignalsNoted::~StopSignalsNoted() {
    ::SetConsoleCtrlHandler(&Note, FALSE);
    if (finished) ::SetEvent(finished);
    wake = nullptr;
    finished = nullptr;
}

int StopSignalsNoted::Noted() { return noted; }

// An event handle: a loop waits on it (QWinEventNotifier, WaitForMultipleObjects).
int StopSignalsNoted::WakeHandle() const { return saved_->wake.Valid() ? win::ToInt(saved_->wake.Get()) : -1; }

void StopSignalsNoted::Drain() const {
    if (saved_->wake.Valid()) ::ResetEvent(saved_->wake.Get());
}

}  // namespace vok
