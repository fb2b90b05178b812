// SPDX-License-Identifier: MIT
#include "cli/SavedCommands.h"

#include <algorithm>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "cli/Output.h"
#include "platform/Signals.h"
#include "restore/Printable.h"
#include "restore/RestoreProcedure.h"
#include "restore/SizeText.h"
#include "restore/Startup.h"

#include <nlohmann/json.hpp>

namespace vok::cli {

std::string TimeText(const std::tm& t, char between) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  between, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

namespace {

nlohmann::ordered_json CopiesJson(const std::vector<SavedCopy>& copies) {
    auto all = nlohmann::ordered_json::array();
    for (const auto& c : copies)
        all.push_back(
            {{"name", c.name}, {"path", c.path}, {"time", TimeJson(c.time)}, {"files", c.files}, {"bytes", c.bytes}});
    return all;
}

std::string Counted(const SavedCopy& c) { return Files(c.files) + ", " + SizeText(c.bytes); }

}  // namespace

namespace {

std::string SignalName(int signal) { return signal == 2 ? "SIGINT" : "SIGTERM"; }

std::string ReplacedBy(const SavedCopy& c) {
    if (!c.known) return "";
    return c.origin.how == CopyOrigin::putBack ? "replaced when " + c.origin.replacedBy + " was put back"
                                               : "replaced by " + c.origin.replacedBy;
}

void Row(std::ostream& out, const SavedCopy& c) {
    char files[32], size[32];
    std::snprintf(files, sizeof files, "%12s", Files(c.files).c_str());
    std::snprintf(size, sizeof size, "%12s", SizeText(c.bytes).c_str());
    out << c.name << "  " << TimeText(c.time) << "  " << files << "  " << size;
    if (c.known) out << "  " << Printable(ReplacedBy(c));
    out << "\n";
}

}  // namespace

int ListSaved(const IFileSystem& fs, const std::string& data, bool json, std::ostream& out, const Say& tell,
              const StopSignal& stop) {
    std::vector<std::string> said;  // for the JSON's warnings too
    const Say say = [&](const std::string& w) { said.push_back(w), tell(w); };
    const auto list = ListCopies(fs, data, true, NativePathStyle, [&] { return stop && stop() != 0; });
    if (list.stopped) {
        say("Stopped by " + SignalName(stop()) + " while counting the saved copies of " + data);
        return 128 + stop();
    }
    const auto& copies = list.copies;
    bool warned = false;
    for (const auto& c : copies) {
        if (c.unreadable.empty()) continue;
        say("The count of " + c.path + " is short: " + c.unreadable + " cannot be read");
        warned = true;
    }
    for (const auto& s : list.strangers) say(s), warned = true;
    if (!list.recordTrouble.empty())
        say(list.recordTrouble + "; every copy is listed as of unknown origin"), warned = true;
    if (json) {
        auto all = nlohmann::ordered_json::array();
        for (const auto& c : copies) {
            nlohmann::ordered_json origin = nullptr;
            if (c.known)
                origin = {{"dataFolder", c.origin.dataFolder},
                          {"madeAt", c.origin.madeAt},
                          {"replacedBy", c.origin.replacedBy},
                          {"how", c.origin.how == CopyOrigin::putBack ? "put-back" : "restore"}};
            all.push_back({{"name", c.name},
                           {"path", c.path},
                           {"time", TimeJson(c.time)},
                           {"files", c.files},
                           {"bytes", c.bytes},
                           {"complete", c.unreadable.empty()},
                           {"origin", origin}});
        }
        const int code = warned ? DoneWithWarnings : Done;
        out << Dump(Report("saved", code, {{"dataFolder", data}, {"copies", all}}, WarningsJson({}, said)));
        return code;
    }
    const bool anyKnown = std::any_of(copies.begin(), copies.end(), [](const SavedCopy& c) { return c.known; });
    const bool anyUnknown = std::any_of(copies.begin(), copies.end(), [](const SavedCopy& c) { return !c.known; });
    if (!anyKnown) {
        out << "No saved copies of " << Printable(data) << (anyUnknown ? " of known origin" : "") << "\n";
    } else {
        out << "Saved copies of " << Printable(data) << ", newest first:\n";
        for (const auto& c : copies)
            if (c.known) Row(out, c);
    }
    if (anyUnknown) {
        out << "Of unknown origin (made by hand or by an older version), put back and pruned only by name:\n";
        for (const auto& c : copies)
            if (!c.known) Row(out, c);
    }
    return warned ? DoneWithWarnings : Done;
}

int PruneSaved(IFileSystem& fs, const std::string& data, const KeepRules& rules, const std::tm& now, bool dryRun,
               std::ostream& out, const Say& tell, const StopSignal& stop, const std::string& name, bool json) {
    std::vector<std::string> said;  // for the JSON's warnings too
    const Say say = [&](const std::string& w) { said.push_back(w), tell(w); };
    // stayed: planned to go, and still there because a stop came first.
    const auto report = [&](int code, const PrunePlan& plan, const std::vector<SavedCopy>& removed,
                            const std::vector<SavedCopy>& stayed, bool stopped) {
        out << Dump(Report("prune", code,
                           {{"dataFolder", data},
                            {"dryRun", dryRun},
                            {"stopped", stopped},
                            {"removed", CopiesJson(removed)},
                            {"stayed", CopiesJson(stayed)},
                            {"kept", CopiesJson(plan.keep)},
                            {"unknownOrigin", CopiesJson(plan.unknown)}},
                           WarningsJson({}, said)));
        return code;
    };
    std::uint64_t bytes = 0;
    const auto planned = [&] {
        return name.empty() ? PlanPruneKeeping(fs, data, rules, now, true) : PlanPruneNamed(fs, data, name, true);
    };
    const bool newestOnly = name.empty() && !rules.within && rules.daily + rules.weekly + rules.monthly == 0;
    const std::string kept = newestOnly ? "the newest " : "";
    if (dryRun) {
        const PrunePlan plan = planned();
        for (const auto& n : plan.notes) say(n);
        if (json) return report(Done, plan, plan.remove, {}, false);
        for (std::size_t i = 0; !newestOnly && i < plan.keptBecause.size(); ++i) {
            out << "Would keep " << Printable(plan.keep[i].path) << " (" << TimeText(plan.keep[i].time) << "):";
            for (std::size_t r = 0; r < plan.keptBecause[i].size(); ++r)
                out << (r ? ", " : " ") << plan.keptBecause[i][r];
            out << "\n";
        }
        for (const auto& c : plan.remove) {
            out << "Would remove " << Printable(c.path) << " (" << TimeText(c.time) << ", " << Counted(c) << ")\n";
            bytes += c.bytes;
        }
        out << "Would remove " << plan.remove.size() << " of " << plan.keep.size() + plan.remove.size()
            << " saved copies (" << SizeText(bytes) << "), keeping " << kept << plan.keep.size() << "\n";
        if (!plan.unknown.empty())
            out << "Would keep " << plan.unknown.size() << " of unknown origin, which go only by name\n";
        return Done;
    }
    // Planned under the lock, so a copy that a restore is making meanwhile counts.
    const DataFolderLock lock(fs, data);
    const PrunePlan plan = planned();
    for (const auto& n : plan.notes) say(n);
    const PruneOutcome done = Prune(fs, data, plan, NativePathStyle, [&] { return stop && stop() != 0; });
    if (json) {
        for (const auto& w : done.warnings) say(w);
        const int signal = done.stopped && stop ? stop() : 0;
        const int code = done.stopped ? (done.removed.empty() ? 128 + signal : DoneWithWarnings)
                         : done.warnings.empty() && plan.notes.empty() ? Done
                                                                       : DoneWithWarnings;
        return report(code, plan, done.removed, done.stayed, done.stopped);
    }
    for (const auto& c : done.removed) {
        out << "Removed " << Printable(c.path) << " (" << TimeText(c.time) << ", " << Counted(c) << ")\n";
        bytes += c.bytes;
    }
    for (const auto& w : done.warnings) say(w);
    if (done.stopped) {
        for (const auto& c : done.stayed)
            out << "Kept " << Printable(c.path) << " (" << TimeText(c.time) << "): stopped first\n";
        const int signal = stop ? stop() : 0;
        out << "Stopped by " << SignalName(signal) << ": removed " << done.removed.size() << " of the "
            << plan.remove.size() << " planned (" << SizeText(bytes) << "), kept "
            << plan.keep.size() + done.stayed.size() << "\n";
        return done.removed.empty() ? 128 + signal : DoneWithWarnings;
    }
    out << "Removed " << done.removed.size() << " of " << plan.keep.size() + plan.remove.size() << " saved copies ("
        << SizeText(bytes) << "), kept " << kept << plan.keep.size() << "\n";
    if (!plan.unknown.empty()) out << "Kept " << plan.unknown.size() << " of unknown origin, which go only by name\n";
    return done.warnings.empty() && plan.notes.empty() ? Done : DoneWithWarnings;
}

namespace {

int PruneWithRules(const Options& o, vok::RealFileSystem& fs, const std::string& data, std::ostream& out) {
    vok::KeepRules rules = o.rules;
    rules.last = o.keep.value_or(0);
    return PruneSaved(fs, data, rules, vok::LocalClock().LocalNow(), o.dryRun, out, Tell, NotedStop, o.name, o.json);
}

int RunSavedCommand(const Options& o, const vok::AliasRegistry& aliases, vok::RealFileSystem& fs) {
    const std::string data = vok::DataFolder(aliases, fs);
    std::ostringstream out;
    int code = Failed;
    switch (o.command) {
        case Options::saved: code = ListSaved(fs, data, o.json, out, Tell, NotedStop); break;
        case Options::prune: code = PruneWithRules(o, fs, data, out); break;
        case Options::putBack: {
            const vok::LocalClock clock;
            const vok::PutBackOutcome done = vok::PutBack(aliases, fs, clock, o.name);
            for (const auto& w : done.warnings) Tell(w);
            code = done.warnings.empty() ? Done : DoneWithWarnings;
            if (o.json) {
                out << Dump(Report("put-back", code,
                                   {{"dataFolder", done.dataFolder},
                                    {"putBack", done.putBack},
                                    {"savedTo", done.savedTo.empty() ? Json(nullptr) : Json(done.savedTo)}},
                                   WarningsJson({}, done.warnings)));
                break;
            }
            out << "Put " << vok::Printable(done.putBack) << " back as " << vok::Printable(done.dataFolder)
                << (done.savedTo.empty() ? "" : "; the data that was there is in " + vok::Printable(done.savedTo))
                << "\n";
            code = done.warnings.empty() ? Done : DoneWithWarnings;
            break;
        }
        default: break;
    }
    // A list that cannot be written changed nothing; after a put-back or a prune the data has changed.
    const bool listing = o.command == Options::saved || (o.command == Options::prune && o.dryRun);
    if (!Print(out.str())) return listing ? BadUsage : DoneWithWarnings;
    return code;
}

}  // namespace

int RunSaved(const Options& o) {
    vok::RealFileSystem fs;
    // A look makes nothing, not even the preferences table a start would set up.
    const bool looking = o.command == Options::saved || (o.command == Options::prune && o.dryRun);
    vok::AliasRegistry aliases = looking ? vok::AliasRegistry::FromEnvironment() : vok::OpenAliases(fs);
    std::vector<std::string> finished;
    for (const auto& message : vok::FinishStoppedRestore(aliases, fs, vok::NativePathStyle, &finished)) Tell(message);
    return AfterFinishing(finished, [&] {
        const int code = RunSavedCommand(o, aliases, fs);
        for (const auto& message : finished) Tell(message);
        return finished.empty() || code != Done ? code : DoneWithWarnings;
    });
}

}  // namespace vok::cli
