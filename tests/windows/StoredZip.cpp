// SPDX-License-Identifier: MIT
#include "StoredZip.h"

#include <array>
#include <cstdint>

#include "WindowsFolder.h"

namespace vok::test {

namespace {

std::uint32_t Crc32(const std::string& data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xffffffffu;
    for (const char c : data) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

void Put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

void WriteStoredZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
    constexpr std::uint32_t kUtf8Name = 0x0800, kTime = (12u << 11) | (30u << 5),
                            kDate = ((2020u - 1980u) << 9) | (6u << 5) | 19u;
    std::string zip, central;
    for (const auto& [name, data] : members) {
        const auto offset = static_cast<std::uint32_t>(zip.size());
        const std::uint32_t crc = Crc32(data), size = static_cast<std::uint32_t>(data.size()),
                            length = static_cast<std::uint32_t>(name.size());
        Put(zip, 0x04034b50, 4);
        Put(zip, 20, 2);
        Put(zip, kUtf8Name, 2);
        Put(zip, 0, 2);  // stored
        Put(zip, kTime, 2);
        Put(zip, kDate, 2);
        Put(zip, crc, 4);
        Put(zip, size, 4);
        Put(zip, size, 4);
        Put(zip, length, 2);
        Put(zip, 0, 2);
        zip += name + data;
        Put(central, 0x02014b50, 4);
        Put(central, 20, 2);
        Put(central, 20, 2);
        Put(central, kUtf8Name, 2);
        Put(central, 0, 2);
        Put(central, kTime, 2);
        Put(central, kDate, 2);
        Put(central, crc, 4);
        Put(central, size, 4);
        Put(central, size, 4);
        Put(central, length, 2);
        Put(central, 0, 2);  // extra
        Put(central, 0, 2);  // comment
        Put(central, 0, 2);  // disk
        Put(central, 0, 2);  // internal attributes
        Put(central, 0, 4);  // external attributes
        Put(central, offset, 4);
        central += name;
    }
    const auto at = static_cast<std::uint32_t>(zip.size());
    zip += central;
    Put(zip, 0x06054b50, 4);
    Put(zip, 0, 2);
    Put(zip, 0, 2);
    Put(zip, static_cast<std::uint32_t>(members.size()), 2);
    Put(zip, static_cast<std::uint32_t>(members.size()), 2);
    Put(zip, static_cast<std::uint32_t>(central.size()), 4);
    Put(zip, at, 4);
    Put(zip, 0, 2);
    WriteFile(path, zip);
}

}  // namespace vok::test
