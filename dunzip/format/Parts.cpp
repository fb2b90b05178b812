// SPDX-License-Identifier: MIT
#include "format/Parts.h"

#include "Failure.h"
#include "os/FileNames.h"

#include <algorithm>
#include <cstring>

namespace dunzip_internal {

namespace {

constexpr std::uint32_t kSplitSignature = 0x08074b50, kLocalSignature = 0x04034b50;

std::string FileName(const std::string& path) { return path.substr(FileNameStart(NativeNameStyle(), path)); }

// The missing parts by name, a few of them: the rest are counted.
std::string Listed(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 3;
    std::string out;
    const std::size_t shown = std::min(names.size(), kShown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += i + 1 == shown && names.size() <= kShown ? " and " : ", ";
        out += Shown(names[i]);
    }
    if (names.size() > kShown) out += Text(" and %zu more", names.size() - kShown);
    return out;
}

Failure Missing(const std::vector<std::string>& names) {
    return Failure(Status::openFailed, names.size() == 1 ? "the part " + Listed(names) + " is missing"
                                                         : "the parts " + Listed(names) + " are missing");
}

// One part, opened as the archive is; a name that is not there is told apart from one that
// cannot be read.
std::unique_ptr<ArchiveFile> OpenPart(System& system, const std::string& path, bool& missing) {
    std::error_code error;
    std::unique_ptr<ArchiveFile> file = system.OpenArchive(path, error);
    missing = !file && IsMissing(error);
    if (missing) return nullptr;
    if (!file)
        throw Failure(Status::openFailed,
                      Text("the part %s cannot be read (%s)", Shown(FileName(path)).c_str(), error.message().c_str()));
    if (!file->regular())
        throw Failure(Status::openFailed, Text("the part %s is not a regular file", Shown(FileName(path)).c_str()));
    return file;
}

std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

Parts::Parts(std::vector<Part> parts) : parts_(std::move(parts)) {
    starts_.reserve(parts_.size() + 1);
    std::uint64_t at = 0;
    for (const Part& p : parts_) {
        starts_.push_back(at);
        at += p.file->size();
    }
    starts_.push_back(at);
}

std::size_t Parts::PartAt(std::uint64_t position) const {
    const auto after = std::upper_bound(starts_.begin(), starts_.end() - 1, position);
    return static_cast<std::size_t>(after - starts_.begin()) - 1;
}

std::error_code Parts::ReadAt(void* to, std::size_t size, std::uint64_t offset) const {
    if (offset > this->size() || size > this->size() - offset) return std::make_error_code(std::errc::io_error);
    auto* into = static_cast<unsigned char*>(to);
    for (std::size_t part = PartAt(offset); size > 0; ++part) {
        const std::uint64_t in = offset - starts_[part];
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, partSize(part) - in));
        if (n == 0) continue;  // an empty part holds nothing to read
        if (const std::error_code error = parts_[part].file->ReadAt(into, n, in)) return error;
        into += n;
        offset += n;
        size -= n;
    }
    return {};
}

// zip names part k NAME.zKK, with the case of the last part's extension.
std::unique_ptr<Parts> OpenSplitParts(System& system, const std::string& lastPath, const ArchiveFile& last,
                                      std::uint64_t count, bool mayBeWhole) {
    const std::size_t nameAt = FileNameStart(NativeNameStyle(), lastPath);
    const std::size_t dot = lastPath.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot >= nameAt;
    const std::string base = hasExtension ? lastPath.substr(0, dot) : lastPath;
    const bool upper =
        hasExtension && dot + 1 < lastPath.size() && lastPath[dot + 1] >= 'A' && lastPath[dot + 1] <= 'Z';
    std::vector<Part> parts;
    std::vector<std::string> missing;
    for (std::uint64_t k = 1; k < count; ++k) {
        const std::string path = base + Text(upper ? ".Z%02llu" : ".z%02llu", static_cast<unsigned long long>(k));
        bool gone = false;
        std::unique_ptr<ArchiveFile> file = OpenPart(system, path, gone);
        if (gone) missing.push_back(FileName(path));
        const ArchiveFile* const raw = file.get();
        parts.push_back({FileName(path), std::move(file), raw});
    }
    // Spanned archives name every part as the last one, each on a disk of its own.
    if (missing.size() + 1 == count && mayBeWhole) return nullptr;
    if (missing.size() + 1 == count)
        throw Failure(Status::openFailed,
                      Text("it is the last of %llu parts of a split archive, and none of its other parts (%s%s%s) is "
                           "beside it",
                           static_cast<unsigned long long>(count), Shown(missing.front()).c_str(),
                           count > 2 ? " to " : "", count > 2 ? Shown(missing.back()).c_str() : ""));
    if (!missing.empty()) throw Missing(missing);
    unsigned char first[4] = {};
    const std::uint32_t signature = parts.front().file->ReadAt(first, sizeof first, 0) ? 0 : Get32(first);
    if (signature != kSplitSignature && signature != kLocalSignature)
        throw Failure(Status::openFailed, Text("the part %s does not begin as the first part of a split archive does",
                                               Shown(parts.front().name).c_str()));
    parts.push_back({FileName(lastPath), nullptr, &last});
    return std::make_unique<Parts>(std::move(parts));
}

// 7-Zip numbers its volumes from 1, in as many digits as the first has (three at least). A
// file whose name only ends in digits (backup.2024) has no first volume beside it.
std::unique_ptr<Parts> OpenVolumes(System& system, const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < FileNameStart(NativeNameStyle(), path)) return nullptr;
    const std::string digits = path.substr(dot + 1);
    constexpr std::size_t kLeast = 3, kMost = 9;
    if (digits.size() < kLeast || digits.size() > kMost ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return nullptr;
    const unsigned long long given = std::stoull(digits);
    if (given == 0) return nullptr;
    const auto volume = [&](unsigned long long k) {
        return path.substr(0, dot) + Text(".%0*llu", static_cast<int>(digits.size()), k);
    };
    std::vector<Part> parts;
    std::vector<std::string> missing;
    for (unsigned long long k = 1;; ++k) {
        bool gone = false;
        std::unique_ptr<ArchiveFile> file = OpenPart(system, volume(k), gone);
        if (gone && k == 1) return nullptr;
        if (gone && k > given) break;
        if (gone) {
            missing.push_back(FileName(volume(k)));
            continue;
        }
        // Volumes found past a gap were cut from the same archive: the gap is what is missing.
        if (!missing.empty() && k > given) break;
        const ArchiveFile* const raw = file.get();
        parts.push_back({FileName(volume(k)), std::move(file), raw});
    }
    if (!missing.empty()) throw Missing(missing);
    return std::make_unique<Parts>(std::move(parts));
}

}  // namespace dunzip_internal
