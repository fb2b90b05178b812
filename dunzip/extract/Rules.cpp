// SPDX-License-Identifier: MIT
#include "extract/Rules.h"

#include "Failure.h"
#include "codec/Methods.h"
#include "crypt/MemberCipher.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace dunzip_internal {

namespace {

std::string_view LastPart(std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of the UTF-8 sequence starting at s[0], so "?" stands for one character, not one byte.
std::size_t CharLength(std::string_view s) {
    const auto lead = static_cast<unsigned char>(s[0]);
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
    return n <= s.size() ? n : 1;
}

// DOS-style wildcard: "*" any run, "?" one character, letters compared ignoring case.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += CharLength(name.substr(n));
        } else if (p < pattern.size() && AsciiLower(pattern[p]) == AsciiLower(name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            starN += CharLength(name.substr(starN));
            n = starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool FileSpecMatches(const std::string& fileSpec, std::string_view name) {
    // DOS reads "*.*" as every name, with or without a dot.
    if (fileSpec.empty() || fileSpec == "*.*" || fileSpec == "*") return true;
    return WildcardMatch(fileSpec, name);
}

// The names planned so far, as their members' places in the plan: a set of the names
// themselves would hold each a second time. Names are compared by their key in the system's
// style, so on Windows "A.txt" and "a.TXT" are one file. Types of this file's own keep the
// set's template code internal, so the module still exports nothing but its entry.
struct PlannedNames {
    using is_transparent = void;
    const std::vector<PlannedMember>* members;
    NameStyle style;

    std::string_view Name(std::size_t i) const { return (*members)[i].name; }
    std::size_t operator()(std::string_view s) const {
        if (style == NameStyle::posix) return std::hash<std::string_view>{}(s);
        return std::hash<std::string>{}(NameKey(style, s));
    }
    std::size_t operator()(std::size_t i) const { return (*this)(Name(i)); }
};

struct SameName {
    using is_transparent = void;
    const std::vector<PlannedMember>* members;
    NameStyle style;

    std::string_view Name(std::size_t i) const { return (*members)[i].name; }
    bool Same(std::string_view a, std::string_view b) const {
        return a == b || (style != NameStyle::posix && NameKey(style, a) == NameKey(style, b));
    }
    bool operator()(std::size_t a, std::size_t b) const { return Same(Name(a), Name(b)); }
    bool operator()(std::string_view a, std::size_t b) const { return Same(a, Name(b)); }
    bool operator()(std::size_t a, std::string_view b) const { return Same(Name(a), b); }
};

void Skip(const WarningSink& warn, const Entry& e, WarningReason reason, const char* why) {
    warn({e.stored, "", reason, "Skipped " + Shown(e.stored) + ": " + why});
}

// Entries that share their data are a zip bomb (CVE-2019-13232): a few kilobytes written out
// again for every entry.
void RefuseOverlaps(const Plan& plan) {
    std::vector<const PlannedMember*> byOffset;
    byOffset.reserve(plan.members.size());
    for (const auto& m : plan.members) byOffset.push_back(&m);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const PlannedMember* a, const PlannedMember* b) { return a->start < b->start; });
    const PlannedMember* reaching = nullptr;  // the member whose data reaches furthest so far
    std::uint64_t reach = 0;
    for (const PlannedMember* m : byOffset) {
        if (reaching && m->start < reach)
            throw Failure(Status::damaged, Text("the members %s and %s overlap in the archive",
                                                Shown(reaching->stored).c_str(), Shown(m->stored).c_str()));
        std::uint64_t end = 0;
        if (__builtin_add_overflow(m->dataOffset, m->packedSize, &end)) end = ~0ull;
        // A member's records take at least a bare local header, also when its data is empty.
        end = std::max(end, m->start + 30);
        if (end > reach) reach = end, reaching = m;
    }
}

}  // namespace

