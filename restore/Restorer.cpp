// SPDX-License-Identifier: MIT
#include "restore/Restorer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/Errors.h"
#include "platform/UserFolders.h"
#include "restore/CopyRecords.h"
#include "restore/DataFolder.h"
#include "restore/NameRules.h"
#include "restore/OldFiles.h"
#include "restore/Ownership.h"
#include "restore/PathRules.h"
#include "restore/Printable.h"
#include "restore/RestoreErrors.h"
#include "restore/SavedCopies.h"
#include "restore/Swap.h"
#include "restore/SwapFolder.h"

namespace vok {

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The module's reports as the extraction phase. Once every member is written the module
// flushes them, and its reports go on meanwhile.
std::function<void(const UnzipProgress&)> ExtractionReports(const ProgressReport& progress) {
    if (!progress) return {};
    return [&progress, flushing = false](const UnzipProgress& p) mutable {
        // The directory's reading goes on as the members' check before it did.
        if (p.reading) return progress({RestorePhase::extracting, 0, 0});
        if (!flushing) {
            progress({RestorePhase::extracting, p.membersDone, p.membersTotal, p.bytesDone, p.bytesTotal});
            flushing = p.membersDone == p.membersTotal && p.bytesDone == p.bytesTotal;
            if (!flushing) return;
        }
        progress({RestorePhase::flushing, 0, 1});
    };
}

}  // namespace

Restorer::Restorer(const RestoreContext& context, bool saveCurrentData, const std::optional<std::string>& archive,
                   const ProgressReport& progress)
    : c_(context), save_(saveCurrentData), progress_(progress) {
    const UserDataPath data = UserDataPath::Read(c_.aliases, c_.style);
    out_.archive = archive ? *archive : c_.prefs.GetZipFile();
    if (c_.fs.IsDirectory(out_.archive)) throw EInOutError(out_.archive + " is a folder, not a zip archive");
    if (!c_.fs.IsFile(out_.archive)) throw EInOutError("File " + out_.archive + " not found");
    out_.dataFolder = data.Path();
}

RestoreOutcome Restorer::Run() {
    RefuseForeignLinks(out_.dataFolder);
    PrepareParent();
    Resolve();
    RefuseLocalDataInside();
    OpenFolders();
    RefuseSaveOnMountPoint();
    CheckMembers(HolderPath());
    // Only a plan hands them on; a run's come again from the extraction, and held
    // meanwhile they cost a few hundred bytes a member.
    members_ = {};
    Lock();
    guard_.emplace(c_.fs, Holder(), layout_.stagingName(), s_);
    Extract();
    RefuseFilesInUse();
    if (data_.IsOpen() && !save_) {
        ReplaceFiles();
        return std::move(out_);
    }
    // A rename or two and the flushes that make them durable, the end of the flush; a name
    // taken may also wait for the clock's next second.
    WhileReporting(progress_, {RestorePhase::flushing, 1, 1}, [this] {
        if (!data_.IsOpen())
            PlaceAsNewFolder();
        else
            MoveAsideAndPlace();
        guard_->Keep();  // its failure is a warning now
        try {
            DropStaging(c_.fs, Holder(), layout_.stagingName(), s_);
        } catch (const std::system_error& e) {
            out_.warnings.push_back("Could not remove " + layout_.staging() + ": " + Reason(e));
        }
    });
    return std::move(out_);
}

