/*
 * Turns file and folder operations into POSIX and Linux calls, throwing std::system_error with the
 * errno and the path when one fails. The yes/no queries differ: there a failed stat simply reads
 * as false. The file system methods keep nothing between calls, so an answer may be outdated by
 * the time the next call runs; the lock is the exception, owning one descriptor from a successful
 * acquire until destruction. Replacing a file's content runs through a flushed temporary file and
 * then a rename.
 */
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace vok {

namespace {

// Reads errno as it stands on entry, so code that must close or unlink first saves errno and
// throws by itself.
[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// RENAME_NOREPLACE is in glibc's <stdio.h> only under _GNU_SOURCE names; spell it out so
// the header set stays portable.
constexpr unsigned kRenameNoReplace = 1u;

}  // namespace

// Follows links and accepts whatever is not a folder, devices and sockets included; a dangling
// link gives false.
bool RealFileSystem::IsFile(const std::string& path) const {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool RealFileSystem::IsDirectory(const std::string& path) const {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat keeps a dangling link visible, which matters to RenameNoReplace: such a link occupies the
// name too.
bool RealFileSystem::Exists(const std::string& path) const {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool RealFileSystem::SameFileSystem(const std::string& a, const std::string& b) const {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Inode numbers are unique only within one device, hence both are compared. Two hard links to one
// file count as the same, and a missing path equals nothing, not even itself.
bool RealFileSystem::SameFile(const std::string& a, const std::string& b) const {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A link is measured itself: one pointing to "a/b" has size 3.
std::uint64_t RealFileSystem::EntrySize(const std::string& path) const {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) ThrowErrno("stat " + path);
    return static_cast<std::uint64_t>(st.st_size);
}

// Makes one level only: a missing parent or an existing entry throws. The umask trims the mode, so
// 022 leaves 0755.
void RealFileSystem::CreateDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) != 0) ThrowErrno("mkdir " + path);
}

void RealFileSystem::CreateDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw std::system_error(ec, "mkdir " + path);
    // Follows links, so a link to a folder passes, while anything else under that name ends as
    // ENOTDIR.
    if (!IsDirectory(path)) throw std::system_error(ENOTDIR, std::generic_category(), "mkdir " + path);
}

void RealFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace) == 0) return;
    // Some file systems lack the flag; fall back to a checked plain rename.
    if (errno != EINVAL && errno != ENOSYS) ThrowErrno("rename " + from + " to " + to);
    // rename would silently replace an existing file, so the target is looked up first.
    if (Exists(to)) throw std::system_error(EEXIST, std::generic_category(), "rename " + from + " to " + to);
    if (::rename(from.c_str(), to.c_str()) != 0) ThrowErrno("rename " + from + " to " + to);
}

void RealFileSystem::RenameReplace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) ThrowErrno("rename " + from + " to " + to);
}

void RealFileSystem::RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) ThrowErrno("delete " + path);
}

void RealFileSystem::CreateHardLink(const std::string& existing, const std::string& link) {
    if (::link(existing.c_str(), link.c_str()) != 0) ThrowErrno("link " + existing + " to " + link);
}

// A path that does not exist is no error, and links inside are deleted, not followed. After a
// failure part of the tree may already be gone.
void RealFileSystem::RemoveTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) throw std::system_error(ec, "delete " + path);
}

namespace {

std::vector<std::string> ListEntries(const std::string& folder, bool wantDirectories) {
    std::vector<std::string> names;
    std::error_code ec;
    // A failed open or step ends the loop just as the last entry does; only ec, tested below,
    // tells them apart, so a listing cut short throws instead of passing for a complete one.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // symlink_status: a link to a folder is a file entry of this folder, not a subfolder.
        const bool isDir = fs::is_directory(it->symlink_status(ec));
        if (isDir == wantDirectories) names.push_back(it->path().filename().string());
    }
    if (ec) throw std::system_error(ec, "list " + folder);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::string> RealFileSystem::ListFiles(const std::string& folder) const {
    return ListEntries(folder, false);
}

std::vector<std::string> RealFileSystem::ListDirectories(const std::string& folder) const {
    return ListEntries(folder, true);
}

void RealFileSystem::SyncDirectory(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowErrno("open " + folder);
    const int rc = ::fsync(fd);
    // close may overwrite errno, so the result of fsync is kept first.
    const int saved = errno;
    ::close(fd);
    if (rc != 0) throw std::system_error(saved, std::generic_category(), "flush " + folder);
}

// The temporary file sits beside the target, "a.ini.new" for "a.ini", so the rename stays within
// one folder and readers see the old content or the new, never a mixture.
void RealFileSystem::WriteFileDurably(const std::string& path, const std::string& content) {
    const std::string temp = path + ".new";
    // O_TRUNC reuses a leftover from an interrupted run; O_NOFOLLOW refuses a link under the
    // temporary name.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) ThrowErrno("create " + temp);
    std::size_t done = 0;
    while (done < content.size()) {
        // write may take fewer bytes than asked: with 10 to write and 4 taken, done becomes 4 and
        // the next call offers the remaining 6.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw std::system_error(saved, std::generic_category(), "write " + temp);
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that the final name does not come to stand for data still
    // unwritten after a crash.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        throw std::system_error(saved, std::generic_category(), "flush " + temp);
    }
    RenameReplace(temp, path);
}

std::string RealFileSystem::ReadFile(const std::string& path) const {
    // O_NOFOLLOW concerns the last part of the path only; links among the folders above are still
    // followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) ThrowErrno("open " + path);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            throw std::system_error(saved, std::generic_category(), "read " + path);
        }
        if (n == 0) break;
        // Appended by length, so zero bytes in the file survive.
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

// False means only that the lock is taken elsewhere; other failures throw. An object that already
// holds a lock returns true without looking at file.
bool FileLock::TryAcquire(const std::string& file) {
    if (fd_ >= 0) return true;
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    // A folder is locked as itself.
    if (fd < 0 && errno == EISDIR) fd = ::open(file.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowErrno("open " + file);
    // flock belongs to the open file, not the process, so a second FileLock in this same program
    // is refused as well. LOCK_NB makes the call return at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        if (saved == EWOULDBLOCK) return false;
        throw std::system_error(saved, std::generic_category(), "lock " + file);
    }
    // Stored only once the lock is held, so a failed attempt leaves the object empty and free to
    // try again.
    fd_ = fd;
    return true;
}

// Closing the descriptor gives up the lock; the lock file itself stays on disk.
FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::tm LocalClock::LocalNow() const {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    // Fills the caller's own buffer, where localtime would share a static one between threads.
    localtime_r(&now, &local);
    return local;
}

}  // namespace vok
