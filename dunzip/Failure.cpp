// SPDX-License-Identifier: MIT
#include "Failure.h"

#include <cstdarg>
#include <cstdio>

namespace dunzip_internal {

namespace {

// The C result's room for the text, its end included.
constexpr std::size_t kTextRoom = 1024;
// Room enough for any name a file system takes, in a text a window or a terminal still shows.
constexpr std::size_t kWholeName = 320, kHead = 160, kTail = 64;

// A cut never splits a UTF-8 sequence: it moves back to the start of the character.
std::size_t CharStart(const std::string& s, std::size_t at) {
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xc0) == 0x80) --at;
    return at;
}

}  // namespace

std::string Shown(const std::string& name) {
    if (name.size() <= kWholeName) return name;
    const std::size_t head = CharStart(name, kHead), tail = CharStart(name, name.size() - kTail);
    return name.substr(0, head) + Text("\u2026(%zu bytes)\u2026", name.size()) + name.substr(tail);
}

std::string Text(const char* format, ...) {
    char text[kTextRoom];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace dunzip_internal
