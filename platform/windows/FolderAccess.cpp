// SPDX-License-Identifier: MIT
// Owner, group and DACL of folders, read and given through their handles. A FolderAccess keeps
// the whole security descriptor in access; Windows has no separate default ACL (its
// inheritable entries are part of the DACL), so defaults stays empty.
#include <aclapi.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "Security.h"
#include "Win32.h"
#include "platform/FileSystem.h"

namespace vok {

using namespace win;

namespace {

std::string SelfRelative(PSECURITY_DESCRIPTOR sd) {
    if (!sd) return {};
    return std::string(static_cast<const char*>(sd), ::GetSecurityDescriptorLength(sd));
}

FolderAccess AccessFrom(PSECURITY_DESCRIPTOR sd) {
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    ::GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    ::GetSecurityDescriptorGroup(sd, &group, &defaulted);
    ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    FolderAccess a;
    a.owner = IdOfSid(owner);
    a.group = IdOfSid(group);
    a.mode = ModeOf(owner, present ? dacl : nullptr);
    a.access = SelfRelative(sd);
    return a;
}

bool Inheritable(const ACE_HEADER* h) { return (h->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != 0; }

// Appends a copy of ace with its flags changed.
void AddAce(std::string& acl, const ACE_HEADER* ace, BYTE flags) {
    std::string copy(reinterpret_cast<const char*>(ace), ace->AceSize);
    reinterpret_cast<ACE_HEADER*>(copy.data())->AceFlags = flags;
    auto* a = reinterpret_cast<PACL>(acl.data());
    const std::size_t used = a->AclSize;
    acl.resize(used + copy.size());
    a = reinterpret_cast<PACL>(acl.data());
    a->AclSize = static_cast<WORD>(acl.size());
    std::memcpy(acl.data() + used, copy.data(), copy.size());
    a->AceCount = static_cast<WORD>(a->AceCount + 1);
}

HANDLE H(const Directory& d) { return ToHandle(d.fd()); }

// A second handle on the folder with the rights to change its security: the folder handles
// are opened for reading only.
Handle Reopen(const Directory& folder, ACCESS_MASK access) {
    OpenRequest r;
    r.access = access | READ_CONTROL;
    r.options = kDirectoryFile;
    Handle h;
    const NTSTATUS status = OpenIn(H(folder), L"", r, h);
    if (status < 0) ThrowStatus(status, "open " + folder.path() + " to change its permissions");
    return h;
}

}  // namespace

FolderAccess RealFileSystem::AccessOf(const Directory& folder) const {
    Security s;
    ReadSecurity(H(folder), s, folder.path());
    if (!s.sd) return FolderAccess{CurrentUser(), CurrentUser(), 0700, {}, {}};
    return AccessFrom(s.sd);
}

// What the system would give a folder made in parent now: the parent's inheritable entries
// and the token's owner, computed by the system's own rules.
FolderAccess RealFileSystem::AccessOfNewFolderIn(const Directory& parent) const {
    Security s;
    ReadSecurity(H(parent), s, parent.path());
    if (!s.sd) return FolderAccess{CurrentUser(), CurrentUser(), 0700, {}, {}};
    HANDLE t = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &t)) ThrowLastError("read the process token");
    const Handle token(t);
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!::CreatePrivateObjectSecurityEx(s.sd, nullptr, &made, nullptr, TRUE,
                                         SEF_DACL_AUTO_INHERIT | SEF_AVOID_OWNER_CHECK | SEF_AVOID_PRIVILEGE_CHECK,
                                         token.Get(), &mapping))
        ThrowLastError("work out the permissions of a new folder in " + parent.path());
    FolderAccess a = AccessFrom(made);
    ::DestroyPrivateObjectSecurity(&made);
    return a;
}

// The folder keeps its own entries for itself alone; like's inheritable entries are added as
// inherit-only, so what is made inside gets what a folder of access like would give it.
void RealFileSystem::InheritAs(const Directory& folder, const FolderAccess& like) {
    Security own;
    ReadSecurity(H(folder), own, folder.path());
    if (!own.sd || !own.dacl) return;  // no security kept, or none to keep private
    std::string acl(sizeof(ACL), '\0');
    if (!::InitializeAcl(reinterpret_cast<PACL>(acl.data()), sizeof(ACL), ACL_REVISION)) ThrowLastError("make an ACL");
    for (DWORD i = 0; i < own.dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (::GetAce(own.dacl, i, &ace) && !(static_cast<ACE_HEADER*>(ace)->AceFlags & INHERIT_ONLY_ACE))
            AddAce(acl, static_cast<ACE_HEADER*>(ace), 0);
    }
    if (!like.access.empty()) {
        BOOL present = FALSE, defaulted = FALSE;
        PACL from = nullptr;
        auto* sd = const_cast<char*>(like.access.data());
        if (::GetSecurityDescriptorDacl(sd, &present, &from, &defaulted) && present && from)
            for (DWORD i = 0; i < from->AceCount; ++i) {
                void* ace = nullptr;
                if (!::GetAce(from, i, &ace)) continue;
                const auto* h = static_cast<ACE_HEADER*>(ace);
                if (Inheritable(h))
                    AddAce(acl, h, static_cast<BYTE>((h->AceFlags & ~INHERITED_ACE) | INHERIT_ONLY_ACE));
            }
    }
    const Handle h = Reopen(folder, WRITE_DAC);
    const DWORD e =
        ::SetSecurityInfo(h.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, reinterpret_cast<PACL>(acl.data()), nullptr);
    if (e != ERROR_SUCCESS) ThrowError(e, "set the inherited permissions of " + folder.path());
}

// Owner and group need privileges a user may lack, the DACL only WRITE_DAC: each is tried on its
// own and the first failure is told. Setting the DACL has the system hand inheritable entries
// down to what is already inside, so restored files get the folder's permissions.
void RealFileSystem::GiveAccess(const Directory& folder, const FolderAccess& access) {
    if (access.access.empty()) return;  // taken where no security is kept
    auto* sd = const_cast<char*>(access.access.data());
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorOwner(sd, &owner, &defaulted);
    ::GetSecurityDescriptorGroup(sd, &group, &defaulted);
    ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    const SECURITY_INFORMATION protection =
        (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
    int first = 0;
    std::string failed;
    const auto step = [&](ACCESS_MASK right, SECURITY_INFORMATION what, const char* text) {
        try {
            const Handle h = Reopen(folder, right);
            const DWORD e =
                ::SetSecurityInfo(h.Get(), SE_FILE_OBJECT, what, owner, group, present ? dacl : nullptr, nullptr);
            if (e != ERROR_SUCCESS && !first) first = ErrnoOf(e), failed = std::string(text) + " " + folder.path();
        } catch (const std::system_error& e) {
            if (!first) first = e.code().value(), failed = e.what();
        }
    };
    Security now;
    ReadSecurity(H(folder), now, folder.path());
    const bool sameOwner = now.owner && owner && ::EqualSid(now.owner, owner);
    const bool sameGroup = now.group && group && ::EqualSid(now.group, group);
    if (owner && !sameOwner) step(WRITE_OWNER, OWNER_SECURITY_INFORMATION, "give the owner of");
    if (group && !sameGroup) step(WRITE_OWNER, GROUP_SECURITY_INFORMATION, "give the group of");
    if (present) step(WRITE_DAC, DACL_SECURITY_INFORMATION | protection, "set the ACL of");
    if (first) throw std::system_error(first, std::generic_category(), failed);
}

}  // namespace vok
