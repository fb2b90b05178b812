// SPDX-License-Identifier: MIT
#include "restore/RestoreProcedure.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/Errors.h"
#include "platform/Processor.h"
#include "platform/Signals.h"
#include "platform/UserFolders.h"
#include "restore/CopyRecords.h"
#include "restore/Ownership.h"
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

std::string Reason(const std::system_error& e) { return e.code().message(); }

constexpr int kStoppedStatus = 9;  // the module's status for a stop asked for

// The window is repainted only from reports; the module reports as often.
constexpr auto kTick = std::chrono::milliseconds(100);

// Runs work on a thread of its own while this thread says, every tick, that the phase goes
// on: a flush of a folder of 20,000 new names can take seconds and reports nothing itself.
// The work's exception reaches the caller; so does a report's, once the work has ended.
void WhileReporting(const ProgressReport& progress, const PhaseProgress& now, const std::function<void()>& work) {
    if (!progress) return work();
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::exception_ptr failure;
    std::thread worker;
    try {
        worker = std::thread([&]() noexcept {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            ended.notify_one();
        });
    } catch (const std::system_error&) {
        return work();  // no thread to spare: the same work, silently
    }
    std::exception_ptr reportFailure;
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended.wait_for(lock, kTick, [&] { return finished; })) {
            if (reportFailure) continue;
            lock.unlock();
            try {
                progress(now);
            } catch (...) {
                reportFailure = std::current_exception();
            }
            lock.lock();
        }
    }
    worker.join();
    if (failure) std::rethrow_exception(failure);
    if (reportFailure) std::rethrow_exception(reportFailure);
}

// Deleting a file frees its blocks, and where the file system discards freed blocks at once
// every deletion waits for the disk; several deletions at a time overlap those waits
// (20,000 old files: 4.5 s one by one, 2.1 to 2.6 s four to sixteen at a time). RemoveFileIn
// is then called from several threads. Returns, for each name, why it could not be deleted.
std::vector<std::optional<std::string>> RemoveFiles(IFileSystem& fs, const Directory& folder,
                                                    const std::vector<std::string>& names,
                                                    const ProgressReport& progress) {
    std::vector<std::optional<std::string>> refused(names.size());
    std::atomic<std::size_t> next{0};
    std::size_t finished = 0;  // under mutex
    std::atomic<bool> stop{false};
    std::exception_ptr failure;  // anything but a refused deletion ends the run
    std::mutex mutex;
    std::condition_variable changed;
    const auto fail = [&](std::exception_ptr e) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = e;
        stop = true;
    };
    auto work = [&]() noexcept {
        for (std::size_t i; !stop && (i = next++) < names.size();) {
            try {
                fs.RemoveFileIn(folder, names[i]);
            } catch (const std::system_error& e) {
                refused[i] = Reason(e);
            } catch (...) {
                fail(std::current_exception());
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ++finished;
            }
            changed.notify_one();
        }
    };
    // A few files need one thread for the deletions; the module's workers follow the same rule.
    const std::size_t helpers = names.size() < 64 ? 1 : std::min<std::size_t>(8, UsableCores());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    if (threads.empty()) {
        work();  // no thread to spare: this one deletes them, and tells only the end
    } else if (progress) {
        // This thread only reports, so a deletion that waits long on the disk holds none up.
        std::unique_lock<std::mutex> lock(mutex);
        for (std::size_t told = 0; finished < names.size() && !stop;) {
            changed.wait_for(lock, kTick, [&] { return finished != told || stop; });
            told = finished;
            lock.unlock();
            try {
                progress({RestorePhase::deleting, told, names.size()});
            } catch (...) {
                fail(std::current_exception());
            }
            lock.lock();
        }
    }
    for (auto& t : threads) t.join();
    if (progress && !failure) progress({RestorePhase::deleting, names.size(), names.size()});
    if (failure) std::rethrow_exception(failure);
    return refused;
}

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

Layout PlanLayout(const std::string& real, PathStyle style) {
    Layout l;
    l.data = real;
    l.style = style;
    l.parent = NormalisePath(FolderPart(real, style), style);
    l.name = LastPart(real, style);
    return l;
}

// Save Current Data renames P, which a mount point cannot be, nor a P whose parent the user
// cannot write (the layout then stages inside P).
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