// A folder still to be made is planned as made.
RestorePlan Restorer::Plan() {
    RefuseForeignLinks(out_.dataFolder);
    PlanParent();
    Resolve();
    RefuseLocalDataInside();
    if (c_.fs.IsDirectory(layout_.parent)) OpenFolders();
    RefuseSaveOnMountPoint();
    CheckMembers(HolderPath());
    RefuseFilesInUse();
    RestorePlan plan;
    plan.members = std::move(members_);
    plan.archive = out_.archive;
    plan.dataFolder = P();
    plan.staging = layout_.staging();
    plan.mode = !data_.IsOpen() ? RestorePlan::newFolder : save_ ? RestorePlan::saveAside : RestorePlan::replaceFiles;
    if (plan.mode == RestorePlan::saveAside) plan.savedAs = FreeSavedDataName();
    if (plan.mode != RestorePlan::replaceFiles) return plan;
    try {
        const EntryInfo archive = c_.fs.InfoOf(out_.archive);
        for (const auto& name : c_.fs.ListFilesIn(data_)) {
            if (c_.fs.InfoIn(data_, name).SameAs(archive))
                plan.keep = name;
            else
                plan.oldFiles.push_back(name);
        }
    } catch (const std::system_error& e) {
        throw Exception("Cannot restore into " + P() + ": " + Reason(e));
    }
    // The plan is what the restore writes: the member of the archive's name is skipped.
    auto& members = plan.members.members;
    const auto kept = std::find_if(members.begin(), members.end(), [&](const UnzipMember& m) {
        return !plan.keep.empty() && SameName(m.written, plan.keep, c_.style);
    });
    if (kept != members.end()) {
        plan.members.warnings.push_back(KeptArchiveWarning(kept->written));
        --plan.members.files;
        plan.members.bytes -= kept->size;
        members.erase(kept);
    }
    return plan;
}

void Restorer::RefuseSaveOnMountPoint() const {
    if (save_) RefuseRenaming(layout_, given_, mountPoint_, parentWhy_);
}

// Where the staging folder would be made, by a path the module can open: its holder, or
// while that is still to be made the nearest folder above it, on the same file system.
std::string Restorer::HolderPath() const {
    try {
        if (parent_.IsOpen()) return c_.fs.HandlePath(Holder());
    } catch (const std::system_error& e) {
        throw Exception("Cannot restore into " + P() + ": " + Reason(e));
    }
    const std::string above = NearestAbove(FolderPart(P(), c_.style));
    return c_.fs.IsDirectory(above) ? above : std::string();  // none: planned without a destination
}

// The first part of folder, from its end, that exists; "" when none does.
std::string Restorer::NearestAbove(std::string folder) const {
    for (folder = NormalisePath(folder, c_.style); !folder.empty();) {
        if (c_.fs.Exists(folder)) return folder;
        const std::string up = NormalisePath(FolderPart(folder, c_.style), c_.style);
        if (up == folder) break;
        folder = up;
    }
    return {};
}

// PrepareParent's checks, making nothing: the folders it would make can be made.
void Restorer::PlanParent() const {
    if (c_.fs.Exists(P()) && !c_.fs.IsDirectory(P())) throw Exception("Unable to create directory");
    const std::string folder = FolderPart(P(), c_.style);
    if (c_.fs.IsDirectory(P()) || folder.empty() || c_.fs.IsDirectory(folder)) return;
    const std::string above = NearestAbove(folder);
    try {
        if (!above.empty() && (!c_.fs.IsDirectory(above) || c_.fs.WriteAccessIn(c_.fs.OpenDirectory(above)) != 0))
            throw Exception("Unable to create directory");
    } catch (const std::system_error&) {
        throw Exception("Unable to create directory");
    }
}

// Every rule a member must pass, before anything is made for it, planned and run alike so
// neither passes where the other fails: the module plans the archive against the file
// system the files would be made on (name lengths, room, methods, passwords), and without
// Save a member named like a folder of P could not be placed, as P's folders stay.
void Restorer::CheckMembers(const std::string& destination) {
    UnzipResult r;
    // Reading 50,000 members' headers takes a fifth of a second; the bar goes on meanwhile.
    WhileReporting(progress_, {RestorePhase::extracting, 0, 0}, [&] {
        r = c_.unzip.Run({TUnzipFile::PlanAction, out_.archive, destination, 0, {}, {}, c_.password});
    });
    const std::string cannot = "Cannot restore from " + out_.archive + ": ";
    if (!r.ok)
        throw EExtractionFailed(cannot + (destination.empty() ? r.error
                                                              : ReplaceAll(r.error, destination,
                                                                           layout_.insideData ? P() : layout_.parent)),
                                r.status);
    if (!save_ && data_.IsOpen()) {
        for (const auto& m : r.members) {
            const bool staging = layout_.insideData && SameName(m.written, layout_.stagingName(), c_.style);
            bool folder = false;
            try {
                folder = !staging && c_.fs.InfoIn(data_, m.written).kind == EntryInfo::folder;
            } catch (const std::system_error& e) {
                throw Exception("Cannot restore into " + P() + ": " + Reason(e));
            }
            if (staging)
                throw EInOutError(cannot + "the member " + ShownName(m.stored) + " cannot be placed in " + P() +
                                  ": a restore stages its files in a folder of that name there");
            if (folder)
                throw EInOutError(cannot + "the member " + ShownName(m.stored) + " cannot be placed in " + P() + ": " +
                                  JoinPath(P(), m.written, c_.style) +
                                  " is a folder, and folders stay when the current data is not saved");
        }
    }
    members_ = std::move(r);
}

