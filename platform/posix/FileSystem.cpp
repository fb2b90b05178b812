// SPDX-License-Identifier: MIT
#include "platform/FileSystem.h"

#include "platform/PathWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace vok {

namespace {

// Does file system work through POSIX calls and turns failed operations into std::system_error
// with errno, the action and the path, while the plain yes-or-no queries just answer false. Work
// inside a folder goes through an open Directory and the *at calls, after CheckName has accepted
// the name, so it stays in that folder even if its path is renamed meanwhile. PosixSteps supplies
// the single steps from which the path walks resolve links. A lock is a flock held by a FileLock
// and ends when its descriptor is closed.
[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// RENAME_NOREPLACE is in glibc's <stdio.h> only under _GNU_SOURCE names; spell it out so
// the header set stays portable.
constexpr unsigned kRenameNoReplace = 1u;

}  // namespace

// Follows links, so a link to a file counts and a dangling one does not. Whatever is not a folder
// passes, devices and pipes included.
bool RealFileSystem::IsFile(const std::string& path) const {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool RealFileSystem::IsDirectory(const std::string& path) const {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses lstat, so a dangling link exists here although IsFile and IsDirectory both deny it.
// RenameNoReplace relies on that to treat such a link as a taken name.
bool RealFileSystem::Exists(const std::string& path) const {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

void RealFileSystem::CreateDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw std::system_error(ec, "mkdir " + path);
    // Success from create_directories is not taken as proof: the path must also lead to a folder,
    // else the caller gets ENOTDIR here instead of a puzzling failure later.
    if (!IsDirectory(path)) throw std::system_error(ENOTDIR, std::generic_category(), "mkdir " + path);
}

void RealFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
    // With the flag the kernel tests the target and renames in one step; a taken target gives
    // EEXIST, which is thrown below and does not reach the fallback.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace) == 0) return;
    // Some file systems lack the flag; fall back to a checked plain rename.
    if (errno != EINVAL && errno != ENOSYS) ThrowErrno("rename " + from + " to " + to);
    if (Exists(to)) throw std::system_error(EEXIST, std::generic_category(), "rename " + from + " to " + to);
    if (::rename(from.c_str(), to.c_str()) != 0) ThrowErrno("rename " + from + " to " + to);
}

void RealFileSystem::RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) ThrowErrno("delete " + path);
}

// Fails with EEXIST when the new name is taken; link never replaces an entry.
void RealFileSystem::CreateHardLink(const std::string& existing, const std::string& link) {
    if (::link(existing.c_str(), link.c_str()) != 0) ThrowErrno("link " + existing + " to " + link);
}

