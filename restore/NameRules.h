// SPDX-License-Identifier: MIT
#pragma once
// Which two names in a folder are one file, in either path style: the restore keeps lists
// of names (the old files, the archive among them, what could not be moved) and must match
// them as the file system does.

#include <string>

#include "platform/PathStyle.h"

namespace vok {

// The text two names share when they reach one file. Windows' file systems compare names
// by the upper case of each UTF-16 unit (Data.db is data.db); a posix name is its bytes.
// Bytes that are no UTF-8 stay as they are.
std::string NameKey(const std::string& name, PathStyle style);

inline bool SameName(const std::string& a, const std::string& b, PathStyle style) {
    return a == b || (style == PathStyle::windows && NameKey(a, style) == NameKey(b, style));
}

}  // namespace vok
