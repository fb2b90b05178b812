// SPDX-License-Identifier: MIT
#include "restore/Staging.h"

#include "restore/Ownership.h"

namespace vok {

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

}  // namespace vok
