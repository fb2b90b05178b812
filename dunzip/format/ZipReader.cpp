// SPDX-License-Identifier: MIT
#include "format/ZipReader.h"

#include "Failure.h"
#include "codec/Methods.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace dunzip_internal {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDigitalSignature = 0x05054b50;
constexpr std::size_t kEndSize = 22, kLocatorSize = 20, kEnd64Size = 56, kEntrySize = 46, kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xffff;
constexpr std::uint16_t kFlagEncrypted = 0x0001, kFlagDescriptor = 0x0008, kFlagStrongEncryption = 0x0040,
                        kFlagUtf8 = 0x0800;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint16_t kMethodAes = 99;
constexpr unsigned kHostUnix = 3;
// The Unix file type in the upper half of a Unix host's attributes, as every system reads it.
constexpr std::uint32_t kTypeMask = 0170000, kTypeFolder = 0040000, kTypeLink = 0120000;

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const unsigned char* p) { return Get16(p) | (static_cast<std::uint32_t>(Get16(p + 2)) << 16); }
std::uint64_t Get64(const unsigned char* p) { return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32); }

Failure Unreadable(const char* why) {
    return Failure(Status::openFailed, Text("it is not a readable zip archive (%s)", why));
}

// Reads the directory in pieces: a zip64 archive's directory can be far larger than any
// buffer the module would hold.
class Stream {
public:
    Stream(const File& file, std::uint64_t at, std::uint64_t end) : file_(file), at_(at), end_(end) {}

    // A view of the next n bytes, valid until the next call; null past the end.
    std::uint64_t Left() const { return end_ - at_; }
    // Undoes the last Take(n), whose bytes are still in the buffer.
    void Back(std::size_t n) {
        pos_ -= n;
        at_ -= n;
    }

    const unsigned char* Take(std::size_t n) {
        if (n > end_ - at_) return nullptr;
        if (pos_ + n > have_) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, have_ - pos_);
            have_ -= pos_;
            pos_ = 0;
            if (buffer_.size() < n) buffer_.resize(n);
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - have_, end_ - (at_ + have_)));
            if (file_.ReadAt(buffer_.data() + have_, want, at_ + have_)) return nullptr;
            have_ += want;
        }
        const unsigned char* p = buffer_.data() + pos_;
        pos_ += n;
        at_ += n;
        return p;
    }

private:
    const File& file_;
    std::uint64_t at_, end_;  // at_: the file offset of buffer_[pos_]
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(std::size_t{256} * 1024);
    std::size_t pos_ = 0, have_ = 0;
};

bool ValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The extra fields the module reads; a field whose length runs past the area ends the
// reading, as unzip and 7-Zip do, and what came before it still counts.
struct Extras {
    std::optional<std::string> unicodeName;
    std::optional<::timespec> unixTime, ntfsTime;
    std::optional<std::uint16_t> aesMethod;  // the method inside WinZip's AES
};

Extras ReadExtras(const unsigned char* extra, std::size_t length, const std::string& rawName, bool bigSize,
                  bool bigPacked, bool bigOffset, bool bigPart, Entry& e, std::uint64_t& localHeader,
                  std::uint64_t& part) {
    Extras x;
    for (std::size_t at = 0; at + 4 <= length;) {
        const std::uint16_t id = Get16(extra + at), n = Get16(extra + at + 2);
        const unsigned char* f = extra + at + 4;
        if (n > length - at - 4) break;
        if (id == 0x0001) {
            // Only the values the fixed fields could not hold, in this order.
            std::size_t used = 0;
            auto next = [&](std::uint64_t& value) {
                if (used + 8 <= n) value = Get64(f + used);
                used += 8;
            };
            if (bigSize) next(e.size);
            if (bigPacked) next(e.packedSize);
            if (bigOffset) next(localHeader);
            if (bigPart && used + 4 <= n) part = Get32(f + used);
        } else if (id == 0x5455 && n >= 5 && (f[0] & 1)) {
            x.unixTime = ::timespec{static_cast<std::int32_t>(Get32(f + 1)), 0};
        } else if (id == 0x000a && n >= 4) {
            for (std::size_t t = 4; t + 4 <= n;) {
                const std::uint16_t tag = Get16(f + t), size = Get16(f + t + 2);
                if (size > n - t - 4) break;
                if (tag == 1 && size >= 8) {
                    // 100 ns steps since 1601.
                    const std::uint64_t ticks = Get64(f + t + 4);
                    constexpr std::int64_t k1601To1970 = 11644473600;
                    x.ntfsTime =
                        ::timespec{static_cast<std::time_t>(static_cast<std::int64_t>(ticks / 10000000) - k1601To1970),
                                   static_cast<long>(ticks % 10000000) * 100};
                }
                t += 4 + size;
            }
        } else if (id == 0x9901 && n >= 7) {
            e.aesVersion = Get16(f);
            e.aesStrength = f[4];
            x.aesMethod = Get16(f + 5);
        } else if (id == 0x7075 && n > 5 && f[0] == 1) {
            // Only trusted while it still describes the name beside it; an empty one names
            // nothing and is passed over for the next.
            const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, rawName.data(), rawName.size()));
            if (crc == Get32(f + 1)) x.unicodeName = std::string(reinterpret_cast<const char*>(f + 5), n - 5);
        }
        at += 4 + n;
    }
    return x;
}

