// SPDX-License-Identifier: MIT
#include "os/FileNames.h"

#include <cstring>

namespace dunzip_internal {

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A device keeps its name in every folder and with any extension: "nul.txt" and "COM1 .db"
// open the device, so the file would never be written.
bool IsDeviceName(std::string_view name) {
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = AsciiUpper(c);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (stem == device) return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
    const std::string_view port = std::string_view(stem).substr(3);
    // The digits and the superscripts one to three, which Windows also takes for ports.
    return (port.size() == 1 && port[0] >= '0' && port[0] <= '9') || port == "\xC2\xB9" || port == "\xC2\xB2" ||
           port == "\xC2\xB3";
}

std::string WindowsUnfitName(std::string_view name) {
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20)
            return "its name holds a control character, which Windows does not take in a file name";
        if (c != '\0' && std::strchr(":*?\"<>|", c))
            return std::string("its name holds \"") + c + "\", which Windows does not take in a file name";
    }
    if (name.back() == '.' || name.back() == ' ')
        return "its name ends in a dot or a space, which Windows drops from a file name";
    if (IsDeviceName(name)) return "its name is a device's name on Windows";
    return {};
}

// One code point of UTF-8 at s[at], moving at past it; a byte that starts no valid sequence
// stands for itself.
char32_t NextCodePoint(std::string_view s, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    const std::size_t n = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xe  ? 3
                          : (lead >> 3) == 0x1e ? 4
                                                : 0;
    if (n <= 1 || at + n > s.size()) {
        ++at;
        return lead;
    }
    char32_t cp = lead & (0x7f >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto next = static_cast<unsigned char>(s[at + i]);
        if ((next & 0xc0) != 0x80) {
            ++at;
            return lead;
        }
        cp = (cp << 6) | (next & 0x3f);
    }
    at += n;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

}  // namespace

std::string UnfitName(NameStyle style, std::string_view name) {
    if (style == NameStyle::posix || name.empty()) return {};
    return WindowsUnfitName(name);
}

std::string NameKey(NameStyle style, std::string_view name) {
    if (style == NameStyle::posix) return std::string(name);
    std::string key;
    key.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        const char32_t cp = NextCodePoint(name, at);
        // Beyond the first plane each half of a pair is its own unit, which no case maps.
        AppendUtf8(key, cp < 0x10000 ? UpperCaseUnit(static_cast<char16_t>(cp)) : cp);
    }
    return key;
}

std::size_t FileNameStart(NameStyle style, std::string_view path) {
    const std::size_t cut = path.find_last_of(style == NameStyle::windows ? "/\\:" : "/");
    return cut == std::string_view::npos ? 0 : cut + 1;
}

}  // namespace dunzip_internal
