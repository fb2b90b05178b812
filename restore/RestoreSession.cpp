// SPDX-License-Identifier: MIT
#include "restore/RestoreSession.h"

#include "restore/Startup.h"

namespace vok {

AliasParams SessionAliases::GetAliasParams(const std::string& alias) const {
    if (!registry_) registry_ = OpenAliases(files_);
    return registry_->GetAliasParams(alias);
}

bool ProgressThrottle::Due(const PhaseProgress& p) {
    const auto now = std::chrono::steady_clock::now();
    const bool ends = p.done == p.total && p.bytesDone == p.bytesTotal;
    if (phase_ == p.phase && !ends && now - last_ < every_) return false;
    phase_ = p.phase;
    last_ = now;
    return true;
}

RestoreSession::RestoreSession(IFileSystem& files, const IClock& clock, const std::string& modulePath, PathStyle style)
    : files_(files), clock_(clock), style_(style), aliases_(files), unzip_(modulePath), prefs_(aliases_, files) {}

RestoreSession::~RestoreSession() { WaitForDeletion(); }

RestoreSession::StoppedRun RestoreSession::FinishStoppedRun() {
    StoppedRun run;
    run.problems = FinishStoppedRestore(aliases_, files_, style_, &run.finished);
    return run;
}

RestorePlan RestoreSession::Plan(bool saveCurrentData) {
    const RestoreContext context{prefs_, aliases_, files_, clock_, unzip_, nullptr, style_};
    return PlanRestore(context, saveCurrentData);
}

RestoreOutcome RestoreSession::Restore(bool saveCurrentData, const ProgressReport& progress, IWaitCursor* cursor,
                                       std::function<bool()> stopRequested, const std::optional<std::string>& archive) {
    // Its lock would refuse this run as another one's.
    WaitForDeletion();
    const RestoreContext context{prefs_, aliases_, files_, clock_, unzip_, cursor, style_, std::move(stopRequested)};
    return RestoreLeavingOldFiles(context, saveCurrentData, progress, archive);
}

std::vector<std::string> RestoreSession::DeleteOldFiles(RestoreOutcome& outcome, const ProgressReport& progress) {
    if (!outcome.oldFiles) return {};
    const std::unique_ptr<PendingDeletion> files = std::move(outcome.oldFiles);
    return files->Run(progress);
}

void RestoreSession::DeleteInBackground(RestoreOutcome& outcome, ProgressReport progress,
                                        std::function<void(std::vector<std::string>)> done) {
    WaitForDeletion();
    if (!outcome.oldFiles) return;
    std::shared_ptr<PendingDeletion> files = std::move(outcome.oldFiles);
    deletion_ = std::thread([files, progress = std::move(progress), done = std::move(done)]() noexcept {
        std::vector<std::string> warnings;
        try {
            warnings = files->Run(progress);
        } catch (const std::exception& e) {
            // The journal stays; the next start deletes what is left.
            warnings.push_back(std::string("Could not delete the old files: ") + e.what());
        }
        if (done) done(std::move(warnings));
    });
}

void RestoreSession::WaitForDeletion() {
    if (deletion_.joinable()) deletion_.join();
}

}  // namespace vok
