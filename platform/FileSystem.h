// SPDX-License-Identifier: MIT
#pragma once
// The file and folder calls of the restore, behind an interface so a test can make one
// call fail that root could never see fail for real (a refused deletion, a failing rename).
// Every operation that can fail throws std::system_error carrying errno.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/Directory.h"

namespace vok {

// An exclusive lock, held until destroyed or moved from. The kernel drops it when the
// process dies, so a crash never leaves a stale lock behind.
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(int handle) : handle_(handle) {}
    ~FileLock();
    FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return handle_ >= 0; }

private:
    int handle_ = -1;
};

// Who may use a folder: its owner, group, mode and ACLs, kept whole so that another folder can
// be given the same. An ACL is empty where the folder has none beyond its mode bits or its file
// system keeps none.
struct FolderAccess {
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;  // permission bits, setgid and sticky included
    std::string access;      // the access ACL, in the system's own binary form
    std::string defaults;    // the default ACL, which entries made inside inherit

    bool SetGroupId() const { return (mode & 02000) != 0; }
};

// A file another program holds open, and that program where the system can tell ("" if not).
struct HeldFile {
    std::string name;
    std::string holder;
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // An existing entry that is not a folder (after following links).
    virtual bool IsFile(const std::string& path) const = 0;
    virtual bool IsDirectory(const std::string& path) const = 0;
    // Any entry, a dangling link included.
    virtual bool Exists(const std::string& path) const = 0;
    // Makes path and every missing folder above it; an existing folder is fine.
    virtual void CreateDirectories(const std::string& path) = 0;
    // Renames without ever replacing an existing target (EEXIST instead).
    virtual void RenameNoReplace(const std::string& from, const std::string& to) = 0;
    virtual void RemoveFile(const std::string& path) = 0;
    // Gives the existing file a second name; an existing link name throws EEXIST, a file system
    // without hard links throws too.
    virtual void CreateHardLink(const std::string& existing, const std::string& link) = 0;

    // The folder's real path: ".", ".." and links resolved; a part that does not exist yet is
    // appended as written.
    virtual std::string RealPath(const std::string& path) const = 0;
    // The first link on the way to path that the kernel's protected_symlinks would refuse to
    // follow: owned by someone else than the running user and than its folder's owner, in a
    // folder others may write. "" when there is none.
    virtual std::string ForeignLinkOnTheWay(const std::string& path) const = 0;
    // The entry a path names, after following links.
    virtual EntryInfo InfoOf(const std::string& path) const = 0;

    // Operations through folder handles. A name is one part, never followed when it is a link.
    // A folder opened by path (a real path, already resolved).
    virtual Directory OpenDirectory(const std::string& path) const = 0;
    virtual Directory OpenDirectoryIn(const Directory& in, const std::string& name) const = 0;
    virtual EntryInfo InfoOf(const Directory& folder) const = 0;
    virtual EntryInfo InfoIn(const Directory& in, const std::string& name) const = 0;
    // 0 when the running user may make entries in folder, else the errno that says why not.
    virtual int WriteAccessIn(const Directory& folder) const = 0;
    // What the running user may still write on folder's file system; none when unknown.
    virtual std::optional<std::uint64_t> FreeBytes(const std::string& folder) const = 0;
    // Made with mode 0700 whatever the umask; EEXIST throws.
    virtual void CreateDirectoryIn(const Directory& in, const std::string& name) = 0;
    virtual void RenameIn(const Directory& from, const std::string& fromName, const Directory& to,
                          const std::string& toName, bool replace) = 0;
    virtual void RemoveFileIn(const Directory& in, const std::string& name) = 0;
    virtual void RemoveDirectoryIn(const Directory& in, const std::string& name) = 0;  // empty only
    // Bare names of the entries directly in folder that are not folders: files of every
    // kind, hidden and read-only ones included. Sorted, so runs are repeatable.
    virtual std::vector<std::string> ListFilesIn(const Directory& folder) const = 0;
    // Bare names of the real subfolders directly in folder; a link to a folder is a file here.
    virtual std::vector<std::string> ListDirectoriesIn(const Directory& folder) const = 0;
    // Which of these files of folder another program has open, so that they cannot be moved
    // now: Windows moves no file held open without delete sharing. Linux moves open files.
    virtual std::vector<HeldFile> FilesInUseIn(const Directory& folder,
                                               const std::vector<std::string>& names) const = 0;
    // Makes the entries of folder (renames, creations, deletions) durable.
    virtual void SyncDirectory(const Directory& folder) = 0;
    // A new file of mode 0600, all of it or nothing under that name.
    virtual void WriteFileIn(const Directory& in, const std::string& name, const std::string& content) = 0;
    // A plain file only; info receives what it is.
    virtual std::string ReadFileIn(const Directory& in, const std::string& name, EntryInfo& info) const = 0;
    // Hands the entry (never a link's target) to user, its group unchanged: what root writes
    // for another user's data folder is that user's to read and replace.
    virtual void GiveTo(const Directory& in, const std::string& name, std::uint32_t user) = 0;
    // A path by which another library reaches the open folder itself, whatever its name now
    // names; the folder's own path where the system has no such name.
    virtual std::string HandlePath(const Directory& folder) const = 0;

