#include "restore/RestoreProcedure.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "platform/Errors.h"
#include "restore/SavedCopies.h"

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

// A write past the file size limit (RLIMIT_FSIZE) must fail with EFBIG and be reported like
// a full disk; by default SIGXFSZ kills the process half way through the extraction.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        restore_ = ::sigaction(SIGXFSZ, &ignore, &saved_) == 0;
    }
    ~FileSizeSignalIgnored() {
        if (restore_) ::sigaction(SIGXFSZ, &saved_, nullptr);
    }
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction saved_ {};
    bool restore_ = false;
};

std::string Reason(const std::system_error& e) { return e.code().message(); }

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Deleting a file frees its blocks, and where the file system discards freed blocks at once
// every deletion waits for the disk; several deletions at a time overlap those waits
// (20,000 old files: 4.5 s one by one, 2.1 to 2.6 s four to sixteen at a time). RemoveFile
// is then called from several threads. Returns, for each name, why it could not be deleted.
std::vector<std::optional<std::string>> RemoveFiles(IFileSystem& fs, const std::string& folder,
                                                    const std::vector<std::string>& names) {
    std::vector<std::optional<std::string>> refused(names.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;  // anything but a refused deletion ends the run
    std::mutex failureMutex;
    auto work = [&]() noexcept {
        for (std::size_t i; !stop && (i = next++) < names.size();) {
            try {
                fs.RemoveFile(Join(folder, names[i]));
            } catch (const std::system_error& e) {
                refused[i] = Reason(e);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
        }
    };
    // A few files are not worth a thread.
    const std::size_t helpers =
        names.size() < 64 ? 0 : std::min<std::size_t>(7, std::max(1u, std::thread::hardware_concurrency()) - 1);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // this thread does the rest
        }
    }
    work();
    for (auto& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
    return refused;
}

// Where the work happens. The staging folder must be on the data folder's own file system
// so that every move into place is a rename: beside P normally, inside P when P is a mount
// point (its parent is then another file system).
struct Layout {
    std::string data;     // P
    std::string parent;   // the folder holding P, "." for a bare name
    std::string staging;  // holds files/ (the extraction), old/ (files on their way out), the journal
    std::string lock;
    bool insideData = false;
    PathStyle style = NativePathStyle;
    std::string files() const { return Join(staging, "files"); }
    std::string old() const { return Join(staging, "old"); }
    std::string journal() const { return Join(staging, "journal"); }
    // Written once every old file is out of P, so a finishing run knows not to take the
    // restored files that are already in P for old ones.
    std::string placing() const { return Join(staging, "placing"); }
    // The folder whose entry names the staging folder.
    std::string stagingHolder() const { return insideData ? data : parent; }
};

Layout PlanLayout(const std::string& data, PathStyle style, bool insideData) {
    Layout l;
    l.data = data;
    l.insideData = insideData;
    l.style = style;
    const std::string folder = FolderPart(data, style);
    l.parent = folder.empty() ? "." : folder;
    if (insideData) {
        l.staging = Join(data, ".vok-staging");
        // The folder itself: a lock file inside it would leave with the old files, and "/."
        // never creates anything should the folder have gone.
        l.lock = Join(data, ".");
    } else {
        const std::string name = LastPart(data, style);
        l.staging = Join(l.parent, "." + name + ".vok-staging");
        l.lock = Join(l.parent, "." + name + ".vok-lock");
    }
    return l;
}

Layout PlanLayout(const IFileSystem& fs, const std::string& data, PathStyle style) {
    const Layout beside = PlanLayout(data, style, false);
    const bool mountPoint = fs.IsDirectory(data) && !fs.SameFileSystem(data, beside.parent);
    return mountPoint ? PlanLayout(data, style, true) : beside;
}

// What a run is about to do to P, written into the staging folder before P is first
// changed. While it exists a stopped run can be finished: the next start rolls it forward.
struct Journal {
    enum Mode { save, replace, putBack };
    Mode mode = save;
    std::string saved;  // save, putBack: P's new name
    std::string keep;   // replace: the archive's name, when it lies in P
    std::string from;   // putBack: the saved copy that becomes P

    static constexpr const char* kTag = "vok-restore-journal-1";

    // NUL-separated: a file name may hold any other byte.
    std::string Encode() const {
        const char* name = mode == save ? "save" : mode == replace ? "replace" : "put-back";
        return std::string(kTag) + '\0' + name + '\0' + saved + '\0' + keep + '\0' + from + '\0';
    }

    // Fields after the fifth, written by earlier builds, are ignored.
    static std::optional<Journal> Decode(const std::string& text) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t at; (at = text.find('\0', start)) != std::string::npos; start = at + 1)
            fields.push_back(text.substr(start, at - start));
        if (start != text.size() || fields.size() < 4 || fields[0] != kTag) return std::nullopt;
        Journal j;
        if (fields[1] == "save")
            j.mode = save;
        else if (fields[1] == "replace")
            j.mode = replace;
        else if (fields[1] == "put-back" && fields.size() >= 5)
            j.mode = putBack;
        else
            return std::nullopt;
        j.saved = fields[2];
        j.keep = fields[3];
        if (j.mode == putBack) j.from = fields[4];
        return j;
    }
};

