#pragma once
// Zip archives written byte by byte in the forms libzip writes only for huge files or not at
// all: zip64 records, data descriptors, several entries sharing one member's data.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vok::test {

struct HostileEntry {
    std::string name;
    std::string data;
    bool zip64 = false;       // sizes and offset in a zip64 extra field
    bool descriptor = false;  // sizes and CRC after the data (general purpose bit 3)
    std::optional<std::uint64_t> statedSize = std::nullopt;  // the uncompressed size the headers claim
    // Points this entry's central record at an earlier entry's local header and data, as in
    // the overlapping-member zip bomb (CVE-2019-13232).
    std::optional<std::size_t> sharesDataOf = std::nullopt;
};

// Data is deflated in stored blocks; the end records are zip64 ones when any entry is.
std::string HostileZip(const std::vector<HostileEntry>& entries);
void WriteHostileZip(const std::filesystem::path& archive, const std::vector<HostileEntry>& entries);

}  // namespace vok::test
