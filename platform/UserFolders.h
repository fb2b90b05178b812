// SPDX-License-Identifier: MIT
#pragma once
// The user's own folders and files as this system names them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vok {

// The user's home folder ($HOME, else the password database's).
std::filesystem::path UserHomeFolder();
// The home folder's real path (links resolved), for comparing with other real paths; the
// folder as named when it cannot be resolved.
std::string RealUserHomeFolder();
// Where the user's settings live ($XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path UserConfigFolder();
// Where the user's data lives ($XDG_DATA_HOME, else ~/.local/share).
std::filesystem::path UserDataFolder();

// Thrown for a name that leads to something other than a plain file: a FIFO, a device.
struct NotPlainFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Thrown for a file longer than the reader's limit.
struct TooLargeFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole content of a file the user keeps, links followed, never waiting on a FIFO or a
// device. Throws NotPlainFile, TooLargeFile (over limit bytes), or std::system_error carrying
// the system's reason.
std::string ReadUserFile(const std::filesystem::path& file, std::size_t limit);

// Which file a name led to when it was looked at.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The file a name leads to (links followed), opened without waiting on a FIFO or a device and
// looked at through that open file. Throws NotPlainFile for anything but a plain file, or
// std::system_error carrying the system's reason.
FileIdentity PlainFileIdentity(const std::filesystem::path& file);

}  // namespace vok
