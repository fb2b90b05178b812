// SPDX-License-Identifier: MIT
#pragma once
// What a front end holds for its restores: the aliases, the unzip component and the
// preferences table, over the file system and the clock it is given. The window and
// vok-restore each build one and nothing else.

#include <chrono>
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

    // What Restore would do, changing nothing.
    RestorePlan Plan(bool saveCurrentData);

    // The restore of Restore Now. It returns once the restored files are in place; old files
    // still to delete are in the outcome, for DeleteOldFiles or DeleteInBackground. A run
    // still deleting in the background is waited for first. stopRequested is polled until the
    // data folder is first changed (see RestoreContext). archive: the one named; none, the record's.
    RestoreOutcome Restore(bool saveCurrentData, const ProgressReport& progress = {}, IWaitCursor* cursor = nullptr,
                           std::function<bool()> stopRequested = {},
                           const std::optional<std::string>& archive = std::nullopt);

    // Deletes them on this thread; returns the warnings.
    static std::vector<std::string> DeleteOldFiles(RestoreOutcome& outcome, const ProgressReport& progress = {});
    // Deletes them on a thread of their own; progress gets the deleting phase and done the
    // warnings, both on that thread.
    void DeleteInBackground(RestoreOutcome& outcome, ProgressReport progress,
                            std::function<void(std::vector<std::string>)> done);
    void WaitForDeletion();

private:
    IFileSystem& files_;
    const IClock& clock_;
    PathStyle style_;
    SessionAliases aliases_;
    TUnzipFile unzip_;
    TTable prefs_;
    std::thread deletion_;
};

}  // namespace vok
