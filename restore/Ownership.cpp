// SPDX-License-Identifier: MIT
#include "restore/Ownership.h"

namespace vok {

bool OthersMayWrite(const EntryInfo& folder) { return (folder.mode & 022) != 0; }

bool IsStrangers(const EntryInfo& folder, const EntryInfo& entry) {
    return entry.Exists() && OthersMayWrite(folder) && entry.owner != CurrentUser() && entry.owner != folder.owner;
}

std::string BelongsToAnother(const std::string& what, const std::string& path, std::uint32_t owner) {
    return what + " " + path + " belongs to user " + UserName(owner) +
           ", in a folder others may write; nothing was done";
}

}  // namespace vok
