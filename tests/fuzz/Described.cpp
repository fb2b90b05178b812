// SPDX-License-Identifier: MIT
#include "Described.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <sys/stat.h>

#include <vector>

#include "fixtures/RawZip.h"

namespace vok::fuzz {

namespace {

// Reads the description front to back; past its end every value is zero.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool Bool() { return Byte() & 1; }
    std::uint64_t Number(int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | Byte();
        return v;
    }
    // A length byte, then that many bytes.
    std::string Text() {
        const std::size_t n = Byte();
        std::string s;
        for (std::size_t i = 0; i < n && More(); ++i) s.push_back(static_cast<char>(Byte()));
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
};

const auto* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
auto* Bytes(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

std::string Deflated(const std::string& data) {
    z_stream zs{};
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    zs.next_in = const_cast<Bytef*>(Bytes(data));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = Bytes(out);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string Bzip2(const std::string& data) {
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    auto n = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 1,
                                 0, 0) != BZ_OK)
        return {};
    out.resize(n);
    return out;
}

std::string Xz(const std::string& data) {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t at = 0;
    if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC32, nullptr, Bytes(data), data.size(), Bytes(out), &at, out.size()) !=
        LZMA_OK)
        return {};
    out.resize(at);
    return out;
}

// Zip's form: version, properties' length and properties, then the stream with its end marker.
std::string Lzma(const std::string& data) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string head("\x10\x02\x05\x00", 4), properties(5, '\0');
    if (lzma_properties_encode(&filters[0], Bytes(properties)) != LZMA_OK) return {};
    std::string out(data.size() + data.size() / 2 + 1024, '\0');
    std::size_t at = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, Bytes(data), data.size(), Bytes(out), &at, out.size()) != LZMA_OK)
        return {};
    out.resize(at);
    return head + properties + out;
}

std::string Zstd(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1);
    if (ZSTD_isError(n)) return {};
    out.resize(n);
    return out;
}

// Each method with well-formed packed data, so the fuzzer's changes land inside the decoders
// rather than at their first byte. Deflate64 reads deflate's stored blocks alike.
void Pack(test::HostileEntry& e, unsigned choice) {
    switch (choice % 8) {
        case 1: e.method = 0; break;
        case 2: e.packed = Deflated(e.data); break;
        case 3: e.method = 12, e.packed = Bzip2(e.data); break;
        case 4: e.method = 14, e.flags |= 0x0002, e.packed = Lzma(e.data); break;
        case 5: e.method = 95, e.packed = Xz(e.data); break;
        case 6: e.method = 93, e.packed = Zstd(e.data); break;
        case 7: e.method = 9; break;  // stored blocks
        default: break;               // deflate in stored blocks
    }
}

constexpr std::uint32_t kModes[] = {0100644, S_IFIFO | 0644, S_IFLNK | 0777, S_IFDIR | 0755, S_IFCHR | 0600, 0};

}  // namespace

std::string ArchiveFor(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || data[0] != 'S') return std::string(reinterpret_cast<const char*>(data), size);
    Reader in(data + 1, size - 1);
    std::vector<test::HostileEntry> entries;
    const std::size_t count = in.Byte() % 13;
    test::HostileLayout layout;
    const std::uint8_t shape = in.Byte();
    if (shape & 1) layout.prefix = in.Text();
    if (shape & 2) layout.comment = in.Text();
    if (shape & 4) layout.commentLengthOff = static_cast<std::int8_t>(in.Byte());
    layout.zip64 = shape & 8;
    for (std::size_t i = 0; i < count && in.More(); ++i) {
        test::HostileEntry e;
        e.name = in.Text();
        const std::uint8_t flags = in.Byte(), more = in.Byte();
        e.zip64 = flags & 1;
        e.descriptor = flags & 2;
        if (flags & 4) e.statedSize = in.Number(8) >> (in.Byte() % 64);
        if (i > 0 && (flags & 8)) e.sharesDataOf = in.Byte() % i;
        // A long run costs four bytes, so members larger than the module's buffers come up.
        if (flags & 16)
            e.data.assign(in.Number(3) % (1u << 21), static_cast<char>(in.Byte()));
        else
            e.data = in.Text() + in.Text();
        if (flags & 32) e.extra = in.Text();
        if (flags & 64) e.localName = in.Text();
        if (flags & 128) e.flags = 0;  // the name's encoding is guessed
        Pack(e, more);
        if ((more & 8) && e.packed && !e.packed->empty())
            (*e.packed)[in.Number(2) % e.packed->size()] ^= static_cast<char>(in.Byte() | 1);
        if (more & 16) e.packed = in.Text();  // any bytes under the method
        e.unixMode = kModes[(more >> 5) % (sizeof kModes / sizeof kModes[0])];
        entries.push_back(std::move(e));
    }
    return test::HostileZip(entries, layout);
}

}  // namespace vok::fuzz
