// SPDX-License-Identifier: MIT
#include "platform/Terminal.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "Win32.h"

namespace vok {

namespace {

HANDLE StandardError() { return ::GetStdHandle(STD_ERROR_HANDLE); }

}  // namespace

// A console that draws the bar's escape sequences: virtual-terminal processing is switched on
// here, and a console that refuses it (before Windows 10) gets no bar, as a pipe gets none.
bool StandardErrorIsTerminal() {
    DWORD mode = 0;
    if (!::GetConsoleMode(StandardError(), &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    return ::SetConsoleMode(StandardError(), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int StandardErrorColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(StandardError(), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

// A console tells of a new size only through its input queue, which the program does not read,
// so a watcher looks at the width a few times a second and calls back when it changed.
void OnTerminalResize(void (*handler)(int)) {
    static std::atomic<void (*)(int)> current{nullptr};
    const bool started = current.exchange(handler) != nullptr;
    if (started || !handler) return;
    std::thread([] {
        int last = StandardErrorColumns();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const int now = StandardErrorColumns();
            if (now == last) continue;
            last = now;
            if (auto* h = current.load()) h(28);  // SIGWINCH's number, for handlers that look at it
        }
    }).detach();
}

}  // namespace vok
