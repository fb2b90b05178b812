// SPDX-License-Identifier: MIT
// What the rules and the workers need to know of a member, whatever the archive's format.
// A format is one reader that fills these; the rules for every archive never look further.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace dunzip_internal {

enum class Kind { file, directory, symlink };

struct Entry {
    std::uint64_t index = 0;  // in the archive's own order, which also orders failures
    std::string stored;       // the name, as UTF-8, for messages and flattening
    Kind kind = Kind::file;
    std::uint16_t method = 0;  // the zip numbering; other formats map theirs onto it
    std::uint16_t flags = 0;   // the method's own bits (LZMA's end marker)
    bool encrypted = false;
    std::uint64_t size = 0, packedSize = 0;
    std::uint32_t crc = 0;
    std::uint16_t dosTime = 0;  // traditional encryption checks against it when streamed
    unsigned aesStrength = 0;   // WinZip AES: 1, 2, 3 for 128, 192, 256 bits; 0: not AES
    unsigned aesVersion = 0;    // AE-1 or AE-2, which states no CRC
    bool hasMtime = false;
    ::timespec mtime{};
    std::uint64_t start = 0;       // where the member's records begin in the file
    std::uint64_t dataOffset = 0;  // where its packed data begins; set by the reader's Locate
};

// A warning a reader raises about an entry it still hands over.
using ReaderWarning = std::function<void(const Entry&, const std::string& why)>;

class ArchiveReader {
public:
    virtual ~ArchiveReader() = default;
    // Every entry, in the archive's order. Throws Failure when the archive cannot be read.
    virtual std::vector<Entry> Entries() = 0;
    // Finds where an entry's packed data starts, checking it lies inside the archive.
    virtual void Locate(Entry& entry, const ReaderWarning& warn) = 0;
};

}  // namespace dunzip_internal
