// SPDX-License-Identifier: MIT
#pragma once
// Where each saved copy came from, kept beside the lock as .NAME.vok-copies: one file per data
// folder, so two data folders in one parent never take each other's copies. A record is tied
// to its copy by the copy's identity (device and inode, which a rename keeps), never by its
// name; it is written before the rename that makes the copy, so a run stopped between the
// two leaves a record that matches nothing rather than a copy without one.

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace vok {

struct CopyOrigin {
    std::string name;  // the copy's name when it was made
    std::uint64_t device = 0, inode = 0;
    std::string dataFolder;  // the real path of the folder it was
    std::string madeAt;      // local time, 2024-06-19T14:05:09
    enum How { restore, putBack };
    How how = restore;
    std::string replacedBy;  // the archive restored in its place, or the copy put back there

    bool Matches(const EntryInfo& copy) const {
        return copy.kind == EntryInfo::folder && copy.device == device && copy.inode == inode;
    }
};

std::string CopyRecordName(const std::string& dataName);
std::string RecordTime(const std::tm& t);

// NUL-separated, as a path may hold any other byte. Decoding skips a damaged entry and
// everything after a short one; a file of another form gives none.
std::string EncodeCopyRecords(const std::vector<CopyOrigin>& origins);
std::vector<CopyOrigin> DecodeCopyRecords(const std::string& text);

struct CopyRecords {
    std::vector<CopyOrigin> origins;
    std::string trouble;  // why the record was not read, for a warning; empty when it was or is missing
};

// Read only when it is a plain file of the running user's (or root's) that nobody else may
// write, and not larger than a record of thousands of copies would be.
CopyRecords ReadCopyRecords(const IFileSystem& fs, const Directory& parent, const std::string& dataName);

// The copies that the records of the other data folders in parent claim, by identity: two
// data folders side by side never list each other's copies, not even as of unknown origin.
std::vector<std::pair<std::uint64_t, std::uint64_t>> CopiesOfOthers(const IFileSystem& fs, const Directory& parent,
                                                                    const std::string& dataName);

// Adds origin and drops the records whose copy is no longer beside the data folder; with an
// empty origin.name, only drops. Atomic: a temporary file flushed, renamed, the folder
// flushed. Throws Exception when the record is another user's, std::system_error otherwise.
void UpdateCopyRecords(IFileSystem& fs, const Directory& parent, const std::string& dataName,
                       const CopyOrigin& origin = {});

}  // namespace vok
