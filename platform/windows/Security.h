// SPDX-License-Identifier: MIT
#pragma once
// Owners as the interfaces see them. A user on Windows is a SID, which does not fit the
// platform's 32-bit user numbers, so each SID a run meets gets a number for the run: SYSTEM
// is 0 (it may do what root may), every other SID a number from 1000 on, in the order seen.

#include <cstdint>
#include <string>

#include "Win32.h"

namespace vok::win {

std::uint32_t IdOfSid(PSID sid);
// The SID a number stands for, in its binary form; empty for a number never given.
std::string SidOfId(std::uint32_t id);
// The running user: the process token's user.
std::string TokenUser();

// The security descriptor of an open entry: owner, group and DACL, self-relative.
struct Security {
    PSECURITY_DESCRIPTOR sd = nullptr;
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr;
    Security() = default;
    ~Security() {
        if (sd) ::LocalFree(sd);
    }
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;
};
// Throws on failure; a volume that keeps no security (FAT) leaves everything null.
void ReadSecurity(HANDLE h, Security& out, const std::string& what);

// Who besides the owner may change the entry, in the mode's terms: 022 when an ACE that
// applies to the entry itself lets another trustee write, add, delete or change its
// permissions; 0700 for the owner; 0055 when others may read. SYSTEM, Administrators and
// TrustedInstaller do not count as others: they can take any file anyway, as root can.
std::uint32_t ModeOf(PSID owner, PACL dacl);
std::uint32_t ModeOf(const Security& s);

// A DACL giving the running user full control and nobody else anything, protected from
// inheritance; children inherit it when inheritable is set.
std::string PrivateDacl(bool inheritable);

// A descriptor for a new entry, over that DACL.
class PrivateDescriptor {
public:
    explicit PrivateDescriptor(bool inheritable);
    PrivateDescriptor(const PrivateDescriptor&) = delete;
    PrivateDescriptor& operator=(const PrivateDescriptor&) = delete;
    PSECURITY_DESCRIPTOR Get() { return &sd_; }

private:
    std::string acl_;
    SECURITY_DESCRIPTOR sd_{};
};

}  // namespace vok::win
