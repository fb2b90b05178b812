// SPDX-License-Identifier: MIT
#pragma once
// The unzip component: fixed settings, two per-run values, and one action that hands them
// to the extraction module. The module is loaded by absolute path when the component is
// made, never through the current folder or a library search path.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ModuleLoader.h"
#include "platform/Secret.h"

namespace vok {

// A string property that is set through its operation, not by assignment.
class TLPStr {
public:
    void SetString(const std::string& text) { text_ = text; }
    const std::string& GetString() const { return text_; }

private:
    std::string text_;
};

enum UnzipOption : unsigned {
    NoDirectoryNamesFlag = 0x0001u,
    RecurseFlag = 0x0002u,
    OverWriteFlag = 0x0004u,
    TestEveryMemberFlag = 0x0008u,  // TestAction only: each damaged member a warning, then the count
    ListEncryptedFlag = 0x0010u,    // PlanAction only: encrypted members listed without a password
};

enum UnzipSubOption : unsigned {
    USO_EXTERNALPROG = 0x0001u,
    USO_EXTPROGCANCEL = 0x0002u,
    USO_MINORCANCEL = 0x0004u,
};

struct UnzipProgress {
    std::uint64_t membersDone = 0, membersTotal = 0, bytesDone = 0, bytesTotal = 0;
    bool reading = false;  // the directory is still read: records, not members, and no bytes
};

// One warning of the module about one member.
struct UnzipWarning {
    std::string stored;                 // its name in the archive
    std::string written;                // the file written for it; empty when it was skipped
    int reason = 0;                     // the module's reason code
    std::string text;                   // the same line as in warnings
    static constexpr int kDamaged = 5;  // the reason of a damaged member under TestEveryMemberFlag
    bool operator==(const UnzipWarning&) const = default;
};

// A member that is, or for PlanAction would be, written.
struct UnzipMember {
    std::string stored, written, method;
    std::uint64_t size = 0, packedSize = 0;
    std::uint32_t crc = 0;
    std::int64_t mtime = 0;  // seconds since 1970
    long mtimeNsec = 0;
    bool encrypted = false;  // it needs the password
};

struct UnzipResult {
    static constexpr int kStopped = 9;                         // the status of an action the stop callback ended
    static constexpr int kEncrypted = 4, kWrongPassword = 10;  // the module's statuses for a password
    bool ok = false;
    int status = 0;                     // the module's status
    std::string error;                  // the reason when not ok
    std::vector<std::string> warnings;  // skipped members
    std::uint64_t files = 0, bytes = 0;
    std::vector<UnzipWarning> warningRecords;  // the warnings, one record each
    std::vector<UnzipMember> members;          // in the archive's order
};

// One run of an action: what it acts on and who hears from it while it runs, on the
// caller's thread.
struct UnzipRequest {
    int action = 0;
    std::string zipFile;
    std::string destination;
    unsigned options = 0;  // beside the component's Options: TestEveryMemberFlag
    std::function<void(const UnzipProgress&)> progress = {};
    // Asked at least five times a second while members are written or checked; true stops
    // the action, removes what it wrote and gives status kStopped.
    std::function<bool()> stop = {};
    // For every encrypted member: the caller's, read during the run only, never copied.
    const Secret* password = nullptr;
};

class TUnzipFile {
public:
    static constexpr int ExtractAction = 8;
    // Reads and checks the archive and the destination (names, room) as action 8 does, lists the
    // members and writes nothing.
    static constexpr int PlanAction = 1;
    // Plans as action 8 does, then decodes every member it would write and checks its CRC
    // and size, failing as extracting would; writes nothing. lpszDestination may be empty.
    static constexpr int TestAction = 2;

    // Loads the module at modulePath; throws Exception with "Could not load DUNZIP32.DLL!"
    // or "Could not load dunzip function!".
    explicit TUnzipFile(const std::string& modulePath = DefaultModulePath());
    TUnzipFile(const TUnzipFile&) = delete;
    TUnzipFile& operator=(const TUnzipFile&) = delete;

    // libdunzip32.so beside the running executable, else in its installed private folder.
    static std::string DefaultModulePath();

    std::string lpszFileSpec = "*.*";
    int IndexofItem = 0;
    unsigned Options = NoDirectoryNamesFlag;
    unsigned wUnzipSubOptions = USO_EXTERNALPROG;
    std::string lpszExtProgTitle = "Restoring . . .";
    TLPStr lpszDestination;
    TLPStr lpszZipFile;

    // Action 8 extracts lpszZipFile into lpszDestination, PlanAction lists what it would
    // write, TestAction checks it; other numbers are refused.
    UnzipResult RunAction(int action);
    // The same for the request's archive and destination, with the component's fixed settings.
    UnzipResult Run(const UnzipRequest& request);

private:
    SharedLibrary module_;
    void* entry_ = nullptr;
};

}  // namespace vok
