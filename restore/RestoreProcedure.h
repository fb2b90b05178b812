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

namespace vok {

// Old files moved out of the data folder and not yet deleted: the restored files are already
// in place. The run's lock is held until it is destroyed; destroyed without running, it leaves
// the journal, and the next start deletes them.
class PendingDeletion {
public:
    virtual ~PendingDeletion() = default;
    virtual std::size_t Count() const = 0;
    // Returns the warnings: old files that could not be deleted, and where they are.
    virtual std::vector<std::string> Run(const ProgressReport& progress) = 0;
};

struct RestoreContext {
    TTable& prefs;
    const IAliasRegistry& aliases;
    IFileSystem& fs;
    const IClock& clock;
    TUnzipFile& unzip;
    IWaitCursor* cursor = nullptr;  // none on the command line
    PathStyle style = NativePathStyle;
    // Polled until the data folder is first changed; true then ends the run with EStopped
    // and nothing changed. From the first change on the run is finished whatever it says.
    std::function<bool()> stopRequested = {};
    const Secret* password = nullptr;  // for an encrypted archive: the front end's, never copied
};

struct RestoreOutcome {
    std::string archive;       // A
    std::string dataFolder;    // P, its real path: links, "." and ".." resolved
    std::string savedTo;       // the saved-data folder, when the current data was moved aside
    std::string archiveNowAt;  // where the archive went, when it lay in P and was moved aside with it
    std::uint64_t files = 0, bytes = 0;
    std::vector<std::string> warnings;          // skipped members, old files left behind
    std::vector<UnzipWarning> memberWarnings;   // the module's records of the members among them
    std::vector<UnzipMember> placed;            // the files put into P, in the archive's order
    std::unique_ptr<PendingDeletion> oldFiles;  // only from RestoreLeavingOldFiles
};

// What a restore would do, found without changing anything.
struct RestorePlan {
    enum Mode { newFolder, saveAside, replaceFiles };
    Mode mode = newFolder;
    std::string archive;
    std::string dataFolder;             // its real path
    std::string staging;                // where the archive would be extracted
    std::vector<std::string> oldFiles;  // replaceFiles: the files of the data folder that would go
    std::string keep;                   // replaceFiles: the archive's name in the data folder, which stays
    std::string savedAs;                // saveAside: the free name the restore would save the data under
    // The module's plan against the file system the files would be made on: the files a
    // restore would write and the members it would skip.
    UnzipResult members;
};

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
