// Where each member's packed data lies in the archive file. libzip keeps this to itself, and
// the workers read packed data with pread, so the module reads the central directory a
// second time for the offsets alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dunzip_internal {

struct RawEntry {
    std::uint64_t localHeader = 0;
    std::uint64_t packedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
};

// Reads every central directory entry in order. Returns false with a reason when the
// directory cannot be read.
bool ReadCentralDirectory(int fd, std::vector<RawEntry>& entries, std::string& why);

// The offset of a member's packed data, from its local header. Returns false with a reason
// when the header is not where the directory says or the data runs past the archive's end.
bool DataOffset(int fd, std::uint64_t fileSize, const RawEntry& entry, std::uint64_t& offset, std::string& why);

// pread that retries short reads; false on an error or the end of the file.
bool ReadFully(int fd, void* buffer, std::size_t size, std::uint64_t offset);

}  // namespace dunzip_internal
