// SPDX-License-Identifier: MIT
#include "restore/NameRules.h"

#include "platform/NameCase.h"

namespace vok {

namespace {

// The code point of a well-formed UTF-8 sequence at text[at] and its length; length 0 for
// anything else (a stray byte, an overlong form, a surrogate).
char32_t CodePointAt(const std::string& text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    length = 0;
    std::size_t n = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    if ((lead & 0xe0) == 0xc0) {
        n = 2;
        cp = lead & 0x1fu;
    } else if ((lead & 0xf0) == 0xe0) {
        n = 3;
        cp = lead & 0x0fu;
    } else if ((lead & 0xf8) == 0xf0) {
        n = 4;
        cp = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + n > text.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3fu);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    length = n;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

}  // namespace

std::string NameKey(const std::string& name, PathStyle style) {
    if (style == PathStyle::posix) return name;
    std::string key;
    key.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        std::size_t length = 0;
        const char32_t cp = CodePointAt(name, at, length);
        // Beyond the first plane each half of a pair is its own unit, which no case maps.
        if (length == 0 || cp >= 0x10000) {
            const std::size_t n = length == 0 ? 1 : length;
            key.append(name, at, n);
            at += n;
            continue;
        }
        AppendUtf8(key, UpperCaseUnit(static_cast<char16_t>(cp)));
        at += length;
    }
    return key;
}

}  // namespace vok
