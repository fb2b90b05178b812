// SPDX-License-Identifier: MIT
#pragma once
// The steps that change the data folder: its old files out and the restored ones in, each
// recorded so that a run that fails can put them back; and what the restored files inherit.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "restore/CopyRecords.h"
#include "restore/Journal.h"
#include "restore/Layout.h"
#include "restore/Progress.h"
#include "restore/Staging.h"

namespace vok {

// A restored file is never placed over the archive it comes from.
std::string KeptArchiveWarning(const std::string& name);

struct Moved {
    const Directory* from;
    const Directory* to;
    std::string name;
};

// The steps that change P, shared by a run and by the next start that finishes a stopped
// run. Each records what it moved so a run that fails can put it back.
class Swap {
public:
    // style says which names are one file: a restored data.db replaces an old Data.db on Windows.
    Swap(IFileSystem& fs, const Directory& data, const Staging& staging, PathStyle style,
         std::vector<std::string>& warnings, ProgressReport progress = {})
        : fs_(fs), data_(data), s_(staging), style_(style), warnings_(warnings), progress_(std::move(progress)) {}

    // Every file of P but the archive goes into old/. One that will not move stays, and is
    // reported unless a restored file of its name replaces it.
    void MoveOldFilesOut(const Journal& j);

    void PlaceNewFiles(const Journal& j);

    // Puts back what this swap moved, newest first. Returns where each file is that could
    // not be put back.
    std::vector<std::string> Undo() noexcept;

    std::vector<Moved> done;
    std::size_t skipped = 0;  // restored files left out, so the summary counts what was placed
    std::uint64_t skippedBytes = 0;
    std::vector<std::string> movedOut;
    std::map<std::string, std::string> left;

private:
    void Report(RestorePhase phase, std::uint64_t count, std::uint64_t total) const;

    IFileSystem& fs_;
    const Directory& data_;
    const Staging& s_;
    PathStyle style_;
    std::vector<std::string>& warnings_;
    ProgressReport progress_;
};

// Makes folder's entries durable; a flush the system refuses is told as a warning and the
// run goes on.
void FlushFolder(IFileSystem& fs, const Directory& folder, std::vector<std::string>& warnings);

// Restored files take P's place with who may use P; a step the system refuses leaves the rest
// done and is told.
void GiveAccessOf(IFileSystem& fs, const FolderAccess& access, const Directory& files, const std::string& P,
                  std::vector<std::string>& warnings);

void GiveAccessOf(IFileSystem& fs, const Directory& from, const Directory& files, const std::string& P,
                  std::vector<std::string>& warnings);

// Written before the rename that makes the copy; a record that cannot be written leaves the
// copy of unknown origin, which costs no data, so it is a warning.
void RecordOrigin(IFileSystem& fs, const Directory& parent, const Layout& l, const CopyOrigin& origin,
                  std::vector<std::string>& warnings);

}  // namespace vok