Failure Disagree(const Entry& e, const std::string& on) {
    return Failure(Status::damaged, Text("the member %s cannot be restored: its records disagree on %s",
                                         Shown(e.stored).c_str(), on.c_str()));
}

// The local header repeats what the central record says; where both state a value and they
// differ, one of them is wrong and nothing tells which, so the member is not restored. Zero is
// a value the local header leaves to a data descriptor or never fills; all ones is zip64's.
void CheckAgreement(const Entry& e, std::uint16_t centralMethod, const unsigned char* local) {
    const auto disagree = [&e](const std::string& on) { return Disagree(e, on); };
    const std::uint16_t method = Get16(local + 8);
    if (method != centralMethod)
        throw disagree(Text("the method (%s in the central directory, %s in its local header)",
                            MethodName(centralMethod).c_str(), MethodName(method).c_str()));
    const std::uint32_t crc = Get32(local + 14), packed = Get32(local + 18);
    if (crc != 0 && crc != e.crc)
        throw disagree(Text("the CRC (%08x in the central directory, %08x in its local header)", e.crc, crc));
    if (packed != 0 && packed != 0xffffffffu && packed != e.packedSize)
        throw disagree(Text("the packed size (%llu bytes in the central directory, %u in its local header)",
                            static_cast<unsigned long long>(e.packedSize), packed));
}

}  // namespace

// What libzip made of a DOS time: local time, the DST rule of that day. mktime looks at the
// time zone file on every call, so each hour is converted once: clocks change on the hour.
::timespec ZipReader::DosTime(std::uint16_t time, std::uint16_t date) {
    const std::uint32_t hour = (static_cast<std::uint32_t>(date) << 5) | ((time >> 11) & 0x1f);
    auto it = hourStarts_.find(hour);
    if (it == hourStarts_.end()) {
        std::tm tm{};
        tm.tm_year = ((date >> 9) & 0x7f) + 80;
        tm.tm_mon = ((date >> 5) & 0x0f) - 1;
        tm.tm_mday = date & 0x1f;
        tm.tm_hour = (time >> 11) & 0x1f;
        tm.tm_isdst = -1;
        it = hourStarts_.emplace(hour, std::mktime(&tm)).first;
    }
    if (it->second == static_cast<std::time_t>(-1)) return {it->second, 0};
    return {it->second + std::time_t{(time >> 5) & 0x3f} * 60 + ((time << 1) & 0x3e), 0};
}

ZipReader::ZipReader(const ArchiveFile& archive, System& system, SplitOpener openSplit)
    : archive_(archive), system_(system), openSplit_(std::move(openSplit)) {
    if (!archive.regular()) throw Unreadable("not a file");
    fileSize_ = archive.size();
}

// The other parts, once: a whole archive may state a part number by mistake, and still starts
// with a member where a split one's last part seldom does.
bool ZipReader::OpenSplit(std::uint64_t parts) {
    if (split_) return true;
    if (parts <= 1 || !openSplit_) return false;
    unsigned char first[4];
    const bool startsWithMember = !archive_.ReadAt(first, 4, 0) && Get32(first) == kLocalSignature;
    split_ = openSplit_(parts, startsWithMember);
    if (!split_) return false;
    input_ = split_.get();
    fileSize_ = split_->size();
    return true;
}

