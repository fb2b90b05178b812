// SPDX-License-Identifier: MIT
#include "restore/SwapFolder.h"

#include <cerrno>
#include <system_error>

#include "restore/Swap.h"

namespace vok {

void FolderSwap::MoveOut() {
    fs_.RenameIn(parent_, l_.name, s_.folder, "old", false);
    s_.old = fs_.OpenDirectoryIn(s_.folder, "old");
}

void FolderSwap::PutBack() {
    fs_.RenameIn(s_.folder, "old", parent_, l_.name, false);
    s_.old.Close();
}

void FolderSwap::Place() {
    fs_.RenameIn(s_.folder, "files", parent_, l_.name, false);
    s_.files.Close();
}

Directory FolderSwap::Finish() {
    if (!s_.old.IsOpen()) s_.old = fs_.OpenDirectoryIn(s_.folder, "old");
    Directory data = fs_.OpenDirectoryIn(parent_, l_.name);
    for (const auto& folder : fs_.ListDirectoriesIn(s_.old)) {
        try {
            fs_.RenameIn(s_.old, folder, data, folder, false);
        } catch (const std::system_error& e) {
            warnings_.push_back("Could not put the folder " + s_.old.PathOf(folder) + " back into " + l_.data + ": " +
                                Reason(e));
        }
    }
    FlushFolder(fs_, parent_, warnings_);
    FlushFolder(fs_, s_.folder, warnings_);
    return data;
}

void FinishFolderSwap(IFileSystem& fs, const Directory& parent, const Layout& l, Staging& s,
                      std::vector<std::string>& warnings) {
    FolderSwap swap(fs, parent, l, s, warnings);
    // Without files/ in the staging folder it is P already.
    if (s.files.IsOpen()) {
        if (fs.InfoIn(parent, l.name).Exists()) {
            if (fs.InfoIn(s.folder, "old").Exists())
                throw std::system_error(EEXIST, std::generic_category(), "rename " + l.data + " into " + l.staging());
            swap.MoveOut();
        }
        if (fs.InfoIn(s.folder, "old").kind == EntryInfo::folder)
            GiveAccessOf(fs, fs.OpenDirectoryIn(s.folder, "old"), s.files, l.data, warnings);
        swap.Place();
    }
    swap.Finish();
}

}  // namespace vok
