// SPDX-License-Identifier: MIT
#include "restore/PathRules.h"

#include <cctype>

#include <cstdio>

#include "platform/Errors.h"

namespace vok {

namespace {

bool IsSeparator(char c, PathStyle style) { return style == PathStyle::windows ? c == '\\' : c == '/'; }

std::size_t RootLength(PathStyle style) { return style == PathStyle::windows ? 3 : 1; }

std::size_t FolderPartLength(const std::string& path, PathStyle style) {
    const char* seps = style == PathStyle::windows ? "\\:" : "/";
    const auto at = path.find_last_of(seps);
    return at == std::string::npos ? 0 : at + 1;
}

}  // namespace

std::string NormalisePath(std::string path, PathStyle style) {
    while (path.size() > RootLength(style) && IsSeparator(path.back(), style)) path.pop_back();
    return path;
}

bool IsValidDataPath(const std::string& normalised, PathStyle style) {
    if (normalised.empty()) return false;
    const char last = normalised.back();
    return !(IsSeparator(last, style) || (style == PathStyle::windows && last == ':'));
}

std::string UnfitDataFolder(const std::string& real, const std::string& realHome, PathStyle style) {
    if (!realHome.empty()) {
        const std::string home = NormalisePath(realHome, style);
        if (real == home) return "your home folder";
        if (IsInside(home, real, style)) return "a folder that holds your home folder";
    }
    if (style != PathStyle::posix) return {};
    // A restore without Save deletes the files of the folder it restores into.
    static const char* const kSystemFolders[] = {"/etc", "/usr",  "/var", "/tmp", "/boot",
                                                 "/dev", "/proc", "/sys", "/run"};
    for (const char* folder : kSystemFolders)
        if (real == folder) return "a system folder";
    return {};
}

void RefuseUnfitDataFolder(const std::string& given, const std::string& real, const std::string& realHome,
                           PathStyle style) {
    const std::string why = UnfitDataFolder(real, realHome, style);
    if (why.empty()) return;
    const std::string where = NormalisePath(given, style) == real ? given : given + " (where it leads: " + real + ")";
    throw Exception(where + " is " + why + ", not a valid path for UserData");
}

std::string FolderPart(const std::string& path, PathStyle style) {
    return path.substr(0, FolderPartLength(path, style));
}

std::string LastPart(const std::string& path, PathStyle style) { return path.substr(FolderPartLength(path, style)); }

std::string SavedDataName(const std::string& path, const std::tm& now, PathStyle style) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d", now.tm_mon + 1, now.tm_mday, now.tm_year % 100,
                  now.tm_hour, now.tm_min, now.tm_sec);
    return FolderPart(path, style) + "UD" + stamp;
}

std::string JoinPath(const std::string& folder, const std::string& name, PathStyle style) {
    if (folder.empty() || IsSeparator(folder.back(), style) || (style == PathStyle::windows && folder.back() == ':'))
        return folder + name;
    return folder + (style == PathStyle::windows ? '\\' : '/') + name;
}

bool IsFullPath(const std::string& path, PathStyle style) {
    if (path.empty()) return false;
    if (style == PathStyle::posix) return path[0] == '/';
    const bool drive = path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
    return drive || path[0] == '\\' || path[0] == '/';
}

bool IsInside(const std::string& path, const std::string& folder, PathStyle style) {
    const std::string prefix = JoinPath(folder, "", style);
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

std::string StagingName(const std::string& dataName, bool insideData) {
    return insideData ? ".vok-staging" : "." + dataName + ".vok-staging";
}

std::string LockName(const std::string& dataName) { return "." + dataName + ".vok-lock"; }

}  // namespace vok