// Where offset in part lies in the whole input; a place past the part's end is a part cut
// short or records that are wrong, and the part is named either way.
std::uint64_t ZipReader::InPart(std::uint64_t part, std::uint64_t offset, const std::string& what) const {
    if (part >= split_->count())
        throw Failure(Status::damaged, Text("%s lies in part %llu, but the archive has %zu parts", what.c_str(),
                                            static_cast<unsigned long long>(part) + 1, split_->count()));
    if (offset >= split_->partSize(part))
        throw Failure(Status::damaged,
                      Text("the part %s is shorter than its records say: %s begins at byte %llu of it, but it holds "
                           "%llu",
                           Shown(split_->name(part)).c_str(), what.c_str(), static_cast<unsigned long long>(offset),
                           static_cast<unsigned long long>(split_->partSize(part))));
    return split_->start(part) + offset;
}

// An end record checks out when its directory lies before it and starts with an entry. The
// directory's offset is taken as written, or, as unzip does, moved by the length of data
// prepended to the archive (a self-extractor's stub) when that is where the entries are.
// In a split archive every offset counts within the part its record names.
bool ZipReader::CheckEnd(std::uint64_t endAt, const unsigned char* end, Place& place) {
    std::uint64_t count = Get16(end + 10), size = Get32(end + 12), offset = Get32(end + 16);
    std::uint64_t directoryPart = Get16(end + 6);
    std::uint64_t parts = std::uint64_t{Get16(end + 4)} + 1;  // the last part's number, from 0
    unsigned char locator[kLocatorSize];
    const bool located = endAt >= kLocatorSize + kEnd64Size &&
                         !archive_.ReadAt(locator, sizeof locator, endAt - kLocatorSize) &&
                         Get32(locator) == kLocatorSignature;
    if (located) parts = Get32(locator + 16);
    const bool split = parts <= 0xffff && OpenSplit(parts);
    if (split) endAt += split_->start(split_->count() - 1);
    std::uint64_t directoryEnd = endAt;
    if (located) {
        // The zip64 record sits right before its locator; the locator's offset to it moves
        // with prepended data as every other offset does.
        const std::uint32_t recordPart = Get32(locator + 4);
        const std::uint64_t stated = !split ? Get64(locator + 8)
                                     : recordPart < split_->count() && Get64(locator + 8) < split_->partSize(recordPart)
                                         ? split_->start(recordPart) + Get64(locator + 8)
                                         : ~0ull;
        unsigned char z[kEnd64Size];
        bool found = false;
        for (const std::uint64_t at : {stated, endAt - kLocatorSize - kEnd64Size}) {
            if (at > endAt - kLocatorSize - kEnd64Size || input_->ReadAt(z, sizeof z, at) ||
                Get32(z) != kEnd64Signature)
                continue;
            // Its own length must end it at the locator.
            const std::uint64_t length = Get64(z + 4);
            if (length < kEnd64Size - 12 || length > endAt - kLocatorSize - at - 12) continue;
            if (at + 12 + length != endAt - kLocatorSize) continue;
            count = Get64(z + 32);
            size = Get64(z + 40);
            offset = Get64(z + 48);
            directoryPart = Get32(z + 20);
            directoryEnd = at;
            found = true;
            break;
        }
        // A locator's bytes in a plain archive's data are not a zip64 archive.
        if (!found && (count == 0xffff || size == 0xffffffffu || offset == 0xffffffffu)) return false;
    }
    unsigned char signature[4];
    if (split) {
        const std::uint64_t at = size == 0 && count == 0 && directoryPart < split_->count()
                                     ? split_->start(directoryPart) + offset
                                     : InPart(directoryPart, offset, "its central directory");
        if (size > directoryEnd || at > directoryEnd - size) return false;
        if ((size != 0 || count != 0) && (input_->ReadAt(signature, 4, at) || Get32(signature) != kEntrySignature))
            return false;
        place = {at, size, count, at + size == directoryEnd};
        return true;
    }
    if (size > directoryEnd || offset > directoryEnd - size) return false;
    const std::uint64_t moved = directoryEnd - size - offset;
    if (size == 0 && count == 0) {  // an empty archive has no entry to look for
        place = {offset + moved, size, 0, true};
        shift_ = moved;
        return true;
    }
    for (const std::uint64_t shift : {moved, std::uint64_t{0}}) {
        if (!archive_.ReadAt(signature, 4, offset + shift) && Get32(signature) == kEntrySignature) {
            place = {offset + shift, size, count, shift == moved};
            shift_ = shift;
            return true;
        }
    }
    return false;
}