// The name a run gives the saved data: "UD" and twelve digits, beside P.
bool IsSavedDataName(const std::string& name) {
    return name.size() == 14 && name.rfind("UD", 0) == 0 &&
           std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsBareName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A journal's time, as a user reads it: "2024-06-19 14:05:09".
std::string JournalTime(const std::tm& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// What a run is about to do to P, written into the staging folder before P is first
// changed. While it exists a stopped run can be finished: the next start rolls it forward.
struct Journal {
    enum Mode { save, replace, putBack };
    Mode mode = save;
    std::string saved;  // save, putBack: P's new name, beside it
    std::string keep;   // replace: the archive's name, when it lies in P
    std::string from;   // putBack: the saved copy beside P that becomes P
    // For the next start to tell what it finished; journals of earlier builds lack them.
    std::string archive;  // save, replace: the archive being restored
    std::string started;  // when P began to change, local time as text

    static constexpr const char* kTag = "vok-restore-journal-2";
    static constexpr const char* kEarlierTag = "vok-restore-journal-1";

    // NUL-separated: a file name may hold any other byte. The archive and the time come after
    // the fifth field, which builds that do not know them ignore.
    std::string Encode() const {
        const char* name = mode == save ? "save" : mode == replace ? "replace" : "put-back";
        return std::string(kTag) + '\0' + name + '\0' + saved + '\0' + keep + '\0' + from + '\0' + archive + '\0' +
               started + '\0';
    }

    // What a start that finished this run tells the user.
    std::string Told(const std::string& data) const {
        const std::string when = started.empty() ? " part way" : " on " + started;
        if (mode == putBack) return "Finished putting " + from + " back as " + data + ", which was stopped" + when;
        return "Finished the restore " + (archive.empty() ? std::string() : "of " + archive + " ") + "into " + data +
               " that was stopped" + when;
    }

    // Fields after the fifth are ignored. Names are bare names beside or in P, so a journal
    // can never point a finishing run anywhere else.
    static std::optional<Journal> Decode(const std::string& text) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t at; (at = text.find('\0', start)) != std::string::npos; start = at + 1)
            fields.push_back(text.substr(start, at - start));
        if (start != text.size() || fields.size() < 4) return std::nullopt;
        // Earlier builds wrote the saved data's full path; only its name beside P is taken.
        if (fields[0] == kEarlierTag)
            fields[2] = fields[2].substr(fields[2].find_last_of('/') + 1);
        else if (fields[0] != kTag)
            return std::nullopt;
        Journal j;
        if (fields[1] == "save" && IsSavedDataName(fields[2]) && fields[3].empty())
            j.mode = save;
        else if (fields[1] == "replace" && fields[2].empty() && (fields[3].empty() || IsBareName(fields[3])))
            j.mode = replace;
        else if (fields[1] == "put-back" && fields.size() >= 5 && IsSavedDataName(fields[2]) && fields[3].empty() &&
                 IsSavedDataName(fields[4]))
            j.mode = putBack;
        else
            return std::nullopt;
        j.saved = fields[2];
        j.keep = fields[3];
        if (j.mode == putBack) j.from = fields[4];
        if (fields.size() >= 7) j.archive = fields[5], j.started = fields[6];
        return j;
    }
};

// The staging folder and the folders in it, each by its handle.
struct Staging {
    Directory folder, files, old;
};

// Something bearing the staging name that is not a stopped run of this user's. Nothing is
// done to it.
struct NotOurs : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Opens the staging folder only when it is provably a run of this user's: a real folder owned
// by the user that nobody else may write, its folders and journal likewise. The folder stays
// closed when the name is free.
Staging OpenStopped(IFileSystem& fs, const Directory& holder, const Layout& l, std::optional<Journal>& journal) {
    Staging s;
    const EntryInfo info = fs.InfoIn(holder, l.stagingName());
    if (!info.Exists()) return s;
    const std::string path = l.staging();
    const auto me = CurrentUser();
    if (info.kind != EntryInfo::folder)
        throw NotOurs(path + " bears the name of a restore's staging folder but is " +
                      (info.kind == EntryInfo::link ? "a link" : "not a folder") + "; nothing was done");
    s.folder = fs.OpenDirectoryIn(holder, l.stagingName());
    const EntryInfo own = fs.InfoOf(s.folder);
    if (own.owner != me)
        throw NotOurs("A staging folder " + path + " belongs to user " + UserName(own.owner) + "; nothing was done");
    if (own.WritableByOthers())
        throw NotOurs("A staging folder " + path + " may be written by other users; nothing was done");
    // Nobody else can enter a folder of mode 0700, so files/ in it is this user's whatever its
    // owner and mode: a run gives it the data folder's just before it takes the data folder's name.
    const bool closed = (own.mode & 077) == 0;
    for (const char* sub : {"files", "old"}) {
        const EntryInfo si = fs.InfoIn(s.folder, sub);
        if (!si.Exists()) continue;
        const bool dressed = closed && std::string(sub) == "files";
        if (si.kind != EntryInfo::folder || (!dressed && (si.owner != me || si.WritableByOthers())))
            throw NotOurs(JoinPath(path, sub, l.style) + " was not made by a restore of this user's; nothing was done");
        (std::string(sub) == "files" ? s.files : s.old) = fs.OpenDirectoryIn(s.folder, sub);
    }
    const EntryInfo ji = fs.InfoIn(s.folder, "journal");
    if (ji.Exists()) {
        EntryInfo read;
        if (ji.kind != EntryInfo::file)
            throw NotOurs("The journal in " + path + " is not a plain file; nothing was done");
        const std::string text = fs.ReadFileIn(s.folder, "journal", read);
        if (read.owner != me || read.WritableByOthers())
            throw NotOurs("The journal in " + path + " was not written by this user; nothing was done");
        journal = Journal::Decode(text);
        if (!journal) throw NotOurs("The journal in " + path + " is not one a restore writes; nothing was done");
    }
    return s;
}

