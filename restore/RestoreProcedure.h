// SPDX-License-Identifier: MIT
#pragma once
// The Restore Now procedure: checks the archive and the data folder, extracts into a
// staging folder beside the data, verifies everything, and only then moves the current data
// aside (or removes its files) and puts the restored files in place.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AliasRegistry.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/UnzipFile.h"
#include "prefs/LocalPrefs.h"
#include "restore/DataFolder.h"
#include "restore/Layout.h"
#include "restore/PathRules.h"
#include "restore/Progress.h"
#include "restore/PutBack.h"
#include "restore/Recovery.h"
#include "restore/RestoreErrors.h"
#include "restore/Restorer.h"

namespace vok {

// Restores archive, or when none is named the record's as posted, into UserData's folder.
// Old files are deleted before it returns. Throws EInOutError, Exception, EStopped or
// EDBEngineError; after such a failure the data folder is as it was and the preferences record
// as step one left it. EDataChanged otherwise.
RestoreOutcome RestoreNow(const RestoreContext& context, bool saveCurrentData, const ProgressReport& progress = {},
                          const std::optional<std::string>& archive = std::nullopt);
// Returns once the restored files are in place; outcome.oldFiles holds what is left to delete
// when the current data was not saved.
RestoreOutcome RestoreLeavingOldFiles(const RestoreContext& context, bool saveCurrentData,
                                      const ProgressReport& progress,
                                      const std::optional<std::string>& archive = std::nullopt);

}  // namespace vok