FileLock::~FileLock() {
    if (handle_ >= 0) ::close(handle_);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // A lock already held here is given up before the other is taken over. The source is then
        // set to -1, or its destructor would close the descriptor and drop the lock just moved.
        if (handle_ >= 0) ::close(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Directory::~Directory() { Close(); }

Directory::Directory(Directory&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

// Resetting to -1 makes a second call harmless, so move assignment and the destructor can both use
// it.
void Directory::Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Avoids a doubled slash: "/" and "etc" give "/etc", "/a" and "b" give "/a/b". An empty folder
// path gives the bare name.
std::string Directory::PathOf(const std::string& name) const {
    return path_.empty() || path_.back() == '/' ? path_ + name : path_ + "/" + name;
}

std::uint32_t CurrentUser() { return ::geteuid(); }

// Falls back to the number as text when the user has no entry, the lookup fails or the entry does
// not fit the buffer. The name points into that local buffer, so it is copied into the returned
// string.
std::string UserName(std::uint32_t user) {
    passwd entry{}, *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(user, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(user);
}

namespace {

// Leaves the mount unset, as struct stat does not carry it; both InfoOf overloads add it with
// MountOf, InfoIn does not.
EntryInfo InfoFrom(const struct stat& st) {
    EntryInfo info;
    info.kind = S_ISREG(st.st_mode)   ? EntryInfo::file
                : S_ISDIR(st.st_mode) ? EntryInfo::folder
                : S_ISLNK(st.st_mode) ? EntryInfo::link
                                      : EntryInfo::other;
    info.owner = st.st_uid;
    info.group = st.st_gid;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644
    // becomes 0644.
    info.mode = st.st_mode & 07777;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.size = static_cast<std::uint64_t>(st.st_size);
    return info;
}

// The mount an entry is reached through: a bind mount of the same file system has its own,
// though its device number is that of the folder it is mounted in. 0 on kernels without it.
std::uint64_t MountOf(int at, const char* path, int flags) {
    struct statx sx {};
    if (::statx(at, path, flags | AT_STATX_DONT_SYNC, STATX_MNT_ID, &sx) != 0) return 0;
    // statx can succeed without filling in the mount id; the returned mask tells whether the field
    // means anything.
    return (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
}

// A name inside a folder is one part: "a/b", "." and ".." would leave the folder.
void CheckName(const std::string& name, const Directory& in) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::system_error(EINVAL, std::generic_category(), "not a name in " + in.path() + ": " + name);
}

std::vector<std::string> ListEntriesIn(const Directory& folder, bool wantDirectories) {
    // Opens the folder afresh because closedir closes the descriptor that fdopendir took over. The
    // caller's handle stays open, and its read position is not moved.
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowErrno("list " + folder.path());
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved first, since close may overwrite errno.
        const int saved = errno;
        ::close(fd);
        throw std::system_error(saved, std::generic_category(), "list " + folder.path());
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and only errno tells the two apart, so
    // it has to be zero beforehand.
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(folder.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
            // Some file systems report no type. DT_REG stands here for everything but a folder,
            // which is enough because the type is only compared with DT_DIR.
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        // Links are not followed, so a link to a folder is listed among the files, as are sockets
        // and pipes.
        if ((type == DT_DIR) == wantDirectories) names.push_back(name);
        errno = 0;
    }
    const int saved = errno;
    ::closedir(dir);
    if (saved != 0) throw std::system_error(saved, std::generic_category(), "list " + folder.path());
    // readdir promises no order; sorting gives callers the same order for the same names.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

namespace {

// Parts are read by lstat and links by readlink, as the kernel resolves them; ".." goes up
// from where the walk stands, past any link that led there.
class PosixSteps final : public PathSteps {
public:
    // Appends the parts of path to those already in the list and returns where the walk begins:
    // "/" or the working folder. Empty parts vanish: "a//b/" adds "a" and "b". The min turns "no
    // further slash" into the end of the string, so the last part is cut like the others.
    std::string Start(const std::string& path, std::vector<std::string>& parts) const override {
        for (std::size_t at = 0; at <= path.size();) {
            const std::size_t next = std::min(path.find('/', at), path.size());
            if (next > at) parts.push_back(path.substr(at, next - at));
            at = next + 1;
        }
        if (!path.empty() && path.front() == '/') return "/";
        char here[PATH_MAX];
        if (!::getcwd(here, sizeof here)) ThrowErrno("resolve .");
        return here;
    }

    // A missing entry gives an empty PathPart; other failures, such as a folder that may not be
    // searched, throw. The owner is kept for Foreign.
    PathPart Look(const std::string& folder, const std::string& name) const override {
        const std::string path = Join(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return {};
            ThrowErrno("resolve " + path);
        }
        if (S_ISLNK(st.st_mode)) return {PathPart::link, path, st.st_uid};
        return {PathPart::other, path, st.st_uid};
    }

    // Unlike Look, this follows links, so a link whose target is missing answers false. A loop of
    // links is not ENOENT and throws.
    bool Leads(const std::string& folder, const std::string& name) const override {
        struct stat st {};
        if (::stat(Join(folder, name).c_str(), &st) == 0) return true;
        if (errno == ENOENT) return false;
        ThrowErrno("resolve " + Join(folder, name));
    }

    // Adds the target's parts to the list and returns the folder they count from. For a link in
    // "/a", the target "../b" adds ".." and "b" and returns "/a"; the target "/b" adds "b" and
    // returns "/". Start's result is used only for an absolute target, because a relative one
    // counts from the link's folder, not the working folder.
    std::string Follow(const std::string& folder, const std::string& name,
                       std::vector<std::string>& parts) const override {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(Join(folder, name).c_str(), target, sizeof target - 1);
        if (n < 0) ThrowErrno("resolve " + Join(folder, name));
        // readlink writes no terminating zero, so the length has to come from its result.
        const std::string to(target, static_cast<std::size_t>(n));
        const std::string root = Start(to, parts);
        return !to.empty() && to.front() == '/' ? root : folder;
    }

    // True when the link belongs neither to this user nor to the folder's owner, and group or
    // others may write to the folder. Running as user 1000, a link of user 1001 in a root-owned
    // folder of mode 01777 is foreign, as 01777 & 022 is 022; in a folder of mode 0755 it is not,
    // as the mask gives 0.
    bool Foreign(const std::string& folder, const PathPart& link) const override {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0) ThrowErrno("resolve " + folder);
        return link.owner != ::geteuid() && link.owner != st.st_uid && (st.st_mode & 022) != 0;
    }

    std::string Join(const std::string& folder, const std::string& name) const override {
        return folder == "/" ? "/" + name : folder + "/" + name;
    }

    // "/a/b" gives "/a", and "/a" gives "/". The root gives itself, so surplus ".." parts stay at
    // "/".
    std::string Up(const std::string& folder) const override {
        const std::size_t cut = folder.find_last_of('/');
        return cut == 0 || cut == std::string::npos ? "/" : folder.substr(0, cut);
    }
};

}  // namespace

std::string RealFileSystem::RealPath(const std::string& path) const { return WalkRealPath(path, PosixSteps()); }

std::string RealFileSystem::ForeignLinkOnTheWay(const std::string& path) const {
    return WalkToForeignLink(path, PosixSteps());
}

// Follows links and does not throw: an empty path or any failure of stat gives an empty EntryInfo.
// The overload for an open folder throws instead.
EntryInfo RealFileSystem::InfoOf(const std::string& path) const {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    EntryInfo info = InfoFrom(st);
    info.mount = MountOf(AT_FDCWD, path.c_str(), 0);
    return info;
}

// Follows a link in the last part of the path, which OpenDirectoryIn refuses.
Directory RealFileSystem::OpenDirectory(const std::string& path) const {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowErrno("open " + path);
    return Directory(fd, path);
}

// O_NOFOLLOW makes a link under this name an error, so going down part by part cannot leave the
// tree through one.
Directory RealFileSystem::OpenDirectoryIn(const Directory& in, const std::string& name) const {
    CheckName(name, in);
    const int fd = ::openat(in.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) ThrowErrno("open " + in.PathOf(name));
    return Directory(fd, in.PathOf(name));
}

EntryInfo RealFileSystem::InfoOf(const Directory& folder) const {
    struct stat st {};
    if (::fstat(folder.fd(), &st) != 0) ThrowErrno("examine " + folder.path());
    EntryInfo info = InfoFrom(st);
    // The empty path with AT_EMPTY_PATH asks about the handle itself, so a rename of the folder
    // does not matter.
    info.mount = MountOf(folder.fd(), "", AT_EMPTY_PATH);
    return info;
}

// Describes a link itself, not its target. Only a missing name gives an empty EntryInfo; other
// failures throw, so "absent" is never mistaken for "could not look".
EntryInfo RealFileSystem::InfoIn(const Directory& in, const std::string& name) const {
    CheckName(name, in);
    struct stat st {};
    if (::fstatat(in.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return InfoFrom(st);
    if (errno == ENOENT) return {};
    ThrowErrno("examine " + in.PathOf(name));
}

std::optional<std::uint64_t> RealFileSystem::FreeBytes(const std::string& folder) const {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
    // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize: 1000
    // blocks of 4096 bytes are 4,096,000 bytes. Widening first keeps the product in 64 bits.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// Returns the errno value instead of throwing, so the caller can tell a refused permission from a
// read-only file system.
int RealFileSystem::WriteAccessIn(const Directory& folder) const {
    // The effective ids, as the kernel checks them when the entry is made.
    return ::faccessat(folder.fd(), ".", W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

void RealFileSystem::CreateDirectoryIn(const Directory& in, const std::string& name) {
    CheckName(name, in);
    if (::mkdirat(in.fd(), name.c_str(), 0700) != 0) ThrowErrno("mkdir " + in.PathOf(name));
    // A umask such as 0277 would leave it unwritable even to its owner.
    const Directory made = OpenDirectoryIn(in, name);
    // fchmod ignores the umask: with 0277, mkdirat leaves 0500 and this makes it 0700. It goes
    // through a handle opened without following links, so the mode cannot land on a link's target.
    if (::fchmod(made.fd(), 0700) != 0) ThrowErrno("chmod " + in.PathOf(name));
}

void RealFileSystem::RenameIn(const Directory& from, const std::string& fromName, const Directory& to,
                              const std::string& toName, bool replace) {
    CheckName(fromName, from);
    CheckName(toName, to);
    // Built ahead, so that no string work comes between a failing call and the reading of errno.
    const std::string what = "rename " + from.PathOf(fromName) + " to " + to.PathOf(toName);
    if (replace) {
        if (::renameat(from.fd(), fromName.c_str(), to.fd(), toName.c_str()) != 0) ThrowErrno(what);
        return;
    }
    if (::renameat2(from.fd(), fromName.c_str(), to.fd(), toName.c_str(), kRenameNoReplace) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) ThrowErrno(what);
    // InfoIn does not follow links, so a dangling link under the new name also counts as taken.
    if (InfoIn(to, toName).Exists()) throw std::system_error(EEXIST, std::generic_category(), what);
    if (::renameat(from.fd(), fromName.c_str(), to.fd(), toName.c_str()) != 0) ThrowErrno(what);
}

void RealFileSystem::RemoveFileIn(const Directory& in, const std::string& name) {
    CheckName(name, in);
    // Without AT_REMOVEDIR unlinkat refuses folders; a link is removed itself, not its target.
    if (::unlinkat(in.fd(), name.c_str(), 0) != 0) ThrowErrno("delete " + in.PathOf(name));
}

void RealFileSystem::RemoveDirectoryIn(const Directory& in, const std::string& name) {
    CheckName(name, in);
    // Removes only an empty folder; the caller has to clear its content first.
    if (::unlinkat(in.fd(), name.c_str(), AT_REMOVEDIR) != 0) ThrowErrno("delete " + in.PathOf(name));
}

std::vector<std::string> RealFileSystem::ListFilesIn(const Directory& folder) const {
    return ListEntriesIn(folder, false);
}

std::vector<std::string> RealFileSystem::ListDirectoriesIn(const Directory& folder) const {
    return ListEntriesIn(folder, true);
}

// A rename or a deletion takes an open file's name, never its data: nothing holds one here.
std::vector<HeldFile> RealFileSystem::FilesInUseIn(const Directory&, const std::vector<std::string>&) const {
    return {};
}

// Makes created, renamed and removed names in the folder durable. WriteFileIn flushes the file but
// not the folder, so a caller that needs the new name to survive a crash calls this afterwards.
void RealFileSystem::SyncDirectory(const Directory& folder) {
    if (::fsync(folder.fd()) != 0) ThrowErrno("flush " + folder.path());
}

// Writes a neighbour called name + ".new", flushes it and renames it over the target. Readers see
// either the old content or the whole new one, and a failed write leaves the old file in place.
// The result is a new file of mode at most 0600, so the old one's mode is not kept.
void RealFileSystem::WriteFileIn(const Directory& in, const std::string& name, const std::string& content) {
    CheckName(name, in);
    const std::string temp = name + ".new";
    ::unlinkat(in.fd(), temp.c_str(), 0);  // a stopped run's; the folder is this user's own
    // O_EXCL insists on a file made by this call: if the unlink above could not clear the name,
    // this fails rather than write into what is there.
    const int fd = ::openat(in.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) ThrowErrno("create " + in.PathOf(temp));
    std::size_t done = 0;
    int failed = 0;
    while (done < content.size() && !failed) {
        // write may take less than it was offered: of 10 bytes it may take 6, and the next round
        // offers the 4 from offset 6. An interrupted call is simply repeated.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            failed = errno;
        else
            done += static_cast<std::size_t>(n);
    }
    // The flush comes before the rename; otherwise a crash could leave the final name on a file
    // whose data never reached the disk.
    if (!failed && ::fsync(fd) != 0) failed = errno;
    // close can report a late write error, so it counts as a failure too, but it does not hide an
    // earlier one.
    if (::close(fd) != 0 && !failed) failed = errno;
    if (failed) {
        ::unlinkat(in.fd(), temp.c_str(), 0);
        throw std::system_error(failed, std::generic_category(), "write " + in.PathOf(temp));
    }
    RenameIn(in, temp, in, name, true);
}

std::string RealFileSystem::ReadFileIn(const Directory& in, const std::string& name, EntryInfo& info) const {
    CheckName(name, in);
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe; the type is
    // checked only afterwards, on the open file.
    const int fd = ::openat(in.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) ThrowErrno("open " + in.PathOf(name));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::system_error(EINVAL, std::generic_category(), "not a plain file: " + in.PathOf(name));
    }
    // Taken from the descriptor that is read below, so the owner and mode belong to the very file
    // the content comes from, even if the name is replaced meanwhile.
    info = InfoFrom(st);
    std::string content;
    char buffer[65536];
    for (;;) {
        // Reads until read returns 0 rather than trusting st_size, since the file may grow or
        // shrink while it is read.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            throw std::system_error(saved, std::generic_category(), "read " + in.PathOf(name));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

void RealFileSystem::GiveTo(const Directory& in, const std::string& name, std::uint32_t user) {
    CheckName(name, in);
    // A group of -1 leaves the group as it is. A link is given away itself, not the file it points
    // to.
    if (::fchownat(in.fd(), name.c_str(), user, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) != 0)
        ThrowErrno("chown " + in.PathOf(name));
}

namespace {

// Takes the lock on an open file and keeps it; closes it when another process holds it.
FileLock LockOpenFile(int fd, const std::string& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        // LOCK_NB returns at once instead of waiting. A lock held elsewhere is an expected answer
        // and gives an empty FileLock, which callers must check for; only other errors throw. The
        // descriptor is closed in both cases, so callers never close it.
        if (saved == EWOULDBLOCK) return FileLock();
        throw std::system_error(saved, std::generic_category(), "lock " + path);
    }
    return FileLock(fd);
}

}  // namespace

// Creates the file if it is missing and leaves it in place when the lock ends. The lock is on the
// open file, not on its name.
FileLock RealFileSystem::LockIn(const Directory& in, const std::string& name) {
    CheckName(name, in);
    // 0600: anyone who may open the file may flock it, and so hold every restore up unnamed.
    const int fd = ::openat(in.fd(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) ThrowErrno("open " + in.PathOf(name));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::system_error(EINVAL, std::generic_category(), "not a plain file: " + in.PathOf(name));
    }
    return LockOpenFile(fd, in.PathOf(name));
}

FileLock RealFileSystem::LockFolder(const Directory& folder) {
    // Its own open file: flock belongs to the open file, and the handle may be closed first.
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowErrno("open " + folder.path());
    return LockOpenFile(fd, folder.path());
}

// The kernel resolves /proc/self/fd/N to the folder the handle holds.
std::string RealFileSystem::HandlePath(const Directory& folder) const {
    const std::string path = "/proc/self/fd/" + std::to_string(folder.fd());
    // The /proc path is returned only if it leads to the folder the handle holds; otherwise, as
    // when /proc is not mounted, the remembered path is. The /proc path is good only in this
    // process and while the folder stays open.
    return InfoOf(path).SameAs(InfoOf(folder)) ? path : folder.path();
}

std::tm LocalClock::LocalNow() const { return LocalTimeOf(std::time(nullptr)); }

std::tm LocalTimeOf(std::time_t seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

std::tm UtcTimeOf(std::time_t seconds) {
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

// Reads the fields as UTC whatever the local zone is, where mktime would shift them. timegm also
// normalizes its argument, 32 January becoming 1 February, which the copy keeps from the caller.
std::time_t SecondsOfUtc(std::tm utc) { return timegm(&utc); }

}  // namespace vok
