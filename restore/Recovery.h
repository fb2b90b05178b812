// SPDX-License-Identifier: MIT
#pragma once
// What a start does about a restore or put-back that was stopped part way.

#include <string>
#include <vector>

#include "platform/AliasRegistry.h"
#include "platform/FileSystem.h"
#include "restore/PathRules.h"

namespace vok {

// At start: a restore into UserData's folder that was stopped part way (killed, power lost)
// is finished, so the folder holds its old data or the archive's, never a mix, and no
// staging folder stays behind. Only a staging folder that is provably the running user's own
// is finished; anything else bearing its name is left alone and reported. Returns what could
// not be done, for the user to see; finished, when given, gets a sentence for each run that
// was finished (the data folder has then changed: the run's outcome must count it).
std::vector<std::string> FinishStoppedRestore(const IAliasRegistry& aliases, IFileSystem& fs,
                                              PathStyle style = NativePathStyle,
                                              std::vector<std::string>* finished = nullptr);

}  // namespace vok
