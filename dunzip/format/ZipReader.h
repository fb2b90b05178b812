// SPDX-License-Identifier: MIT
// The zip format, read by the module itself: the end records found from the end of the file
// and checked against each other, the directory, the few extra fields it needs, and each
// member's local header. Everything is bounds-checked; it is fuzzed with the rest.
#pragma once

#include "format/Archive.h"
#include "format/Parts.h"
#include "os/System.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace dunzip_internal {

// The other parts of a split archive whose last part is being read, by the count its end
// record states; see OpenSplitParts.
using SplitOpener = std::function<std::unique_ptr<Parts>(std::uint64_t count, bool mayBeWhole)>;

class ZipReader : public ArchiveReader {
public:
    // Both stay the caller's; the system decodes names of old archives.
    ZipReader(const ArchiveFile& archive, System& system, SplitOpener openSplit = {});
    std::vector<Entry> Entries(const ArchiveWarning& warn) override;
    void Locate(Entry& entry, const ReaderWarning& warn) override;

    std::uint64_t prepended() const { return shift_; }  // bytes before the archive proper
    // What the entries' offsets count in: the archive, or all the parts of a split one.
    const ArchiveFile& input() const { return *input_; }

private:
    struct Place {
        std::uint64_t offset = 0, size = 0, entries = 0;
        // The directory ends where the end record lies: nothing can be missing from it, so
        // its records, not the end record's count, say what it holds.
        bool exact = false;
    };
    bool FindDirectory(Place& place);
    bool CheckEnd(std::uint64_t at, const unsigned char* end, Place& place);
    ::timespec DosTime(std::uint16_t time, std::uint16_t date);
    bool OpenSplit(std::uint64_t parts);
    std::uint64_t InPart(std::uint64_t part, std::uint64_t offset, const std::string& what) const;
    void CheckPartSizes(const Entry& e, std::uint64_t dataEnd, bool descriptor) const;
    void CheckDescriptor(const Entry& e, std::uint64_t at) const;

    const ArchiveFile& archive_;
    System& system_;
    SplitOpener openSplit_;
    std::unique_ptr<Parts> split_;
    const ArchiveFile* input_ = &archive_;
    std::vector<std::uint64_t> records_;  // of a split archive: where each record starts, in order
    std::uint64_t fileSize_ = 0;
    std::uint64_t shift_ = 0;
    std::vector<std::string> rawNames_;      // as the directory holds them, for the local headers
    std::vector<std::uint16_t> rawMethods_;  // the same: the number before AES's own is put in its place
    std::unordered_map<std::uint32_t, std::time_t> hourStarts_;
    std::vector<unsigned char> window_;  // the archive's bytes from windowAt_, for the local headers
    std::uint64_t windowAt_ = 0;
};

}  // namespace dunzip_internal
