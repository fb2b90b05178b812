/*
 * Finds where zip members' packed bytes lie by parsing the archive's own records with positioned
 * reads. ReadCentralDirectory has FindDirectory search the file's tail for the end record, then
 * walks the entries through a Reader and yields one RawEntry for each. DataOffset later takes one
 * such entry and reads its local header, since the start of the data depends on lengths stored
 * there. Nothing is kept between calls, and the parsers report failure by returning false with a
 * reason in why.
 */
#include "Layout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace dunzip_internal {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22, kEnd64LocatorSize = 20, kEntrySize = 46, kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xffff;

// Built byte by byte, so neither the pointer's alignment nor the host's byte order matters: the
// bytes 34 12 give 0x1234.
std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const unsigned char* p) { return Get16(p) | (static_cast<std::uint32_t>(Get16(p + 2)) << 16); }
std::uint64_t Get64(const unsigned char* p) { return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32); }

// Reads the directory in pieces: a zip64 archive's directory can be far larger than any
// buffer the module would hold.
class Reader {
public:
    // at must not exceed end, because Take subtracts them unsigned.
    Reader(int fd, std::uint64_t at, std::uint64_t end) : fd_(fd), at_(at), end_(end) {}

    // A view of the next n bytes, valid until the next call.
    const unsigned char* Take(std::size_t n) {
        if (n > end_ - at_) return nullptr;
        if (pos_ + n > have_) {
            // The unread bytes move to the front, so the read continues at at_ + have_: with 100
            // bytes left at file offset 5000, it starts at 5100.
            std::memmove(buffer_.data(), buffer_.data() + pos_, have_ - pos_);
            have_ -= pos_;
            pos_ = 0;
            if (buffer_.size() < n) buffer_.resize(n);
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer_.size() - have_, end_ - (at_ + have_)));
            if (!ReadFully(fd_, buffer_.data() + have_, want, at_ + have_)) return nullptr;
            have_ += want;
        }
        const unsigned char* p = buffer_.data() + pos_;
        pos_ += n;
        at_ += n;
        return p;
    }

private:
    int fd_;
    std::uint64_t at_, end_;  // at_: the file offset of buffer_[pos_]
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(256 * 1024);
    std::size_t pos_ = 0, have_ = 0;
};

struct Directory {
    std::uint64_t entries = 0, offset = 0, size = 0;
};

bool FindDirectory(int fd, std::uint64_t fileSize, Directory& dir, std::string& why) {
    // The end record may be followed by a comment of up to 65535 bytes and preceded by the zip64
    // locator, so 65577 bytes cover them all.
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, kEndSize + kMaxComment + kEnd64LocatorSize);
    std::vector<unsigned char> tail(tailSize);
    if (!ReadFully(fd, tail.data(), tail.size(), fileSize - tailSize)) {
        why = "its end cannot be read";
        return false;
    }
    // The last end record that fits is the one producers and libzip take.
    for (std::size_t at = tailSize >= kEndSize ? tailSize - kEndSize + 1 : 0; at-- > 0;) {
        const unsigned char* e = tail.data() + at;
        if (Get32(e) != kEndSignature) continue;
        dir.entries = Get16(e + 10);
        dir.size = Get32(e + 12);
        dir.offset = Get32(e + 16);
        const std::uint64_t endAt = fileSize - tailSize + at;
        // The locator sits directly before the end record and holds the zip64 record's offset at
        // byte 8; that record's values then replace all three read above.
        if (at >= kEnd64LocatorSize && Get32(e - kEnd64LocatorSize) == kEnd64LocatorSignature) {
            unsigned char z[56];
            if (!ReadFully(fd, z, sizeof z, Get64(e - kEnd64LocatorSize + 8)) || Get32(z) != kEnd64Signature) {
                why = "its zip64 end record cannot be read";
                return false;
            }
            dir.entries = Get64(z + 32);
            dir.size = Get64(z + 40);
            dir.offset = Get64(z + 48);
        }
        // Signature bytes can occur inside a comment, so a candidate counts only if its directory
        // ends at or before it: with endAt 1000, an offset of 900 and a size of 200 are passed
        // over.
        if (dir.offset > endAt || dir.size > endAt - dir.offset) continue;
        return true;
    }
    why = "its central directory cannot be found";
    return false;
}

}  // namespace