// Windows moves no file another program holds open, so a database its application still
// has open refuses the restore here, before the journal, while nothing has changed.
void Restorer::RefuseFilesInUse() const {
    if (!data_.IsOpen()) return;
    std::vector<HeldFile> held;
    try {
        held = c_.fs.FilesInUseIn(data_, c_.fs.ListFilesIn(data_));
    } catch (const std::system_error& e) {
        throw Exception("Cannot restore into " + P() + ": " + Reason(e));
    }
    if (held.empty()) return;
    const HeldFile& first = held.front();
    const std::string more = held.size() == 1 ? "" : " (and " + std::to_string(held.size() - 1) + " more files)";
    throw Exception("Cannot restore into " + P() + ": " + JoinPath(P(), first.name, c_.style) + " is in use" +
                    (first.holder.empty() ? "" : " by " + first.holder) + more +
                    "; close the program that holds it and try again");
}

// As the kernel's protected_symlinks would: another user's link in a folder others may
// write is not followed, so nobody can point a restore at a folder they cannot reach.
void Restorer::RefuseForeignLinks(const std::string& path) const {
    const std::string link = c_.fs.ForeignLinkOnTheWay(path);
    if (!link.empty())
        throw Exception("Cannot restore into " + path + ": " + link +
                        " is another user's link in a folder others may write, and is not followed");
}

// A data folder that does not exist yet is made with every folder above it; this is
// done before anything else so a folder that cannot be made costs nothing.
void Restorer::PrepareParent() {
    if (c_.fs.Exists(P()) && !c_.fs.IsDirectory(P())) throw Exception("Unable to create directory");
    const std::string folder = FolderPart(P(), c_.style);
    if (c_.fs.IsDirectory(P()) || folder.empty() || c_.fs.IsDirectory(folder)) return;
    try {
        c_.fs.CreateDirectories(folder);
    } catch (const std::system_error&) {
        throw Exception("Unable to create directory");
    }
}

// Every name of one folder ("DATA", "DATA/.", a link to it) is planned, locked and
// reported as the folder itself.
void Restorer::Resolve() {
    std::string real;
    try {
        real = c_.fs.RealPath(P());
    } catch (const std::system_error& e) {
        throw Exception("Cannot restore into " + P() + ": " + Reason(e));
    }
    if (!IsValidDataPath(real, c_.style)) throw Exception(P() + " is not a valid path for UserData");
    RefuseUnfitDataFolder(P(), real, RealUserHomeFolder(), c_.style);
    given_ = P();
    out_.dataFolder = real;
    layout_ = PlanLayout(real, c_.style);
}

// The preferences table is open all through the run: it must not be moved aside or
// deleted with the data.
void Restorer::RefuseLocalDataInside() const {
    std::string local;
    try {
        local = ParamValue(c_.aliases.GetAliasParams("LOCALDATA"), "PATH");
        if (local.empty()) return;
        local = c_.fs.RealPath(local);
    } catch (const std::exception&) {
        return;  // the preferences table reports its own trouble
    }
    if (local == P() || IsInside(local, P(), c_.style))
        throw Exception("Cannot restore into " + P() + ": the folder of LOCALDATA (" + local +
                        "), which holds the preferences table, would go with the data; "
                        "give it a folder of its own");
}