// A restored file is never placed over the archive it comes from.
std::string KeptArchiveWarning(const std::string& name) {
    return "Skipped " + name + ": it would replace the archive being restored";
}

struct Moved {
    const Directory* from;
    const Directory* to;
    std::string name;
};

// The steps that change P, shared by a run and by the next start that finishes a stopped
// run. Each records what it moved so a run that fails can put it back.
class Swap {
public:
    Swap(IFileSystem& fs, const Directory& data, const Staging& staging, std::vector<std::string>& warnings,
         ProgressReport progress = {})
        : fs_(fs), data_(data), s_(staging), warnings_(warnings), progress_(std::move(progress)) {}

    // Every file of P but the archive goes into old/. One that will not move stays, and is
    // reported unless a restored file of its name replaces it.
    void MoveOldFilesOut(const Journal& j) {
        const auto names = fs_.ListFilesIn(data_);
        std::uint64_t seen = 0;
        for (const auto& name : names) {
            Report(RestorePhase::movingOut, seen++, names.size());
            if (name == j.keep) continue;
            try {
                fs_.RenameIn(data_, name, s_.old, name, true);
                done.push_back({&data_, &s_.old, name});
                movedOut.push_back(name);
            } catch (const std::system_error& e) {
                left[name] = Reason(e);
            }
        }
        // The moves out are on disk before the marker that says they are done, and the marker
        // before the first restored file goes in: a finishing run after a power cut must never
        // take restored files for old ones.
        WhileReporting(progress_, {RestorePhase::movingOut, names.size(), names.size()}, [this] {
            Flush(data_);
            Flush(s_.old);
            fs_.WriteFileIn(s_.folder, "placing", "");
            Flush(s_.folder);
        });
        Report(RestorePhase::movingOut, names.size(), names.size());
    }

    void PlaceNewFiles(const Journal& j) {
        const auto names = fs_.ListFilesIn(s_.files);
        std::uint64_t seen = 0;
        for (const auto& name : names) {
            Report(RestorePhase::placing, seen++, names.size());
            if (name == j.keep && !j.keep.empty()) {
                warnings_.push_back(KeptArchiveWarning(name));
                skippedBytes = fs_.InfoIn(s_.files, name).size;
                ++skipped;
                continue;
            }
            fs_.RenameIn(s_.files, name, data_, name, true);
            done.push_back({&s_.files, &data_, name});
            left.erase(name);
        }
        WhileReporting(progress_, {RestorePhase::placing, names.size(), names.size()}, [this] { Flush(data_); });
        Report(RestorePhase::placing, names.size(), names.size());
        for (const auto& [name, reason] : left)
            warnings_.push_back("Could not delete " + data_.PathOf(name) + ": " + reason);
    }

    // Puts back what this swap moved, newest first. Returns where each file is that could
    // not be put back.
    std::vector<std::string> Undo() noexcept {
        std::vector<std::string> stuck;
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            try {
                fs_.RenameIn(*it->to, it->name, *it->from, it->name, false);
            } catch (const std::system_error& e) {
                stuck.push_back("Could not move " + it->to->PathOf(it->name) + " back to " +
                                it->from->PathOf(it->name) + " (" + Reason(e) + ")");
            }
        }
        done.clear();
        return stuck;
    }

    void Flush(const Directory& folder) {
        try {
            fs_.SyncDirectory(folder);
        } catch (const std::system_error& e) {
            warnings_.push_back("Could not flush " + folder.path() + ": " + Reason(e));
        }
    }

    std::vector<Moved> done;
    std::size_t skipped = 0;  // restored files left out, so the summary counts what was placed
    std::uint64_t skippedBytes = 0;
    std::vector<std::string> movedOut;
    std::map<std::string, std::string> left;

