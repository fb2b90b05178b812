// SPDX-License-Identifier: MIT
#pragma once
// The old files a run without Save Current Data moved out of the data folder, deleted once
// the restored files are in place.

#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "restore/Layout.h"
#include "restore/Progress.h"
#include "restore/Staging.h"

namespace vok {

// Old files moved out of the data folder and not yet deleted: the restored files are already
// in place. The run's lock is held until it is destroyed; destroyed without running, it leaves
// the journal, and the next start deletes them.
class PendingDeletion {
public:
    virtual ~PendingDeletion() = default;
    virtual std::size_t Count() const = 0;
    // Returns the warnings: old files that could not be deleted, and where they are.
    virtual std::vector<std::string> Run(const ProgressReport& progress) = 0;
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
    std::vector<std::string> Run(const ProgressReport& progress) override;

private:
    IFileSystem& fs_;
    Layout layout_;
    Directory parent_, data_;
    Staging s_;
    FileLock lock_;
    std::vector<std::string> names_;
};

}  // namespace vok