bool ZipReader::FindDirectory(Place& place) {
    const std::uint64_t fileSize = archive_.size();  // of the last part, when the archive is split
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, kEndSize + kMaxComment);
    std::vector<unsigned char> tail(tailSize);
    if (archive_.ReadAt(tail.data(), tail.size(), fileSize - tailSize)) throw Unreadable("its end cannot be read");
    // From the end: a comment may hold the signature's bytes, and the comment's stated
    // length may be wrong, so the last record whose directory checks out is the one.
    bool seen = false;
    for (std::size_t at = tailSize >= kEndSize ? tailSize - kEndSize + 1 : 0; at-- > 0;) {
        if (Get32(tail.data() + at) != kEndSignature) continue;
        seen = true;
        if (CheckEnd(fileSize - tailSize + at, tail.data() + at, place)) return true;
    }
    if (seen) throw Unreadable("its central directory cannot be found");
    return false;
}

std::vector<Entry> ZipReader::Entries(const ArchiveWarning& warn) {
    Place place;
    // "not a readable zip archive (Not a zip archive)" would say one thing twice.
    if (!FindDirectory(place)) {
        // 7-Zip's volumes hold the end record in the last of them.
        if (const auto* volumes = dynamic_cast<const Parts*>(&archive_))
            throw Failure(Status::openFailed,
                          Text("its end is missing: the part after %s, the last beside it, may be missing",
                               Shown(volumes->name(volumes->count() - 1)).c_str()));
        unsigned char first[4];
        if (!archive_.ReadAt(first, 4, 0) && Get32(first) == kDescriptorSignature)
            throw Failure(Status::openFailed,
                          "it is the first part of a split archive: restore from its last part, the .zip beside it");
        throw Failure(Status::openFailed, "it is not a zip archive, or its end is missing");
    }
    Stream in(*input_, place.offset, place.offset + place.size);
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(place.entries, place.size / kEntrySize)));
    rawNames_.clear();
    rawMethods_.clear();
    const std::unique_ptr<NameDecoder> cp437 = system_.Cp437();
    const auto cutShort = [] { return Failure(Status::damaged, "its central directory is cut short"); };
    // What the end record promised against what is there, when the two cannot be reconciled.
    const auto notThere = [&](std::uint64_t found) {
        return Failure(Status::damaged,
                       Text("its end record promises %llu members in a central directory of %llu bytes, but only %llu "
                            "are there",
                            static_cast<unsigned long long>(place.entries), static_cast<unsigned long long>(place.size),
                            static_cast<unsigned long long>(found)));
    };
    const auto ahead = [&in]() -> std::uint32_t {
        const unsigned char* p = in.Take(4);
        if (!p) return 0;
        in.Back(4);
        return Get32(p);
    };
    // A directory that ends at the end record is read to its end, whatever the count.
    for (std::uint64_t i = 0; place.exact ? in.Left() > 0 : i < place.entries; ++i) {
        if (place.exact && ahead() != kEntrySignature) {
            // A digital signature record may close it; past the promised members, the rest is
            // not for the reader, as before.
            if (i >= place.entries || ahead() == kDigitalSignature) break;
            throw i == 0 ? cutShort() : notThere(i);
        }
        const unsigned char* h = in.Take(kEntrySize);
        if (!h || Get32(h) != kEntrySignature) throw place.exact ? cutShort() : notThere(i);
        Entry e;
        e.index = i;
        const unsigned host = h[5];
        e.flags = Get16(h + 8);
        e.method = Get16(h + 10);
        const std::uint16_t rawMethod = e.method;  // h is gone once the name is taken
        const std::uint16_t dosTime = Get16(h + 12), dosDate = Get16(h + 14);
        e.crc = Get32(h + 16);
        e.packedSize = Get32(h + 20);
        e.size = Get32(h + 24);
        const std::size_t nameLength = Get16(h + 28), extraLength = Get16(h + 30), commentLength = Get16(h + 32);
        const std::uint32_t attributes = Get32(h + 38);
        std::uint64_t localHeader = Get32(h + 42), part = Get16(h + 34);
        const bool bigSize = e.size == 0xffffffffu, bigPacked = e.packedSize == 0xffffffffu,
                   bigOffset = localHeader == 0xffffffffu, bigPart = part == 0xffff;

        const unsigned char* name = in.Take(nameLength);
        if (!name) throw cutShort();
        std::string raw(reinterpret_cast<const char*>(name), nameLength);
        const unsigned char* extra = in.Take(extraLength);
        if (!extra) throw cutShort();
        const Extras x =
            ReadExtras(extra, extraLength, raw, bigSize, bigPacked, bigOffset, bigPart, e, localHeader, part);
        if (!in.Take(commentLength)) throw cutShort();

        // Names the archive does not mark as UTF-8 are still read as such when they are
        // valid UTF-8, as libzip and unzip's users see them; else as code page 437.
        if (e.flags & kFlagUtf8)
            e.stored = raw;
        else if (x.unicodeName)
            e.stored = *x.unicodeName;
        else
            e.stored = ValidUtf8(raw) ? raw : cp437->ToUtf8(raw);
        // A NUL cannot be in a file name; it reads as a space, as libzip has it.
        std::replace(e.stored.begin(), e.stored.end(), '\0', ' ');

        const bool folderName = !e.stored.empty() && (e.stored.back() == '/' || e.stored.back() == '\\');
        e.kind = folderName ? Kind::directory : Kind::file;
        if (host == kHostUnix && !folderName) {
            switch ((attributes >> 16) & kTypeMask) {
                case kTypeFolder: e.kind = Kind::directory; break;
                case kTypeLink: e.kind = Kind::symlink; break;
                default: break;  // a pipe's or device's data is written as a plain file
            }
        }
        e.encrypted = (e.flags & (kFlagEncrypted | kFlagStrongEncryption)) || e.method == kMethodAes;
        e.dosTime = dosTime;
        if (e.method == kMethodAes && x.aesMethod)
            e.method = *x.aesMethod;
        else
            e.aesStrength = 0;
        e.mtime = x.unixTime ? *x.unixTime : x.ntfsTime ? *x.ntfsTime : DosTime(dosTime, dosDate);
        e.hasMtime = x.unixTime || x.ntfsTime || e.mtime.tv_sec != static_cast<std::time_t>(-1);
        if (split_)
            e.start = InPart(part, localHeader, "the member " + Shown(e.stored));
        else if (__builtin_add_overflow(localHeader, shift_, &e.start))
            e.start = ~0ull;  // refused by Locate
        rawNames_.push_back(std::move(raw));
        rawMethods_.push_back(rawMethod);
        entries.push_back(std::move(e));
    }
    if (split_) {
        records_.reserve(entries.size() + 1);
        for (const Entry& e : entries) records_.push_back(e.start);
        records_.push_back(place.offset);
        std::sort(records_.begin(), records_.end());
    }
    if (entries.size() != place.entries)
        warn(Text("The archive's end record counts %llu members, but its central directory holds %zu; each is read",
                  static_cast<unsigned long long>(place.entries), entries.size()));
    return entries;
}

