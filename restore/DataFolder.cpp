// SPDX-License-Identifier: MIT
#include "restore/DataFolder.h"

#include "platform/Errors.h"
#include "restore/PathRules.h"

namespace vok {

UserDataPath UserDataPath::Read(const IAliasRegistry& aliases, PathStyle style) {
    return {NormalisePath(ParamValue(aliases.GetAliasParams("UserData"), "PATH"), style), style};
}

bool UserDataPath::Usable() const { return IsValidDataPath(path_, style_); }

std::string UserDataPath::Path() const {
    if (!Named()) throw Exception("The alias UserData has no PATH, so there is no data folder");
    if (!Usable()) throw Exception(path_ + " is not a valid path for UserData");
    return path_;
}

}  // namespace vok
