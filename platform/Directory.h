// SPDX-License-Identifier: MIT
#pragma once
// An open folder. Work inside a folder that others may write goes through its handle: a name
// swapped for a link or for another folder after the handle was opened is never followed.

#include <cstdint>
#include <string>

namespace vok {

class Directory {
public:
    Directory() = default;
    Directory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~Directory();
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The path it was opened by, for messages only.
    const std::string& path() const { return path_; }
    std::string PathOf(const std::string& name) const;
    void Close() noexcept;

private:
    int fd_ = -1;
    std::string path_;
};

// What an entry is, as lstat sees it: a link is a link, never what it points to.
struct EntryInfo {
    enum Kind { missing, file, folder, link, other };
    Kind kind = missing;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;  // permission bits only
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;   // the entry's own bytes (a link's: its target's name)
    std::uint64_t mount = 0;  // the mount it is reached through; 0 where not known

    bool Exists() const { return kind != missing; }
    bool WritableByOthers() const { return (mode & 022) != 0; }  // group or others
    bool SameAs(const EntryInfo& o) const { return Exists() && o.Exists() && device == o.device && inode == o.inode; }
    // A bind mount of the same file system shares its device number with the folder it is
    // mounted in, so the mount decides where it is known.
    bool OnOtherMountThan(const EntryInfo& o) const { return mount && o.mount ? mount != o.mount : device != o.device; }
};

// The effective user: the owner of everything a run makes.
std::uint32_t CurrentUser();

}  // namespace vok
