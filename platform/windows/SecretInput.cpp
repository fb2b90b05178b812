// SPDX-License-Identifier: MIT
// The password prompt on the console itself (CONIN$) with echo off, and a password file or
// standard input as on Linux; every buffer that held the password is wiped.
#include "platform/SecretInput.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "Win32.h"
#include "platform/Errors.h"
#include "platform/SecretLine.h"
#include "platform/Signals.h"

namespace vok {

void WipeMemory(void* data, std::size_t size) { ::SecureZeroMemory(data, size); }

namespace {

using win::Handle;

// One byte of h; a pipe whose writer went is its end.
ByteRead ReadByteOf(HANDLE h, char& c) {
    DWORD n = 0;
    if (!::ReadFile(h, &c, 1, &n, nullptr))
        return ::GetLastError() == ERROR_BROKEN_PIPE ? ByteRead::end : ByteRead::failed;
    return n == 0 ? ByteRead::end : ByteRead::byte;
}

// The console's text of a line, UTF-16 as the console reads it, wiped when it goes.
class ConsoleLine {
public:
    ~ConsoleLine() { WipeMemory(units_, sizeof units_); }
    ConsoleLine() = default;
    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    // False when Ctrl-C or Ctrl-Break ended the read: the console then hands back no line
    // at all, where Enter alone still gives its CR LF.
    bool Read(HANDLE in) {
        wchar_t chunk[256];
        for (bool ended = false; !ended;) {
            DWORD n = 0;
            const bool read = ::ReadConsoleW(in, chunk, 256, &n, nullptr) != 0;
            if (!read || n == 0) {
                WipeMemory(chunk, sizeof chunk);
                return false;
            }
            for (DWORD i = 0; i < n && !ended; ++i) {
                ended = chunk[i] == L'\n';
                if (!ended && chunk[i] != L'\r' && size_ < kUnits) units_[size_++] = chunk[i];
            }
        }
        WipeMemory(chunk, sizeof chunk);
        return true;
    }
    // As UTF-8; a line longer than a Secret holds is cut there, as a file's is.
    void GiveTo(Secret& out) const {
        char bytes[kUnits * 3];
        const int n = size_ == 0 ? 0
                                 : ::WideCharToMultiByte(CP_UTF8, 0, units_, static_cast<int>(size_), bytes,
                                                         static_cast<int>(sizeof bytes), nullptr, nullptr);
        out.Assign(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
        WipeMemory(bytes, sizeof bytes);
    }

private:
    static constexpr std::size_t kUnits = Secret::kMax;
    wchar_t units_[kUnits];
    std::size_t size_ = 0;
};

// Echo off until it goes, whatever way the prompt ends; the line is still read whole, with
// the console's own editing keys.
class NoEcho {
public:
    explicit NoEcho(HANDLE in) : in_(in) {
        if (!::GetConsoleMode(in, &saved_)) return;
        const DWORD quiet =
            (saved_ | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT);
        active_ = ::SetConsoleMode(in, quiet) != 0;
    }
    ~NoEcho() {
        if (active_) ::SetConsoleMode(in_, saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    HANDLE in_;
    DWORD saved_ = 0;
    bool active_ = false;
};

// Ctrl-C and Ctrl-Break at the prompt end the prompt, not the process, so the console's mode
// is put back; a handler added last is asked first. Closing the console is left to the
// handlers before (the run's own, or the system's end of the process).
BOOL WINAPI EndsThePrompt(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

class ControlKeysEndThePrompt {
public:
    ControlKeysEndThePrompt() { ::SetConsoleCtrlHandler(&EndsThePrompt, TRUE); }
    ~ControlKeysEndThePrompt() { ::SetConsoleCtrlHandler(&EndsThePrompt, FALSE); }
    ControlKeysEndThePrompt(const ControlKeysEndThePrompt&) = delete;
    ControlKeysEndThePrompt& operator=(const ControlKeysEndThePrompt&) = delete;
};

void WriteConsoleText(HANDLE out, const std::string& text) {
    std::wstring wide;
    try {
        wide = win::Wide(text);
    } catch (const std::system_error&) {
        return;  // a prompt that is not UTF-8 is left out rather than shown garbled
    }
    DWORD written = 0;
    ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

Handle OpenConsole(const wchar_t* name) {
    return Handle(::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
}

std::string LastErrorText() { return std::strerror(win::ErrnoOf(::GetLastError())); }

}  // namespace

TerminalSecret ReadSecretFromTerminal(const std::string& prompt, Secret& out) {
    // Only a user at the console is asked: a script's standard input is a pipe or a file, and
    // a scheduled task has no console at all.
    DWORD mode = 0;
    if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) return TerminalSecret::noTerminal;
    const Handle in = OpenConsole(L"CONIN$");
    const Handle shown = OpenConsole(L"CONOUT$");
    if (!in.Valid() || !shown.Valid()) return TerminalSecret::noTerminal;
    if (StopSignalsNoted::Noted() != 0) return TerminalSecret::stopped;
    const ControlKeysEndThePrompt keys;
    ConsoleLine line;
    bool read = false;
    {
        const NoEcho quiet(in.Get());
        WriteConsoleText(shown.Get(), prompt);
        read = line.Read(in.Get());
    }
    // Enter was not echoed either.
    WriteConsoleText(shown.Get(), "\r\n");
    if (!read || StopSignalsNoted::Noted() != 0) return TerminalSecret::stopped;
    line.GiveTo(out);
    return TerminalSecret::read;
}

void ReadSecretLine(const std::string& file, Secret& out) {
    const bool standardInput = file == "-";
    Handle opened;
    if (!standardInput) {
        try {
            opened = Handle(::CreateFileW(win::LongPath(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        } catch (const std::system_error& e) {
            throw EInOutError("Cannot read the password file " + file + ": " + std::strerror(e.code().value()));
        }
        if (!opened.Valid()) throw EInOutError("Cannot read the password file " + file + ": " + LastErrorText());
    }
    const HANDLE h = standardInput ? ::GetStdHandle(STD_INPUT_HANDLE) : opened.Get();
    SecretLine line;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !line.Read([h](char& c) { return ReadByteOf(h, c); }))
        throw EInOutError("Cannot read the password " +
                          (standardInput ? std::string("from standard input") : "file " + file) + ": " +
                          LastErrorText());
    line.GiveTo(out);
}

}  // namespace vok
