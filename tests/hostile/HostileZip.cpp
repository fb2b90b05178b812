#include "HostileZip.h"

#include "fixtures/ZipBuilder.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace vok::test {

namespace {

void Put(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string StoredBlocks(const std::string& data) {
    std::string out;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(data.size() - at, 0xffff);
        out.push_back(at + n == data.size() ? 1 : 0);
        Put(out, n, 2);
        Put(out, ~n & 0xffff, 2);
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    return out;
}

constexpr std::uint32_t kFull = 0xffffffffu;

struct Written {
    std::uint64_t offset, packed, size;
    std::uint32_t crc;
};

}  // namespace

std::string HostileZip(const std::vector<HostileEntry>& entries, const HostileLayout& layout) {
    std::string local, central;
    std::vector<Written> written;
    bool anyZip64 = layout.zip64;
    for (const auto& e : entries) {
        anyZip64 = anyZip64 || e.zip64;
        Written w{};
        if (e.sharesDataOf) {
            w = written.at(*e.sharesDataOf);
        } else {
            const std::string body = e.packed ? *e.packed : e.method == 0 ? e.data : StoredBlocks(e.data);
            w = {local.size(), body.size(), e.statedSize.value_or(e.data.size()), Crc32(e.data)};
            const std::uint32_t flags = e.flags | (e.descriptor ? 0x0008 : 0);
            const std::string name = e.localName.value_or(e.name);
            Put(local, 0x04034b50, 4);
            Put(local, e.zip64 ? 45 : 20, 2);
            Put(local, flags, 2);
            Put(local, e.method, 2);
            Put(local, e.dosTime, 2);
            Put(local, e.dosDate, 2);
            Put(local, e.descriptor ? 0 : w.crc, 4);
            Put(local, e.descriptor ? 0 : e.zip64 ? kFull : w.packed, 4);
            Put(local, e.descriptor ? 0 : e.zip64 ? kFull : w.size, 4);
            Put(local, name.size(), 2);
            Put(local, (e.zip64 ? 20 : 0) + e.extra.size(), 2);
            local += name;
            if (e.zip64) {
                Put(local, 0x0001, 2);
                Put(local, 16, 2);
                Put(local, e.descriptor ? 0 : w.size, 8);
                Put(local, e.descriptor ? 0 : w.packed, 8);
            }
            local += e.extra;
            local += body;
            if (e.descriptor) {
                Put(local, 0x08074b50, 4);
                Put(local, w.crc, 4);
                Put(local, w.packed, e.zip64 ? 8 : 4);
                Put(local, w.size, e.zip64 ? 8 : 4);
            }
        }
        written.push_back(w);

        Put(central, 0x02014b50, 4);
        Put(central, (3u << 8) | 45u, 2);  // made by unix
        Put(central, e.zip64 ? 45 : 20, 2);
        Put(central, e.flags | (e.descriptor ? 0x0008 : 0), 2);
        Put(central, e.method, 2);
        Put(central, e.dosTime, 2);
        Put(central, e.dosDate, 2);
        Put(central, w.crc, 4);
        Put(central, e.zip64 ? kFull : w.packed, 4);
        Put(central, e.zip64 ? kFull : w.size, 4);
        Put(central, e.name.size(), 2);
        Put(central, (e.zip64 ? 28 : 0) + e.extra.size(), 2);
        Put(central, 0, 2);  // comment
        Put(central, 0, 2);  // disk
        Put(central, 0, 2);  // internal attributes
        Put(central, std::uint64_t{e.unixMode} << 16, 4);
        Put(central, e.zip64 ? kFull : w.offset, 4);
        central += e.name;
        if (e.zip64) {
            Put(central, 0x0001, 2);
            Put(central, 24, 2);
            Put(central, w.size, 8);
            Put(central, w.packed, 8);
            Put(central, w.offset, 8);
        }
        central += e.extra;
    }
    std::string end;
    const std::uint64_t centralAt = local.size(), count = entries.size();
    if (anyZip64) {
        const std::uint64_t recordAt = centralAt + central.size();
        Put(end, 0x06064b50, 4);
        Put(end, 44, 8);
        Put(end, 45, 2);
        Put(end, 45, 2);
        Put(end, 0, 4);
        Put(end, 0, 4);
        Put(end, count, 8);
        Put(end, count, 8);
        Put(end, central.size(), 8);
        Put(end, centralAt, 8);
        Put(end, 0x07064b50, 4);
        Put(end, 0, 4);
        Put(end, recordAt, 8);
        Put(end, 1, 4);
    }
    Put(end, 0x06054b50, 4);
    Put(end, 0, 2);
    Put(end, 0, 2);
    Put(end, anyZip64 ? 0xffff : count, 2);
    Put(end, anyZip64 ? 0xffff : count, 2);
    Put(end, anyZip64 ? kFull : central.size(), 4);
    Put(end, anyZip64 ? kFull : centralAt, 4);
    Put(end, static_cast<std::uint16_t>(static_cast<int>(layout.comment.size()) + layout.commentLengthOff), 2);
    return layout.prefix + local + central + end + layout.comment;
}

void WriteHostileZip(const std::filesystem::path& archive, const std::vector<HostileEntry>& entries,
                     const HostileLayout& layout) {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out << HostileZip(entries, layout);
    if (!out) throw std::runtime_error("cannot write " + archive.string());
}

}  // namespace vok::test