    // Who may use folder now.
    virtual FolderAccess AccessOf(const Directory& folder) const = 0;
    // What a folder the running user made in parent would get: mode 0777 less the umask or
    // parent's default ACL, and parent's group and setgid bit when parent has that bit.
    virtual FolderAccess AccessOfNewFolderIn(const Directory& parent) const = 0;
    // Entries made in folder from now on get what they would get in a folder of access like
    // (its default ACL, its group when setgid); folder itself stays as private as it is. A
    // group the user may not give throws, the default ACL given.
    virtual void InheritAs(const Directory& folder, const FolderAccess& like) = 0;
    // Gives folder that owner, group, mode and those ACLs. A file system without ACLs keeps
    // the rest; every step is tried, and the first that failed throws.
    virtual void GiveAccess(const Directory& folder, const FolderAccess& access) = 0;

    // Locks. Not held when another process holds that lock; a file that cannot be opened or
    // is not a plain file throws.
    // The lock file in a folder, made if missing, never through a link.
    virtual FileLock LockIn(const Directory& in, const std::string& name) = 0;
    // The folder itself, whatever name reached it.
    virtual FileLock LockFolder(const Directory& folder) = 0;
};

// The machine's own file system, in the platform folder of the system built for.
class RealFileSystem : public IFileSystem {
public:
    bool IsFile(const std::string& path) const override;
    bool IsDirectory(const std::string& path) const override;
    bool Exists(const std::string& path) const override;
    void CreateDirectories(const std::string& path) override;
    void RenameNoReplace(const std::string& from, const std::string& to) override;
    void RemoveFile(const std::string& path) override;
    void CreateHardLink(const std::string& existing, const std::string& link) override;
    std::string RealPath(const std::string& path) const override;
    std::string ForeignLinkOnTheWay(const std::string& path) const override;
    EntryInfo InfoOf(const std::string& path) const override;
    Directory OpenDirectory(const std::string& path) const override;
    Directory OpenDirectoryIn(const Directory& in, const std::string& name) const override;
    EntryInfo InfoOf(const Directory& folder) const override;
    EntryInfo InfoIn(const Directory& in, const std::string& name) const override;
    int WriteAccessIn(const Directory& folder) const override;
    std::optional<std::uint64_t> FreeBytes(const std::string& folder) const override;
    void CreateDirectoryIn(const Directory& in, const std::string& name) override;
    void RenameIn(const Directory& from, const std::string& fromName, const Directory& to, const std::string& toName,
                  bool replace) override;
    void RemoveFileIn(const Directory& in, const std::string& name) override;
    void RemoveDirectoryIn(const Directory& in, const std::string& name) override;
    std::vector<std::string> ListFilesIn(const Directory& folder) const override;
    std::vector<std::string> ListDirectoriesIn(const Directory& folder) const override;
    std::vector<HeldFile> FilesInUseIn(const Directory& folder, const std::vector<std::string>& names) const override;
    void SyncDirectory(const Directory& folder) override;
    void WriteFileIn(const Directory& in, const std::string& name, const std::string& content) override;
    std::string ReadFileIn(const Directory& in, const std::string& name, EntryInfo& info) const override;
    void GiveTo(const Directory& in, const std::string& name, std::uint32_t user) override;
    std::string HandlePath(const Directory& folder) const override;
    FolderAccess AccessOf(const Directory& folder) const override;
    FolderAccess AccessOfNewFolderIn(const Directory& parent) const override;
    void InheritAs(const Directory& folder, const FolderAccess& like) override;
    void GiveAccess(const Directory& folder, const FolderAccess& access) override;
    FileLock LockIn(const Directory& in, const std::string& name) override;
    FileLock LockFolder(const Directory& folder) override;
};

// A user's login name, for messages; the number when the system knows no name for it.
std::string UserName(std::uint32_t user);

class IClock {
public:
    virtual ~IClock() = default;
    virtual std::tm LocalNow() const = 0;
};

class LocalClock : public IClock {
public:
    std::tm LocalNow() const override;
};

// The calendar's conversions, which each system spells its own way.
std::tm LocalTimeOf(std::time_t seconds);
std::tm UtcTimeOf(std::time_t seconds);
std::time_t SecondsOfUtc(std::tm utc);  // tm_isdst plays no part

// The application-wide wait cursor. The window sets the hourglass; the command line has none.
class IWaitCursor {
public:
    virtual ~IWaitCursor() = default;
    virtual void SetHourglass() = 0;
    virtual void SetDefault() noexcept = 0;
};

}  // namespace vok
