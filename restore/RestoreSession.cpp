// SPDX-License-Identifier: MIT
#include "restore/RestoreSession.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "platform/SystemText.h"
#include "restore/DataFolder.h"
#include "restore/NameRules.h"
#include "restore/Restorer.h"
#include "restore/Startup.h"

namespace vok {

AliasParams SessionAliases::GetAliasParams(const std::string& alias) const {
    if (!registry_) registry_ = OpenAliases(files_);
    return registry_->GetAliasParams(alias);
}

std::string ArchivePathRefusal(const std::string& path, const std::string& notDone) {
    if (CutToCharacters(path, TTable::ZipFileSize) == path) return "";
    return "The archive's path " + path + " is longer than " + std::to_string(TTable::ZipFileSize) +
           " characters, more than can be remembered; " + notDone;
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

RestorePlan RestoreSession::Plan(bool saveCurrentData, const std::string& archive, const Secret* password) {
    const AliasRegistry aliases = AliasRegistry::FromEnvironment();
    TTable prefs(aliases, files_);  // never opened: the archive is named
    const RestoreContext context{prefs, aliases, files_, clock_, unzip_, nullptr, style_, {}, password};
    return Restorer(context, saveCurrentData, archive, {}).Plan();
}

std::optional<RestorePlan> RestoreSession::PlanIfNamed(bool saveCurrentData, const std::string& archive,
                                                       const Secret* password) {
    try {
        if (!UserDataPath::Read(AliasRegistry::FromEnvironment()).Named()) return std::nullopt;
    } catch (const Exception&) {
        return std::nullopt;
    }
    return Plan(saveCurrentData, archive, password);
}

RestorePreview RestoreSession::Preview(bool saveCurrentData, const std::string& archive, const Secret* password) {
    RestorePreview preview;
    preview.plan = Plan(saveCurrentData, archive, password);
    const RestorePlan& plan = preview.plan;
    // By the names' keys: on Windows a restored data.db replaces Data.db.
    std::map<std::string, std::string> current;
    if (plan.mode != RestorePlan::newFolder) {
        try {
            const Directory data = files_.OpenDirectory(plan.dataFolder);
            for (auto& name : files_.ListFilesIn(data)) current.emplace(NameKey(name, style_), std::move(name));
            preview.subfolders = files_.ListDirectoriesIn(data);
        } catch (const std::system_error&) {
        }
    }
    std::sort(preview.subfolders.begin(), preview.subfolders.end());
    // The archive inside the data folder stays where it is when the files are replaced.
    std::set<std::string> incoming;
    for (const auto& m : plan.members.members) {
        if (SameName(m.written, plan.keep, style_)) continue;
        incoming.insert(NameKey(m.written, style_));
        (current.count(NameKey(m.written, style_)) ? preview.replaced : preview.added).push_back(m.written);
    }
    for (const auto& [key, name] : current)
        if (!incoming.count(key) && !SameName(name, plan.keep, style_)) preview.removed.push_back(name);

    // The files are extracted on the data folder's file system, before it changes: beside it,
    // or inside it when it is a mount point. A folder still to be made has its parent's room.
    std::filesystem::path nearest = PathOfText(FolderPart(plan.staging, style_));
    while (nearest.has_relative_path() && !files_.IsDirectory(TextOfPath(nearest))) nearest = nearest.parent_path();
    preview.roomIn = TextOfPath(nearest);
    if (!preview.roomIn.empty()) preview.bytesFree = files_.FreeBytes(preview.roomIn);
    return preview;
}

RestoreOutcome RestoreSession::Run(RestoreRun run) {
    if (run.archive) {
        const std::string refused = ArchivePathRefusal(*run.archive, "nothing was restored");
        if (!refused.empty()) throw Exception(refused);
        prefs_.Edit();
        prefs_.SetZipFile(*run.archive);
    }
    // A deletion still running holds the lock, which would refuse this run as another one's.
    WaitForDeletion();
    const RestoreContext context{
        prefs_, aliases_, files_, clock_, unzip_, run.cursor, style_, std::move(run.stopRequested), &run.password};
    RestoreOutcome outcome = RestoreLeavingOldFiles(context, run.saveCurrentData, run.progress, run.archive);
    run.password.Clear();  // not needed for the old files
    if (run.placed) run.placed(outcome);
    if (run.deleteInBackground) {
        DeleteInBackground(outcome, std::move(run.deletionProgress), std::move(run.deleted));
    } else {
        std::vector<std::string> left = DeleteOldFiles(outcome, run.deletionProgress);
        if (run.deleted) run.deleted(std::move(left));
    }
    return outcome;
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
