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
    // The packed bytes as given, under this method; else data as it is (store) or deflated in
    // stored blocks.
    std::optional<std::string> packed = std::nullopt;
    std::uint16_t method = 8;
    std::uint16_t flags = 0x0800;  // UTF-8 name; bit 3 comes from descriptor
    std::string extra = "";        // raw extra fields, in both headers after any zip64 field
    std::optional<std::string> localName = std::nullopt;  // the name in the local header, when another
    std::uint32_t unixMode = 0100644;
    std::uint16_t dosTime = (12u << 11) | (30u << 5), dosDate = ((2020u - 1980u) << 9) | (6u << 5) | 19u;
};

// How the whole archive is laid out beyond its entries.
struct HostileLayout {
    std::string prefix = "";  // bytes before the archive, its offsets left as they were (a stub)
    std::string comment = "";
    int commentLengthOff = 0;  // added to the comment's stated length
    bool zip64 = false;        // zip64 end records even when no entry needs them
};

// The end records are zip64 ones when any entry is.
std::string HostileZip(const std::vector<HostileEntry>& entries, const HostileLayout& layout = {});
void WriteHostileZip(const std::filesystem::path& archive, const std::vector<HostileEntry>& entries,
                     const HostileLayout& layout = {});

}  // namespace vok::test