struct Moved {
    std::string from, to;
};

// The steps that change P, shared by a run and by the next start that finishes a stopped
// run. Each records what it moved so a run that fails can put it back.
class Swap {
public:
    Swap(IFileSystem& fs, const Layout& layout, std::vector<std::string>& warnings)
        : fs_(fs), l_(layout), warnings_(warnings) {}

    // Every file of P but the archive goes into old/. One that will not move stays, and is
    // reported unless a restored file of its name replaces it.
    void MoveOldFilesOut(const Journal& j) {
        for (const auto& name : fs_.ListFiles(l_.data)) {
            if (name == j.keep) continue;
            const std::string from = Join(l_.data, name), to = Join(l_.old(), name);
            try {
                fs_.RenameReplace(from, to);
                done.push_back({from, to});
                movedOut.push_back(name);
            } catch (const std::system_error& e) {
                left[name] = Reason(e);
            }
        }
        // The moves out are on disk before the marker that says they are done, and the marker
        // before the first restored file goes in: a finishing run after a power cut must never
        // take restored files for old ones.
        Flush(l_.data);
        Flush(l_.old());
        fs_.WriteFileDurably(l_.placing(), "");
        Flush(l_.staging);
    }

    void PlaceNewFiles(const Journal& j) {
        for (const auto& name : fs_.ListFiles(l_.files())) {
            if (name == j.keep && !j.keep.empty()) {
                warnings_.push_back("Skipped " + name + ": it would replace the archive being restored");
                continue;
            }
            const std::string from = Join(l_.files(), name), to = Join(l_.data, name);
            fs_.RenameReplace(from, to);
            done.push_back({from, to});
            left.erase(name);
        }
        Flush(l_.data);
        for (const auto& [name, reason] : left)
            warnings_.push_back("Could not delete " + Join(l_.data, name) + ": " + reason);
    }

    // Puts back what this swap moved, newest first.
    void Undo() noexcept {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            try {
                fs_.RenameNoReplace(it->to, it->from);
            } catch (const std::system_error&) {
                warnings_.push_back("Could not put " + it->from + " back");
            }
        }
        done.clear();
    }

    void Flush(const std::string& folder) {
        try {
            fs_.SyncDirectory(folder);
        } catch (const std::system_error& e) {
            warnings_.push_back("Could not flush " + folder + ": " + Reason(e));
        }
    }

    std::vector<Moved> done;
    std::vector<std::string> movedOut;
    std::map<std::string, std::string> left;

private:
    IFileSystem& fs_;
    const Layout& l_;
    std::vector<std::string>& warnings_;
};

// The staging folder goes journal first: a half-removed staging folder must never look
// like a swap to finish.
void DropStaging(IFileSystem& fs, const Layout& l) {
    if (fs.Exists(l.journal())) {
        fs.RemoveFile(l.journal());
        fs.SyncDirectory(l.staging);
    }
    fs.RemoveTree(l.staging);
}

void DropStagingQuietly(IFileSystem& fs, const Layout& l) noexcept {
    try {
        DropStaging(fs, l);
    } catch (...) {
        // The next start removes it.
    }
}