void Restorer::OpenFolders() {
    try {
        parent_ = c_.fs.OpenDirectory(layout_.parent);
        const EntryInfo data = c_.fs.InfoIn(parent_, layout_.name);
        if (IsStrangers(c_.fs.InfoOf(parent_), data))
            throw Exception("Cannot restore into " + P() + ": " + BelongsToAnother("the data folder", P(), data.owner));
        if (data.kind == EntryInfo::folder)
            data_ = c_.fs.OpenDirectoryIn(parent_, layout_.name);
        else if (data.Exists())
            throw Exception("Unable to create directory");
    } catch (const std::system_error& e) {
        throw Exception("Cannot restore into " + P() + ": " + Reason(e));
    }
    mountPoint_ = data_.IsOpen() && c_.fs.InfoOf(data_).OnOtherMountThan(c_.fs.InfoOf(parent_));
    // A user who owns P but not its parent can still have P's files replaced: the staging
    // folder and the lock go inside P, as for a mount point.
    if (const int why = c_.fs.WriteAccessIn(parent_); why != 0) {
        parentReadOnly_ = true;
        parentWhy_ = std::system_error(why, std::generic_category()).code().message();
    }
    if (!data_.IsOpen() && parentReadOnly_)
        throw Exception("Unable to create directory " + P() + ": " + layout_.parent + " cannot be written (" +
                        parentWhy_ + ")");
    layout_.insideData = data_.IsOpen() && (mountPoint_ || parentReadOnly_);
}

void Restorer::Lock() {
    const std::string lockPath = layout_.insideData ? P() : layout_.lockPath();
    try {
        RefuseStrangers(c_.fs, parent_, layout_);
        if (!layout_.insideData) {
            const EntryInfo existing = c_.fs.InfoIn(parent_, layout_.lockName());
            if (existing.Exists() && existing.kind != EntryInfo::file)
                throw Exception("Cannot restore into " + P() + ": " + lockPath +
                                " is not a restore's lock file; it was left alone");
        }
        lock_ = layout_.insideData ? c_.fs.LockFolder(data_) : c_.fs.LockIn(parent_, layout_.lockName());
    } catch (const std::system_error& e) {
        throw Exception("Cannot restore into " + P() + ": the lock " + lockPath + " cannot be made (" + Reason(e) +
                        ")");
    }
    if (!lock_.Held())
        throw ERestoreRunning("Another restore into " + P() + " is running; try again when it has finished");
}