Plan MakePlan(ArchiveReader& reader, const std::string& fileSpec, const WarningSink& warn, NameStyle style,
              PlanCounts* counts) {
    Plan plan;
    std::vector<Entry> entries = reader.Entries([&](const std::string& why) {
        warn({"", "", WarningReason::recordsDisagree, why});
    });
    if (counts) counts->total.store(entries.size());
    plan.members.reserve(entries.size());
    std::unordered_set<std::size_t, PlannedNames, SameName> taken(entries.size(), PlannedNames{&plan.members, style},
                                                                  SameName{&plan.members, style});
    for (Entry& e : entries) {
        if (counts) {
            if (counts->stop.load(std::memory_order_relaxed)) throw StoppedFailure();
            counts->done.fetch_add(1, std::memory_order_relaxed);
        }
        if (e.kind == Kind::directory) continue;  // folders are dropped with their names
        if (e.kind == Kind::symlink) {
            Skip(warn, e, WarningReason::symlink, "symbolic links are not restored");
            continue;
        }
        std::string name(LastPart(e.stored));
        if (name.empty() || name == "." || name == "..") {
            Skip(warn, e, WarningReason::noFilePart, "its name has no file part");
            continue;
        }
        if (!FileSpecMatches(fileSpec, name)) continue;
        if (const std::string why = UnfitName(style, name); !why.empty()) {
            Skip(warn, e, WarningReason::unfitName, why.c_str());
            continue;
        }
        if (const auto first = taken.find(std::string_view(name)); first != taken.end()) {
            const std::string& winner = plan.members[*first].name;
            const std::string why =
                winner == name ? "a member of the same name was restored first"
                               : "a member named " + Shown(winner) + ", the same file here, was restored first";
            Skip(warn, e, WarningReason::duplicate, why.c_str());
            continue;
        }
        CheckCipher(e);
        const Method* method = FindMethod(e.method);
        if (!method || !method->make)
            throw Failure(Status::unsupported,
                          method ? Text("the member %s uses %s compression, which cannot be read",
                                        Shown(e.stored).c_str(), method->name)
                                 : Text("the member %s uses compression method %u, which cannot be read",
                                        Shown(e.stored).c_str(), static_cast<unsigned>(e.method)));
        // Store has nothing else to tell a wrong size by before writing.
        if (e.method == 0 && e.packedSize - CipherOverhead(e) != e.size)
            throw Failure(Status::damaged, Text("the member %s is damaged (its stored and packed sizes differ)",
                                                Shown(e.stored).c_str()));
        reader.Locate(e, [&](const Entry& located, const std::string& why) {
            warn({located.stored, name, WarningReason::localNameDiffers, Shown(located.stored) + ": " + why});
        });
        plan.bytes += e.size;
        plan.members.push_back({std::move(e), std::move(name)});
        taken.insert(plan.members.size() - 1);
    }
    if (plan.members.empty()) throw Failure(Status::noFiles, "it holds no files");
    RefuseOverlaps(plan);
    return plan;
}

void CheckNames(const Folder& folder, const Plan& plan, const std::string& destination) {
    const std::optional<std::uint64_t> most = folder.NameMax();
    if (!most) return;  // unknown: let the writes decide
    for (const auto& m : plan.members)
        if (m.name.size() > *most)
            throw Failure(Status::writeFailed,
                          Text("the member %s has a name of %zu bytes, longer than the %llu bytes a file name may "
                               "have in %s",
                               Shown(m.stored).c_str(), m.name.size(), static_cast<unsigned long long>(*most),
                               destination.c_str()));
}

std::uint64_t CheckRoom(const Folder& folder, const Plan& plan, const std::string& destination) {
    const std::optional<Folder::Space> space = folder.FreeSpace();
    if (!space) return plan.room;  // unknown: let the writes decide
    const unsigned long long block = space->block;
    // Every file takes whole blocks, and one more for its metadata on most file systems.
    // A zip64 size can be anything; saturate rather than wrap to a small need.
    unsigned long long need = 0;
    for (const auto& m : plan.members) {
        const unsigned long long blocks = m.size / block + (m.size % block != 0) + 1;
        unsigned long long bytes = 0;
        if (__builtin_mul_overflow(blocks, block, &bytes) || __builtin_add_overflow(need, bytes, &need)) {
            need = ~0ull;
            break;
        }
    }
    const unsigned long long free = space->freeBlocks * block;
    if (need <= free) return free - need;
    constexpr unsigned long long mb = 1ull << 20;
    throw Failure(Status::noSpace, Text("it needs %llu MB but only %llu MB are free in %s",
                                        need / mb + (need % mb != 0), free / mb, destination.c_str()));
}

}  // namespace dunzip_internal