// Uses pread, which leaves the descriptor's file position alone, so threads can share fd. On false
// the buffer may be partly filled; a size of 0 succeeds without reading.
bool ReadFully(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool ReadCentralDirectory(int fd, std::vector<RawEntry>& entries, std::string& why) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    Directory dir;
    if (!FindDirectory(fd, static_cast<std::uint64_t>(st.st_size), dir, why)) return false;
    Reader reader(fd, dir.offset, dir.offset + dir.size);
    entries.clear();
    // An entry takes at least 46 bytes, so a 4600-byte directory reserves room for at most 100,
    // whatever count the end record claims.
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(dir.entries, dir.size / kEntrySize)));
    for (std::uint64_t i = 0; i < dir.entries; ++i) {
        const unsigned char* h = reader.Take(kEntrySize);
        if (!h || Get32(h) != kEntrySignature) {
            why = "its central directory is cut short";
            return false;
        }
        RawEntry e;
        e.method = Get16(h + 10);
        e.crc = Get32(h + 16);
        e.packedSize = Get32(h + 20);
        e.size = Get32(h + 24);
        e.localHeader = Get32(h + 42);
        // Copied out now because the next Take may invalidate h.
        const std::size_t nameLength = Get16(h + 28), extraLength = Get16(h + 30), commentLength = Get16(h + 32);
        const bool bigSize = e.size == 0xffffffffu, bigPacked = e.packedSize == 0xffffffffu,
                   bigOffset = e.localHeader == 0xffffffffu;
        if (!reader.Take(nameLength)) {
            why = "its central directory is cut short";
            return false;
        }
        const unsigned char* extra = reader.Take(extraLength);
        if (!extra) {
            why = "its central directory is cut short";
            return false;
        }
        // The zip64 field holds, in this order, only the values the fixed fields could not.
        for (std::size_t at = 0; at + 4 <= extraLength;) {
            const std::uint16_t id = Get16(extra + at), length = Get16(extra + at + 2);
            const unsigned char* field = extra + at + 4;
            if (at + 4 + length > extraLength) break;
            if (id == 0x0001) {
                // With size and offset marked but packedSize not, size comes from byte 0 of the
                // field and localHeader from byte 8. A value the field is too short for stays
                // 0xffffffff.
                std::size_t used = 0;
                auto next = [&](std::uint64_t& value) {
                    if (used + 8 <= length) value = Get64(field + used);
                    used += 8;
                };
                if (bigSize) next(e.size);
                if (bigPacked) next(e.packedSize);
                if (bigOffset) next(e.localHeader);
            }
            at += 4 + length;
        }
        // Taken only after the extra field is parsed, since this call may overwrite it.
        if (!reader.Take(commentLength)) {
            why = "its central directory is cut short";
            return false;
        }
        entries.push_back(e);
    }
    return true;
}

bool DataOffset(int fd, std::uint64_t fileSize, const RawEntry& entry, std::uint64_t& offset, std::string& why) {
    unsigned char h[kLocalSize];
    if (!ReadFully(fd, h, sizeof h, entry.localHeader) || Get32(h) != kLocalSignature) {
        why = "its local header is missing";
        return false;
    }
    // The local header's own name and extra lengths count here, as they may differ from the
    // central ones: a header at 1000 with lengths 8 and 28 puts the data at 1066.
    offset = entry.localHeader + kLocalSize + Get16(h + 26) + Get16(h + 28);
    if (offset > fileSize || entry.packedSize > fileSize - offset) {
        why = "its data runs past the end of the archive";
        return false;
    }
    return true;
}

}  // namespace dunzip_internal
