// SPDX-License-Identifier: MIT
#include "restore/Printable.h"

#include <cstdio>

namespace vok {

namespace {

// The length of the well-formed UTF-8 sequence that starts at text[at]; 0 when none does
// (a stray continuation byte, a cut or overlong sequence, a surrogate, past U+10FFFF).
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned code = 0;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, code = lead & 0x1fu;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, code = lead & 0x0fu;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, code = lead & 0x07u;
    else
        return 0;
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0u) != 0x80u) return 0;
        code = code << 6 | (byte(at + i) & 0x3fu);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

// The module's limits, so a name reads the same in its messages and in the restore's.
constexpr std::size_t kWholeName = 320, kHead = 160, kTail = 64;

std::size_t CharStart(const std::string& s, std::size_t at) {
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xc0) == 0x80) --at;
    return at;
}

}  // namespace

std::string ShownName(const std::string& name) {
    if (name.size() <= kWholeName) return name;
    const std::size_t head = CharStart(name, kHead), tail = CharStart(name, name.size() - kTail);
    return name.substr(0, head) + "\u2026(" + std::to_string(name.size()) + " bytes)\u2026" + name.substr(tail);
}

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    auto hex = [&out](unsigned char c) {
        char code[5];
        std::snprintf(code, sizeof code, "\\x%02x", c);
        out += code;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            hex(c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t length = Utf8Length(text, i); length == 0) {
            // Not UTF-8: an 8-bit terminal takes 0x80 to 0x9f as C1 controls, 0x9b as the
            // start of an escape sequence; the rest is a legacy code page's letters.
            if (c <= 0x9f)
                hex(c);
            else
                out += static_cast<char>(c);
        } else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F: terminals take U+009B as the start of an escape sequence.
            hex(c);
            hex(static_cast<unsigned char>(text[++i]));
        } else {
            out.append(text, i, length);
            i += length - 1;
        }
    }
    return out;
}

std::string PrintableJson(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto c = static_cast<unsigned char>(json[i]);
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            char code[7];
            std::snprintf(code, sizeof code, "\\u%04x", next);
            out += code;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace vok