// Brings P to one of its two whole states after a run that was stopped: a staging folder
// without a journal never touched P and goes; one with a journal is finished.
void FinishStoppedRun(IFileSystem& fs, const Layout& l, std::vector<std::string>& warnings) {
    if (!fs.IsDirectory(l.staging)) return;
    std::optional<Journal> j;
    if (fs.Exists(l.journal())) j = Journal::Decode(fs.ReadFile(l.journal()));
    if (j && (j->mode == Journal::save || j->mode == Journal::putBack)) {
        // A put-back's copy takes the place of the restored files; only a saved-copy name
        // beside P is ever moved into it.
        const bool copyBeside = j->mode == Journal::putBack && FolderPart(j->from, l.style) == FolderPart(l.data, l.style) &&
                                SavedCopyTime(LastPart(j->from, l.style));
        const std::string incoming = j->mode == Journal::save ? l.files() : copyBeside ? j->from : "";
        if (!fs.Exists(l.data)) {
            if (!incoming.empty() && fs.IsDirectory(incoming))
                fs.RenameNoReplace(incoming, l.data);
            else if (fs.IsDirectory(j->saved))
                fs.RenameNoReplace(j->saved, l.data);
            fs.SyncDirectory(l.parent);
        }
    } else if (j) {
        Swap swap(fs, l, warnings);
        if (!fs.Exists(l.placing())) swap.MoveOldFilesOut(*j);
        swap.PlaceNewFiles(*j);
    }
    DropStaging(fs, l);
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
        if (save_ && layout_.insideData)
            throw Exception("Cannot save the current data: " + P() +
                            " is a mount point and cannot be renamed; restore without saving it instead");
        Lock();
        Extract();
        if (!c_.fs.IsDirectory(layout_.data))
            PlaceAsNewFolder();
        else if (save_)
            MoveAsideAndPlace();
        else
            ReplaceFiles();
        try {
            DropStaging(c_.fs, layout_);
        } catch (const std::system_error& e) {
            out_.warnings.push_back("Could not remove " + layout_.staging + ": " + Reason(e));
        }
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
            throw Exception("Cannot restore into " + P() + ": " + (layout_.insideData ? P() : layout_.parent) +
                            " cannot be written (" + Reason(e) + ")");
        }
        try {
            FinishStoppedRun(c_.fs, layout_, out_.warnings);
        } catch (const std::system_error& e) {
            throw Exception("Cannot restore into " + P() + ": an earlier restore that was stopped could not be finished (" +
                            Reason(e) + ")");
        }
    }

    void Extract() {
        try {
            c_.fs.CreateDirectory(layout_.staging);
            c_.fs.CreateDirectory(layout_.files());
        } catch (const std::system_error& e) {
            DropStagingQuietly(c_.fs, layout_);
            throw Exception("Cannot restore into " + P() + ": " + Reason(e));
        }
        c_.unzip.lpszDestination.SetString(layout_.files());
        c_.unzip.lpszZipFile.SetString(out_.archive);
        UnzipResult r = c_.unzip.RunAction(TUnzipFile::ExtractAction);
        if (!r.ok) {
            DropStagingQuietly(c_.fs, layout_);
            throw EInOutError("Cannot restore from " + out_.archive + ": " + r.error);
        }
        out_.files = r.files;
        out_.bytes = r.bytes;
        out_.warnings.insert(out_.warnings.end(), r.warnings.begin(), r.warnings.end());
        try {
            c_.fs.SyncDirectory(layout_.files());
        } catch (const std::system_error& e) {
            DropStagingQuietly(c_.fs, layout_);
            throw EInOutError("Cannot restore from " + out_.archive + ": " + Reason(e));
        }
    }

    void WriteJournal(const Journal& j) {
        try {
            c_.fs.WriteFileDurably(layout_.journal(), j.Encode());
            c_.fs.SyncDirectory(layout_.staging);
            // The next start finds the journal only through the staging folder's own entry.
            c_.fs.SyncDirectory(layout_.stagingHolder());
        } catch (const std::system_error& e) {
            DropStagingQuietly(c_.fs, layout_);
            throw Exception("Cannot restore into " + P() + ": " + Reason(e));
        }
    }

    void PlaceAsNewFolder() {
        try {
            c_.fs.RenameNoReplace(layout_.files(), P());
            c_.fs.SyncDirectory(layout_.parent);
        } catch (const std::system_error& e) {
            DropStagingQuietly(c_.fs, layout_);
            throw Exception("Cannot put the restored files into " + P() + ": " + Reason(e));
        }
    }

    void MoveAsideAndPlace() {
        Journal j;
        j.mode = Journal::save;
        j.saved = SavedDataName(P(), c_.clock.LocalNow(), c_.style);
        WriteJournal(j);
        try {
            c_.fs.RenameNoReplace(P(), j.saved);
        } catch (const std::system_error& e) {
            DropStagingQuietly(c_.fs, layout_);
            throw Exception("Cannot save the current data: renaming " + P() + " to " + j.saved + " failed (" +
                            Reason(e) + ")");
        }
        try {
            c_.fs.RenameNoReplace(layout_.files(), P());
        } catch (const std::system_error& e) {
            try {
                c_.fs.RenameNoReplace(j.saved, P());
            } catch (const std::system_error&) {
                // The journal stays, so the next start finishes the restore.
                throw Exception("Cannot put the restored files into " + P() + " (" + Reason(e) +
                                "); the current data is in " + j.saved);
            }
            DropStagingQuietly(c_.fs, layout_);
            throw Exception("Cannot put the restored files into " + P() + ": " + Reason(e));
        }
        out_.savedTo = j.saved;
        try {
            c_.fs.SyncDirectory(layout_.parent);
        } catch (const std::system_error& e) {
            out_.warnings.push_back("Could not flush " + layout_.parent + ": " + Reason(e));
        }
    }

    // Without Save Current Data the files of P are replaced and its subfolders stay. Old
    // files go into the staging folder first, so until the restored files are all in place
    // nothing has been deleted and every step can be undone.
    void ReplaceFiles() {
        Journal j;
        j.mode = Journal::replace;
        try {
            c_.fs.CreateDirectory(layout_.old());
            for (const auto& name : c_.fs.ListFiles(P()))
                if (c_.fs.SameFile(Join(P(), name), out_.archive)) j.keep = name;
        } catch (const std::system_error& e) {
            DropStagingQuietly(c_.fs, layout_);
            throw Exception("Cannot restore into " + P() + ": " + Reason(e));
        }
        WriteJournal(j);
        Swap swap(c_.fs, layout_, out_.warnings);
        try {
            swap.MoveOldFilesOut(j);
            swap.PlaceNewFiles(j);
        } catch (const std::system_error& e) {
            swap.Undo();
            DropStagingQuietly(c_.fs, layout_);
            throw Exception("Cannot put the restored files into " + P() + ": " + Reason(e));
        }
        const auto refused = RemoveFiles(c_.fs, layout_.old(), swap.movedOut);
        for (std::size_t i = 0; i < refused.size(); ++i)
            if (refused[i]) out_.warnings.push_back("Could not delete " + Join(P(), swap.movedOut[i]) + ": " + *refused[i]);
    }

    const RestoreContext& c_;
    bool save_;
    RestoreOutcome out_;
    Layout layout_;
    FileLock lock_;
};

