// SPDX-License-Identifier: MIT
#pragma once
// The user's own folders and files as this system names them.

#include <filesystem>
#include <string>

namespace vok {

// The user's home folder ($HOME, else the password database's).
std::filesystem::path UserHomeFolder();
// Where the user's settings live ($XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path UserConfigFolder();
// Where the user's data lives ($XDG_DATA_HOME, else ~/.local/share).
std::filesystem::path UserDataFolder();

// The whole content of a file the user keeps, links followed; throws std::system_error
// carrying the system's reason.
std::string ReadUserFile(const std::filesystem::path& file);

}  // namespace vok
