// SPDX-License-Identifier: MIT
#include "platform/UserFolders.h"

#include "platform/posix/Descriptor.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace vok {

namespace {

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path HomeFolder() {
    std::string home = EnvOrEmpty("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::current_path();
}

// A relative value is invalid by the XDG rules and is ignored like an unset one.
fs::path XdgFolder(const char* variable, const char* fallbackBelowHome) {
    fs::path value = EnvOrEmpty(variable);
    if (!value.empty() && value.is_absolute()) return value;
    return HomeFolder() / fallbackBelowHome;
}

// Without blocking: a FIFO would wait in open() for a writer that never comes. A device or a
// FIFO never ends (/dev/zero) or never starts, so only a plain file is let through.
int OpenPlainFile(const fs::path& file, struct stat& info) {
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        const int err = errno;  // building the message may overwrite it
        throw std::system_error(err, std::generic_category(), "open " + file.string());
    }
    if (::fstat(fd.Get(), &info) != 0) {
        const int err = errno;
        throw std::system_error(err, std::generic_category(), "stat " + file.string());
    }
    if (S_ISDIR(info.st_mode)) throw std::system_error(EISDIR, std::generic_category(), file.string());
    if (!S_ISREG(info.st_mode)) throw NotPlainFile(file.string() + " is not a plain file");
    return fd.Release();
}

}  // namespace

fs::path UserHomeFolder() { return HomeFolder(); }

std::string RealUserHomeFolder() {
    const fs::path home = HomeFolder();
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(home.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : home.string();
}

fs::path UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

fs::path UserDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string ReadUserFile(const fs::path& file, std::size_t limit) {
    struct stat info {};
    const Descriptor fd(OpenPlainFile(file, info));
    if (static_cast<std::uint64_t>(info.st_size) > limit) throw TooLargeFile(file.string() + " is too large");
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            throw std::system_error(err, std::generic_category(), "read " + file.string());
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // It may grow while it is read.
        if (text.size() > limit) throw TooLargeFile(file.string() + " is too large");
    }
    return text;
}

FileIdentity PlainFileIdentity(const fs::path& file) {
    struct stat info {};
    const Descriptor fd(OpenPlainFile(file, info));
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace vok
