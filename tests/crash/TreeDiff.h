#pragma once
// What differs between two folder snapshots, short enough to read in a failure message:
// a restore's folders hold megabytes that must never be printed whole.

#include <cstdio>
#include <map>
#include <string>

namespace vok::test {

inline std::string Preview(const std::string& content) {
    std::string out;
    for (unsigned char c : content.substr(0, 32)) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return content.size() > 32 ? out + "... (" + std::to_string(content.size()) + " bytes)" : out;
}

// "" when equal; else the first few names that differ, with what each side holds.
inline std::string TreeDiff(const std::map<std::string, std::string>& now,
                            const std::map<std::string, std::string>& want) {
    std::string out;
    int shown = 0, more = 0;
    const auto note = [&](const std::string& line) { shown < 6 ? (out += line + "\n", ++shown) : ++more; };
    for (const auto& [name, content] : now) {
        const auto it = want.find(name);
        if (it == want.end())
            note("  unexpected " + name + " = " + Preview(content));
        else if (it->second != content)
            note("  " + name + " = " + Preview(content) + ", expected " + Preview(it->second));
    }
    for (const auto& [name, content] : want)
        if (!now.count(name)) note("  missing " + name + " = " + Preview(content));
    if (more) out += "  and " + std::to_string(more) + " more\n";
    return out;
}

}  // namespace vok::test
