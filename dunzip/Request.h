// SPDX-License-Identifier: MIT
// What a caller asks of the module and what it is told back, in the module's own words; the
// entry translates the C header's request into these and the outcome back.
#pragma once

#include "Failure.h"

#include <cstdint>
#include <functional>
#include <string>

namespace dunzip_internal {

struct PlannedMember;

enum class Action {
    extract,
    plan,  // read, plan and check the room as for extracting; write nothing
    test,  // plan, then decode and check every member to be written; write nothing
};

enum class WarningReason {
    noFilePart,        // its name is empty, "." or ".." once flattened
    symlink,           // links are never created
    duplicate,         // an earlier member of the same flattened name wins
    localNameDiffers,  // written, but its local header names it otherwise
    damagedMember,     // a test of every member: it cannot be read whole
    recordsDisagree,   // read, though the records disagree; stored is empty for the whole archive
    unfitName,         // no file can have its name on this system (CON, a:b on Windows)
};

struct Warning {
    std::string stored, written;  // written is empty for a skipped member
    WarningReason reason = WarningReason::noFilePart;
    std::string text;  // one line for the user
};

struct Progress {
    std::uint64_t membersDone = 0, membersTotal = 0;
    std::uint64_t bytesDone = 0, bytesTotal = 0;
    // The directory is still read and planned: membersDone of membersTotal records (0 until
    // the directory's count is known), no bytes.
    bool reading = false;
};

// Each is called on the calling thread only, and may be empty.
using ProgressCallback = std::function<void(const Progress&)>;
using WarningCallback = std::function<void(const Warning&)>;
using MemberCallback = std::function<void(const PlannedMember&)>;
using StopCallback = std::function<bool()>;  // true: stop

struct Request {
    Action action = Action::extract;
    std::string archive;
    // An existing empty folder, on the file system that receives the files; empty for a plan
    // or a test that checks the archive alone.
    std::string destination;
    std::string fileSpec;          // empty or "*.*": every member
    bool testEveryMember = false;  // a test goes on past a damaged member, naming each
    bool listEncrypted = false;    // a plan lists encrypted members without a password
    // The caller's, never copied: the module keeps no trace of it once the call returns.
    const char* password = nullptr;
    unsigned threads = 0;                           // 0: the module's choice
    std::uint64_t wholeMemberLimit = 0;             // 0: the module's choice
    std::uint64_t parallelMemberLimit = 0;          // 0: the module's choice
    std::uint64_t memoryBudget = 0, memoryCap = 0;  // 0: from the machine's memory

    ProgressCallback progress;  // at least five times a second while members are decoded
    WarningCallback warning;    // in the archive's order
    MemberCallback member;      // every member to be written, in the archive's order, first
    StopCallback stop;          // asked each time progress is reported
};

struct Outcome {
    Status status = Status::ok;
    std::string error;                   // the reason, when the status is not ok
    std::uint64_t files = 0, bytes = 0;  // written, or that would be
    std::uint64_t memoryBudget = 0, memoryCap = 0, memoryPeak = 0;
};

}  // namespace dunzip_internal
