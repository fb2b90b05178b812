// SPDX-License-Identifier: MIT
#include "restore/PutBack.h"

#include <system_error>

#include "platform/Errors.h"
#include "restore/CopyRecords.h"
#include "restore/Journal.h"
#include "restore/Layout.h"
#include "restore/RestoreErrors.h"
#include "restore/SavedCopies.h"
#include "restore/Staging.h"
#include "restore/Swap.h"

namespace vok {

namespace {

// Puts a saved copy back as P: the current data is renamed to a new saved-copy name first,
// then the copy to P. Two renames in one folder, so no space is needed; with the journal
// written before the first, a stopped put-back is finished by the next start.
class PutBackRun {
public:
    PutBackRun(IFileSystem& fs, const IClock& clock, PathStyle style) : fs_(fs), clock_(clock), style_(style) {}

    PutBackOutcome Run(const std::string& given, const std::string& name) {
        // A name that is no copy is told before the lock, which needs the parent writable.
        PlanPutBack(fs_, clock_, given, name, style_);
        OpenAndLock(fs_, given, style_, f_, lock_, "Cannot put a saved copy back into " + given);
        const Layout& l = f_.layout;
        const std::string& P = f_.path;
        out_.dataFolder = P;
        if (l.insideData)
            throw Exception("Cannot put a saved copy back: " + P + " is a mount point and cannot be renamed");
        try {
            if (fs_.InfoIn(f_.parent, l.stagingName()).Exists())
                throw Exception("Cannot put a saved copy back into " + P +
                                ": an earlier restore that was stopped left " + l.staging() +
                                "; start the program again to finish it");
        } catch (const std::system_error& e) {
            throw Exception("Cannot put a saved copy back into " + P + ": " + Reason(e));
        }
        // Planned again under the lock, so the copy and the free name are what they are now.
        const PutBackPlan plan = PlanPutBack(fs_, clock_, P, name, style_);
        out_.putBack = JoinPath(l.parent, plan.copy.name, style_);
        out_.warnings = plan.passedOver;
        if (plan.savedAs.empty()) {
            try {
                fs_.RenameIn(f_.parent, plan.copy.name, f_.parent, l.name, false);
            } catch (const std::system_error& e) {
                throw Exception("Cannot put " + out_.putBack + " back as " + P + ": " + Reason(e));
            }
            FlushFolder(fs_, f_.parent, out_.warnings);
            return std::move(out_);
        }
        Journal j;
        j.mode = Journal::putBack;
        j.started = JournalTime(clock_.LocalNow());
        j.saved = LastPart(plan.savedAs, style_);
        j.from = plan.copy.name;
        const std::string saved = JoinPath(l.parent, j.saved, style_);
        CopyOrigin origin;
        origin.name = j.saved;
        origin.dataFolder = P;
        origin.madeAt = RecordTime(clock_.LocalNow());
        origin.how = CopyOrigin::putBack;
        origin.replacedBy = out_.putBack;
        try {
            const EntryInfo self = fs_.InfoIn(f_.parent, l.name);
            origin.device = self.device, origin.inode = self.inode;
        } catch (const std::system_error& e) {
            throw Exception("Cannot put a saved copy back into " + P + ": " + Reason(e));
        }
        // Before the journal: once the journal is there the next start may finish the put-back,
        // and the copy it leaves must have its record.
        RecordOrigin(fs_, f_.parent, l, origin, out_.warnings);
        WriteJournal(j);
        try {
            fs_.RenameIn(f_.parent, l.name, f_.parent, j.saved, false);
        } catch (const std::system_error& e) {
            DropQuietly();
            throw Exception("Cannot save the current data: renaming " + P + " to " + saved + " failed (" + Reason(e) +
                            ")");
        }
        try {
            fs_.RenameIn(f_.parent, j.from, f_.parent, l.name, false);
        } catch (const std::system_error& e) {
            try {
                fs_.RenameIn(f_.parent, j.saved, f_.parent, l.name, false);
            } catch (const std::system_error& back) {
                // The journal stays, so the next start finishes the put-back.
                throw EDataChanged("Cannot put " + out_.putBack + " back as " + P + " (" + Reason(e) +
                                       "), nor the current data back (" + Reason(back) + "): " + P +
                                       " is missing, the current data is in " + saved + "; the next start puts " +
                                       out_.putBack + " into " + P,
                                   {});
            }
            DropQuietly();
            throw Exception("Cannot put " + out_.putBack + " back as " + P + ": " + Reason(e));
        }
        out_.savedTo = saved;
        FlushFolder(fs_, f_.parent, out_.warnings);
        try {
            DropStaging(fs_, f_.parent, l.stagingName(), s_);
        } catch (const std::system_error& e) {
            out_.warnings.push_back("Could not remove " + l.staging() + ": " + Reason(e));
        }
        return std::move(out_);
    }

private:
    // Made afresh, and proved this run's own before the journal goes in, as a restore does.
    void WriteJournal(const Journal& j) {
        const Layout& l = f_.layout;
        try {
            fs_.CreateDirectoryIn(f_.parent, l.stagingName());
            s_.folder = fs_.OpenDirectoryIn(f_.parent, l.stagingName());
            const EntryInfo made = fs_.InfoOf(s_.folder);
            if (made.owner != CurrentUser() || made.WritableByOthers()) {
                s_.folder.Close();
                throw Exception("Cannot put a saved copy back into " + f_.path + ": " + l.staging() +
                                " was replaced by another user's folder; nothing was done");
            }
            fs_.WriteFileIn(s_.folder, "journal", j.Encode());
            fs_.SyncDirectory(s_.folder);
            fs_.SyncDirectory(f_.parent);
        } catch (const std::system_error& e) {
            DropQuietly();
            throw Exception("Cannot put a saved copy back into " + f_.path + ": " + Reason(e));
        }
    }

    void DropQuietly() noexcept {
        try {
            DropStaging(fs_, f_.parent, f_.layout.stagingName(), s_);
        } catch (...) {
            // The next start removes it.
        }
    }

    IFileSystem& fs_;
    const IClock& clock_;
    PathStyle style_;
    LockedFolder f_;
    FileLock lock_;
    Staging s_;
    PutBackOutcome out_;
};

}  // namespace

PutBackOutcome PutBack(const IAliasRegistry& aliases, IFileSystem& fs, const IClock& clock, const std::string& name,
                       PathStyle style) {
    return PutBackRun(fs, clock, style).Run(DataFolder(aliases, fs, style), name);
}

}  // namespace vok
