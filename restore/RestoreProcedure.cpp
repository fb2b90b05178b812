#include "restore/RestoreProcedure.h"

#include <map>
#include <set>
#include <system_error>

#include "platform/Errors.h"

namespace vok {

namespace {

// Sets the hourglass for its lifetime; the default cursor comes back on every way out.
class WaitCursorGuard {
public:
    explicit WaitCursorGuard(IWaitCursor* cursor) : cursor_(cursor) {
        if (cursor_) cursor_->SetHourglass();
    }
    ~WaitCursorGuard() {
        if (cursor_) cursor_->SetDefault();
    }
    WaitCursorGuard(const WaitCursorGuard&) = delete;
    WaitCursorGuard& operator=(const WaitCursorGuard&) = delete;

private:
    IWaitCursor* cursor_;
};

std::string Reason(const std::system_error& e) { return e.code().message(); }

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Where the work happens. The staging folder must be on the data folder's own file system
// so that every move into place is a rename: beside P normally, inside P when P is a mount
// point (its parent is then another file system).
struct Layout {
    std::string data;     // P
    std::string parent;   // the folder holding P, "." for a bare name
    std::string staging;  // holds files/ (the extraction) and old/ (files on their way out)
    std::string lock;
    std::string files() const { return Join(staging, "files"); }
    std::string old() const { return Join(staging, "old"); }
};

Layout PlanLayout(const IFileSystem& fs, const std::string& data, PathStyle style) {
    Layout l;
    l.data = data;
    const std::string folder = FolderPart(data, style);
    l.parent = folder.empty() ? "." : folder;
    const std::string name = LastPart(data, style);
    if (fs.IsDirectory(data) && !fs.SameFileSystem(data, l.parent)) {
        l.staging = Join(data, ".vok-staging");
        l.lock = Join(data, ".vok-lock");
    } else {
        l.staging = Join(l.parent, "." + name + ".vok-staging");
        l.lock = Join(l.parent, "." + name + ".vok-lock");
    }
    return l;
}

class Restorer {
public:
    Restorer(const RestoreContext& context, bool save, std::string archive, std::string data)
        : c_(context), save_(save) {
        out_.archive = std::move(archive);
        out_.dataFolder = std::move(data);
    }

    RestoreOutcome Run() {
        PrepareParent();
        layout_ = PlanLayout(c_.fs, out_.dataFolder, c_.style);
        Lock();
        Extract();
        if (!c_.fs.IsDirectory(layout_.data))
            PlaceAsNewFolder();
        else if (save_)
            MoveAsideAndPlace();
        else
            ReplaceFiles();
        RemoveStaging();
        return std::move(out_);
    }

private:
    const std::string& P() const { return out_.dataFolder; }

    // A data folder that does not exist yet is made with every folder above it; this is
    // done before anything else so a folder that cannot be made costs nothing.
    void PrepareParent() {
        if (c_.fs.Exists(P()) && !c_.fs.IsDirectory(P())) throw Exception("Unable to create directory");
        const std::string folder = FolderPart(P(), c_.style);
        if (c_.fs.IsDirectory(P()) || folder.empty() || c_.fs.IsDirectory(folder)) return;
        try {
            c_.fs.CreateDirectories(folder);
        } catch (const std::system_error&) {
            throw Exception("Unable to create directory");
        }
    }

    void Lock() {
        try {
            if (!lock_.TryAcquire(layout_.lock))
                throw Exception("Another restore into " + P() + " is running; try again when it has finished");
        } catch (const std::system_error& e) {
            throw Exception("Cannot restore into " + P() + ": " + layout_.parent + " cannot be written (" +
                            Reason(e) + ")");
        }
    }

    void Extract() {
        try {
            // A staging folder left by a run that was stopped is ours to remove: we hold the lock.
            c_.fs.RemoveTree(layout_.staging);
            c_.fs.CreateDirectory(layout_.staging);
            c_.fs.CreateDirectory(layout_.files());
        } catch (const std::system_error& e) {
            RemoveStagingQuietly();
            throw Exception("Cannot restore into " + P() + ": " + Reason(e));
        }
        c_.unzip.lpszDestination.SetString(layout_.files());
        c_.unzip.lpszZipFile.SetString(out_.archive);
        UnzipResult r = c_.unzip.RunAction(TUnzipFile::ExtractAction);
        if (!r.ok) {
            RemoveStagingQuietly();
            throw EInOutError("Cannot restore from " + out_.archive + ": " + r.error);
        }
        out_.files = r.files;
        out_.bytes = r.bytes;
        out_.warnings = std::move(r.warnings);
        try {
            c_.fs.SyncDirectory(layout_.files());
        } catch (const std::system_error& e) {
            RemoveStagingQuietly();
            throw EInOutError("Cannot restore from " + out_.archive + ": " + Reason(e));
        }
    }

    void PlaceAsNewFolder() {
        try {
            c_.fs.RenameNoReplace(layout_.files(), P());
            c_.fs.SyncDirectory(layout_.parent);
        } catch (const std::system_error& e) {
            RemoveStagingQuietly();
            throw Exception("Cannot put the restored files into " + P() + ": " + Reason(e));
        }
    }

