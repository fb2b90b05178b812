#pragma once
// The file and folder calls of the restore, behind an interface so a test can make one
// call fail that root could never see fail for real (a refused deletion, a failing rename).
// Every operation that can fail throws std::system_error carrying errno.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace vok {

class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // An existing entry that is not a folder (after following links).
    virtual bool IsFile(const std::string& path) const = 0;
    virtual bool IsDirectory(const std::string& path) const = 0;
    // Any entry, a dangling link included.
    virtual bool Exists(const std::string& path) const = 0;
    // True when both existing paths live on the same file system, so a rename between
    // them cannot fail with EXDEV.
    virtual bool SameFileSystem(const std::string& a, const std::string& b) const = 0;
    // True when both existing paths name the same file (device and inode).
    virtual bool SameFile(const std::string& a, const std::string& b) const = 0;
    // The bytes of the entry itself; a link is not followed.
    virtual std::uint64_t EntrySize(const std::string& path) const = 0;

    virtual void CreateDirectory(const std::string& path) = 0;  // one level; EEXIST throws
    // Makes path and every missing folder above it; an existing folder is fine.
    virtual void CreateDirectories(const std::string& path) = 0;
    // Renames without ever replacing an existing target (EEXIST instead).
    virtual void RenameNoReplace(const std::string& from, const std::string& to) = 0;
    // Renames a file over an existing file of the target name.
    virtual void RenameReplace(const std::string& from, const std::string& to) = 0;
    virtual void RemoveFile(const std::string& path) = 0;
    // Gives the existing file a second name; an existing link name throws EEXIST, a file system
    // without hard links throws too.
    virtual void CreateHardLink(const std::string& existing, const std::string& link) = 0;
    // Removes a folder and everything below it; a missing folder is fine.
    virtual void RemoveTree(const std::string& path) = 0;

    // Bare names of the entries directly in folder that are not folders: files of every
    // kind, hidden and read-only ones included. Sorted, so runs are repeatable.
    virtual std::vector<std::string> ListFiles(const std::string& folder) const = 0;
    // Bare names of the subfolders directly in folder.
    virtual std::vector<std::string> ListDirectories(const std::string& folder) const = 0;

    // Makes the entries of folder (renames, creations, deletions) durable.
    virtual void SyncDirectory(const std::string& folder) = 0;

    // Writes a new file and flushes it: a reader sees all of it or no file at all.
    virtual void WriteFileDurably(const std::string& path, const std::string& content) = 0;
    virtual std::string ReadFile(const std::string& path) const = 0;
};

// The machine's own file system: POSIX calls and std::filesystem.
class RealFileSystem : public IFileSystem {
public:
    bool IsFile(const std::string& path) const override;
    bool IsDirectory(const std::string& path) const override;
    bool Exists(const std::string& path) const override;
    bool SameFileSystem(const std::string& a, const std::string& b) const override;
    bool SameFile(const std::string& a, const std::string& b) const override;
    std::uint64_t EntrySize(const std::string& path) const override;
    void CreateDirectory(const std::string& path) override;
    void CreateDirectories(const std::string& path) override;
    void RenameNoReplace(const std::string& from, const std::string& to) override;
    void RenameReplace(const std::string& from, const std::string& to) override;
    void RemoveFile(const std::string& path) override;
    void CreateHardLink(const std::string& existing, const std::string& link) override;
    void RemoveTree(const std::string& path) override;
    std::vector<std::string> ListFiles(const std::string& folder) const override;
    std::vector<std::string> ListDirectories(const std::string& folder) const override;
    void SyncDirectory(const std::string& folder) override;
    void WriteFileDurably(const std::string& path, const std::string& content) override;
    std::string ReadFile(const std::string& path) const override;
};

// An exclusive lock on a file, held until destroyed. The kernel drops it when the process
// dies, so a crash never leaves a stale lock behind.
class FileLock {
public:
    // Creates the file if needed. Returns false when another process holds the lock;
    // throws std::system_error when the file cannot be opened.
    bool TryAcquire(const std::string& file);
    ~FileLock();
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual std::tm LocalNow() const = 0;
};

class LocalClock : public IClock {
public:
    std::tm LocalNow() const override;
};

// The application-wide wait cursor. The window sets the hourglass; the command line has none.
class IWaitCursor {
public:
    virtual ~IWaitCursor() = default;
    virtual void SetHourglass() = 0;
    virtual void SetDefault() noexcept = 0;
};

}  // namespace vok
