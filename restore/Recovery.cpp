// SPDX-License-Identifier: MIT
#include "restore/Recovery.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/Errors.h"
#include "platform/UserFolders.h"
#include "restore/CopyRecords.h"
#include "restore/DataFolder.h"
#include "restore/Journal.h"
#include "restore/Layout.h"
#include "restore/Staging.h"
#include "restore/Swap.h"
#include "restore/SwapFolder.h"

namespace vok {

namespace {

// Brings P to one of its two whole states after a run of this user's that was stopped: a
// staging folder without a journal never touched P and goes; one with a journal is finished.
void FinishStoppedRun(IFileSystem& fs, const Directory& parent, const Layout& l, std::vector<std::string>& warnings,
                      std::vector<std::string>& finished) {
    Directory data;
    if (fs.InfoIn(parent, l.name).kind == EntryInfo::folder) data = fs.OpenDirectoryIn(parent, l.name);
    const Directory& holder = l.insideData ? data : parent;
    if (!holder.IsOpen()) return;
    std::optional<Journal> j;
    Staging s = OpenStopped(fs, holder, l, j);
    if (!s.folder.IsOpen()) return;
    if (j && j->mode == Journal::save) {
        if (!fs.InfoIn(parent, l.name).Exists()) {
            if (s.files.IsOpen()) {
                if (fs.InfoIn(parent, j->saved).kind == EntryInfo::folder)
                    GiveAccessOf(fs, fs.OpenDirectoryIn(parent, j->saved), s.files, l.data, warnings);
                fs.RenameIn(s.folder, "files", parent, l.name, false);
                s.files.Close();
            } else if (fs.InfoIn(parent, j->saved).kind == EntryInfo::folder) {
                fs.RenameIn(parent, j->saved, parent, l.name, false);
            }
            fs.SyncDirectory(parent);
        }
    } else if (j && j->mode == Journal::putBack) {
        // Stopped between its two renames: the copy goes in, as the user asked.
        if (!fs.InfoIn(parent, l.name).Exists()) {
            if (fs.InfoIn(parent, j->from).kind == EntryInfo::folder) {
                fs.RenameIn(parent, j->from, parent, l.name, false);
            } else if (fs.InfoIn(parent, j->saved).kind == EntryInfo::folder) {
                fs.RenameIn(parent, j->saved, parent, l.name, false);
            }
            fs.SyncDirectory(parent);
        }
    } else if (j && j->mode == Journal::replaceFolder) {
        FinishFolderSwap(fs, parent, l, s, warnings);
    } else if (j) {
        if (!data.IsOpen()) throw std::system_error(ENOENT, std::generic_category(), "open " + l.data);
        if (!s.old.IsOpen()) {
            fs.CreateDirectoryIn(s.folder, "old");
            s.old = fs.OpenDirectoryIn(s.folder, "old");
        }
        if (!s.files.IsOpen())
            throw std::system_error(ENOENT, std::generic_category(), "open " + JoinPath(l.staging(), "files", l.style));
        Swap swap(fs, data, s, l.style, warnings);
        if (!fs.InfoIn(s.folder, "placing").Exists()) swap.MoveOldFilesOut(*j);
        swap.PlaceNewFiles(*j);
    }
    DropStaging(fs, holder, l.stagingName(), s);
    // A run with a journal had begun to change P; one without never touched it.
    if (j) finished.push_back(j->Told(l.data));
}

// A run stopped while it wrote the record of its copies leaves the record whole and a
// temporary file beside it; only the running user's own plain file of that name goes, under
// the lock, so a run writing it now keeps it.
void DropRecordLeftHalfWritten(IFileSystem& fs, const Directory& parent, const Layout& l) {
    const std::string temp = CopyRecordName(l.name) + ".new";
    const EntryInfo info = fs.InfoIn(parent, temp);
    if (info.kind != EntryInfo::file || info.owner != CurrentUser()) return;
    RefuseStrangers(fs, parent, l);
    const FileLock lock = fs.LockIn(parent, l.lockName());
    if (lock.Held()) fs.RemoveFileIn(parent, temp);
}

}  // namespace

std::vector<std::string> FinishStoppedRestore(const IAliasRegistry& aliases, IFileSystem& fs, PathStyle style,
                                              std::vector<std::string>* finished) {
    std::vector<std::string> messages;
    std::string path;
    try {
        const UserDataPath named = UserDataPath::Read(aliases, style);
        if (!named.Usable()) return messages;
        path = named.Path();
    } catch (const Exception&) {
        return messages;  // a restore reports the missing alias itself
    }
    if (const std::string link = fs.ForeignLinkOnTheWay(path); !link.empty()) {
        messages.push_back("The data folder " + path + " is reached through " + link +
                           ", another user's link in a folder others may write; nothing was done");
        return messages;
    }
    Layout l;
    Directory parent, data;
    try {
        const std::string real = fs.RealPath(path);
        if (!IsValidDataPath(real, style) || !UnfitDataFolder(real, RealUserHomeFolder(), style).empty())
            return messages;  // a restore refuses it, saying why
        l = PlanLayout(real, style);
        parent = fs.OpenDirectory(l.parent);
        if (fs.InfoIn(parent, l.name).kind == EntryInfo::folder) data = fs.OpenDirectoryIn(parent, l.name);
    } catch (const std::system_error&) {
        return messages;  // no folder, no stopped run
    }
    // A run stopped mid-swap may have left P absent, so the place beside it is always looked
    // at; inside P only when P is a mount point, where a run puts it.
    bool mountPoint = false;
    try {
        mountPoint = data.IsOpen() && fs.InfoOf(data).OnOtherMountThan(fs.InfoOf(parent));
    } catch (const std::system_error&) {
    }
    // A run puts it inside P too when P's parent cannot be written.
    if (data.IsOpen() && fs.WriteAccessIn(parent) != 0) mountPoint = true;
    try {
        DropRecordLeftHalfWritten(fs, parent, l);
    } catch (const std::exception& e) {
        messages.push_back("A record of saved copies half written beside " + path +
                           " could not be removed: " + e.what());
    }
    for (const bool inside : {false, true}) {
        if (inside && !mountPoint) continue;
        l.insideData = inside;
        const Directory& holder = inside ? data : parent;
        try {
            if (!holder.IsOpen() || !fs.InfoIn(holder, l.stagingName()).Exists()) continue;
            RefuseStrangers(fs, parent, l);
            const FileLock lock = inside ? fs.LockFolder(data) : fs.LockIn(parent, l.lockName());
            if (!lock.Held()) continue;  // that restore is still running
            std::vector<std::string> told;
            FinishStoppedRun(fs, parent, l, messages, told);
            if (finished) finished->insert(finished->end(), told.begin(), told.end());
        } catch (const NotOurs& e) {
            messages.emplace_back(e.what());
        } catch (const Exception& e) {
            messages.emplace_back(e.what());
        } catch (const std::system_error& e) {
            messages.push_back("An earlier restore into " + path +
                               " that was stopped could not be finished: " + Reason(e));
        }
    }
    return messages;
}

}  // namespace vok
