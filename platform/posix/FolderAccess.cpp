// SPDX-License-Identifier: MIT
// Owner, group, mode and POSIX ACLs of folders, read and given through their handles. A default
// ACL has no call through a handle, so it goes by the handle's /proc path.
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/FileSystem.h"

namespace vok {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Where ACLs are kept nowhere, or not by this kind of file system.
bool NoAcls(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

struct AclFree {
    void operator()(void* acl) const { acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

std::string Encode(acl_t acl) {
    const ssize_t size = acl_size(acl);
    if (size < 0) ThrowErrno("read an ACL");
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (acl_copy_ext(bytes.data(), acl, size) < 0) ThrowErrno("read an ACL");
    return bytes;
}

Acl Decode(const std::string& bytes) {
    Acl acl(acl_copy_int(bytes.data()));
    if (!acl) ThrowErrno("read an ACL");
    return acl;
}

// Empty when the ACL says no more than the mode bits do, or there is none.
std::string AccessAclOf(int fd, const std::string& path) {
    const Acl acl(acl_get_fd(fd));
    if (!acl) {
        if (NoAcls(errno)) return {};
        ThrowErrno("read the ACL of " + path);
    }
    return acl_equiv_mode(acl.get(), nullptr) == 0 ? std::string() : Encode(acl.get());
}

std::string DefaultAclOf(const std::string& handlePath, const std::string& path) {
    const Acl acl(acl_get_file(handlePath.c_str(), ACL_TYPE_DEFAULT));
    if (!acl) {
        if (NoAcls(errno)) return {};
        ThrowErrno("read the default ACL of " + path);
    }
    return acl_entries(acl.get()) <= 0 ? std::string() : Encode(acl.get());
}

// Sets a default ACL, or removes it when none is given.
void SetDefaultAcl(const std::string& handlePath, const std::string& defaults, const std::string& path) {
    const int done = defaults.empty() ? acl_delete_def_file(handlePath.c_str())
                                      : acl_set_file(handlePath.c_str(), ACL_TYPE_DEFAULT, Decode(defaults).get());
    if (done != 0 && !NoAcls(errno)) ThrowErrno("set the default ACL of " + path);
}

// The umask read without changing it: setting it to read it back would race with threads
// that create files meanwhile.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        unsigned mask = 0;
        if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1) return static_cast<mode_t>(mask) & 0777;
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

FolderAccess RealFileSystem::AccessOf(const Directory& folder) const {
    struct stat st {};
    if (::fstat(folder.fd(), &st) != 0) ThrowErrno("examine " + folder.path());
    FolderAccess a;
    a.owner = st.st_uid;
    a.group = st.st_gid;
    a.mode = st.st_mode & 07777;
    a.access = AccessAclOf(folder.fd(), folder.path());
    a.defaults = DefaultAclOf(HandlePath(folder), folder.path());
    return a;
}

FolderAccess RealFileSystem::AccessOfNewFolderIn(const Directory& parent) const {
    const FolderAccess in = AccessOf(parent);
    FolderAccess a;
    a.owner = ::geteuid();
    a.group = in.SetGroupId() ? in.group : ::getegid();
    a.mode = in.SetGroupId() ? 02000 : 0;
    if (in.defaults.empty()) {
        a.mode |= 0777 & ~CurrentUmask();
        return a;
    }
    // mkdir with mode 0777 takes the default ACL whole, as its access ACL and as its own default.
    const Acl acl = Decode(in.defaults);
    mode_t bits = 0;
    if (acl_equiv_mode(acl.get(), &bits) < 0) ThrowErrno("read the default ACL of " + parent.path());
    a.mode |= bits & 0777;
    a.access = acl_equiv_mode(acl.get(), nullptr) == 0 ? std::string() : in.defaults;
    a.defaults = in.defaults;
    return a;
}

void RealFileSystem::InheritAs(const Directory& folder, const FolderAccess& like) {
    struct stat st {};
    if (::fstat(folder.fd(), &st) != 0) ThrowErrno("examine " + folder.path());
    // It may have inherited another default ACL from where it was made.
    SetDefaultAcl(HandlePath(folder), like.defaults, folder.path());
    if (like.SetGroupId()) {
        if (st.st_gid != like.group && ::fchown(folder.fd(), static_cast<uid_t>(-1), like.group) != 0)
            ThrowErrno("give " + folder.path() + " the group of a setgid folder");
        if (::fchmod(folder.fd(), (st.st_mode & 0777) | 02000) != 0) ThrowErrno("chmod " + folder.path());
    }
}

void RealFileSystem::GiveAccess(const Directory& folder, const FolderAccess& access) {
    int first = 0;
    std::string failed;
    const auto step = [&](bool ok, const std::string& what) {
        if (!ok && !first) first = errno, failed = what + " " + folder.path();
    };
    struct stat st {};
    if (::fstat(folder.fd(), &st) != 0) ThrowErrno("examine " + folder.path());
    if (st.st_uid != access.owner || st.st_gid != access.group)
        step(::fchown(folder.fd(), access.owner, access.group) == 0, "chown");
    // The ACL before the mode: the mode's group bits are the ACL's mask, which the ACL sets
    // itself, and the setgid bit only the mode carries.
    {
        const Acl acl(access.access.empty() ? acl_from_mode(access.mode & 0777) : Decode(access.access).release());
        if (!acl || (acl_set_fd(folder.fd(), acl.get()) != 0 && !NoAcls(errno))) step(false, "set the ACL of");
    }
    step(::fchmod(folder.fd(), access.mode) == 0, "chmod");
    try {
        SetDefaultAcl(HandlePath(folder), access.defaults, folder.path());
    } catch (const std::system_error& e) {
        if (!first) first = e.code().value(), failed = e.what();
    }
    if (first) throw std::system_error(first, std::generic_category(), failed);
}

}  // namespace vok