// The staging folder is made afresh and owned by this run: the start finishes a stopped
// run of this user's, so whatever still bears the name is not one and is left alone.
void Restorer::Extract() {
    const std::string name = layout_.stagingName();
    try {
        if (c_.fs.InfoIn(Holder(), name).Exists()) {
            std::optional<Journal> j;
            OpenStopped(c_.fs, Holder(), layout_, j);
            throw Exception("Cannot restore into " + P() + ": an earlier restore that was stopped left " +
                            layout_.staging() + "; start the program again to finish it");
        }
    } catch (const NotOurs& e) {
        throw Exception("Cannot restore into " + P() + ": " + e.what());
    } catch (const std::system_error& e) {
        throw Exception("Cannot restore into " + P() + ": " + Reason(e));
    }
    try {
        c_.fs.CreateDirectoryIn(Holder(), name);
        s_.folder = c_.fs.OpenDirectoryIn(Holder(), name);
        const EntryInfo made = c_.fs.InfoOf(s_.folder);
        if (made.owner != CurrentUser() || made.WritableByOthers()) {
            s_.folder.Close();
            throw Exception("Cannot restore into " + P() + ": " + layout_.staging() +
                            " was replaced by another user's folder; nothing was done");
        }
        c_.fs.CreateDirectoryIn(s_.folder, "files");
        s_.files = c_.fs.OpenDirectoryIn(s_.folder, "files");
        // Restored files get what they would get if made in P itself: P's group where P
        // is setgid, its default ACL; and a P made new, what a folder made there gets.
        access_ = data_.IsOpen() ? c_.fs.AccessOf(data_) : c_.fs.AccessOfNewFolderIn(parent_);
        InheritAs(access_);
    } catch (const std::system_error& e) {
        throw Exception("Cannot restore into " + P() + ": " + Reason(e));
    }
    const std::string destination = c_.fs.HandlePath(s_.files);
    const UnzipResult r = c_.unzip.Run({TUnzipFile::ExtractAction, out_.archive, destination, 0,
                                        ExtractionReports(progress_), c_.stopRequested, c_.password});
    // The staging guard removes what was extracted.
    if (!r.ok && r.status == UnzipResult::kStopped)
        throw EStopped("Stopped before " + P() + " was changed; nothing was changed");
    if (!r.ok) {
        // The staging folder is ours; what the user can act on is the folder that holds it.
        throw EExtractionFailed("Cannot restore from " + out_.archive + ": " +
                                    ReplaceAll(r.error, destination, layout_.insideData ? P() : layout_.parent),
                                r.status);
    }
    out_.files = r.files;
    out_.bytes = r.bytes;
    out_.placed = r.members;
    for (const auto& w : r.warnings) out_.warnings.push_back(ReplaceAll(w, destination, s_.files.path()));
    for (auto w : r.warningRecords) {
        w.text = ReplaceAll(w.text, destination, s_.files.path());
        out_.memberWarnings.push_back(std::move(w));
    }
    Report(RestorePhase::flushing, 0, 1);
    try {
        WhileReporting(progress_, {RestorePhase::flushing, 0, 1}, [this] { c_.fs.SyncDirectory(s_.files); });
    } catch (const std::system_error& e) {
        throw EInOutError("Cannot restore from " + out_.archive + ": " + Reason(e));
    }
    Report(RestorePhase::flushing, 1, 1);
    // The last moment a stop leaves the data as it was; after the journal the run is finished.
    if (c_.stopRequested && c_.stopRequested())
        throw EStopped("Stopped before " + P() + " was changed; nothing was changed");
}

// The kernel gives a setgid folder's group to every file made in it, but a user outside
// that group may not give it to the extraction folder: the files then get the user's own.
void Restorer::InheritAs(const FolderAccess& access) {
    try {
        c_.fs.InheritAs(s_.files, access);
    } catch (const std::system_error& e) {
        if (e.code().value() != EPERM) throw;
        out_.warnings.push_back("The restored files in " + P() + " have the group of the user who restored them: " +
                                "the folder's own could not be given (" + Reason(e) + ")");
    }
}

void Restorer::WriteJournal(const Journal& j) {
    try {
        c_.fs.WriteFileIn(s_.folder, "journal", j.Encode());
        c_.fs.SyncDirectory(s_.folder);
        // The next start finds the journal only through the staging folder's own entry.
        c_.fs.SyncDirectory(Holder());
    } catch (const std::system_error& e) {
        throw Exception("Cannot restore into " + P() + ": " + Reason(e));
    }
    guard_->Keep();
}

void Restorer::PlaceAsNewFolder() {
    GiveAccessOf(c_.fs, access_, s_.files, P(), out_.warnings);
    try {
        c_.fs.RenameIn(s_.folder, "files", parent_, layout_.name, false);
        s_.files.Close();
        c_.fs.SyncDirectory(parent_);
    } catch (const std::system_error& e) {
        throw Exception("Cannot put the restored files into " + P() + ": " + Reason(e));
    }
}

// Users and their scripts look for UD + the time to the second, so a name already taken
// (two restores within one second) waits for the clock's next second; a clock that does
// not move gives up after a while and the rename reports the name taken.
std::string Restorer::FreeSavedDataName() const {
    std::string saved = SavedDataName(P(), c_.clock.LocalNow(), c_.style);
    try {
        for (int wait = 0; wait < 150 && !StopRequested() && c_.fs.InfoIn(parent_, LastPart(saved, c_.style)).Exists();
             ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            saved = SavedDataName(P(), c_.clock.LocalNow(), c_.style);
        }
    } catch (const std::system_error&) {
        // The rename reports it.
    }
    return saved;
}

