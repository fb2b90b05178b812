// SPDX-License-Identifier: MIT
#include "cli/SavedCommands.h"

#include <cstdio>

#include "restore/Printable.h"
#include "restore/RestoreProcedure.h"

#include <nlohmann/json.hpp>

namespace vok::cli {

std::string Megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string TimeText(const std::tm& t, char between) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  between, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

namespace {

std::string Files(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

std::string Counted(const SavedCopy& c) { return Files(c.files) + ", " + Megabytes(c.bytes); }

}  // namespace

int ListSaved(const IFileSystem& fs, const std::string& data, bool json, std::ostream& out, const Say& say) {
    const auto copies = ListSavedCopies(fs, data, true);
    bool shortCount = false;
    for (const auto& c : copies) {
        if (c.unreadable.empty()) continue;
        say("The count of " + c.path + " is short: " + c.unreadable + " cannot be read");
        shortCount = true;
    }
    if (json) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& c : copies)
            list.push_back({{"name", c.name},
                            {"path", c.path},
                            {"time", TimeText(c.time, 'T')},
                            {"files", c.files},
                            {"bytes", c.bytes},
                            {"complete", c.unreadable.empty()}});
        // A name that is not UTF-8 must not cost the whole listing.
        out << PrintableJson(list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) << "\n";
    } else if (copies.empty()) {
        out << "No saved copies of " << Printable(data) << "\n";
    } else {
        out << "Saved copies of " << Printable(data) << ", newest first:\n";
        for (const auto& c : copies) {
            char files[32], size[32];
            std::snprintf(files, sizeof files, "%12s", Files(c.files).c_str());
            std::snprintf(size, sizeof size, "%12s", Megabytes(c.bytes).c_str());
            out << Printable(c.name) << "  " << TimeText(c.time) << "  " << files << "  " << size << "\n";
        }
    }
    return shortCount ? DoneWithWarnings : Done;
}

int PruneSaved(IFileSystem& fs, const std::string& data, int keep, bool dryRun, std::ostream& out, const Say& say) {
    std::uint64_t bytes = 0;
    if (dryRun) {
        const PrunePlan plan = PlanPrune(fs, data, keep, true);
        for (const auto& c : plan.remove) {
            out << "Would remove " << Printable(c.path) << " (" << TimeText(c.time) << ", " << Counted(c) << ")\n";
            bytes += c.bytes;
        }
        out << "Would remove " << plan.remove.size() << " of " << plan.keep.size() + plan.remove.size()
            << " saved copies (" << Megabytes(bytes) << "), keeping the newest " << plan.keep.size() << "\n";
        return Done;
    }
    // Planned under the lock, so a copy that a restore is making meanwhile counts.
    const DataFolderLock lock(fs, data);
    const PrunePlan plan = PlanPrune(fs, data, keep, true);
    const PruneOutcome done = Prune(fs, data, plan);
    for (const auto& c : done.removed) {
        out << "Removed " << Printable(c.path) << " (" << TimeText(c.time) << ", " << Counted(c) << ")\n";
        bytes += c.bytes;
    }
    for (const auto& w : done.warnings) say(w);
    out << "Removed " << done.removed.size() << " of " << plan.keep.size() + plan.remove.size() << " saved copies ("
        << Megabytes(bytes) << "), kept the newest " << plan.keep.size() << "\n";
    return done.warnings.empty() ? Done : DoneWithWarnings;
}

}  // namespace vok::cli