private:
    void Report(RestorePhase phase, std::uint64_t done, std::uint64_t total) const {
        if (progress_) progress_({phase, done, total});
    }

    IFileSystem& fs_;
    const Directory& data_;
    const Staging& s_;
    std::vector<std::string>& warnings_;
    ProgressReport progress_;
};

// The staging folder goes journal first: a half-removed staging folder must never look like
// a swap to finish. It holds only what a run made; each entry goes through its folder's handle,
// and a name is removed only while it still names the folder that was opened.
void DropStaging(IFileSystem& fs, const Directory& holder, const std::string& name, Staging& s) {
    if (!s.folder.IsOpen()) return;
    if (fs.InfoIn(s.folder, "journal").Exists()) {
        fs.RemoveFileIn(s.folder, "journal");
        fs.SyncDirectory(s.folder);
    }
    for (auto [sub, subName] : {std::pair{&s.files, "files"}, std::pair{&s.old, "old"}}) {
        if (!sub->IsOpen()) continue;
        // files/ may have become P itself.
        if (fs.InfoIn(s.folder, subName).SameAs(fs.InfoOf(*sub))) {
            for (const auto& file : fs.ListFilesIn(*sub)) fs.RemoveFileIn(*sub, file);
            fs.RemoveDirectoryIn(s.folder, subName);
        }
        sub->Close();
    }
    for (const auto& file : fs.ListFilesIn(s.folder)) fs.RemoveFileIn(s.folder, file);
    if (fs.InfoIn(holder, name).SameAs(fs.InfoOf(s.folder))) fs.RemoveDirectoryIn(holder, name);
    s.folder.Close();
}

// Restored files take P's place with who may use P; a step the system refuses leaves the rest
// done and is told.
void GiveAccessOf(IFileSystem& fs, const FolderAccess& access, const Directory& files, const std::string& P,
                  std::vector<std::string>& warnings) {
    try {
        fs.GiveAccess(files, access);
    } catch (const std::system_error& e) {
        warnings.push_back(P + " could not be given the owner, group, mode or ACLs it had: " + Reason(e));
    }
}

void GiveAccessOf(IFileSystem& fs, const Directory& from, const Directory& files, const std::string& P,
                  std::vector<std::string>& warnings) {
    try {
        GiveAccessOf(fs, fs.AccessOf(from), files, P, warnings);
    } catch (const std::system_error& e) {
        warnings.push_back(P + " could not be given the owner, group, mode or ACLs it had: " + Reason(e));
    }
}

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
    } else if (j) {
        if (!data.IsOpen()) throw std::system_error(ENOENT, std::generic_category(), "open " + l.data);
        if (!s.old.IsOpen()) {
            fs.CreateDirectoryIn(s.folder, "old");
            s.old = fs.OpenDirectoryIn(s.folder, "old");
        }
        if (!s.files.IsOpen())
            throw std::system_error(ENOENT, std::generic_category(), "open " + JoinPath(l.staging(), "files", l.style));
        Swap swap(fs, data, s, warnings);
        if (!fs.InfoIn(s.folder, "placing").Exists()) swap.MoveOldFilesOut(*j);
        swap.PlaceNewFiles(*j);
    }
    DropStaging(fs, holder, l.stagingName(), s);
    // A run with a journal had begun to change P; one without never touched it.
    if (j) finished.push_back(j->Told(l.data));
}

// The lock file and the data folder as found beside each other in P's parent: another user's,
// in a parent others may write, is neither obeyed nor used. Obeyed, their lock would hold every
// restore up without a name; locking elsewhere instead would let a restore that holds the
// real lock and one that holds the other run at once. So the run stops and names the owner.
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

