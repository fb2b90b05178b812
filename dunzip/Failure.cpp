// SPDX-License-Identifier: MIT
#include "Failure.h"

#include "dunzip.h"

#include <cstdarg>
#include <cstdio>

namespace dunzip_internal {

std::string Text(const char* format, ...) {
    char text[sizeof(dunzip_result::error)];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace dunzip_internal