void Restorer::MoveAsideAndPlace() {
    Journal j;
    j.mode = Journal::save;
    j.archive = out_.archive;
    j.started = JournalTime(c_.clock.LocalNow());
    const std::string saved = FreeSavedDataName();
    // The wait for a free name is the run's last before the journal: a stop still ends it.
    if (StopRequested()) throw EStopped("Stopped before " + P() + " was changed; nothing was changed");
    j.saved = LastPart(saved, c_.style);
    // Read before the move: afterwards the name inside P is the restored member's.
    std::string archive;
    try {
        archive = c_.fs.RealPath(out_.archive);
    } catch (const std::system_error&) {
    }
    GiveAccessOf(c_.fs, access_, s_.files, P(), out_.warnings);
    CopyOrigin origin;
    origin.name = j.saved;
    origin.dataFolder = P();
    origin.madeAt = RecordTime(c_.clock.LocalNow());
    origin.replacedBy = archive.empty() ? out_.archive : archive;
    try {
        const EntryInfo self = c_.fs.InfoOf(data_);
        origin.device = self.device, origin.inode = self.inode;
    } catch (const std::system_error& e) {
        throw Exception("Cannot restore into " + P() + ": " + Reason(e));
    }
    // Before the journal: once the journal is there the next start may finish the move, and
    // the copy it leaves must have its record.
    RecordOrigin(c_.fs, parent_, layout_, origin, out_.warnings);
    WriteJournal(j);
    try {
        c_.fs.RenameIn(parent_, layout_.name, parent_, j.saved, false);
    } catch (const std::system_error& e) {
        guard_->Drop();
        throw Exception("Cannot save the current data: renaming " + P() + " to " + saved + " failed (" + Reason(e) +
                        ")");
    }
    try {
        c_.fs.RenameIn(s_.folder, "files", parent_, layout_.name, false);
        s_.files.Close();
    } catch (const std::system_error& e) {
        try {
            c_.fs.RenameIn(parent_, j.saved, parent_, layout_.name, false);
        } catch (const std::system_error& back) {
            // The journal stays, so the next start finishes the restore.
            throw EDataChanged("Cannot put the restored files into " + P() + " (" + Reason(e) +
                                   "), nor the current data back (" + Reason(back) + "): " + P() +
                                   " is missing, the current data is in " + saved + ", the restored files in " +
                                   s_.files.path() + "; the next start puts them into " + P(),
                               {});
        }
        guard_->Drop();
        throw Exception("Cannot put the restored files into " + P() + ": " + Reason(e));
    }
    out_.savedTo = saved;
    if (IsInside(archive, P(), c_.style)) out_.archiveNowAt = saved + archive.substr(P().size());
    FlushFolder(c_.fs, parent_, out_.warnings);
}