// Written before the rename that makes the copy; a record that cannot be written leaves the
// copy of unknown origin, which costs no data, so it is a warning.
void RecordOrigin(IFileSystem& fs, const Directory& parent, const Layout& l, CopyOrigin origin,
                  std::vector<std::string>& warnings) {
    try {
        UpdateCopyRecords(fs, parent, l.name, origin);
    } catch (const std::exception& e) {
        warnings.push_back("Where " + JoinPath(l.parent, origin.name, l.style) + " came from was not recorded (" +
                           e.what() + "); --saved lists it apart, and only its name puts it back");
    }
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

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Removes the staging folder on every way out of a run until the journal is written. From
// then on it stays (the next start finishes the run from the journal, as after a crash)
// unless the run has put the data folder back as it was and drops it itself.
class StagingGuard {
public:
    StagingGuard(IFileSystem& fs, const Directory& holder, std::string name, Staging& staging)
        : fs_(fs), holder_(holder), name_(std::move(name)), s_(staging) {}
    ~StagingGuard() {
        if (armed_) Drop();
    }
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;

    void Keep() noexcept { armed_ = false; }
    void Drop() noexcept {
        armed_ = false;
        try {
            DropStaging(fs_, holder_, name_, s_);
        } catch (...) {
            // The next start removes it.
        }
    }

private:
    IFileSystem& fs_;
    const Directory& holder_;
    std::string name_;
    Staging& s_;
    bool armed_ = true;
};

// The old files of a run without Save Current Data, in old/ of the staging folder. Holds
// what the run held: its folders and its lock.
class OldFiles : public PendingDeletion {
public:
    OldFiles(IFileSystem& fs, Layout layout, Directory parent, Directory data, Staging staging, FileLock lock,
             std::vector<std::string> names)
        : fs_(fs),
          layout_(std::move(layout)),
          parent_(std::move(parent)),
          data_(std::move(data)),
          s_(std::move(staging)),
          lock_(std::move(lock)),
          names_(std::move(names)) {}

    std::size_t Count() const override { return names_.size(); }

    // An old file that cannot be deleted goes back where the user knows it, unless a
    // restored file took its name; the staging folder can then go.
    std::vector<std::string> Run(const ProgressReport& progress) override {
        std::vector<std::string> warnings;
        const auto refused = RemoveFiles(fs_, s_.old, names_, progress);
        for (std::size_t i = 0; i < refused.size(); ++i) {
            if (!refused[i]) continue;
            const std::string& name = names_[i];
            std::string warning =
                "Could not delete " + JoinPath(layout_.data, name, layout_.style) + ": " + *refused[i];
            try {
                fs_.RenameIn(s_.old, name, data_, name, false);
            } catch (const std::system_error&) {
                warning += "; it is in " + s_.old.PathOf(name);
            }
            warnings.push_back(warning);
        }
        const std::uint64_t count = names_.size();
        names_.clear();
        WhileReporting(progress, {RestorePhase::deleting, count, count}, [&] {
            try {
                DropStaging(fs_, layout_.insideData ? data_ : parent_, layout_.stagingName(), s_);
            } catch (const std::system_error& e) {
                warnings.push_back("Could not remove " + layout_.staging() + ": " + Reason(e));
            }
        });
        return warnings;
    }

private:
    IFileSystem& fs_;
    Layout layout_;
    Directory parent_, data_;
    Staging s_;
    FileLock lock_;
    std::vector<std::string> names_;
};

// Passes the module's reports on as the extraction phase while it lives.
class ExtractionProgress {
public:
    ExtractionProgress(TUnzipFile& unzip, const ProgressReport& progress)
        : unzip_(unzip), saved_(std::move(unzip.OnProgress)) {
        // Once every member is written the module flushes them, and its reports go on meanwhile.
        if (progress)
            unzip_.OnProgress = [&progress, flushing = false](const UnzipProgress& p) mutable {
                if (!flushing) {
                    progress({RestorePhase::extracting, p.membersDone, p.membersTotal, p.bytesDone, p.bytesTotal});
                    flushing = p.membersDone == p.membersTotal && p.bytesDone == p.bytesTotal;
                    if (!flushing) return;
                }
                progress({RestorePhase::flushing, 0, 1});
            };
        else
            unzip_.OnProgress = saved_;
    }
    ~ExtractionProgress() { unzip_.OnProgress = std::move(saved_); }
    ExtractionProgress(const ExtractionProgress&) = delete;
    ExtractionProgress& operator=(const ExtractionProgress&) = delete;

private:
    TUnzipFile& unzip_;
    std::function<void(const UnzipProgress&)> saved_;
};

class Restorer {
public:
    Restorer(const RestoreContext& context, bool save, std::string archive, std::string data,
             const ProgressReport& progress)
        : c_(context), save_(save), progress_(progress) {
        out_.archive = std::move(archive);
        out_.dataFolder = std::move(data);
    }

    RestoreOutcome Run() {
        RefuseForeignLinks(out_.dataFolder);
        PrepareParent();
        Resolve();
        RefuseLocalDataInside();
        OpenFolders();
        RefuseSaveOnMountPoint();
        CheckMembers(HolderPath());
        Lock();
        guard_.emplace(c_.fs, Holder(), layout_.stagingName(), s_);
        Extract();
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

    // Run's checks in its order, changing nothing: a folder still to be made is planned as made.
    RestorePlan Plan() {
        RefuseForeignLinks(out_.dataFolder);
        PlanParent();
        Resolve();
        RefuseLocalDataInside();
        if (c_.fs.IsDirectory(layout_.parent)) OpenFolders();
        RefuseSaveOnMountPoint();
        CheckMembers(HolderPath());
        RestorePlan plan;
        plan.members = std::move(members_);
        plan.archive = out_.archive;
        plan.dataFolder = P();
        plan.staging = layout_.staging();
        plan.mode = !data_.IsOpen() ? RestorePlan::newFolder
                    : save_         ? RestorePlan::saveAside
                                    : RestorePlan::replaceFiles;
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
            return !plan.keep.empty() && m.written == plan.keep;
        });
        if (kept != members.end()) {
            plan.members.warnings.push_back(KeptArchiveWarning(kept->written));
            --plan.members.files;
            plan.members.bytes -= kept->size;
            members.erase(kept);
        }
        return plan;
    }

private:
    const std::string& P() const { return out_.dataFolder; }
    bool StopRequested() const { return c_.stopRequested && c_.stopRequested(); }

    void RefuseSaveOnMountPoint() const {
        if (save_) RefuseRenaming(layout_, given_, mountPoint_, parentWhy_);
    }
    const Directory& Holder() const { return layout_.insideData ? data_ : parent_; }

    // Where the staging folder would be made, by a path the module can open: its holder, or
    // while that is still to be made the nearest folder above it, on the same file system.
    std::string HolderPath() const {
        try {
            if (parent_.IsOpen()) return c_.fs.HandlePath(Holder());
        } catch (const std::system_error& e) {
            throw Exception("Cannot restore into " + P() + ": " + Reason(e));
        }
        const std::string above = NearestAbove(FolderPart(P(), c_.style));
        return c_.fs.IsDirectory(above) ? above : std::string();  // none: planned without a destination
    }

    // The first part of folder, from its end, that exists; "" when none does.
    std::string NearestAbove(std::string folder) const {
        for (folder = NormalisePath(folder, c_.style); !folder.empty();) {
            if (c_.fs.Exists(folder)) return folder;
            const std::string up = NormalisePath(FolderPart(folder, c_.style), c_.style);
            if (up == folder) break;
            folder = up;
        }
        return {};
    }

    // PrepareParent's checks, making nothing: the folders it would make can be made.
    void PlanParent() const {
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
    void CheckMembers(const std::string& destination) {
        c_.unzip.lpszDestination.SetString(destination);
        c_.unzip.lpszZipFile.SetString(out_.archive);
        UnzipResult r;
        try {
            // Reading 50,000 members' headers takes a fifth of a second; the bar goes on meanwhile.
            WhileReporting(progress_, {RestorePhase::extracting, 0, 0},
                           [&] { r = c_.unzip.RunAction(TUnzipFile::PlanAction); });
        } catch (...) {
            c_.unzip.lpszDestination.SetString("");
            throw;
        }
        // A handle's path names nothing once this run's folders are closed.
        c_.unzip.lpszDestination.SetString("");
        const std::string cannot = "Cannot restore from " + out_.archive + ": ";
        if (!r.ok)
            throw EExtractionFailed(cannot + (destination.empty() ? r.error
                                                                  : ReplaceAll(r.error, destination,
                                                                               layout_.insideData ? P() : layout_.parent)),
                                    r.status);
        if (!save_ && data_.IsOpen()) {
            for (const auto& m : r.members) {
                const bool staging = layout_.insideData && m.written == layout_.stagingName();
                bool folder = false;
                try {
                    folder = !staging && c_.fs.InfoIn(data_, m.written).kind == EntryInfo::folder;
                } catch (const std::system_error& e) {
                    throw Exception("Cannot restore into " + P() + ": " + Reason(e));
                }
                if (staging)
                    throw EInOutError(cannot + "the member " + m.stored + " cannot be placed in " + P() +
                                      ": a restore stages its files in a folder of that name there");
                if (folder)
                    throw EInOutError(cannot + "the member " + m.stored + " cannot be placed in " + P() + ": " +
                                      JoinPath(P(), m.written, c_.style) +
                                      " is a folder, and folders stay when the current data is not saved");
            }
        }
        members_ = std::move(r);
    }

    // As the kernel's protected_symlinks would: another user's link in a folder others may
    // write is not followed, so nobody can point a restore at a folder they cannot reach.
    void RefuseForeignLinks(const std::string& path) const {
        const std::string link = c_.fs.ForeignLinkOnTheWay(path);
        if (!link.empty())
            throw Exception("Cannot restore into " + path + ": " + link +
                            " is another user's link in a folder others may write, and is not followed");
    }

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

    // Every name of one folder ("DATA", "DATA/.", a link to it) is planned, locked and
    // reported as the folder itself.
    void Resolve() {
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
    void RefuseLocalDataInside() const {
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

    void OpenFolders() {
        try {
            parent_ = c_.fs.OpenDirectory(layout_.parent);
            const EntryInfo data = c_.fs.InfoIn(parent_, layout_.name);
            if (IsStrangers(c_.fs.InfoOf(parent_), data))
                throw Exception("Cannot restore into " + P() + ": " +
                                BelongsToAnother("the data folder", P(), data.owner));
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

    void Lock() {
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
    void Extract() {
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
        c_.unzip.lpszDestination.SetString(destination);
        c_.unzip.lpszZipFile.SetString(out_.archive);
        c_.unzip.StopRequested = c_.stopRequested;
        UnzipResult r;
        {
            const ExtractionProgress reports(c_.unzip, progress_);
            r = c_.unzip.RunAction(TUnzipFile::ExtractAction);
        }
        c_.unzip.StopRequested = nullptr;
        // The staging guard removes what was extracted.
        if (!r.ok && r.status == kStoppedStatus)
            throw EStopped("Stopped before " + P() + " was changed; nothing was changed");
        if (!r.ok) {
            // The staging folder is ours; what the user can act on is the folder that holds it.
            throw EExtractionFailed("Cannot restore from " + out_.archive + ": " +
                                        ReplaceAll(r.error, destination, layout_.insideData ? P() : layout_.parent),
                                    r.status);
        }
        out_.files = r.files;
        out_.bytes = r.bytes;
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
    void InheritAs(const FolderAccess& access) {
        try {
            c_.fs.InheritAs(s_.files, access);
        } catch (const std::system_error& e) {
            if (e.code().value() != EPERM) throw;
            out_.warnings.push_back("The restored files in " + P() + " have the group of the user who restored them: " +
                                    "the folder's own could not be given (" + Reason(e) + ")");
        }
    }

    void WriteJournal(const Journal& j) {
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

    void PlaceAsNewFolder() {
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
    std::string FreeSavedDataName() const {
        std::string saved = SavedDataName(P(), c_.clock.LocalNow(), c_.style);
        try {
            for (int wait = 0;
                 wait < 150 && !StopRequested() && c_.fs.InfoIn(parent_, LastPart(saved, c_.style)).Exists(); ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                saved = SavedDataName(P(), c_.clock.LocalNow(), c_.style);
            }
        } catch (const std::system_error&) {
            // The rename reports it.
        }
        return saved;
    }

    void MoveAsideAndPlace() {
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
        RecordOrigin(c_.fs, parent_, layout_, std::move(origin), out_.warnings);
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
        try {
            c_.fs.SyncDirectory(parent_);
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
        j.archive = out_.archive;
        j.started = JournalTime(c_.clock.LocalNow());
        std::vector<std::string> names;
        try {
            c_.fs.CreateDirectoryIn(s_.folder, "old");
            s_.old = c_.fs.OpenDirectoryIn(s_.folder, "old");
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
            } catch (const std::system_error& e) {
                throw Exception("Cannot restore into " + P() + ": " + Reason(e));
            }
            WriteJournal(j);
        });
        Swap swap(c_.fs, data_, s_, out_.warnings, progress_);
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
        out_.oldFiles = std::make_unique<OldFiles>(c_.fs, layout_, std::move(parent_), std::move(data_), std::move(s_),
                                                   std::move(lock_), std::move(swap.movedOut));
    }

    void Report(RestorePhase phase, std::uint64_t done, std::uint64_t total) const {
        if (progress_) progress_({phase, done, total});
    }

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

// A data folder opened by its real path, under the lock a restore takes, for a change made
// beside it (a put-back, a prune).
struct LockedFolder {
    std::string path;  // P's real path
    Layout layout;
    Directory parent, data;
};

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
            Flush();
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
        RecordOrigin(fs_, f_.parent, l, std::move(origin), out_.warnings);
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
        Flush();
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

    void Flush() {
        try {
            fs_.SyncDirectory(f_.parent);
        } catch (const std::system_error& e) {
            out_.warnings.push_back("Could not flush " + f_.layout.parent + ": " + Reason(e));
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

// The archive (from the record unless named) and UserData's PATH, normalised.
std::pair<std::string, std::string> ArchiveAndDataPath(const RestoreContext& c,
                                                       const std::optional<std::string>& named = std::nullopt) {
    std::string path = ParamValue(c.aliases.GetAliasParams("UserData"), "PATH");
    std::string archive = named ? *named : c.prefs.GetZipFile();
    if (c.fs.IsDirectory(archive)) throw EInOutError(archive + " is a folder, not a zip archive");
    if (!c.fs.IsFile(archive)) throw EInOutError("File " + archive + " not found");
    if (path.empty()) throw Exception("The alias UserData has no PATH, so there is no data folder to restore into");
    path = NormalisePath(path, c.style);
    if (!IsValidDataPath(path, c.style)) throw Exception(path + " is not a valid path for UserData");
    return {std::move(archive), std::move(path)};
}

}  // namespace

RestorePlan PlanRestore(const RestoreContext& c, bool saveCurrentData, const std::optional<std::string>& named) {
    auto [archive, path] = ArchiveAndDataPath(c, named);
    return Restorer(c, saveCurrentData, archive, path, {}).Plan();
}

RestoreOutcome RestoreLeavingOldFiles(const RestoreContext& c, bool saveCurrentData, const ProgressReport& progress) {
    // Its commit waits on the disk like a flush (0.4 s seen), before the archive is read.
    c.prefs.PostIfEditing([&progress](const std::function<void()>& write) {
        WhileReporting(progress, {RestorePhase::extracting, 0, 0}, write);
    });
    RestoreOutcome outcome;
    {
        WaitCursorGuard cursor(c.cursor);
        auto [archive, path] = ArchiveAndDataPath(c);
        FileSizeSignalIgnored fileSizeSignal;
        outcome = Restorer(c, saveCurrentData, archive, path, progress).Run();
    }
    // The data folder has changed: what fails from here on is a warning, never "nothing was changed".
    try {
        c.prefs.First();
        c.prefs.Edit();
        if (!outcome.archiveNowAt.empty()) {
            if (CutToCharacters(outcome.archiveNowAt, TTable::ZipFileSize) == outcome.archiveNowAt)
                c.prefs.SetZipFile(outcome.archiveNowAt);
            else
                outcome.warnings.push_back("The archive now lies in " + outcome.archiveNowAt +
                                           "; that path is too long to be remembered");
        }
    } catch (const Exception& e) {
        outcome.warnings.push_back(outcome.dataFolder + " holds the restored files, but the preferences record " +
                                   "could not be made ready again: " + e.Message());
    }
    return outcome;
}


DataFolderLock::DataFolderLock(IFileSystem& fs, const std::string& data, PathStyle style) {
    LockedFolder f;
    OpenAndLock(fs, data, style, f, lock_, "Cannot change the saved copies of " + data);
}

PutBackOutcome PutBack(const IAliasRegistry& aliases, IFileSystem& fs, const IClock& clock, const std::string& name,
                       PathStyle style) {
    return PutBackRun(fs, clock, style).Run(DataFolder(aliases, fs, style), name);
}

RestoreOutcome RestoreNow(const RestoreContext& c, bool saveCurrentData, const ProgressReport& progress) {
    RestoreOutcome outcome = RestoreLeavingOldFiles(c, saveCurrentData, progress);
    if (outcome.oldFiles) {
        for (auto& w : outcome.oldFiles->Run(progress)) outcome.warnings.push_back(std::move(w));
        outcome.oldFiles.reset();
    }
    return outcome;
}

std::vector<std::string> FinishStoppedRestore(const IAliasRegistry& aliases, IFileSystem& fs, PathStyle style,
                                              std::vector<std::string>* finished) {
    std::vector<std::string> messages;
    std::string path;
    try {
        path = NormalisePath(ParamValue(aliases.GetAliasParams("UserData"), "PATH"), style);
    } catch (const Exception&) {
        return messages;  // a restore reports the missing alias itself
    }
    if (!IsValidDataPath(path, style)) return messages;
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
            messages.push_back(e.what());
        } catch (const Exception& e) {
            messages.push_back(e.what());
        } catch (const std::system_error& e) {
            messages.push_back("An earlier restore into " + path +
                               " that was stopped could not be finished: " + Reason(e));
        }
    }
    return messages;
}

}  // namespace vok
