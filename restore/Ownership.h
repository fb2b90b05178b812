// SPDX-License-Identifier: MIT
#pragma once
// Whose a name is that the tool finds rather than makes. In a folder others may write, the
// kernel's protected_regular and protected_symlinks trust an entry only when it is the running
// user's or the folder owner's; the data folder, the lock and the staging folder are judged so.

#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

namespace vok {

// Group or others may make and rename entries in it.
bool OthersMayWrite(const EntryInfo& folder);

// entry, found in folder, is someone else's: folder is one others may write and entry is owned
// by neither the running user nor folder's owner.
bool IsStrangers(const EntryInfo& folder, const EntryInfo& entry);

// "PATH belongs to user NAME, in a folder others may write; nothing was done".
std::string BelongsToAnother(const std::string& what, const std::string& path, std::uint32_t owner);

}  // namespace vok
