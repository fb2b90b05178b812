// SPDX-License-Identifier: MIT
#pragma once
// Text the system hands over or takes, kept as UTF-8 inside: the program's arguments, its
// environment and std::filesystem's paths. Given a std::string, std::filesystem and the C
// library take Windows' ANSI code page, where "Данные" is "??????" and names another file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vok {

class Secret;

// The arguments, the program's name first. Windows parses its wide command line as Qt does;
// elsewhere they are argv's bytes as given.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// A variable of the environment; none when it is not set.
std::optional<std::string> EnvironmentValue(const char* name);
// The same for a password, with no copy of it left in memory; false when it is not set.
bool EnvironmentSecret(const char* name, Secret& out);

// Every path made from our text, and every path turned into it, passes through these two.
inline std::filesystem::path PathOfText(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string TextOfPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace vok
