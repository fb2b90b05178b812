// SPDX-License-Identifier: MIT
#include "platform/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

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
    const fs::path value = EnvOrEmpty(variable);
    if (!value.empty() && value.is_absolute()) return value;
    return HomeFolder() / fallbackBelowHome;
}

// Closes the descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

fs::path UserHomeFolder() { return HomeFolder(); }

fs::path UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

fs::path UserDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string ReadUserFile(const fs::path& file) {
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        const int err = errno;  // building the message may overwrite it
        throw std::system_error(err, std::generic_category(), "open " + file.string());
    }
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
    }
    return text;
}

}  // namespace vok
