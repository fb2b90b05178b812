// SPDX-License-Identifier: MIT
// The zip format, read by the module itself: the end records found from the end of the file
// and checked against each other, the directory, the few extra fields it needs, and each
// member's local header. Everything is bounds-checked; it is fuzzed with the rest.
#pragma once

#include "format/Archive.h"
#include "os/System.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

namespace dunzip_internal {

class ZipReader : public ArchiveReader {
public:
    // Both stay the caller's; the system decodes names of old archives.
    ZipReader(const ArchiveFile& archive, System& system);
    std::vector<Entry> Entries() override;
    void Locate(Entry& entry, const ReaderWarning& warn) override;

    std::uint64_t prepended() const { return shift_; }  // bytes before the archive proper

private:
    struct Place {
        std::uint64_t offset = 0, size = 0, entries = 0;
    };
    bool FindDirectory(Place& place);
    bool CheckEnd(std::uint64_t at, const unsigned char* end, Place& place);
    ::timespec DosTime(std::uint16_t time, std::uint16_t date);

    const ArchiveFile& archive_;
    System& system_;
    std::uint64_t fileSize_ = 0;
    std::uint64_t shift_ = 0;
    std::vector<std::string> rawNames_;  // as the directory holds them, for the local headers
    std::unordered_map<std::uint32_t, std::time_t> hourStarts_;
    std::vector<unsigned char> window_;  // the archive's bytes from windowAt_, for the local headers
    std::uint64_t windowAt_ = 0;
};

}  // namespace dunzip_internal
