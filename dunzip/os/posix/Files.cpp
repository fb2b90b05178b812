// SPDX-License-Identifier: MIT
#include "os/posix/Files.h"

#include "os/posix/Fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace dunzip_internal {

namespace {

// Two workers seldom meet on the folder's lock, so their files are created by name: an
// unnamed file costs a second lookup of its name, through /proc, and an orphan record.
constexpr unsigned kNamedFilesUpTo = 2;

std::error_code LastError() { return {errno, std::system_category()}; }

// What copy_file_range needs of either side.
class Descriptor {
public:
    virtual int descriptor() const = 0;

protected:
    ~Descriptor() = default;
};

std::error_code ReadAt(int fd, void* to, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<unsigned char*>(to);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LastError();
        if (n == 0) return std::make_error_code(std::errc::io_error);
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

class PosixArchive final : public ArchiveFile, public Descriptor {
public:
    PosixArchive(Fd fd, bool regular, std::uint64_t size) : fd_(std::move(fd)), regular_(regular), size_(size) {}

    std::error_code ReadAt(void* to, std::size_t size, std::uint64_t offset) const override {
        return dunzip_internal::ReadAt(fd_.get(), to, size, offset);
    }
    bool regular() const override { return regular_; }
    std::uint64_t size() const override { return size_; }
    int descriptor() const override { return fd_.get(); }

private:
    Fd fd_;
    const bool regular_;
    const std::uint64_t size_;
};

class PosixNewFile final : public NewFile, public Descriptor {
public:
    // unnamed: an O_TMPFILE that takes its name by linkat; else created under it already.
    PosixNewFile(Fd fd, int dirFd, std::string name, bool unnamed)
        : fd_(std::move(fd)), dirFd_(dirFd), name_(std::move(name)), unnamed_(unnamed) {}
    ~PosixNewFile() override {
        if (!published_ && !unnamed_) unlinkat(dirFd_, name_.c_str(), 0);
    }

    std::error_code ReadAt(void* to, std::size_t size, std::uint64_t offset) const override {
        return dunzip_internal::ReadAt(fd_.get(), to, size, offset);
    }
    int descriptor() const override { return fd_.get(); }

    std::error_code Write(const unsigned char* data, std::size_t size) override {
        while (size > 0) {
            const ssize_t n = ::write(fd_.get(), data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return LastError();
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return {};
    }

    std::error_code CopyFrom(const File& from, std::uint64_t offset, std::size_t size, std::size_t& copied) override {
        copied = 0;
        const auto* source = dynamic_cast<const Descriptor*>(&from);
        if (!source) return {ENOSYS, std::system_category()};
        auto at = static_cast<off64_t>(offset);
        while (copied < size) {
            const ssize_t n = copy_file_range(source->descriptor(), &at, fd_.get(), nullptr, size - copied, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return LastError();
            if (n == 0) break;  // the source ended
            copied += static_cast<std::size_t>(n);
        }
        return {};
    }

    std::error_code SetTime(const ::timespec& modified) override {
        const struct timespec times[2] = {{0, UTIME_NOW}, modified};
        return futimens(fd_.get(), times) == 0 ? std::error_code() : LastError();
    }

    std::error_code Flush() override { return fsync(fd_.get()) == 0 ? std::error_code() : LastError(); }

    std::error_code Publish() override {
        if (unnamed_) {
            // linkat of an unnamed file without privileges goes through its /proc name.
            char self[40];
            std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.get());
            if (linkat(AT_FDCWD, self, dirFd_, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) return LastError();
        }
        published_ = true;
        return {};
    }

    std::error_code Close() override { return fd_.close() == 0 ? std::error_code() : LastError(); }

private:
    Fd fd_;
    const int dirFd_;
    const std::string name_;
    const bool unnamed_;
    bool published_ = false;
};

class PosixFolder final : public Folder {
public:
    explicit PosixFolder(Fd fd) : fd_(std::move(fd)) {}

    // An unnamed file is written outside the folder's lock and named only when whole;
    // creating named files in one folder from many threads queues on that lock. O_TMPFILE
    // needs the file system's support, and naming such a file without privileges needs /proc.
    void ExpectWriters(unsigned writers) override {
        unnamed_ = false;
        if (writers <= kNamedFilesUpTo || access("/proc/self/fd", X_OK) != 0) return;
        const Fd probe(openat(fd_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        unnamed_ = static_cast<bool>(probe);
    }

    // O_EXCL|O_NOFOLLOW, and linkat, never write through a link or over a file that was
    // already there. Read and write: a copied member's CRC is taken by reading back what was
    // copied.
    std::unique_ptr<NewFile> Create(const std::string& name, std::error_code& error) override {
        Fd fd(unnamed_ ? openat(fd_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666)
                       : openat(fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) {
            error = LastError();
            return nullptr;
        }
        error.clear();
        return std::make_unique<PosixNewFile>(std::move(fd), fd_.get(), name, unnamed_);
    }

    std::error_code Remove(const std::string& name) override {
        return unlinkat(fd_.get(), name.c_str(), 0) == 0 ? std::error_code() : LastError();
    }

    // The file system's own limit (statfs's f_namelen): the system's NAME_MAX is no file
    // system's promise.
    std::optional<std::uint64_t> NameMax() const override {
        const long most = fpathconf(fd_.get(), _PC_NAME_MAX);
        if (most <= 0) return std::nullopt;
        return static_cast<std::uint64_t>(most);
    }

    std::optional<Space> FreeSpace() const override {
        struct statvfs vfs {};
        if (fstatvfs(fd_.get(), &vfs) != 0) return std::nullopt;
        return Space{vfs.f_frsize ? vfs.f_frsize : 4096, vfs.f_bavail};
    }

    std::error_code FlushFileSystem() override { return syncfs(fd_.get()) == 0 ? std::error_code() : LastError(); }

    // A file system that cannot flush a folder says EINVAL: its names are as durable as it
    // makes them.
    std::error_code FlushNames() override {
        if (fsync(fd_.get()) == 0 || errno == EINVAL) return {};
        return LastError();
    }

    std::unique_ptr<Folder> OpenAgain(std::error_code& error) const override {
        Fd fd(openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            error = LastError();
            return nullptr;
        }
        error.clear();
        return std::make_unique<PosixFolder>(std::move(fd));
    }

private:
    Fd fd_;
    bool unnamed_ = false;
};

}  // namespace

// Without O_NONBLOCK a FIFO would hold open() until a writer came, past any stop; a device
// such as /dev/zero would read for ever. Only a regular file is read, and it blocks again.
std::unique_ptr<ArchiveFile> OpenPosixArchive(const std::string& path, std::error_code& error) {
    Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        error = LastError();
        return nullptr;
    }
    const bool regular = S_ISREG(st.st_mode);
    if (regular) {
        const int flags = fcntl(fd.get(), F_GETFL);
        if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error = LastError();
            return nullptr;
        }
    }
    error.clear();
    return std::make_unique<PosixArchive>(std::move(fd), regular, static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<Folder> OpenPosixFolder(const std::string& path, std::error_code& error) {
    Fd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        error = LastError();
        return nullptr;
    }
    error.clear();
    return std::make_unique<PosixFolder>(std::move(fd));
}

}  // namespace dunzip_internal
