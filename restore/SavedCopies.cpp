// SPDX-License-Identifier: MIT
#include "restore/SavedCopies.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "platform/Errors.h"
#include "platform/UserFolders.h"
#include "restore/DataFolder.h"
#include "restore/Ownership.h"

namespace vok {

namespace {

constexpr std::size_t kStampDigits = 12;
const std::string kPrefix = "UD";
const std::string kPruningSuffix = ".vok-pruning";

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int month, int year) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Orders by the moment the name stands for; the fields are all in range, so this is exact.
bool Newer(const SavedCopy& a, const SavedCopy& b) {
    const auto key = [](const std::tm& t) {
        return std::make_tuple(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    };
    return key(a.time) > key(b.time);
}

// Files and bytes below a copy, through real subfolders only (a link is counted as itself),
// so a link to something large elsewhere never counts its target. Handles keep a folder
// renamed meanwhile from sending the count anywhere else.
// Returns false once stop said so.
bool Measure(const IFileSystem& fs, const Directory& folder, SavedCopy& copy, const StopAsked& stop) {
    try {
        for (const auto& name : fs.ListFilesIn(folder)) {
            if (stop && stop()) return false;
            copy.bytes += fs.InfoIn(folder, name).size;
            ++copy.files;
        }
        for (const auto& name : fs.ListDirectoriesIn(folder))
            if (!Measure(fs, fs.OpenDirectoryIn(folder, name), copy, stop)) return false;
    } catch (const std::system_error& e) {
        if (copy.unreadable.empty()) copy.unreadable = folder.path() + " (" + e.code().message() + ")";
    }
    return true;
}

// Only through handles: a link met on the way is removed as a link, never followed. Returns
// false when stop came first; what is left goes at the next prune.
bool RemoveTreeIn(IFileSystem& fs, const Directory& in, const std::string& name, const StopAsked& stop) {
    {
        const Directory folder = fs.OpenDirectoryIn(in, name);
        for (const auto& file : fs.ListFilesIn(folder)) {
            if (stop && stop()) return false;
            fs.RemoveFileIn(folder, file);
        }
        for (const auto& sub : fs.ListDirectoriesIn(folder))
            if (!RemoveTreeIn(fs, folder, sub, stop)) return false;
    }
    fs.RemoveDirectoryIn(in, name);
    return true;
}

// The folder holding the data folder, by its handle.
Directory OpenParent(const IFileSystem& fs, const std::string& data, PathStyle style) {
    return fs.OpenDirectory(NormalisePath(ParentFolder(data, style), style));
}

// The next second of the calendar; the clock's own rules (summer time) play no part in a name.
std::tm NextSecond(std::tm t) {
    t.tm_isdst = 0;
    return UtcTimeOf(SecondsOfUtc(t) + 1);
}

std::string PruningName(const std::string& name) { return "." + name + kPruningSuffix; }

bool IsPruningName(const std::string& name) {
    const std::size_t tail = kPruningSuffix.size();
    return name.size() > 1 + tail && name[0] == '.' && name.compare(name.size() - tail, tail, kPruningSuffix) == 0 &&
           SavedCopyTime(name.substr(1, name.size() - 1 - tail));
}

void RemoveQuietly(IFileSystem& fs, const Directory& parent, const std::string& name,
                   std::vector<std::string>& warnings, const StopAsked& stop = {}) {
    try {
        RemoveTreeIn(fs, parent, name, stop);
    } catch (const std::system_error& e) {
        warnings.push_back("Could not delete all of " + parent.PathOf(name) + " (" + e.code().message() +
                           "); the next prune tries again");
    }
}

// Who may own a copy that counts: the running user; for root, whoever owns the data folder
// (or, while it is missing, its parent), since a restore run by root keeps that owner.
bool CopyOwner(std::uint32_t owner, const EntryInfo& data, const EntryInfo& parent) {
    const std::uint32_t me = CurrentUser();
    if (owner == me) return true;
    return me == 0 && owner == (data.Exists() ? data.owner : parent.owner);
}

// A copy keeps the mode its data folder had: one of a group-shared folder may be written by
// that group, who may write the data folder itself; by anyone else, never.
bool WritableOnlyAsTheData(const EntryInfo& copy, const EntryInfo& data) {
    if ((copy.mode & 002) != 0) return false;
    if ((copy.mode & 020) == 0) return true;
    return data.kind == EntryInfo::folder && (data.mode & 020) != 0 && data.group == copy.group;
}

}  // namespace

std::string DataFolder(const IAliasRegistry& aliases, const IFileSystem& fs, PathStyle style) {
    const std::string path = UserDataPath::Read(aliases, style).Path();
    std::string real;
    try {
        real = fs.RealPath(path);
    } catch (const std::system_error& e) {
        throw Exception("Cannot find the data folder " + path + ": " + e.code().message());
    }
    if (!IsValidDataPath(real, style)) throw Exception(path + " is not a valid path for UserData");
    RefuseUnfitDataFolder(path, real, RealUserHomeFolder(), style);
    try {
        const Directory parent = OpenParent(fs, real, style);
        const EntryInfo entry = fs.InfoIn(parent, LastPart(real, style));
        if (IsStrangers(fs.InfoOf(parent), entry))
            throw Exception(BelongsToAnother("The data folder", real, entry.owner));
    } catch (const std::system_error&) {
        // A parent that cannot be read is reported by the command that needs it.
    }
    return real;
}

std::optional<std::tm> SavedCopyTime(const std::string& name) {
    if (name.size() != kPrefix.size() + kStampDigits || name.compare(0, kPrefix.size(), kPrefix) != 0)
        return std::nullopt;
    int field[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const char hi = name[kPrefix.size() + 2 * i], lo = name[kPrefix.size() + 2 * i + 1];
        if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return std::nullopt;
        field[i] = (hi - '0') * 10 + (lo - '0');
    }
    const int month = field[0], day = field[1], year = 2000 + field[2];
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(month, year) || field[3] > 23 || field[4] > 59 ||
        field[5] > 59)
        return std::nullopt;
    std::tm t{};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
    t.tm_hour = field[3], t.tm_min = field[4], t.tm_sec = field[5];
    t.tm_isdst = -1;
    return t;
}

