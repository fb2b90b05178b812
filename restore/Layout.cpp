// SPDX-License-Identifier: MIT
#include "restore/Layout.h"

#include "platform/Errors.h"
#include "platform/UserFolders.h"
#include "restore/Ownership.h"
#include "restore/RestoreErrors.h"

namespace vok {

Layout PlanLayout(const std::string& real, PathStyle style) {
    Layout l;
    l.data = real;
    l.style = style;
    l.parent = NormalisePath(FolderPart(real, style), style);
    l.name = LastPart(real, style);
    return l;
}

void RefuseRenaming(const Layout& l, const std::string& given, bool mountPoint, const std::string& parentWhy) {
    // Through a link the folder the user named is not the one that is a mount point.
    if (mountPoint)
        throw Exception("Cannot save the current data: " + l.data +
                        (given != l.data ? " (where " + given + " leads)" : "") +
                        " is a mount point and cannot be renamed; restore without saving it instead");
    if (l.insideData)
        throw Exception("Cannot save the current data: " + l.parent + " cannot be written (" + parentWhy + "), so " +
                        l.data + " cannot be renamed; restore without saving it instead");
}

void RefuseStrangers(const IFileSystem& fs, const Directory& parent, const Layout& l) {
    const EntryInfo folder = fs.InfoOf(parent);
    if (const EntryInfo data = fs.InfoIn(parent, l.name); IsStrangers(folder, data))
        throw EOtherUsers(BelongsToAnother("The data folder", l.data, data.owner));
    if (l.insideData) return;
    // A lock that is no plain file is refused as such by the caller.
    if (const EntryInfo lock = fs.InfoIn(parent, l.lockName());
        lock.kind == EntryInfo::file && IsStrangers(folder, lock))
        throw EOtherUsers(BelongsToAnother("The lock file", l.lockPath(), lock.owner));
}

void OpenAndLock(IFileSystem& fs, const std::string& given, PathStyle style, LockedFolder& f, FileLock& lock,
                 const std::string& failure) {
    const std::string link = fs.ForeignLinkOnTheWay(given);
    if (!link.empty())
        throw Exception(failure + ": " + link +
                        " is another user's link in a folder others may write, and is not followed");
    try {
        f.path = fs.RealPath(given);
        if (f.path == "/") throw Exception(given + " is not a valid path for UserData");
        RefuseUnfitDataFolder(given, f.path, RealUserHomeFolder(), style);
        f.layout = PlanLayout(f.path, style);
        f.parent = fs.OpenDirectory(f.layout.parent);
        if (fs.InfoIn(f.parent, f.layout.name).kind == EntryInfo::folder)
            f.data = fs.OpenDirectoryIn(f.parent, f.layout.name);
        f.layout.insideData = f.data.IsOpen() && fs.InfoOf(f.data).OnOtherMountThan(fs.InfoOf(f.parent));
    } catch (const std::system_error& e) {
        throw Exception(failure + ": " + Reason(e));
    }
    bool got = false;
    try {
        RefuseStrangers(fs, f.parent, f.layout);
        if (!f.layout.insideData) {
            const EntryInfo existing = fs.InfoIn(f.parent, f.layout.lockName());
            if (existing.Exists() && existing.kind != EntryInfo::file)
                throw Exception(failure + ": " + f.layout.lockPath() +
                                " is not a restore's lock file; it was left alone");
        }
        lock = f.layout.insideData ? fs.LockFolder(f.data) : fs.LockIn(f.parent, f.layout.lockName());
        got = lock.Held();
    } catch (const std::system_error& e) {
        throw Exception(failure + ": " + (f.layout.insideData ? f.path : f.layout.parent) + " cannot be written (" +
                        Reason(e) + ")");
    }
    if (!got) throw ERestoreRunning("Another restore into " + f.path + " is running; try again when it has finished");
}

DataFolderLock::DataFolderLock(IFileSystem& fs, const std::string& data, PathStyle style) {
    LockedFolder f;
    OpenAndLock(fs, data, style, f, lock_, "Cannot change the saved copies of " + data);
}

}  // namespace vok
