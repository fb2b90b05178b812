// SPDX-License-Identifier: MIT
#pragma once
// Putting a saved copy back as the data folder.

#include <string>
#include <vector>

#include "platform/AliasRegistry.h"
#include "platform/FileSystem.h"
#include "restore/PathRules.h"

namespace vok {

struct PutBackOutcome {
    std::string dataFolder;  // P, normalised
    std::string putBack;     // the saved copy that is now P
    std::string savedTo;     // where the data that was in P went; empty when there was none
    std::vector<std::string> warnings;
};

// Puts the saved copy name (empty: the newest) back as UserData's folder, under the same
// lock as a restore. Throws Exception; after a failure both folders are as they were.
PutBackOutcome PutBack(const IAliasRegistry& aliases, IFileSystem& fs, const IClock& clock, const std::string& name,
                       PathStyle style = NativePathStyle);

}  // namespace vok
