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
#include "restore/PathRules.h"

namespace vok {

// The phases of a run that take time, in the order they come.
enum class RestorePhase { extracting, flushing, movingOut, placing, deleting };

// Counts within the current phase: files, and bytes while extracting.
struct PhaseProgress {
    RestorePhase phase = RestorePhase::extracting;
    std::uint64_t done = 0, total = 0;
    std::uint64_t bytesDone = 0, bytesTotal = 0;
};

// Called on the thread that runs the phase, often (every file); the receiver thins it out.
using ProgressReport = std::function<void(const PhaseProgress&)>;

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
};

struct RestoreOutcome {
    std::string archive;       // A
    std::string dataFolder;    // P, its real path: links, "." and ".." resolved
    std::string savedTo;       // the saved-data folder, when the current data was moved aside
    std::string archiveNowAt;  // where the archive went, when it lay in P and was moved aside with it
    std::uint64_t files = 0, bytes = 0;
    std::vector<std::string> warnings;          // skipped members, old files left behind
    std::vector<UnzipWarning> memberWarnings;   // the module's records of the members among them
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

// A failure after the data folder was changed: the message says what state it is in and the
// warnings where its files are. A caller must never report it as "nothing was changed".
class EDataChanged : public Exception {
public:
    EDataChanged(const std::string& message, std::vector<std::string> what)
        : Exception(message), warnings(std::move(what)) {}
    std::vector<std::string> warnings;
};

// A run stopped on request before the data folder was changed; nothing was changed.
class EStopped : public Exception {
public:
    using Exception::Exception;
};

// Failures a window words for its user by their kind; the message stays their detail.
// The module's failure to read or write the archive's members, with its status.
class EExtractionFailed : public EInOutError {
public:
    EExtractionFailed(const std::string& message, int moduleStatus) : EInOutError(message), status(moduleStatus) {}
    int status;
};
// Another restore or put-back holds the data folder's lock.
class ERestoreRunning : public Exception {
public:
    using Exception::Exception;
};
// The data folder or its lock belongs to another user.
class EOtherUsers : public Exception {
public:
    using Exception::Exception;
};

// Throws EInOutError, Exception, EStopped or EDBEngineError; after such a failure the data folder is
// as it was and the preferences record as step one left it. EDataChanged otherwise.
// The checks of RestoreNow, in its order and with its messages, the archive's members
// included (their names on the data folder's file system, the room, the methods, a member
// named like a folder that stays): nothing is made, locked, posted or extracted. archive: the
// one to plan; none: the remembered one.
RestorePlan PlanRestore(const RestoreContext& context, bool saveCurrentData,
                        const std::optional<std::string>& archive = std::nullopt);

// Old files are deleted before it returns.
RestoreOutcome RestoreNow(const RestoreContext& context, bool saveCurrentData, const ProgressReport& progress = {});
// Returns once the restored files are in place; outcome.oldFiles holds what is left to delete
// when the current data was not saved.
RestoreOutcome RestoreLeavingOldFiles(const RestoreContext& context, bool saveCurrentData,
                                      const ProgressReport& progress);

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

// The lock a restore holds on a data folder, for other changes beside it (a prune), held
// for the object's life. Throws Exception when a restore or put-back holds it.
class DataFolderLock {
public:
    DataFolderLock(IFileSystem& fs, const std::string& data, PathStyle style = NativePathStyle);

private:
    FileLock lock_;
};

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