    void MoveAsideAndPlace() {
        const std::string saved = SavedDataName(P(), c_.clock.LocalNow(), c_.style);
        try {
            c_.fs.RenameNoReplace(P(), saved);
        } catch (const std::system_error& e) {
            RemoveStagingQuietly();
            throw Exception("Cannot save the current data: renaming " + P() + " to " + saved + " failed (" +
                            Reason(e) + ")");
        }
        // A staging folder inside P travelled with it.
        if (layout_.staging.rfind(Join(P(), ""), 0) == 0)
            layout_.staging = Join(saved, layout_.staging.substr(Join(P(), "").size()));
        try {
            c_.fs.RenameNoReplace(layout_.files(), P());
        } catch (const std::system_error& e) {
            try {
                c_.fs.RenameNoReplace(saved, P());
            } catch (const std::system_error&) {
                // Both folders are still whole; say where the data is.
                throw Exception("Cannot put the restored files into " + P() + " (" + Reason(e) +
                                "); the current data is in " + saved);
            }
            RemoveStagingQuietly();
            throw Exception("Cannot put the restored files into " + P() + ": " + Reason(e));
        }
        out_.savedTo = saved;
        Sync(layout_.parent);
    }

    // Without Save Current Data the files of P are replaced and its subfolders stay. Old
    // files go into the staging folder first, so until the restored files are all in place
    // nothing has been deleted and every step can be undone.
    void ReplaceFiles() {
        struct Moved {
            std::string from, to;
        };
        std::vector<Moved> done;
        std::map<std::string, std::string> left;  // old files that could not be moved out, and why
        auto undo = [&] {
            for (auto it = done.rbegin(); it != done.rend(); ++it) {
                try {
                    c_.fs.RenameNoReplace(it->to, it->from);
                } catch (const std::system_error&) {
                    out_.warnings.push_back("Could not put " + it->from + " back");
                }
            }
        };
        std::set<std::string> keep;  // the archive itself, when it lies in P
        std::vector<std::string> oldFiles, newFiles, movedOut;
        try {
            c_.fs.CreateDirectory(layout_.old());
            oldFiles = c_.fs.ListFiles(P());
            newFiles = c_.fs.ListFiles(layout_.files());
        } catch (const std::system_error& e) {
            RemoveStagingQuietly();
            throw Exception("Cannot restore into " + P() + ": " + Reason(e));
        }
        for (const auto& name : oldFiles) {
            const std::string from = Join(P(), name);
            if (c_.fs.SameFile(from, out_.archive)) {
                keep.insert(name);
                continue;
            }
            try {
                c_.fs.RenameNoReplace(from, Join(layout_.old(), name));
                done.push_back({from, Join(layout_.old(), name)});
                movedOut.push_back(name);
            } catch (const std::system_error& e) {
                left[name] = Reason(e);
            }
        }
        for (const auto& name : newFiles) {
            if (keep.count(name)) {
                out_.warnings.push_back("Skipped " + name + ": it would replace the archive being restored");
                continue;
            }
            const std::string to = Join(P(), name);
            try {
                c_.fs.RenameReplace(Join(layout_.files(), name), to);
                done.push_back({Join(layout_.files(), name), to});
            } catch (const std::system_error& e) {
                undo();
                RemoveStagingQuietly();
                throw Exception("Cannot put the restored file " + name + " into " + P() + ": " + Reason(e));
            }
            left.erase(name);
        }
        Sync(P());
        for (const auto& [name, reason] : left)
            out_.warnings.push_back("Could not delete " + Join(P(), name) + ": " + reason);
        for (const auto& name : movedOut) {
            try {
                c_.fs.RemoveFile(Join(layout_.old(), name));
            } catch (const std::system_error& e) {
                out_.warnings.push_back("Could not delete " + Join(P(), name) + ": " + Reason(e));
            }
        }
    }

    void Sync(const std::string& folder) {
        try {
            c_.fs.SyncDirectory(folder);
        } catch (const std::system_error& e) {
            out_.warnings.push_back("Could not flush " + folder + ": " + Reason(e));
        }
    }

    void RemoveStaging() {
        try {
            c_.fs.RemoveTree(layout_.staging);
        } catch (const std::system_error& e) {
            out_.warnings.push_back("Could not remove " + layout_.staging + ": " + Reason(e));
        }
    }

    void RemoveStagingQuietly() noexcept {
        try {
            c_.fs.RemoveTree(layout_.staging);
        } catch (...) {
            // The next run removes it.
        }
    }

    const RestoreContext& c_;
    bool save_;
    RestoreOutcome out_;
    Layout layout_;
    FileLock lock_;
};

}  // namespace

RestoreOutcome RestoreNow(const RestoreContext& c, bool saveCurrentData) {
    c.prefs.PostIfEditing();
    RestoreOutcome outcome;
    {
        WaitCursorGuard cursor(c.cursor);
        std::string path = ParamValue(c.aliases.GetAliasParams("UserData"), "PATH");
        const std::string archive = c.prefs.GetZipFile();
        if (!c.fs.IsFile(archive)) throw EInOutError("File " + archive + " not found");
        if (path.empty()) throw Exception("The alias UserData has no PATH, so there is no data folder to restore into");
        path = NormalisePath(path, c.style);
        if (!IsValidDataPath(path, c.style)) throw Exception(path + " is not a valid path for UserData");
        outcome = Restorer(c, saveCurrentData, archive, path).Run();
    }
    c.prefs.First();
    c.prefs.Edit();
    return outcome;
}

}  // namespace vok