// A data descriptor states the CRC and the sizes a third time. Its signature is optional, so
// one without it counts only where its CRC is the member's: some writers set the flag and
// write none. Its sizes take four or eight bytes, and either is read. The size the data
// holds is for decoding to find, its CRC to confirm.
void ZipReader::CheckDescriptor(const Entry& e, std::uint64_t at) const {
    unsigned char d[24] = {};
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof d, fileSize_ - at));
    if (n < 12 || input_->ReadAt(d, n, at)) return;  // the data's own end tells of a cut archive
    const bool hasSignature =
        Get32(d) == kDescriptorSignature && (e.crc != kDescriptorSignature || Get32(d + 4) == e.crc);
    const std::size_t from = hasSignature ? 4 : 0;
    if (n < from + 12) return;
    const unsigned char* p = d + from;
    const std::uint32_t crc = Get32(p);
    if (!hasSignature && crc != e.crc) return;
    if (crc != e.crc)
        throw Disagree(e, Text("the CRC (%08x in the central directory, %08x in its data descriptor)", e.crc, crc));
    const bool wide = n >= from + 20;
    if (Get32(p + 4) == e.packedSize || (wide && Get64(p + 4) == e.packedSize)) return;
    const bool zip64 = wide && (e.packedSize > 0xffffffffu || e.size > 0xffffffffu);
    throw Disagree(e, Text("the packed size (%llu bytes in the central directory, %llu in its data descriptor)",
                           static_cast<unsigned long long>(e.packedSize),
                           static_cast<unsigned long long>(zip64 ? Get64(p + 4) : Get32(p + 4))));
}