// Puts a saved copy back as P. The current data is renamed to a new saved-copy name first,
// then the copy to P: two renames on one file system, so no space is needed, and with the
// journal written before the first a stopped put-back is finished by the next start like a
// stopped save.
class PutBackRun {
public:
    PutBackRun(IFileSystem& fs, const IClock& clock, std::string data, PathStyle style)
        : fs_(fs), clock_(clock), style_(style) {
        out_.dataFolder = std::move(data);
    }

    PutBackOutcome Run(const std::string& name) {
        const std::string& P = out_.dataFolder;
        // A name that is no copy is told before the lock, which needs the parent writable.
        PlanPutBack(fs_, clock_, P, name, style_);
        layout_ = PlanLayout(fs_, P, style_);
        if (layout_.insideData)
            throw Exception("Cannot put a saved copy back: " + P + " is a mount point and cannot be renamed");
        try {
            if (!lock_.TryAcquire(layout_.lock))
                throw Exception("Another restore into " + P + " is running; try again when it has finished");
        } catch (const std::system_error& e) {
            throw Exception("Cannot put a saved copy back into " + P + ": " + layout_.parent + " cannot be written (" +
                            Reason(e) + ")");
        }
        try {
            FinishStoppedRun(fs_, layout_, out_.warnings);
        } catch (const std::system_error& e) {
            throw Exception("Cannot put a saved copy back into " + P +
                            ": an earlier restore that was stopped could not be finished (" + Reason(e) + ")");
        }
        // Planned under the lock, so the copy and the free name are still what they were.
        const PutBackPlan plan = PlanPutBack(fs_, clock_, P, name, style_);
        out_.putBack = plan.copy.path;
        if (plan.savedAs.empty()) {
            Rename(plan.copy.path, P);
        } else {
            Journal j;
            j.mode = Journal::putBack;
            j.saved = plan.savedAs;
            j.from = plan.copy.path;
            WriteJournal(j);
            try {
                fs_.RenameNoReplace(P, j.saved);
            } catch (const std::system_error& e) {
                DropStagingQuietly(fs_, layout_);
                throw Exception("Cannot save the current data: renaming " + P + " to " + j.saved + " failed (" +
                                Reason(e) + ")");
            }
            try {
                fs_.RenameNoReplace(j.from, P);
            } catch (const std::system_error& e) {
                try {
                    fs_.RenameNoReplace(j.saved, P);
                } catch (const std::system_error&) {
                    // The journal stays, so the next start finishes the put-back.
                    throw Exception("Cannot put " + j.from + " back as " + P + " (" + Reason(e) +
                                    "); the current data is in " + j.saved);
                }
                DropStagingQuietly(fs_, layout_);
                throw Exception("Cannot put " + j.from + " back as " + P + ": " + Reason(e));
            }
            out_.savedTo = j.saved;
            Flush(layout_.parent);
            try {
                DropStaging(fs_, layout_);
            } catch (const std::system_error& e) {
                out_.warnings.push_back("Could not remove " + layout_.staging + ": " + Reason(e));
            }
        }
        return std::move(out_);
    }

private:
    void Rename(const std::string& from, const std::string& to) {
        try {
            fs_.RenameNoReplace(from, to);
        } catch (const std::system_error& e) {
            throw Exception("Cannot put " + from + " back as " + to + ": " + Reason(e));
        }
        Flush(layout_.parent);
    }

