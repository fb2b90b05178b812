// SPDX-License-Identifier: MIT
#include "Failure.h"

#include <cstdarg>
#include <cstdio>

namespace dunzip_internal {

namespace {

// The C result's room for the text, its end included.
constexpr std::size_t kTextRoom = 1024;

}  // namespace

std::string Text(const char* format, ...) {
    char text[kTextRoom];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace dunzip_internal