// A member whose records run from one part into the next meets the next record where the
// parts' sizes put it; a part cut short or of another size moves it. What follows records
// that end inside their own part harms no member.
void ZipReader::CheckPartSizes(const Entry& e, std::uint64_t dataEnd, bool descriptor) const {
    const auto next = std::upper_bound(records_.begin(), records_.end(), e.start);
    if (next == records_.end()) return;
    const std::size_t part = split_->PartAt(e.start), nextPart = split_->PartAt(*next);
    if (nextPart == part) return;                     // within one part, as in any archive
    constexpr std::uint64_t kLeast = 12, kMost = 24;  // a data descriptor's lengths
    const std::uint64_t least = dataEnd + (descriptor ? kLeast : 0), most = dataEnd + (descriptor ? kMost : 0);
    const std::uint64_t partEnd = split_->start(part) + split_->partSize(part);
    if (least <= *next && (most >= *next || most <= partEnd)) return;
    const bool shorter = least > *next;
    const std::string which = nextPart == part + 1 ? "the part " + Shown(split_->name(part)) + " is"
                                                   : "the parts " + Shown(split_->name(part)) + " to " +
                                                         Shown(split_->name(nextPart - 1)) + " are together";
    throw Failure(Status::damaged, Text("%s %llu bytes %s than the records of the member %s say", which.c_str(),
                                        static_cast<unsigned long long>(shorter ? least - *next : *next - most),
                                        shorter ? "shorter" : "longer", Shown(e.stored).c_str()));
}

void ZipReader::Locate(Entry& e, const ReaderWarning& warn) {
    const std::uint64_t start = e.start;
    const std::string& raw = rawNames_.at(e.index);
    const auto damaged = [&](const char* why) {
        return Failure(Status::damaged, Text("the member %s is damaged (%s)", Shown(e.stored).c_str(), why));
    };
    if (start > fileSize_ || fileSize_ - start < kLocalSize) throw damaged("its local header is missing");
    // The name is read with the header: one read, and a different name shows without another.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kLocalSize + raw.size(), fileSize_ - start));
    const unsigned char* h = nullptr;
    if (start >= windowAt_ && start - windowAt_ <= window_.size() && want <= window_.size() - (start - windowAt_)) {
        h = window_.data() + (start - windowAt_);
    } else {
        // Small members' headers lie close together: one read brings the next ones too.
        constexpr std::size_t kWindow = std::size_t{64} * 1024, kSmallMember = std::size_t{16} * 1024;
        const std::size_t n = e.packedSize < kSmallMember
                                  ? static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, fileSize_ - start))
                                  : want;
        window_.resize(std::max(n, want));
        windowAt_ = start;
        if (input_->ReadAt(window_.data(), window_.size(), start)) {
            window_.clear();
            throw damaged("its local header is missing");
        }
        h = window_.data();
    }
    if (Get32(h) != kLocalSignature) {
        if (!split_) throw damaged("its local header is missing");
        // A part of another archive in its place, most often.
        const std::size_t part = split_->PartAt(start);
        throw damaged(Text("its local header is not at byte %llu of the part %s",
                           static_cast<unsigned long long>(start - split_->start(part)),
                           Shown(split_->name(part)).c_str())
                          .c_str());
    }
    CheckAgreement(e, rawMethods_.at(e.index), h);
    const std::size_t nameLength = Get16(h + 26), extraLength = Get16(h + 28);
    const std::uint64_t data = start + kLocalSize + nameLength + extraLength;
    const bool descriptor = (Get16(h + 6) & kFlagDescriptor) != 0;
    // Before the end of the whole is checked: a part cut short moves it too.
    std::uint64_t dataEnd = 0;
    if (split_ && !__builtin_add_overflow(data, e.packedSize, &dataEnd)) CheckPartSizes(e, dataEnd, descriptor);
    if (data > fileSize_ || e.packedSize > fileSize_ - data) throw damaged("its data runs past the end of the archive");
    if (descriptor) CheckDescriptor(e, data + e.packedSize);
    // Some tools write "\\" in one header and "/" in the other; that is the same name.
    const auto sameByte = [](unsigned char a, unsigned char b) {
        return a == b || ((a == '/' || a == '\\') && (b == '/' || b == '\\'));
    };
    const bool sameName =
        nameLength == raw.size() && std::equal(raw.begin(), raw.end(), h + kLocalSize, [&](char a, unsigned char b) {
            return sameByte(static_cast<unsigned char>(a), b);
        });
    if (!sameName) warn(e, "its local header gives it another name");
    e.dataOffset = data;
}

}  // namespace dunzip_internal
