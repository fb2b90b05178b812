#pragma once
// The data folder's path rules as pure functions over text, in either path style, so the
// Windows form stays tested on a machine that has no drive letters.

#include <ctime>
#include <string>

#include "platform/PathStyle.h"

namespace vok {

// Drops trailing separators while the path is longer than its root (3 characters for
// windows, 1 for posix).
std::string NormalisePath(std::string path, PathStyle style);
// A normalised path that still ends in a separator (or ":" for windows) names no folder
// that could be restored: a root, a drive, a lone separator.
bool IsValidDataPath(const std::string& normalised, PathStyle style);
// The text up to and including the last separator (or ":" for windows); "" when none.
std::string FolderPart(const std::string& path, PathStyle style);
// The last part of the path, after FolderPart.
std::string LastPart(const std::string& path, PathStyle style);
// Folder part + "UD" + MMDDYYhhmmss.
std::string SavedDataName(const std::string& path, const std::tm& now, PathStyle style);

}  // namespace vok
