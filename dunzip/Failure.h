// SPDX-License-Identifier: MIT
// The module's one failure path: whatever refuses an archive or stops a write throws Failure,
// and the entry turns it into the status and text the caller sees.
#pragma once

#include <stdexcept>
#include <string>

namespace dunzip_internal {

// How a run ended; the entry gives each its number in the C header.
enum class Status {
    ok,
    badRequest,     // a field of the request is missing or unknown
    openFailed,     // not a readable zip archive
    noFiles,        // no member would be written
    encrypted,      // a member needs a password
    damaged,        // a member cannot be read: CRC, truncation, bad sizes
    noSpace,        // the destination cannot hold the members
    writeFailed,    // a file could not be created, written or flushed
    unsupported,    // a member's compression method cannot be read
    stopped,        // the caller asked to stop
    wrongPassword,  // the password does not open the encrypted members
};

// printf-style, so every text of the module is written the same way; cut to the length the
// caller's result holds. MinGW's "printf" checks the old runtime's formats, but its C++ library
// formats as C99 does (%zu), which gnu_printf checks; clang knows only printf.
#ifdef __MINGW32__
#define DUNZIP_PRINTF_FORMAT gnu_printf
#else
#define DUNZIP_PRINTF_FORMAT printf
#endif
std::string Text(const char* format, ...) __attribute__((format(DUNZIP_PRINTF_FORMAT, 1, 2)));

// A member's name as every message shows it: a long one keeps its start and its end, with its
// length between, so the reason after it still fits the text and stays in view.
std::string Shown(const std::string& name);

class Failure : public std::runtime_error {
public:
    Failure(Status kind, const std::string& text) : std::runtime_error(text), status(kind) {}
    const Status status;
};

// The caller asked to stop before the run finished.
inline Failure StoppedFailure() { return Failure(Status::stopped, "it was stopped before it finished"); }

}  // namespace dunzip_internal
