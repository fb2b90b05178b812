// SPDX-License-Identifier: MIT
#pragma once
// What a front end holds for its restores: the aliases, the unzip component and the
// preferences table, over the file system and the clock it is given. The window and
// vok-restore each build one and nothing else.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/AliasRegistry.h"
#include "platform/FileSystem.h"
#include "platform/UnzipFile.h"
#include "prefs/LocalPrefs.h"
#include "restore/RestoreProcedure.h"

namespace vok {

// The registry is read when first asked, so that a registry that cannot be read is the
// preferences table's failure when it opens, not a start that ends before anything is shown.
class SessionAliases : public IAliasRegistry {
public:
    explicit SessionAliases(IFileSystem& files) : files_(files) {}
    AliasParams GetAliasParams(const std::string& alias) const override;

private:
    IFileSystem& files_;
    mutable std::optional<AliasRegistry> registry_;
};

// The record holds an archive path of up to TTable::ZipFileSize characters; a longer one is
// refused whole, never cut, since cut it could name another file. Empty when path fits, else
// the refusal, ending in notDone: what was therefore not done.
std::string ArchivePathRefusal(const std::string& path, const std::string& notDone);

// Which reports are worth drawing: the first of each phase, its end, and otherwise one each
// interval at most. Cheap enough to ask on every report.
class ProgressThrottle {
public:
    static constexpr std::chrono::milliseconds kEvery = kProgressTick;
    explicit ProgressThrottle(std::chrono::milliseconds every = kEvery) : every_(every) {}
    bool Due(const PhaseProgress& progress);

private:
    std::chrono::milliseconds every_;
    std::optional<RestorePhase> phase_;
    std::chrono::steady_clock::time_point last_;
};

// What a restore would do to the data folder as it is now, read without changing anything.
struct RestorePreview {
    RestorePlan plan;
    // The data folder's files by name: those the archive's replace, the archive's new ones,
    // and those that would go. An archive lying in the data folder is in none.
    std::vector<std::string> replaced, added, removed;
    // The data folder's subfolders, which members written flat never bring back: with Save
    // they are only in the saved copy, without it they stay in place.
    std::vector<std::string> subfolders;
    std::string roomIn;                      // the folder whose file system the files are extracted on
    std::optional<std::uint64_t> bytesFree;  // there; none when unknown
};

// One restore as either front end runs it, from Restore Now to the old files' deletion.
struct RestoreRun {
    bool saveCurrentData = true;
    // Named for this run: remembered in the record first, as Browse would, then restored;
    // none: the record's. The table must be open.
    std::optional<std::string> archive;
    ProgressReport progress;  // the restore's phases, on the thread that runs each
    IWaitCursor* cursor = nullptr;
    std::function<bool()> stopRequested;  // polled until the data folder is first changed
    // Once the restored files are in place and before any old file goes, so the user is told
    // what was restored first.
    std::function<void(RestoreOutcome&)> placed;
    // The old files' deletion: on this thread before Run returns, or on one of its own while
    // the front end is free again. Its progress and what could not be deleted come on the
    // thread that deletes.
    bool deleteInBackground = false;
    ProgressReport deletionProgress;
    std::function<void(std::vector<std::string>)> deleted;
    Secret password;  // an encrypted archive's; wiped when the run goes
};

class RestoreSession {
public:
    // Throws Exception with the component's text when the module at modulePath cannot be loaded.
    RestoreSession(IFileSystem& files, const IClock& clock, const std::string& modulePath,
                   PathStyle style = NativePathStyle);
    // Waits for old files still being deleted.
    ~RestoreSession();
    RestoreSession(const RestoreSession&) = delete;
    RestoreSession& operator=(const RestoreSession&) = delete;

    TTable& Prefs() { return prefs_; }
    TUnzipFile& Unzip() { return unzip_; }

    // What the start did about a run that was stopped part way.
    struct StoppedRun {
        // A sentence for each run finished: the data folder changed, and this run's outcome
        // tells it among its warnings, whatever comes next.
        std::vector<std::string> finished;
        std::vector<std::string> problems;  // what could not be done
    };
    // A restore into the data folder that was stopped part way is finished.
    StoppedRun FinishStoppedRun();

    // What a restore of archive would do, with the restore's checks and messages, changing
    // nothing: the aliases are read as they are, so a look makes nothing, not even the
    // preferences table a first restore sets up. Throws as the restore would, and when no data
    // folder is named.
    RestorePlan Plan(bool saveCurrentData, const std::string& archive, const Secret* password = nullptr);
    // The same when a data folder is named; nullopt when none is (no aliases that can be
    // read, no PATH), where only the archive itself can be checked.
    std::optional<RestorePlan> PlanIfNamed(bool saveCurrentData, const std::string& archive,
                                           const Secret* password = nullptr);
    // The plan against the data folder as it is now, for a dry run.
    RestorePreview Preview(bool saveCurrentData, const std::string& archive, const Secret* password = nullptr);

    // The restore of Restore Now, for the window and the command line alike. A run still
    // deleting in the background is waited for first. Throws as the restore does, and
    // Exception for an archive path the record cannot hold whole; nothing is deleted then.
    RestoreOutcome Run(RestoreRun run);

    void WaitForDeletion();

private:
    // Deletes them on this thread; returns the warnings.
    static std::vector<std::string> DeleteOldFiles(RestoreOutcome& outcome, const ProgressReport& progress);
    // Deletes them on a thread of their own; progress gets the deleting phase and done the
    // warnings, both on that thread.
    void DeleteInBackground(RestoreOutcome& outcome, ProgressReport progress,
                            std::function<void(std::vector<std::string>)> done);

    IFileSystem& files_;
    const IClock& clock_;
    PathStyle style_;
    SessionAliases aliases_;
    TUnzipFile unzip_;
    TTable prefs_;
    std::thread deletion_;
};

}  // namespace vok
