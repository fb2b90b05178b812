#pragma once
// The Restore Now procedure: checks the archive and the data folder, extracts into a
// staging folder beside the data, verifies everything, and only then moves the current data
// aside (or removes its files) and puts the restored files in place.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/AliasRegistry.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/UnzipFile.h"
#include "prefs/LocalPrefs.h"
#include "restore/PathRules.h"

namespace vok {

struct RestoreContext {
    TTable& prefs;
    const IAliasRegistry& aliases;
    IFileSystem& fs;
    const IClock& clock;
    TUnzipFile& unzip;
    IWaitCursor* cursor = nullptr;  // none on the command line
    PathStyle style = NativePathStyle;
};

struct RestoreOutcome {
    std::string archive;     // A
    std::string dataFolder;  // P, its real path: links, "." and ".." resolved
    std::string savedTo;     // the saved-data folder, when the current data was moved aside
    std::string archiveNowAt;  // where the archive went, when it lay in P and was moved aside with it
    std::uint64_t files = 0, bytes = 0;
    std::vector<std::string> warnings;  // skipped members, old files left behind
};

// A failure after the data folder was changed: the message says what state it is in and the
// warnings where its files are. A caller must never report it as "nothing was changed".
class EDataChanged : public Exception {
public:
    EDataChanged(const std::string& message, std::vector<std::string> what)
        : Exception(message), warnings(std::move(what)) {}
    std::vector<std::string> warnings;
};

// Throws EInOutError, Exception or EDBEngineError; after such a failure the data folder is
// as it was and the preferences record as step one left it. EDataChanged otherwise.
RestoreOutcome RestoreNow(const RestoreContext& context, bool saveCurrentData);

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
    DataFolderLock(const IFileSystem& fs, const std::string& data, PathStyle style = NativePathStyle);

private:
    FileLock lock_;
};

// At start: a restore into UserData's folder that was stopped part way (killed, power lost)
// is finished, so the folder holds its old data or the archive's, never a mix, and no
// staging folder stays behind. Only a staging folder that is provably the running user's own
// is finished; anything else bearing its name is left alone and reported. Returns what could
// not be done, for the user to see.
std::vector<std::string> FinishStoppedRestore(const IAliasRegistry& aliases, IFileSystem& fs,
                                              PathStyle style = NativePathStyle);

}  // namespace vok