// Without Save Current Data the files of P are replaced and its subfolders stay. Old
// files go into the staging folder first, so until the restored files are all in place
// nothing has been deleted and every step can be undone.
void Restorer::ReplaceFiles() {
    Journal j;
    j.mode = Journal::replace;
    j.archive = out_.archive;
    j.started = JournalTime(c_.clock.LocalNow());
    std::vector<std::string> names;
    try {
        names = c_.fs.ListFilesIn(data_);
    } catch (const std::system_error& e) {
        throw Exception("Cannot restore into " + P() + ": " + Reason(e));
    }
    // A look at every file and the journal's flushes come before the first file moves.
    WhileReporting(progress_, {RestorePhase::movingOut, 0, names.size()}, [&] {
        try {
            const EntryInfo archive = c_.fs.InfoOf(out_.archive);
            for (const auto& name : names)
                if (c_.fs.InfoIn(data_, name).SameAs(archive)) j.keep = name;
            if (FolderGoesWhole(j)) {
                j.mode = Journal::replaceFolder;
            } else {
                c_.fs.CreateDirectoryIn(s_.folder, "old");
                s_.old = c_.fs.OpenDirectoryIn(s_.folder, "old");
            }
        } catch (const std::system_error& e) {
            throw Exception("Cannot restore into " + P() + ": " + Reason(e));
        }
        WriteJournal(j);
    });
    if (j.mode == Journal::replaceFolder) {
        ReplaceFolder(names);
        return;
    }
    Swap swap(c_.fs, data_, s_, c_.style, out_.warnings, progress_);
    try {
        swap.MoveOldFilesOut(j);
        swap.PlaceNewFiles(j);
    } catch (const std::system_error& e) {
        std::vector<std::string> stuck = swap.Undo();
        if (stuck.empty()) {
            guard_->Drop();
            throw Exception("Cannot put the restored files into " + P() + ": " + Reason(e));
        }
        // The staging folder and its journal stay: they may hold current files, and the
        // next start puts the restored files still in files/ into P.
        throw EDataChanged("Cannot put the restored files into " + P() + " (" + Reason(e) +
                               "), and it could not be put back as it was: " + P() +
                               " holds current and restored files; the next start puts the other restored files in",
                           std::move(stuck));
    }
    // The summary counts what was placed.
    out_.files -= std::min<std::uint64_t>(out_.files, swap.skipped);
    out_.bytes -= std::min<std::uint64_t>(out_.bytes, swap.skippedBytes);
    if (swap.skipped != 0)
        std::erase_if(out_.placed, [&](const UnzipMember& m) { return SameName(m.written, j.keep, c_.style); });
    out_.oldFiles = std::make_unique<OldFiles>(c_.fs, layout_, std::move(parent_), std::move(data_), std::move(s_),
                                               std::move(lock_), std::move(swap.movedOut));
}

// Nothing of P stays where it holds no folder and not the archive, and the staging folder
// beside it is on its file system: P can go whole, whatever the count of its files.
bool Restorer::FolderGoesWhole(const Journal& j) const {
    return !layout_.insideData && j.keep.empty() && c_.fs.ListDirectoriesIn(data_).empty();
}

// Two renames in place of a move out and a move in for every file; the old files are
// deleted after the summary, as file by file.
void Restorer::ReplaceFolder(const std::vector<std::string>& names) {
    GiveAccessOf(c_.fs, access_, s_.files, P(), out_.warnings);
    FolderSwap swap(c_.fs, parent_, layout_, s_, out_.warnings);
    try {
        swap.MoveOut();
    } catch (const std::system_error& e) {
        guard_->Drop();
        throw Exception("Cannot put the restored files into " + P() + ": " + Reason(e));
    }
    Report(RestorePhase::movingOut, names.size(), names.size());
    WhileReporting(progress_, {RestorePhase::placing, names.size(), names.size()}, [&] {
        try {
            swap.Place();
        } catch (const std::system_error& e) {
            try {
                swap.PutBack();
            } catch (const std::system_error& back) {
                // The journal stays, so the next start finishes the restore.
                throw EDataChanged(
                    "Cannot put the restored files into " + P() + " (" + Reason(e) + "), nor the current data back (" +
                        Reason(back) + "): " + P() + " is missing, the current data is in " + s_.folder.PathOf("old") +
                        ", the restored files in " + s_.files.path() + "; the next start puts them into " + P(),
                    {});
            }
            guard_->Drop();
            throw Exception("Cannot put the restored files into " + P() + ": " + Reason(e));
        }
        try {
            data_ = swap.Finish();
        } catch (const std::system_error& e) {
            throw EDataChanged("The restored files are in " + P() + ", but the old ones in " + layout_.staging() +
                                   " could not be reached (" + Reason(e) + "); the next start deletes them",
                               {});
        }
    });
    Report(RestorePhase::placing, names.size(), names.size());
    std::vector<std::string> old = names;
    try {
        old = c_.fs.ListFilesIn(s_.old);
    } catch (const std::system_error&) {
        // What was listed before; one that cannot be deleted is told then.
    }
    out_.oldFiles = std::make_unique<OldFiles>(c_.fs, layout_, std::move(parent_), std::move(data_), std::move(s_),
                                               std::move(lock_), std::move(old));
}

void Restorer::Report(RestorePhase phase, std::uint64_t done, std::uint64_t total) const {
    if (progress_) progress_({phase, done, total});
}

}  // namespace vok