    void WriteJournal(const Journal& j) {
        try {
            fs_.CreateDirectory(layout_.staging);
            fs_.WriteFileDurably(layout_.journal(), j.Encode());
            fs_.SyncDirectory(layout_.staging);
            fs_.SyncDirectory(layout_.stagingHolder());
        } catch (const std::system_error& e) {
            DropStagingQuietly(fs_, layout_);
            throw Exception("Cannot put a saved copy back into " + out_.dataFolder + ": " + Reason(e));
        }
    }

    void Flush(const std::string& folder) {
        try {
            fs_.SyncDirectory(folder);
        } catch (const std::system_error& e) {
            out_.warnings.push_back("Could not flush " + folder + ": " + Reason(e));
        }
    }

    IFileSystem& fs_;
    const IClock& clock_;
    PathStyle style_;
    PutBackOutcome out_;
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
        FileSizeSignalIgnored fileSizeSignal;
        outcome = Restorer(c, saveCurrentData, archive, path).Run();
    }
    c.prefs.First();
    c.prefs.Edit();
    return outcome;
}

DataFolderLock::DataFolderLock(const IFileSystem& fs, const std::string& data, PathStyle style) {
    const Layout l = PlanLayout(fs, data, style);
    try {
        if (!lock_.TryAcquire(l.lock))
            throw Exception("Another restore into " + data + " is running; try again when it has finished");
    } catch (const std::system_error& e) {
        throw Exception("Cannot change the saved copies of " + data + ": " + (l.insideData ? data : l.parent) +
                        " cannot be written (" + Reason(e) + ")");
    }
}

PutBackOutcome PutBack(const IAliasRegistry& aliases, IFileSystem& fs, const IClock& clock, const std::string& name,
                       PathStyle style) {
    return PutBackRun(fs, clock, DataFolder(aliases, style), style).Run(name);
}

std::vector<std::string> FinishStoppedRestore(const IAliasRegistry& aliases, IFileSystem& fs, PathStyle style) {
    std::vector<std::string> messages;
    std::string path;
    try {
        path = NormalisePath(ParamValue(aliases.GetAliasParams("UserData"), "PATH"), style);
    } catch (const Exception&) {
        return messages;  // a restore reports the missing alias itself
    }
    if (!IsValidDataPath(path, style)) return messages;
    // A run stopped mid-swap may have left P absent, so look in both places a staging
    // folder can be.
    for (const bool inside : {false, true}) {
        const Layout l = PlanLayout(path, style, inside);
        if (!fs.IsDirectory(l.staging)) continue;
        FileLock lock;
        try {
            if (!lock.TryAcquire(l.lock)) continue;  // that restore is still running
            FinishStoppedRun(fs, l, messages);
        } catch (const std::system_error& e) {
            messages.push_back("An earlier restore into " + path + " that was stopped could not be finished: " +
                               Reason(e));
        }
    }
    return messages;
}

}  // namespace vok
