// SPDX-License-Identifier: MIT
// A restore: the archive into the data folder, with its bar and its summary.

#include <cstdlib>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/Output.h"
#include "platform/Signals.h"
#include "restore/Printable.h"
#include "restore/SizeText.h"

namespace vok::cli {

int Restore(const Options& o, vok::RestoreSession& session, const std::vector<std::string>& finished) {
    ProgressBar bar = MakeBar(o);
    // The benchmark's measure of how often each phase reports (bench/README.md).
    const ProgressLog log(std::getenv("VOK_PROGRESS_LOG"));
    const auto show = [&bar, &log](const vok::PhaseProgress& p) {
        log.Write(PhaseName(p.phase), p.done, p.total);
        bar.Show({p.done, p.total, p.bytesDone, p.bytesTotal}, PhaseName(p.phase));
    };

    vok::TTable& prefs = session.Prefs();
    prefs.Open();
    if (!o.archive && prefs.GetZipFile().empty()) throw NoArchive();
    if (o.archive) {
        prefs.Edit();
        prefs.SetZipFile(FullPath(*o.archive));  // stored as the open-file dialog would: a full path
    }
    vok::RestoreOutcome outcome;
    try {
        outcome = session.Restore(o.save, show, nullptr, [] { return NotedStop() != 0; });
    } catch (...) {
        bar.Finish();
        throw;
    }
    bar.Finish();
    try {
        prefs.PostIfEditing();
    } catch (const vok::Exception& e) {
        outcome.warnings.push_back(e.Message());
    }
    prefs.Close();
    if (NotedStop())
        outcome.warnings.push_back(std::string(NotedStop() == vok::StopSignalsNoted::interrupt ? "SIGINT" : "SIGTERM") +
                                   " came after the data folder had begun to change; the restore was finished first");

    outcome.warnings.insert(outcome.warnings.begin(), finished.begin(), finished.end());
    for (const auto& w : outcome.warnings) Tell(w);
    const int code = outcome.warnings.empty() ? Done : DoneWithWarnings;
    std::string text;
    if (o.json) {
        text = Dump(Report("restore", code,
                           {{"archive", outcome.archive},
                            {"dataFolder", outcome.dataFolder},
                            {"files", outcome.files},
                            {"bytes", outcome.bytes},
                            {"savedTo", outcome.savedTo.empty() ? Json(nullptr) : Json(outcome.savedTo)}},
                           WarningsJson(outcome.memberWarnings, outcome.warnings)));
    } else if (!o.quiet) {
        text = "Restored " + std::to_string(outcome.files) + (outcome.files == 1 ? " file (" : " files (") +
               SizeText(outcome.bytes) + ") from " + vok::Printable(outcome.archive) + " into " +
               vok::Printable(outcome.dataFolder) +
               (outcome.savedTo.empty() ? "" : "; the previous data is in " + vok::Printable(outcome.savedTo)) + "\n";
    }
    // The data has changed: a summary that cannot be written is a warning, never "nothing changed".
    const bool told = Print(text);
    // The data is in place and the user told; only then do the old files go.
    const auto left = vok::RestoreSession::DeleteOldFiles(outcome, show);
    bar.Finish();
    for (const auto& w : left) Tell(w);
    return told && left.empty() ? code : DoneWithWarnings;
}

}  // namespace vok::cli
