// SPDX-License-Identifier: MIT
#pragma once
// The saved copies a restore leaves beside the data folder (UD + MMDDYYhhmmss): finding them,
// choosing one to put back, and planning which old ones go.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/AliasRegistry.h"
#include "platform/FileSystem.h"
#include "restore/CopyRecords.h"
#include "restore/KeepPolicy.h"
#include "restore/PathRules.h"

namespace vok {

// UserData's folder as a restore takes it: its PATH, normalised and refused as a restore refuses
// it, then resolved to its real path, beside which a restore leaves its copies. Another user's
// folder of that name in a parent others may write is refused, naming its owner.
std::string DataFolder(const IAliasRegistry& aliases, const IFileSystem& fs, PathStyle style = NativePathStyle);

// The time a saved copy's name stands for, when name is exactly "UD" and twelve digits that
// make a real date and time of the years 2000 to 2099; nothing for any other name.
std::optional<std::tm> SavedCopyTime(const std::string& name);

struct SavedCopy {
    std::string name;  // bare, as SavedDataName makes it
    std::string path;  // the data folder's folder part + name
    std::tm time{};
    // Counted through real subfolders only; a link counts as one file of its own size.
    std::uint64_t files = 0, bytes = 0;
    std::string unreadable;  // why the count is short, when a folder in it could not be read
    bool known = false;      // its origin is recorded, as this data folder's
    CopyOrigin origin;
};

// Asked between entries while counting or deleting; true ends the work there.
using StopAsked = std::function<bool()>;

struct SavedCopyList {
    std::vector<SavedCopy> copies;  // newest first, known or not
    // Folders named like copies that are not the user's to use: another user's, or ones that
    // others may write. Each as a sentence for the user.
    std::vector<std::string> strangers;
    std::string recordTrouble;  // why the origins could not be read; every copy is then unknown
    bool stopped = false;       // counting was stopped; the counts are short
};

// The copies beside the data folder that are the running user's (for root: the data folder's
// owner's) real folders and that nobody else may write, with the origin of each that has one.
SavedCopyList ListCopies(const IFileSystem& fs, const std::string& data, bool measure,
                         PathStyle style = NativePathStyle, const StopAsked& stop = {});

// The real folders beside the data folder whose names are saved-copy names, newest first by
// the time in the name. Never the data folder itself, under any of its names; never a link;
// never another user's. With measure, each copy's files and bytes are counted.
std::vector<SavedCopy> ListSavedCopies(const IFileSystem& fs, const std::string& data, bool measure,
                                       PathStyle style = NativePathStyle);

// The folder holding the data folder, as the file calls take it ("." for a bare name).
std::string ParentFolder(const std::string& data, PathStyle style = NativePathStyle);

struct PrunePlan {
    std::vector<SavedCopy> keep, remove;                // each newest first
    std::vector<SavedCopy> unknown;                     // of unknown origin: never pruned
    std::vector<std::string> notes;                     // strangers and an unreadable record, for warnings
    std::vector<std::vector<std::string>> keptBecause;  // beside keep: the rules that keep each
};

// Of the copies whose origin is this data folder, those any of rules keeps stay and the rest
// go; now is the clock's local time, for rules.within. Rules that keep nothing are refused.
PrunePlan PlanPruneKeeping(const IFileSystem& fs, const std::string& data, const KeepRules& rules, const std::tm& now,
                           bool measure, PathStyle style = NativePathStyle);

// Of the copies whose origin is this data folder, the keep newest stay and the rest go.
// keep below 1 is refused: the newest copy is often the only way back from the last restore.
PrunePlan PlanPrune(const IFileSystem& fs, const std::string& data, int keep, bool measure,
                    PathStyle style = NativePathStyle);

// The one copy name (a bare name or its path, as for a put-back) goes, of known origin or
// not; the others stay.
PrunePlan PlanPruneNamed(const IFileSystem& fs, const std::string& data, const std::string& name, bool measure,
                         PathStyle style = NativePathStyle);

// The copy name stands for, among list's; another user's is refused by name.
SavedCopy Named(const IFileSystem& fs, const SavedCopyList& list, const std::string& data, const std::string& name,
                PathStyle style = NativePathStyle);

struct PruneOutcome {
    std::vector<SavedCopy> removed;
    std::vector<SavedCopy> stayed;      // planned, but the prune was stopped first
    std::vector<std::string> warnings;  // copies that could not be removed, or not wholly
    bool stopped = false;
};

// Each copy is first renamed to a hidden name and only then deleted, so one that is stopped
// half way never looks like a whole copy that could be put back. What an earlier prune left
// half deleted goes too. stop is asked before each copy and while one is deleted: a copy
// already renamed counts as gone, and the next prune deletes what is left of it.
PruneOutcome Prune(IFileSystem& fs, const std::string& data, const PrunePlan& plan, PathStyle style = NativePathStyle,
                   const StopAsked& stop = {});

struct PutBackPlan {
    std::string data;                     // the data folder, normalised
    SavedCopy copy;                       // the copy that becomes the data folder
    std::string savedAs;                  // where the current data goes first; empty when there is none
    std::vector<std::string> passedOver;  // other users' folders named like copies, for warnings
};

// Which copy goes back: name (a bare saved-copy name, or a path to one beside the data
// folder), or the newest of known origin when name is empty. The current data's new name takes the clock's
// time, or the first later second that no entry beside it has.
PutBackPlan PlanPutBack(const IFileSystem& fs, const IClock& clock, const std::string& data, const std::string& name,
                        PathStyle style = NativePathStyle);

}  // namespace vok
