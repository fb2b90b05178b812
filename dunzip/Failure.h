// SPDX-License-Identifier: MIT
// The module's one failure path: whatever refuses an archive or stops a write throws Failure,
// and the entry turns it into the status and text the caller sees.
#pragma once

#include <stdexcept>
#include <string>

namespace dunzip_internal {

// printf-style, so every text of the module is written the same way.
std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Failure : public std::runtime_error {
public:
    Failure(int status, const std::string& text) : std::runtime_error(text), status(status) {}
    const int status;
};

}  // namespace dunzip_internal
