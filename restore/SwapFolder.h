// SPDX-License-Identifier: MIT
#pragma once
// Without Save Current Data, where P holds no folder nothing of it stays: P goes into the
// staging folder as old/ whole and files/ takes its name, two renames however many files
// there are. The journal comes first, so a stopped run is finished from any step of it.

#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "restore/Layout.h"
#include "restore/Staging.h"

namespace vok {

class FolderSwap {
public:
    FolderSwap(IFileSystem& fs, const Directory& parent, const Layout& l, Staging& s,
               std::vector<std::string>& warnings)
        : fs_(fs), parent_(parent), l_(l), s_(s), warnings_(warnings) {}

    void MoveOut();  // P becomes old/
    void PutBack();  // old/ becomes P again: MoveOut undone
    void Place();    // files/ becomes P

    // The restored P, opened. A folder made in P while the run looked away goes back into it,
    // as folders stay; the renames are made durable before the journal can go.
    Directory Finish();

private:
    IFileSystem& fs_;
    const Directory& parent_;
    const Layout& l_;
    Staging& s_;
    std::vector<std::string>& warnings_;
};

// A stopped run taken on from where it was: P still there, P in old/, or files/ already P.
void FinishFolderSwap(IFileSystem& fs, const Directory& parent, const Layout& l, Staging& s,
                      std::vector<std::string>& warnings);

}  // namespace vok
