// SPDX-License-Identifier: MIT
#pragma once
// Where a restore works beside the data folder, and the lock it holds there.

#include <string>
#include <system_error>

#include "platform/FileSystem.h"
#include "restore/PathRules.h"

namespace vok {

inline std::string Reason(const std::system_error& e) { return e.code().message(); }

// Where the work happens, planned on P's real path so every name of one folder plans the
// same. The staging folder must be on the data folder's own file system so that every move
// into place is a rename: beside P normally, inside P when P is a mount point (its parent is
// then another file system).
struct Layout {
    std::string data;    // P's real path
    std::string parent;  // the folder holding P
    std::string name;    // P's last part
    bool insideData = false;
    PathStyle style = NativePathStyle;
    // Holds files/ (the extraction), old/ (files on their way out), the journal and the
    // placing marker, written once every old file is out of P so a finishing run knows not to
    // take the restored files already in P for old ones.
    std::string stagingName() const { return StagingName(name, insideData); }
    std::string lockName() const { return LockName(name); }
    std::string staging() const { return JoinPath(insideData ? data : parent, stagingName(), style); }
    std::string lockPath() const { return JoinPath(parent, lockName(), style); }
};

Layout PlanLayout(const std::string& real, PathStyle style);

// Save Current Data renames P, which a mount point cannot be, nor a P whose parent the user
// cannot write (the layout then stages inside P).
void RefuseRenaming(const Layout& l, const std::string& given, bool mountPoint, const std::string& parentWhy);

// The lock file and the data folder as found beside each other in P's parent: another user's,
// in a parent others may write, is neither obeyed nor used. Obeyed, their lock would hold every
// restore up without a name; locking elsewhere instead would let a restore that holds the
// real lock and one that holds the other run at once. So the run stops and names the owner.
void RefuseStrangers(const IFileSystem& fs, const Directory& parent, const Layout& l);

// A data folder opened by its real path, under the lock a restore takes, for a change made
// beside it (a put-back, a prune).
struct LockedFolder {
    std::string path;  // P's real path
    Layout layout;
    Directory parent, data;
};

// Opens the data folder named given by its real path and takes its lock; failure starts each
// message. Throws ERestoreRunning when another run holds the lock.
void OpenAndLock(IFileSystem& fs, const std::string& given, PathStyle style, LockedFolder& f, FileLock& lock,
                 const std::string& failure);

// The lock a restore holds on a data folder, for other changes beside it (a prune), held
// for the object's life. Throws Exception when a restore or put-back holds it.
class DataFolderLock {
public:
    DataFolderLock(IFileSystem& fs, const std::string& data, PathStyle style = NativePathStyle);

private:
    FileLock lock_;
};

}  // namespace vok
