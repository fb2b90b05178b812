// SPDX-License-Identifier: MIT
#pragma once
// The staging folder a run extracts into and works from: opening one a stopped run left,
// removing it, and removing it on every way out of a run that fails early.

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/FileSystem.h"
#include "restore/Journal.h"
#include "restore/Layout.h"

namespace vok {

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
Staging OpenStopped(IFileSystem& fs, const Directory& holder, const Layout& l, std::optional<Journal>& journal);

// The staging folder goes journal first: a half-removed staging folder must never look like
// a swap to finish. It holds only what a run made; each entry goes through its folder's handle,
// and a name is removed only while it still names the folder that was opened.
void DropStaging(IFileSystem& fs, const Directory& holder, const std::string& name, Staging& s);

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

}  // namespace vok