std::string ParentFolder(const std::string& data, PathStyle style) {
    const std::string folder = FolderPart(data, style);
    return folder.empty() ? "." : folder;
}

SavedCopyList ListCopies(const IFileSystem& fs, const std::string& data, bool measure, PathStyle style,
                         const StopAsked& stop) {
    SavedCopyList list;
    const std::string parentPath = ParentFolder(data, style);
    if (!fs.IsDirectory(parentPath)) return list;  // nothing was ever restored there
    // The data folder may itself carry a saved-copy name, or be a link to one beside it.
    const EntryInfo dataInfo = fs.InfoOf(data);
    try {
        const Directory parent = OpenParent(fs, data, style);
        const EntryInfo parentInfo = fs.InfoOf(parent);
        const CopyRecords records = ReadCopyRecords(fs, parent, LastPart(data, style));
        list.recordTrouble = records.trouble;
        const auto others = CopiesOfOthers(fs, parent, LastPart(data, style));
        for (const auto& name : fs.ListDirectoriesIn(parent)) {
            const auto time = SavedCopyTime(name);
            if (!time) continue;
            const EntryInfo info = fs.InfoIn(parent, name);
            if (info.SameAs(dataInfo)) continue;
            const std::string path = FolderPart(data, style) + name;
            if (!CopyOwner(info.owner, dataInfo, parentInfo)) {
                list.strangers.push_back(path + " belongs to user " + UserName(info.owner) +
                                         " and is not one of the saved copies");
                continue;
            }
            if (!WritableOnlyAsTheData(info, dataInfo)) {
                list.strangers.push_back(path + " may be written by other users and is not one of the saved copies");
                continue;
            }
            SavedCopy copy;
            copy.name = name;
            copy.path = path;
            copy.time = *time;
            // The newest record of the folder counts.
            const auto record = std::find_if(records.origins.rbegin(), records.origins.rend(),
                                             [&](const CopyOrigin& o) { return o.Matches(info); });
            if (record != records.origins.rend()) {
                copy.known = true;
                copy.origin = *record;
            }
            const bool theirs =
                std::find(others.begin(), others.end(), std::make_pair(info.device, info.inode)) != others.end();
            if (!copy.known && theirs) continue;  // another data folder's, beside this one
            list.copies.push_back(std::move(copy));
        }
        std::sort(list.copies.begin(), list.copies.end(), Newer);
        if (measure)
            for (auto& copy : list.copies) {
                if (list.stopped) break;
                try {
                    list.stopped = !Measure(fs, fs.OpenDirectoryIn(parent, copy.name), copy, stop);
                } catch (const std::system_error& e) {
                    copy.unreadable = copy.path + " (" + e.code().message() + ")";
                }
            }
    } catch (const std::system_error& e) {
        throw Exception("Cannot list the saved copies of " + data + ": " + parentPath + " cannot be read (" +
                        e.code().message() + ")");
    }
    return list;
}

