// SPDX-License-Identifier: MIT
#include "restore/RestoreProcedure.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/Errors.h"
#include "platform/Signals.h"
#include "restore/Restorer.h"

namespace vok {

namespace {

// Sets the hourglass for its lifetime; the default cursor comes back on every way out.
class WaitCursorGuard {
public:
    explicit WaitCursorGuard(IWaitCursor* cursor) : cursor_(cursor) {
        if (cursor_) cursor_->SetHourglass();
    }
    ~WaitCursorGuard() {
        if (cursor_) cursor_->SetDefault();
    }
    WaitCursorGuard(const WaitCursorGuard&) = delete;
    WaitCursorGuard& operator=(const WaitCursorGuard&) = delete;

private:
    IWaitCursor* cursor_;
};

}  // namespace

RestoreOutcome RestoreLeavingOldFiles(const RestoreContext& c, bool saveCurrentData, const ProgressReport& progress,
                                      const std::optional<std::string>& named) {
    // Its commit waits on the disk like a flush (0.4 s seen), before the archive is read.
    c.prefs.PostIfEditing([&progress](const std::function<void()>& write) {
        WhileReporting(progress, {RestorePhase::extracting, 0, 0}, write);
    });
    RestoreOutcome outcome;
    {
        WaitCursorGuard cursor(c.cursor);
        Restorer restorer(c, saveCurrentData, named, progress);
        FileSizeSignalIgnored fileSizeSignal;
        outcome = restorer.Run();
    }
    // The data folder has changed: what fails from here on is a warning, never "nothing was changed".
    try {
        c.prefs.First();
        c.prefs.Edit();
        if (!outcome.archiveNowAt.empty()) {
            if (CutToCharacters(outcome.archiveNowAt, TTable::ZipFileSize) == outcome.archiveNowAt)
                c.prefs.SetZipFile(outcome.archiveNowAt);
            else
                outcome.warnings.push_back("The archive now lies in " + outcome.archiveNowAt +
                                           "; that path is too long to be remembered");
        }
    } catch (const Exception& e) {
        outcome.warnings.push_back(outcome.dataFolder + " holds the restored files, but the preferences record " +
                                   "could not be made ready again: " + e.Message());
    }
    return outcome;
}

RestoreOutcome RestoreNow(const RestoreContext& c, bool saveCurrentData, const ProgressReport& progress,
                          const std::optional<std::string>& named) {
    RestoreOutcome outcome = RestoreLeavingOldFiles(c, saveCurrentData, progress, named);
    if (outcome.oldFiles) {
        for (auto& w : outcome.oldFiles->Run(progress)) outcome.warnings.push_back(std::move(w));
        outcome.oldFiles.reset();
    }
    return outcome;
}

}  // namespace vok
