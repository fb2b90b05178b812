// SPDX-License-Identifier: MIT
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
// Why a data folder, by its real path, would take more than the user's data with it: "your
// home folder", "a folder that holds your home folder" or "a system folder"; "" when it is
// fit. realHome is the home folder's real path ("" when unknown). The system folders are
// posix ones; a root is IsValidDataPath's.
std::string UnfitDataFolder(const std::string& real, const std::string& realHome, PathStyle style);
// Throws Exception "<given> is <why>, not a valid path for UserData" (with the real path when
// a link or "~/" led there) when UnfitDataFolder finds a reason. Every command that works on
// the data folder asks this before it looks at anything in it.
void RefuseUnfitDataFolder(const std::string& given, const std::string& real, const std::string& realHome,
                           PathStyle style);

// The text up to and including the last separator (or ":" for windows); "" when none.
std::string FolderPart(const std::string& path, PathStyle style);
// The last part of the path, after FolderPart.
std::string LastPart(const std::string& path, PathStyle style);
// Folder part + "UD" + MMDDYYhhmmss.
std::string SavedDataName(const std::string& path, const std::tm& now, PathStyle style);
// path lies below folder (not folder itself), by text: both already resolved.
bool IsInside(const std::string& path, const std::string& folder, PathStyle style);
// A name inside a folder: one separator between them, none added after a root.
std::string JoinPath(const std::string& folder, const std::string& name, PathStyle style);
// Not to be put after the current folder: from a root, or, on Windows, from a drive or a
// server; the system resolves "\x" and "C:x" against the drive's own.
bool IsFullPath(const std::string& path, PathStyle style);

// The places a restore works in, named after the data folder's last part. The staging
// folder lies beside the data folder, or inside it when the data folder is a mount point
// (its parent is then another file system, and every move into place must be a rename).
std::string StagingName(const std::string& dataName, bool insideData);
// The lock file beside the data folder.
std::string LockName(const std::string& dataName);

}  // namespace vok
