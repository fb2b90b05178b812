// SPDX-License-Identifier: MIT
#include "restore/SavedCopies.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "platform/Errors.h"
#include "platform/UserFolders.h"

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
void Measure(const IFileSystem& fs, const Directory& folder, SavedCopy& copy) {
    try {
        for (const auto& name : fs.ListFilesIn(folder)) {
            copy.bytes += fs.InfoIn(folder, name).size;
            ++copy.files;
        }
        for (const auto& name : fs.ListDirectoriesIn(folder)) Measure(fs, fs.OpenDirectoryIn(folder, name), copy);
    } catch (const std::system_error& e) {
        if (copy.unreadable.empty()) copy.unreadable = folder.path() + " (" + e.code().message() + ")";
    }
}

// Only through handles: a link met on the way is removed as a link, never followed.
void RemoveTreeIn(IFileSystem& fs, const Directory& in, const std::string& name) {
    {
        const Directory folder = fs.OpenDirectoryIn(in, name);
        for (const auto& file : fs.ListFilesIn(folder)) fs.RemoveFileIn(folder, file);
        for (const auto& sub : fs.ListDirectoriesIn(folder)) RemoveTreeIn(fs, folder, sub);
    }
    fs.RemoveDirectoryIn(in, name);
}

// The folder holding the data folder, by its handle.
Directory OpenParent(const IFileSystem& fs, const std::string& data, PathStyle style) {
    return fs.OpenDirectory(NormalisePath(ParentFolder(data, style), style));
}

// The next second of the calendar; the clock's own rules (summer time) play no part in a name.
std::tm NextSecond(std::tm t) {
    t.tm_isdst = 0;
    std::time_t seconds = ::timegm(&t) + 1;
    std::tm next{};
    ::gmtime_r(&seconds, &next);
    return next;
}

std::string PruningName(const std::string& name) { return "." + name + kPruningSuffix; }

bool IsPruningName(const std::string& name) {
    const std::size_t tail = kPruningSuffix.size();
    return name.size() > 1 + tail && name[0] == '.' && name.compare(name.size() - tail, tail, kPruningSuffix) == 0 &&
           SavedCopyTime(name.substr(1, name.size() - 1 - tail));
}

void RemoveQuietly(IFileSystem& fs, const Directory& parent, const std::string& name,
                   std::vector<std::string>& warnings) {
    try {
        RemoveTreeIn(fs, parent, name);
    } catch (const std::system_error& e) {
        warnings.push_back("Could not delete all of " + parent.PathOf(name) + " (" + e.code().message() +
                           "); the next prune tries again");
    }
}

}  // namespace

std::string DataFolder(const IAliasRegistry& aliases, const IFileSystem& fs, PathStyle style) {
    std::string path = ParamValue(aliases.GetAliasParams("UserData"), "PATH");
    if (path.empty()) throw Exception("The alias UserData has no PATH, so there is no data folder");
    path = NormalisePath(path, style);
    if (!IsValidDataPath(path, style)) throw Exception(path + " is not a valid path for UserData");
    std::string real;
    try {
        real = fs.RealPath(path);
    } catch (const std::system_error& e) {
        throw Exception("Cannot find the data folder " + path + ": " + e.code().message());
    }
    if (!IsValidDataPath(real, style)) throw Exception(path + " is not a valid path for UserData");
    RefuseUnfitDataFolder(path, real, RealUserHomeFolder(), style);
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

std::vector<SavedCopy> ListSavedCopies(const IFileSystem& fs, const std::string& data, bool measure, PathStyle style) {
    std::vector<SavedCopy> copies;
    const std::string parentPath = ParentFolder(data, style);
    if (!fs.IsDirectory(parentPath)) return copies;  // nothing was ever restored there
    // The data folder may itself carry a saved-copy name, or be a link to one beside it.
    const EntryInfo dataInfo = fs.InfoOf(data);
    try {
        const Directory parent = OpenParent(fs, data, style);
        for (const auto& name : fs.ListDirectoriesIn(parent)) {
            const auto time = SavedCopyTime(name);
            if (!time || fs.InfoIn(parent, name).SameAs(dataInfo)) continue;
            SavedCopy copy;
            copy.name = name;
            copy.path = FolderPart(data, style) + name;
            copy.time = *time;
            copies.push_back(std::move(copy));
        }
        std::sort(copies.begin(), copies.end(), Newer);
        if (measure)
            for (auto& copy : copies) {
                try {
                    Measure(fs, fs.OpenDirectoryIn(parent, copy.name), copy);
                } catch (const std::system_error& e) {
                    copy.unreadable = copy.path + " (" + e.code().message() + ")";
                }
            }
    } catch (const std::system_error& e) {
        throw Exception("Cannot list the saved copies of " + data + ": " + parentPath + " cannot be read (" +
                        e.code().message() + ")");
    }
    return copies;
}

PrunePlan PlanPrune(const IFileSystem& fs, const std::string& data, int keep, bool measure, PathStyle style) {
    if (keep < 1) throw Exception("At least the newest saved copy is kept: --keep must be 1 or more");
    PrunePlan plan;
    plan.keep = ListSavedCopies(fs, data, measure, style);
    if (plan.keep.size() > static_cast<std::size_t>(keep)) {
        plan.remove.assign(std::make_move_iterator(plan.keep.begin() + keep), std::make_move_iterator(plan.keep.end()));
        plan.keep.resize(static_cast<std::size_t>(keep));
    }
    return plan;
}

PruneOutcome Prune(IFileSystem& fs, const std::string& data, const PrunePlan& plan, PathStyle style) {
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
        if (IsPruningName(name)) RemoveQuietly(fs, parent, name, out.warnings);
    std::vector<std::string> hidden;
    for (const auto& copy : plan.remove) {
        const std::string to = PruningName(copy.name);
        try {
            fs.RenameIn(parent, copy.name, parent, to, false);
        } catch (const std::system_error& e) {
            out.warnings.push_back("Could not remove " + copy.path + ": " + e.code().message());
            continue;
        }
        out.removed.push_back(copy);
        hidden.push_back(to);
    }
    if (hidden.empty()) return out;
    // The renames are on disk before any deletion, so after a power cut no copy is half gone
    // under its own name.
    try {
        fs.SyncDirectory(parent);
    } catch (const std::system_error& e) {
        out.warnings.push_back("Could not flush " + parentPath + ": " + e.code().message());
    }
    for (const auto& name : hidden) RemoveQuietly(fs, parent, name, out.warnings);
    return out;
}

PutBackPlan PlanPutBack(const IFileSystem& fs, const IClock& clock, const std::string& data, const std::string& name,
                        PathStyle style) {
    PutBackPlan plan;
    plan.data = data;
    if (fs.Exists(data) && !fs.IsDirectory(data))
        throw Exception("Cannot put a saved copy back: " + data + " is not a folder");
    const auto copies = ListSavedCopies(fs, data, false, style);
    if (name.empty()) {
        if (copies.empty()) throw Exception("There is no saved copy of " + data + " to put back");
        plan.copy = copies.front();
    } else {
        const std::string given = NormalisePath(name, style);
        const std::string bare = LastPart(given, style);
        const bool isPath = !FolderPart(given, style).empty();
        const auto it = std::find_if(copies.begin(), copies.end(), [&](const SavedCopy& c) {
            return c.name == bare && (!isPath || fs.InfoOf(given).SameAs(fs.InfoOf(c.path)));
        });
        if (it == copies.end()) throw Exception(name + " is not a saved copy of " + data);
        plan.copy = *it;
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
