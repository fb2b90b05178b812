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

namespace {

// unzip's and bsdtar's -v lines: each file placed, and the member it came from when the name
// differs.
std::string PlacedLines(const std::vector<UnzipMember>& placed) {
    std::string text;
    for (const auto& m : placed) {
        text += "placed  " + Printable(m.written);
        if (m.stored != m.written) text += "  <- " + Printable(m.stored);
        text += "\n";
    }
    return text;
}

// What the user is told once the restored files are in place: the warnings, then the summary
// or the JSON. Returns the exit code, and told whether the summary was written.
int TellRestored(const Options& o, RestoreOutcome& outcome, const std::vector<std::string>& finished, bool& told) {
    if (NotedStop())
        outcome.warnings.push_back(std::string(NotedStop() == StopSignalsNoted::interrupt ? "SIGINT" : "SIGTERM") +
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
        if (o.verbose) text = PlacedLines(outcome.placed);
        text += "Restored " + Files(outcome.files) + " (" + SizeText(outcome.bytes) + ") from " +
                Printable(outcome.archive) + " into " + Printable(outcome.dataFolder) +
                (outcome.savedTo.empty() ? "" : "; the previous data is in " + Printable(outcome.savedTo)) + "\n";
    }
    // The data has changed: a summary that cannot be written is a warning, never "nothing changed".
    told = Print(text);
    return code;
}

}  // namespace

int Restore(const Options& o, RestoreSession& session, const std::vector<std::string>& finished) {
    ProgressBar bar = MakeBar(o);
    // The benchmark's measure of how often each phase reports (bench/README.md).
    const ProgressLog log(std::getenv("VOK_PROGRESS_LOG"));
    const auto show = [&bar, &log](const PhaseProgress& p) {
        log.Write(PhaseName(p.phase), p.done, p.total);
        bar.Show({p.done, p.total, p.bytesDone, p.bytesTotal}, PhaseName(p.phase));
    };

    TTable& prefs = session.Prefs();
    prefs.Open();
    if (!o.archive && prefs.GetZipFile().empty()) throw NoArchive();
    RestoreRun run;
    run.saveCurrentData = o.save;
    if (o.archive) run.archive = FullPath(*o.archive);  // as the open-file dialog gives it: a full path
    run.progress = show;
    run.stopRequested = [] { return NotedStop() != 0; };
    int code = Done;
    bool told = true;
    // The data is in place: the record is written and the user told; only then do the old files go.
    run.placed = [&](RestoreOutcome& outcome) {
        bar.Finish();
        try {
            prefs.PostIfEditing();
        } catch (const Exception& e) {
            outcome.warnings.push_back(e.Message());
        }
        prefs.Close();
        code = TellRestored(o, outcome, finished, told);
    };
    run.deletionProgress = show;
    std::vector<std::string> left;
    run.deleted = [&left](std::vector<std::string> warnings) { left = std::move(warnings); };
    try {
        run.password = Unlock(o, run.archive ? *run.archive : prefs.GetZipFile(), session.Unzip());
        session.Run(std::move(run));
    } catch (...) {
        bar.Finish();
        throw;
    }
    bar.Finish();
    for (const auto& w : left) Tell(w);
    return told && left.empty() ? code : DoneWithWarnings;
}

}  // namespace vok::cli
