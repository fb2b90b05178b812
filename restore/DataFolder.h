// SPDX-License-Identifier: MIT
#pragma once
// UserData's folder as its alias names it: the one reading of PATH that every command takes.

#include <string>
#include <utility>

#include "platform/AliasRegistry.h"
#include "platform/PathStyle.h"

namespace vok {

// PATH of the alias UserData, normalised. What is wrong with it is told only when it is
// used, so that a restore can refuse a missing archive first.
class UserDataPath {
public:
    // Throws the registry's failure when there is no alias UserData.
    static UserDataPath Read(const IAliasRegistry& aliases, PathStyle style = NativePathStyle);

    bool Named() const { return !path_.empty(); }
    // Named, and not a root, a drive or a lone separator.
    bool Usable() const;
    // Throws Exception saying why when it is not usable.
    std::string Path() const;

private:
    UserDataPath(std::string path, PathStyle style) : path_(std::move(path)), style_(style) {}

    std::string path_;
    PathStyle style_;
};

}  // namespace vok
