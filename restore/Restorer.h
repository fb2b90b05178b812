// SPDX-License-Identifier: MIT
#pragma once
// One restore's steps, from the checks of the data folder to the restored files in place, and
// what a restore is given and gives back. Plan takes every check and changes nothing; Run
// takes the same checks and then the restore.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AliasRegistry.h"
#include "platform/FileSystem.h"
#include "platform/PathStyle.h"
#include "platform/Secret.h"
#include "platform/UnzipFile.h"
#include "prefs/LocalPrefs.h"
#include "restore/Journal.h"
#include "restore/Layout.h"
#include "restore/OldFiles.h"
#include "restore/Progress.h"
#include "restore/Staging.h"

namespace vok {

struct RestoreContext {
    TTable& prefs;
    const IAliasRegistry& aliases;
    IFileSystem& fs;
    const IClock& clock;
    TUnzipFile& unzip;
    IWaitCursor* cursor = nullptr;  // none on the command line
    PathStyle style = NativePathStyle;
    // Polled until the data folder is first changed; true then ends the run with EStopped
    // and nothing changed. From the first change on the run is finished whatever it says.
    std::function<bool()> stopRequested = {};
    const Secret* password = nullptr;  // for an encrypted archive: the front end's, never copied
};

struct RestoreOutcome {
    std::string archive;       // A
    std::string dataFolder;    // P, its real path: links, "." and ".." resolved
    std::string savedTo;       // the saved-data folder, when the current data was moved aside
    std::string archiveNowAt;  // where the archive went, when it lay in P and was moved aside with it
    std::uint64_t files = 0, bytes = 0;
    std::vector<std::string> warnings;          // skipped members, old files left behind
    std::vector<UnzipWarning> memberWarnings;   // the module's records of the members among them
    std::vector<UnzipMember> placed;            // the files put into P, in the archive's order
    std::unique_ptr<PendingDeletion> oldFiles;  // only from RestoreLeavingOldFiles
};

// What a restore would do, found without changing anything.
struct RestorePlan {
    enum Mode { newFolder, saveAside, replaceFiles };
    Mode mode = newFolder;
    std::string archive;
    std::string dataFolder;             // its real path
    std::string staging;                // where the archive would be extracted
    std::vector<std::string> oldFiles;  // replaceFiles: the files of the data folder that would go
    std::string keep;                   // replaceFiles: the archive's name in the data folder, which stays
    std::string savedAs;                // saveAside: the free name the restore would save the data under
    // The module's plan against the file system the files would be made on: the files a
    // restore would write and the members it would skip.
    UnzipResult members;
};

class Restorer {
public:
    // Of archive, or when none is named the record's, into UserData's folder. The alias is
    // read first and its PATH checked last, so each failure is the one the window has always
    // shown: EDBEngineError, then EInOutError for the archive, then Exception for PATH.
    // context and progress must outlive the restorer.
    Restorer(const RestoreContext& context, bool saveCurrentData, const std::optional<std::string>& archive,
             const ProgressReport& progress);

    // Once. Old files still to delete are in the outcome's oldFiles.
    RestoreOutcome Run();
    // Run's checks in its order, with its messages, the archive's members included: nothing is
    // made, locked or extracted.
    RestorePlan Plan();

private:
    const std::string& P() const { return out_.dataFolder; }
    bool StopRequested() const { return c_.stopRequested && c_.stopRequested(); }
    const Directory& Holder() const { return layout_.insideData ? data_ : parent_; }

    void RefuseSaveOnMountPoint() const;
    std::string HolderPath() const;
    std::string NearestAbove(std::string folder) const;
    void PlanParent() const;
    void CheckMembers(const std::string& destination);
    void RefuseFilesInUse() const;
    void RefuseForeignLinks(const std::string& path) const;
    void PrepareParent();
    void Resolve();
    void RefuseLocalDataInside() const;
    void OpenFolders();
    void Lock();
    void Extract();
    void InheritAs(const FolderAccess& access);
    void WriteJournal(const Journal& j);
    void PlaceAsNewFolder();
    std::string FreeSavedDataName() const;
    void MoveAsideAndPlace();
    void ReplaceFiles();
    bool FolderGoesWhole(const Journal& j) const;
    void ReplaceFolder(const std::vector<std::string>& names);
    void Report(RestorePhase phase, std::uint64_t done, std::uint64_t total) const;

    const RestoreContext& c_;
    bool save_;
    const ProgressReport& progress_;
    bool mountPoint_ = false, parentReadOnly_ = false;
    std::string parentWhy_;
    std::string given_;  // P as the alias names it
    RestoreOutcome out_;
    UnzipResult members_;  // what CheckMembers found
    Layout layout_;
    Directory parent_, data_;
    Staging s_;
    FolderAccess access_;  // P's, or what a P made new gets
    FileLock lock_;
    std::optional<StagingGuard> guard_;  // last: it goes before the folders and the lock
};

}  // namespace vok
