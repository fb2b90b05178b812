// SPDX-License-Identifier: MIT
// vok-restore: the restore of the window, from a terminal or a script.

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/Options.h"
#include "cli/Output.h"
#include "platform/Signals.h"
#include "platform/SystemText.h"
#include "restore/RestoreSession.h"

namespace vok::cli {
namespace {

int Run(const Options& o) {
    if (o.command != Options::restore) return RunSaved(o);
    RealFileSystem fs;
    LocalClock clock;
    RestoreSession session(fs, clock, TUnzipFile::DefaultModulePath());
    if (o.test || o.list) {
        // A named archive needs no aliases and no preferences.
        const std::string archive = ArchiveFor(o, AliasRegistry::FromEnvironment(), fs);
        return o.test ? Test(o, archive, session) : List(o, archive, session);
    }
    if (o.dryRun) {
        const AliasRegistry aliases = AliasRegistry::FromEnvironment();  // makes nothing
        return DryRun(o, ArchiveFor(o, aliases, fs), session);
    }
    const RestoreSession::StoppedRun stopped = session.FinishStoppedRun();
    for (const auto& message : stopped.problems) Tell(message);
    return AfterFinishing(stopped.finished, [&] { return Restore(o, session, stopped.finished); });
}

// A failure as the last thing said; with --json also as the object scripts read.
int Fail(const Options& o, int code, const std::string& message, const std::vector<std::string>& warnings = {}) {
    Tell(message);
    for (const auto& w : warnings) Tell(w);
    if (o.json) Print(Dump(FailureReport(CommandName(o), code, message, WarningsJson({}, warnings))));
    return code;
}

int Version() {
    // The form GNU programs use, so a packager or a user sees the licence without the sources.
    return Print(std::string("vok-restore (Restore_Vok) ") + VOK_VERSION + "\n" +
                 "Copyright (C) 2026 The Restore_Vok developers\n"
                 "License MIT: <https://opensource.org/license/mit>\n"
                 "This is free software: you are free to change and redistribute it.\n"
                 "There is NO WARRANTY, to the extent permitted by law.\n")
               ? Done
               : BadUsage;
}

int Main(const std::vector<std::string>& args) {
    const Parsed parsed = Parse(args);
    if (!parsed.options) return TellUsage(parsed.badUsage), BadUsage;
    const Options& o = *parsed.options;
    if (o.help) return Print(HelpText()) ? Done : BadUsage;
    if (!o.completion.empty()) return Complete(o.completion);
    if (o.version) return Version();
    if (o.archive) {
        const std::string refused = ArchivePathRefusal(FullPath(*o.archive), "nothing was restored");
        if (!refused.empty()) return Fail(o, BadUsage, refused);
    }
    const StopSignalsNoted stops(true);
    try {
        return Run(o);
    } catch (const EStopped& e) {
        Tell(e.Message());
        return StoppedExit();
    } catch (const NoArchive& e) {
        TellUsage(e.what());
        if (o.json) Print(Dump(FailureReport(CommandName(o), BadUsage, e.what(), Json::array())));
        return BadUsage;
    } catch (const EDataChanged& e) {
        return Fail(o, DoneWithWarnings, e.Message(), e.warnings);
    } catch (const std::exception& e) {
        // A stop signal that ended a wait (a table another program holds) fails the step that
        // waited, before anything changed: the outcome is the stop's.
        return Fail(o, NotedStop() ? StoppedExit() : Failed, e.what());
    }
}

}  // namespace
}  // namespace vok::cli

int main(int argc, char** argv) {
    // A reader that goes away (vok-restore | head) must not kill a restore or change its outcome.
    vok::IgnoreBrokenPipe();
    return vok::cli::Main(vok::ProgramArguments(argc, argv));
}