std::vector<SavedCopy> ListSavedCopies(const IFileSystem& fs, const std::string& data, bool measure, PathStyle style) {
    return ListCopies(fs, data, measure, style).copies;
}

SavedCopy Named(const IFileSystem& fs, const SavedCopyList& list, const std::string& data, const std::string& name,
                PathStyle style) {
    const std::string given = NormalisePath(name, style);
    const std::string bare = LastPart(given, style);
    const bool isPath = !FolderPart(given, style).empty();
    const auto it = std::find_if(list.copies.begin(), list.copies.end(), [&](const SavedCopy& c) {
        return c.name == bare && (!isPath || fs.InfoOf(given).SameAs(fs.InfoOf(c.path)));
    });
    if (it != list.copies.end()) return *it;
    const std::string mine = FolderPart(data, style) + bare + " ";
    for (const auto& stranger : list.strangers)
        if (!isPath && stranger.rfind(mine, 0) == 0) throw Exception(stranger + "; nothing was done");
    throw Exception(name + " is not a saved copy of " + data);
}

PrunePlan PlanPruneNamed(const IFileSystem& fs, const std::string& data, const std::string& name, bool measure,
                         PathStyle style) {
    SavedCopyList list = ListCopies(fs, data, measure, style);
    PrunePlan plan;
    plan.remove.push_back(Named(fs, list, data, name, style));
    for (auto& copy : list.copies)
        if (copy.name != plan.remove.front().name) (copy.known ? plan.keep : plan.unknown).push_back(std::move(copy));
    return plan;
}

PrunePlan PlanPrune(const IFileSystem& fs, const std::string& data, int keep, bool measure, PathStyle style) {
    if (keep < 1) throw Exception("At least the newest saved copy is kept: --keep must be 1 or more");
    KeepRules rules;
    rules.last = keep;
    return PlanPruneKeeping(fs, data, rules, std::tm{}, measure, style);
}

PrunePlan PlanPruneKeeping(const IFileSystem& fs, const std::string& data, const KeepRules& rules, const std::tm& now,
                           bool measure, PathStyle style) {
    if (!rules.Any()) throw Exception("A prune needs a rule that keeps copies, so the newest is never lost by a slip");
    PrunePlan plan;
    SavedCopyList list = ListCopies(fs, data, measure, style);
    plan.notes = std::move(list.strangers);
    if (!list.recordTrouble.empty()) plan.notes.push_back(list.recordTrouble);
    std::vector<SavedCopy> known;
    for (auto& copy : list.copies) (copy.known ? known : plan.unknown).push_back(std::move(copy));
    std::vector<std::tm> times;
    times.reserve(known.size());
    for (const auto& copy : known) times.push_back(copy.time);
    auto reasons = KeepReasons(times, rules, now);
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (reasons[i].empty()) {
            plan.remove.push_back(std::move(known[i]));
            continue;
        }
        plan.keep.push_back(std::move(known[i]));
        plan.keptBecause.push_back(std::move(reasons[i]));
    }
    return plan;
}

