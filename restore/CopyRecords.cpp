// SPDX-License-Identifier: MIT
#include "restore/CopyRecords.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <utility>

#include "platform/Errors.h"
#include "restore/Ownership.h"
#include "restore/SavedCopies.h"

namespace vok {

namespace {

const std::string kTag = "vok-copies-1";
constexpr std::size_t kFields = 7;
// A few hundred bytes a copy: far beyond any number of copies a parent holds.
constexpr std::uint64_t kMostBytes = 1 << 20;

bool Number(const std::string& text, std::uint64_t& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Whose the data folder is: root writes its record as that user's, and reads theirs.
std::uint32_t DataOwner(const IFileSystem& fs, const Directory& parent, const std::string& dataName) {
    const EntryInfo data = fs.InfoIn(parent, dataName);
    return data.Exists() ? data.owner : fs.InfoOf(parent).owner;
}

bool Trusted(const EntryInfo& info, std::uint32_t dataOwner) {
    const std::uint32_t me = CurrentUser();
    return info.kind == EntryInfo::file &&
           (info.owner == me || info.owner == 0 || (me == 0 && info.owner == dataOwner)) && (info.mode & 022) == 0;
}

// The identities of the saved-copy folders now beside the data folder.
std::set<std::pair<std::uint64_t, std::uint64_t>> CopiesBeside(const IFileSystem& fs, const Directory& parent,
                                                               const std::string& dataName) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> found;
    for (const auto& name : fs.ListDirectoriesIn(parent)) {
        if (name == dataName || !SavedCopyTime(name)) continue;
        const EntryInfo info = fs.InfoIn(parent, name);
        if (info.kind == EntryInfo::folder) found.emplace(info.device, info.inode);
    }
    return found;
}

}  // namespace

std::string CopyRecordName(const std::string& dataName) { return "." + dataName + ".vok-copies"; }

std::string RecordTime(const std::tm& t) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string EncodeCopyRecords(const std::vector<CopyOrigin>& origins) {
    std::string text = kTag + '\0';
    for (const auto& o : origins) {
        for (const std::string& field :
             {o.name, std::to_string(o.device), std::to_string(o.inode), o.dataFolder, o.madeAt,
              std::string(o.how == CopyOrigin::putBack ? "put-back" : "restore"), o.replacedBy})
            text += field + '\0';
    }
    return text;
}

std::vector<CopyOrigin> DecodeCopyRecords(const std::string& text) {
    std::vector<CopyOrigin> origins;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\0', start)) != std::string::npos; start = at + 1)
        fields.push_back(text.substr(start, at - start));
    if (fields.empty() || fields[0] != kTag) return origins;
    for (std::size_t i = 1; i + kFields <= fields.size(); i += kFields) {
        CopyOrigin o;
        o.name = fields[i];
        o.dataFolder = fields[i + 3];
        o.madeAt = fields[i + 4];
        o.replacedBy = fields[i + 6];
        const std::string& how = fields[i + 5];
        if (!SavedCopyTime(o.name) || !Number(fields[i + 1], o.device) || !Number(fields[i + 2], o.inode) ||
            (how != "restore" && how != "put-back"))
            continue;
        o.how = how == "put-back" ? CopyOrigin::putBack : CopyOrigin::restore;
        origins.push_back(std::move(o));
    }
    return origins;
}

CopyRecords ReadCopyRecords(const IFileSystem& fs, const Directory& parent, const std::string& dataName) {
    CopyRecords out;
    const std::string name = CopyRecordName(dataName);
    try {
        const EntryInfo info = fs.InfoIn(parent, name);
        if (!info.Exists()) return out;
        const std::uint32_t dataOwner = DataOwner(fs, parent, dataName);
        if (!Trusted(info, dataOwner)) {
            out.trouble = info.kind == EntryInfo::file && info.owner != CurrentUser() && info.owner != 0
                              ? "The record of saved copies " + parent.PathOf(name) + " belongs to user " +
                                    UserName(info.owner) + " and is not read"
                              : "The record of saved copies " + parent.PathOf(name) +
                                    " is not a plain file of this user's that nobody else may write, and is not read";
            return out;
        }
        if (info.size > kMostBytes) {
            out.trouble =
                "The record of saved copies " + parent.PathOf(name) + " is too large to be one, and is not read";
            return out;
        }
        EntryInfo read;
        const std::string text = fs.ReadFileIn(parent, name, read);
        if (!Trusted(read, dataOwner) || !read.SameAs(info)) {
            out.trouble = "The record of saved copies " + parent.PathOf(name) + " changed while it was read";
            return out;
        }
        out.origins = DecodeCopyRecords(text.substr(0, kMostBytes));
    } catch (const std::system_error& e) {
        out.trouble =
            "The record of saved copies " + parent.PathOf(name) + " cannot be read (" + e.code().message() + ")";
    }
    return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> CopiesOfOthers(const IFileSystem& fs, const Directory& parent,
                                                                    const std::string& dataName) {
    const std::string tail = ".vok-copies";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> claimed;
    for (const auto& name : fs.ListFilesIn(parent)) {
        if (name.size() <= 1 + tail.size() || name[0] != '.' ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string other = name.substr(1, name.size() - 1 - tail.size());
        if (other == dataName) continue;
        for (const auto& o : ReadCopyRecords(fs, parent, other).origins) claimed.emplace_back(o.device, o.inode);
    }
    return claimed;
}

void UpdateCopyRecords(IFileSystem& fs, const Directory& parent, const std::string& dataName,
                       const CopyOrigin& origin) {
    const std::string name = CopyRecordName(dataName);
    const EntryInfo info = fs.InfoIn(parent, name);
    const std::uint32_t dataOwner = DataOwner(fs, parent, dataName);
    if (info.Exists() && !Trusted(info, dataOwner)) {
        if (info.kind == EntryInfo::file && info.owner != CurrentUser())
            throw Exception("The record of saved copies " + parent.PathOf(name) + " belongs to user " +
                            UserName(info.owner) + "; it was left alone");
        throw Exception("The record of saved copies " + parent.PathOf(name) +
                        " is not a plain file of this user's that nobody else may write; it was left alone");
    }
    const auto beside = CopiesBeside(fs, parent, dataName);
    std::vector<CopyOrigin> kept;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    if (!origin.name.empty()) {
        kept.push_back(origin);
        seen.emplace(origin.device, origin.inode);
    }
    // Newest first, so a folder recorded twice (the data folder saved, put back, saved again)
    // keeps its latest origin.
    std::vector<CopyOrigin> old = ReadCopyRecords(fs, parent, dataName).origins;
    std::for_each(old.rbegin(), old.rend(), [&](CopyOrigin& o) {
        const auto id = std::make_pair(o.device, o.inode);
        if (beside.count(id) && seen.insert(id).second) kept.push_back(std::move(o));
    });
    std::vector<CopyOrigin> ordered(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
    fs.WriteFileIn(parent, name, EncodeCopyRecords(ordered));
    if (CurrentUser() == 0 && dataOwner != 0) fs.GiveTo(parent, name, dataOwner);
    fs.SyncDirectory(parent);
}

}  // namespace vok
