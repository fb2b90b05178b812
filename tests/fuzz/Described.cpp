// SPDX-License-Identifier: MIT
#include "Described.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/pbkdf2.h>
#include <sys/stat.h>

#include <cstring>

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

// PKWARE's traditional encryption, from the application note.
class TraditionalKeys {
public:
    TraditionalKeys() {
        for (const char* p = kPassword; *p; ++p) Update(static_cast<std::uint8_t>(*p));
    }
    char Encrypt(char plain) {
        const std::uint32_t t = (k_[2] | 2) & 0xffff;
        const auto c = static_cast<char>(plain ^ static_cast<char>((t * (t ^ 1)) >> 8));
        Update(static_cast<std::uint8_t>(plain));
        return c;
    }

private:
    static std::uint32_t Crc(std::uint32_t crc, std::uint8_t b) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
        return crc;
    }
    void Update(std::uint8_t b) {
        k_[0] = Crc(k_[0], b);
        k_[1] = (k_[1] + (k_[0] & 0xff)) * 134775813u + 1;
        k_[2] = Crc(k_[2], static_cast<std::uint8_t>(k_[1] >> 24));
    }
    std::uint32_t k_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

void Traditional(test::HostileEntry& e, const std::string& body, Reader& in) {
    const auto crc = static_cast<std::uint32_t>(crc32(0, Bytes(e.data), static_cast<uInt>(e.data.size())));
    std::string plain;
    for (int i = 0; i < 11; ++i) plain.push_back(static_cast<char>(in.Byte()));
    plain.push_back(static_cast<char>(e.descriptor ? e.dosTime >> 8 : crc >> 24));
    plain += body;
    TraditionalKeys keys;
    for (char& c : plain) c = keys.Encrypt(c);
    e.packed = plain;
    e.flags |= 0x0001;
}

// WinZip's AE-2 with a 256-bit key: salt, password check, the counter-mode data, its code.
void Aes256(test::HostileEntry& e, const std::string& body, Reader& in) {
    std::string salt;
    for (int i = 0; i < 16; ++i) salt.push_back(static_cast<char>(in.Byte()));
    std::uint8_t keys[66];
    pbkdf2_hmac_sha1(std::strlen(kPassword), reinterpret_cast<const std::uint8_t*>(kPassword), 1000, salt.size(),
                     Bytes(salt), sizeof keys, keys);
    aes256_ctx aes;
    aes256_set_encrypt_key(&aes, keys);
    hmac_sha1_ctx mac;
    hmac_sha1_set_key(&mac, 32, keys + 32);
    std::string data = body;
    for (std::size_t at = 0; at < data.size(); at += 16) {
        std::uint8_t block[16] = {};
        const std::uint64_t counter = at / 16 + 1;
        for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(counter >> (8 * i));
        aes256_encrypt(&aes, 16, block, block);
        for (std::size_t i = 0; i < 16 && at + i < data.size(); ++i)
            data[at + i] = static_cast<char>(static_cast<unsigned char>(data[at + i]) ^ block[i]);
    }
    hmac_sha1_update(&mac, data.size(), Bytes(data));
    std::uint8_t code[20];
    hmac_sha1_digest(&mac, sizeof code, code);
    e.packed = salt + std::string(reinterpret_cast<const char*>(keys + 64), 2) + data +
               std::string(reinterpret_cast<const char*>(code), 10);
    const std::uint16_t method = e.method;
    e.extra += std::string(
                   "\x01\x99\x07\x00\x02\x00"
                   "AE"
                   "\x03",
                   9) +
               static_cast<char>(method & 0xff) + static_cast<char>(method >> 8);
    e.method = 99;
    e.flags |= 0x0001;
}

constexpr std::uint32_t kModes[] = {0100644, S_IFIFO | 0644, S_IFLNK | 0777, S_IFDIR | 0755, S_IFCHR | 0600, 0};

}  // namespace

std::vector<std::string> ArchiveFor(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || data[0] != 'S') return {std::string(reinterpret_cast<const char*>(data), size)};
    Reader in(data + 1, size - 1);
    std::vector<test::HostileEntry> entries;
    const std::size_t count = in.Byte() % 13;
    test::HostileLayout layout;
    const std::uint8_t shape = in.Byte();
    if (shape & 1) layout.prefix = in.Text();
    if (shape & 2) layout.comment = in.Text();
    // A byte read as a signed offset, either way of the true length.
    if (shape & 4)
        layout.commentLengthOff = static_cast<std::int8_t>(in.Byte());  // NOLINT(bugprone-signed-char-misuse)
    layout.zip64 = shape & 8;
    // Parts small enough that records and data run across them.
    if (shape & 64) layout.partSize = 16 * (std::uint64_t{in.Byte()} + 1);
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
        if ((more & 8) && e.packed && !e.packed->empty()) {
            char& flipped = (*e.packed)[in.Number(2) % e.packed->size()];
            flipped = static_cast<char>(static_cast<unsigned char>(flipped) ^ (in.Byte() | 1));
        }
        if (more & 16) e.packed = in.Text();  // any bytes under the method
        if (shape & 16) {
            const std::string body = e.packed        ? *e.packed
                                     : e.method != 0 ? test::DeflateInStoredBlocks(e.data)
                                                     : e.data;
            (shape & 32) ? Aes256(e, body, in) : Traditional(e, body, in);
        }
        e.unixMode = kModes[(more >> 5) % (sizeof kModes / sizeof kModes[0])];
        entries.push_back(std::move(e));
    }
    std::vector<std::string> parts = test::HostileZipParts(entries, layout);
    // A few dozen parts at most, however large the archive: the sandbox writes each as a file.
    constexpr std::size_t kMostParts = 64;
    if (parts.size() > kMostParts) {
        std::uint64_t total = 0;
        for (const std::string& part : parts) total += part.size();
        layout.partSize = total / kMostParts + 1;
        parts = test::HostileZipParts(entries, layout);
    }
    return parts;
}

}  // namespace vok::fuzz