PruneOutcome Prune(IFileSystem& fs, const std::string& data, const PrunePlan& plan, PathStyle style,
                   const StopAsked& stop) {
    PruneOutcome out;
    const std::string parentPath = ParentFolder(data, style);
    if (!fs.IsDirectory(parentPath)) return out;
    Directory parent;
    std::vector<std::string> names;
    try {
        parent = OpenParent(fs, data, style);
        names = fs.ListDirectoriesIn(parent);
    } catch (const std::system_error& e) {
        throw Exception("Cannot prune the saved copies of " + data + ": " + parentPath + " cannot be read (" +
                        e.code().message() + ")");
    }
    // Left by a prune that was stopped: only our own exact form, so a user's folder of a
    // similar name is never taken for one. They go first, so their names are free again.
    for (const auto& name : names)
        if (IsPruningName(name) && !out.stopped) RemoveQuietly(fs, parent, name, out.warnings, stop);
    for (const auto& copy : plan.remove) {
        if (out.stopped || (stop && stop())) {
            out.stopped = true;
            out.stayed.push_back(copy);
            continue;
        }
        const std::string to = PruningName(copy.name);
        try {
            fs.RenameIn(parent, copy.name, parent, to, false);
        } catch (const std::system_error& e) {
            out.warnings.push_back("Could not remove " + copy.path + ": " + e.code().message());
            continue;
        }
        out.removed.push_back(copy);
        // The rename is on disk before any deletion, so after a power cut no copy is half gone
        // under its own name.
        try {
            fs.SyncDirectory(parent);
        } catch (const std::system_error& e) {
            out.warnings.push_back("Could not flush " + parentPath + ": " + e.code().message());
        }
        try {
            if (!RemoveTreeIn(fs, parent, to, stop)) out.stopped = true;
        } catch (const std::system_error& e) {
            out.warnings.push_back("Could not delete all of " + parent.PathOf(to) + " (" + e.code().message() +
                                   "); the next prune tries again");
        }
    }
    if (out.removed.empty()) return out;
    try {
        UpdateCopyRecords(fs, parent, LastPart(data, style));
    } catch (const std::exception& e) {
        out.warnings.push_back("The record of saved copies could not be brought up to date: " + std::string(e.what()));
    }
    return out;
}

PutBackPlan PlanPutBack(const IFileSystem& fs, const IClock& clock, const std::string& data, const std::string& name,
                        PathStyle style) {
    PutBackPlan plan;
    plan.data = data;
    if (fs.Exists(data) && !fs.IsDirectory(data))
        throw Exception("Cannot put a saved copy back: " + data + " is not a folder");
    const SavedCopyList list = ListCopies(fs, data, false, style);
    const auto& copies = list.copies;
    if (name.empty()) {
        const auto newest = std::find_if(copies.begin(), copies.end(), [](const SavedCopy& c) { return c.known; });
        if (newest == copies.end() && !copies.empty())
            throw Exception("No saved copy of " + data + " is known to be its own; name the one to put back (" +
                            "--saved lists them)" + (list.recordTrouble.empty() ? "" : ". " + list.recordTrouble));
        if (newest == copies.end()) throw Exception("There is no saved copy of " + data + " to put back");
        plan.copy = *newest;
        plan.passedOver = list.strangers;
    } else {
        plan.copy = Named(fs, list, data, name, style);
    }
    if (!fs.IsDirectory(data)) return plan;
    if (fs.InfoOf(data).OnOtherMountThan(fs.InfoOf(ParentFolder(data, style))))
        throw Exception("Cannot put a saved copy back: " + data + " is a mount point and cannot be renamed");
    std::tm stamp = clock.LocalNow();
    for (;;) {
        plan.savedAs = SavedDataName(data, stamp, style);
        if (!fs.Exists(plan.savedAs)) break;
        stamp = NextSecond(stamp);
    }
    return plan;
}

}  // namespace vok
