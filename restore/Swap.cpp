// SPDX-License-Identifier: MIT
#include "restore/Swap.h"

#include "restore/NameRules.h"

#include <algorithm>
#include <system_error>

namespace vok {

std::string KeptArchiveWarning(const std::string& name) {
    return "Skipped " + name + ": it would replace the archive being restored";
}

void Swap::MoveOldFilesOut(const Journal& j) {
    const auto names = fs_.ListFilesIn(data_);
    std::uint64_t seen = 0;
    for (const auto& name : names) {
        Report(RestorePhase::movingOut, seen++, names.size());
        if (SameName(name, j.keep, style_)) continue;
        try {
            fs_.RenameIn(data_, name, s_.old, name, true);
            done.push_back({&data_, &s_.old, name});
            movedOut.push_back(name);
        } catch (const std::system_error& e) {
            left[name] = Reason(e);
        }
    }
    // The moves out are on disk before the marker that says they are done, and the marker
    // before the first restored file goes in: a finishing run after a power cut must never
    // take restored files for old ones.
    WhileReporting(progress_, {RestorePhase::movingOut, names.size(), names.size()}, [this] {
        FlushFolder(fs_, data_, warnings_);
        FlushFolder(fs_, s_.old, warnings_);
        fs_.WriteFileIn(s_.folder, "placing", "");
        FlushFolder(fs_, s_.folder, warnings_);
    });
    Report(RestorePhase::movingOut, names.size(), names.size());
}

void Swap::PlaceNewFiles(const Journal& j) {
    const auto names = fs_.ListFilesIn(s_.files);
    std::uint64_t seen = 0;
    for (const auto& name : names) {
        Report(RestorePhase::placing, seen++, names.size());
        if (!j.keep.empty() && SameName(name, j.keep, style_)) {
            warnings_.push_back(KeptArchiveWarning(name));
            skippedBytes = fs_.InfoIn(s_.files, name).size;
            ++skipped;
            continue;
        }
        fs_.RenameIn(s_.files, name, data_, name, true);
        done.push_back({&s_.files, &data_, name});
        std::erase_if(left, [&](const auto& old) { return SameName(old.first, name, style_); });
    }
    WhileReporting(progress_, {RestorePhase::placing, names.size(), names.size()},
                   [this] { FlushFolder(fs_, data_, warnings_); });
    Report(RestorePhase::placing, names.size(), names.size());
    for (const auto& [name, reason] : left)
        warnings_.push_back("Could not delete " + data_.PathOf(name) + ": " + reason);
}

std::vector<std::string> Swap::Undo() noexcept {
    std::vector<std::string> stuck;
    std::for_each(done.rbegin(), done.rend(), [&](const Moved& m) {
        try {
            fs_.RenameIn(*m.to, m.name, *m.from, m.name, false);
        } catch (const std::system_error& e) {
            stuck.push_back("Could not move " + m.to->PathOf(m.name) + " back to " + m.from->PathOf(m.name) + " (" +
                            Reason(e) + ")");
        }
    });
    done.clear();
    return stuck;
}

void FlushFolder(IFileSystem& fs, const Directory& folder, std::vector<std::string>& warnings) {
    try {
        fs.SyncDirectory(folder);
    } catch (const std::system_error& e) {
        warnings.push_back("Could not flush " + folder.path() + ": " + Reason(e));
    }
}

void Swap::Report(RestorePhase phase, std::uint64_t count, std::uint64_t total) const {
    if (progress_) progress_({phase, count, total});
}

void GiveAccessOf(IFileSystem& fs, const FolderAccess& access, const Directory& files, const std::string& P,
                  std::vector<std::string>& warnings) {
    try {
        fs.GiveAccess(files, access);
    } catch (const std::system_error& e) {
        warnings.push_back(P + " could not be given the owner, group, mode or ACLs it had: " + Reason(e));
    }
}

void GiveAccessOf(IFileSystem& fs, const Directory& from, const Directory& files, const std::string& P,
                  std::vector<std::string>& warnings) {
    try {
        GiveAccessOf(fs, fs.AccessOf(from), files, P, warnings);
    } catch (const std::system_error& e) {
        warnings.push_back(P + " could not be given the owner, group, mode or ACLs it had: " + Reason(e));
    }
}

void RecordOrigin(IFileSystem& fs, const Directory& parent, const Layout& l, const CopyOrigin& origin,
                  std::vector<std::string>& warnings) {
    try {
        UpdateCopyRecords(fs, parent, l.name, origin);
    } catch (const std::exception& e) {
        warnings.push_back("Where " + JoinPath(l.parent, origin.name, l.style) + " came from was not recorded (" +
                           e.what() + "); --saved lists it apart, and only its name puts it back");
    }
}

}  // namespace vok
