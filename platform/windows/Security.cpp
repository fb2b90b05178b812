// SPDX-License-Identifier: MIT
#include "Security.h"

#include <aclapi.h>
#include <sddl.h>

#include <mutex>
#include <vector>

namespace vok::win {

namespace {

std::mutex known;
std::vector<std::string> sids;  // the SID of id 1000 + i

std::string Bytes(PSID sid) { return std::string(static_cast<const char*>(sid), ::GetLengthSid(sid)); }

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != FALSE; }

// The service that owns the system's own files.
bool IsTrustedInstaller(PSID sid) {
    static const std::string trusted = [] {
        PSID s = nullptr;
        if (!::ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &s))
            return std::string();
        std::string b = Bytes(s);
        ::LocalFree(s);
        return b;
    }();
    return !trusted.empty() && Bytes(sid) == trusted;
}

bool MayTakeAnything(PSID sid) {
    return IsWellKnown(sid, WinLocalSystemSid) || IsWellKnown(sid, WinBuiltinAdministratorsSid) ||
           IsTrustedInstaller(sid);
}

constexpr ACCESS_MASK kChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                 WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kReads = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

}  // namespace

std::uint32_t IdOfSid(PSID sid) {
    if (!sid || !::IsValidSid(sid)) return UINT32_MAX;
    if (IsWellKnown(sid, WinLocalSystemSid)) return 0;
    const std::string b = Bytes(sid);
    const std::lock_guard<std::mutex> hold(known);
    for (std::size_t i = 0; i < sids.size(); ++i)
        if (sids[i] == b) return static_cast<std::uint32_t>(1000 + i);
    sids.push_back(b);
    return static_cast<std::uint32_t>(1000 + sids.size() - 1);
}

std::string SidOfId(std::uint32_t id) {
    if (id == 0) {
        BYTE buffer[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof buffer;
        if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, buffer, &size)) return {};
        return Bytes(buffer);
    }
    const std::lock_guard<std::mutex> hold(known);
    return id >= 1000 && id - 1000 < sids.size() ? sids[id - 1000] : std::string();
}

std::string TokenUser() {
    Handle token;
    HANDLE t = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &t)) ThrowLastError("read the process token");
    token = Handle(t);
    DWORD size = 0;
    ::GetTokenInformation(token.Get(), ::TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (!::GetTokenInformation(token.Get(), ::TokenUser, buffer.data(), size, &size))
        ThrowLastError("read the process token");
    return Bytes(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

void ReadSecurity(HANDLE h, Security& out, const std::string& what) {
    const DWORD error = ::GetSecurityInfo(
        h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &out.owner, &out.group, &out.dacl, nullptr, &out.sd);
    if (error != ERROR_SUCCESS) ThrowError(error, "read the permissions of " + what);
}

std::uint32_t ModeOf(const Security& s) {
    if (!s.sd) return 0700;  // a volume without security: only what the share allows
    return ModeOf(s.owner, s.dacl);
}

std::uint32_t ModeOf(PSID owner, PACL dacl) {
    if (!dacl) return 0777;  // no DACL at all lets everyone do everything
    std::uint32_t mode = 0700;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        // Deny entries are left out: counting only what is allowed errs towards "others may".
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID who = const_cast<DWORD*>(&allowed->SidStart);
        if ((owner && ::EqualSid(who, owner)) || MayTakeAnything(who)) continue;
        if ((allowed->Mask & kChanges) != 0) mode |= 022;
        if ((allowed->Mask & kReads) != 0) mode |= 055;
    }
    return mode;
}

std::string PrivateDacl(bool inheritable) {
    const std::string user = TokenUser();
    const DWORD size = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + user.size());
    std::string acl(size, '\0');
    auto* a = reinterpret_cast<PACL>(acl.data());
    if (!::InitializeAcl(a, size, ACL_REVISION) ||
        !::AddAccessAllowedAceEx(a, ACL_REVISION, inheritable ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0,
                                 FILE_ALL_ACCESS, const_cast<char*>(user.data())))
        ThrowLastError("make a private ACL");
    return acl;
}

PrivateDescriptor::PrivateDescriptor(bool inheritable) : acl_(PrivateDacl(inheritable)) {
    if (!::InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&sd_, TRUE, reinterpret_cast<PACL>(acl_.data()), FALSE) ||
        !::SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        ThrowLastError("make a private security descriptor");
}

}  // namespace vok::win
