// The extraction module: reads a zip archive's directory with libzip, then writes its
// members, flattened, directly into one destination folder on worker threads. All or
// nothing: a failure removes what this call created, so the caller's staging folder is left
// as it was.

#include "dunzip.h"

#include "Extract.h"
#include "Layout.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

using namespace dunzip_internal;

struct ZipDiscard {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The outcome of one call: a status and, when it is not OK, the reason.
class Outcome {
public:
    explicit Outcome(dunzip_request* request) : request_(request) {}

    __attribute__((format(printf, 3, 4))) int Fail(int status, const char* format, ...) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(request_->error, sizeof request_->error, format, args);
        va_end(args);
        return status;
    }

    // A member left out: the caller lists these after the run.
    void Skipped(const std::string& stored, const char* why) const {
        if (!request_->warning) return;
        const std::string text = "Skipped " + stored + ": " + why;
        request_->warning(request_->context, text.c_str());
    }

private:
    dunzip_request* request_;
};

// --- names ------------------------------------------------------------------------------

std::string_view LastPart(std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

bool EndsInSeparator(std::string_view name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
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

bool FileSpecMatches(const char* fileSpec, std::string_view name) {
    // DOS reads "*.*" as every name, with or without a dot.
    if (!fileSpec || !*fileSpec || std::strcmp(fileSpec, "*.*") == 0 || std::strcmp(fileSpec, "*") == 0) return true;
    return WildcardMatch(fileSpec, name);
}

// --- the plan ---------------------------------------------------------------------------

// A hasher of this file's own keeps the set's template code internal, so the module still
// exports nothing but its entry.
struct NameHash {
    std::size_t operator()(const std::string& s) const noexcept { return std::hash<std::string>{}(s); }
};

// Member kinds by the unix mode a producer stored, when it stored one.
enum class Kind { file, directory, symlink, special };

Kind KindOf(zip_t* za, zip_uint64_t index, std::string_view stored) {
    if (EndsInSeparator(stored)) return Kind::directory;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) < 0 || opsys != ZIP_OPSYS_UNIX)
        return Kind::file;
    switch ((attributes >> 16) & S_IFMT) {
        case 0:  // no unix mode stored
        case S_IFREG: return Kind::file;
        case S_IFDIR: return Kind::directory;
        case S_IFLNK: return Kind::symlink;
        default: return Kind::special;
    }
}

// In central-directory order on the calling thread, so which member of a name wins and the
// order of the warnings never depend on the workers.
int MakePlan(zip_t* za, const dunzip_request& request, Outcome& outcome, Plan& plan) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    std::unordered_set<std::string, NameHash> taken;
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    for (zip_uint64_t i = 0; count > 0 && i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, i, 0, &st) < 0)
            return outcome.Fail(DUNZIP_DAMAGED, "the member number %llu is damaged (%s)",
                                static_cast<unsigned long long>(i + 1), zip_strerror(za));
        const std::string stored = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
        const char* shown = stored.c_str();

        switch (KindOf(za, i, stored)) {
            case Kind::directory: continue;  // folders are dropped with their names
            case Kind::symlink: outcome.Skipped(stored, "symbolic links are not restored"); continue;
            case Kind::special: outcome.Skipped(stored, "it is not a regular file"); continue;
            case Kind::file: break;
        }
        std::string name(LastPart(stored));
        if (name.empty() || name == "." || name == "..") {
            outcome.Skipped(stored, "its name has no file part");
            continue;
        }
        if (!FileSpecMatches(request.file_spec, name)) continue;
        if (taken.count(name)) {
            outcome.Skipped(stored, "a member of the same name was restored first");
            continue;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return outcome.Fail(DUNZIP_ENCRYPTED, "the member %s needs a password", shown);
        if ((st.valid & kNeeded) != kNeeded)
            return outcome.Fail(DUNZIP_DAMAGED, "the member %s is damaged (its size is unknown)", shown);

        taken.insert(name);
        const bool hasMtime = (st.valid & ZIP_STAT_MTIME) && st.mtime != static_cast<std::time_t>(-1);
        plan.members.push_back({i, stored, std::move(name), st.size, st.comp_size, st.crc, st.comp_method, 0,
                                hasMtime, st.mtime});
        plan.bytes += st.size;
    }
    if (plan.members.empty()) return outcome.Fail(DUNZIP_NO_FILES, "it holds no files");
    return DUNZIP_OK;
}

// Entries that share their data are a zip bomb (CVE-2019-13232): a few kilobytes written out
// again for every entry. A member's data ends at least a bare local header (30 bytes) past
// its start, so a member starting before that is never a valid archive's.
int RefuseOverlaps(const Plan& plan, Outcome& outcome) {
    std::vector<const PlannedMember*> byOffset;
    byOffset.reserve(plan.members.size());
    for (const auto& m : plan.members) byOffset.push_back(&m);
    std::sort(byOffset.begin(), byOffset.end(),
              [](const PlannedMember* a, const PlannedMember* b) { return a->localHeader < b->localHeader; });
    const PlannedMember* reaching = nullptr;  // the member whose data reaches furthest so far
    unsigned long long reach = 0;
    for (const PlannedMember* m : byOffset) {
        if (reaching && m->localHeader < reach)
            return outcome.Fail(DUNZIP_DAMAGED, "the members %s and %s overlap in the archive", reaching->stored.c_str(),
                                m->stored.c_str());
        unsigned long long end = 0;
        if (__builtin_add_overflow(m->localHeader, 30ull, &end) || __builtin_add_overflow(end, m->packedSize, &end))
            end = ~0ull;
        if (end > reach) reach = end, reaching = m;
    }
    return DUNZIP_OK;
}

// The workers read packed data at offsets libzip does not hand out, so the directory is
// read again; where the two readings disagree the archive is not trusted.
int LocateMembers(int archiveFd, zip_t* za, Plan& plan, Outcome& outcome) {
    std::vector<RawEntry> entries;
    std::string why;
    if (!ReadCentralDirectory(archiveFd, entries, why))
        return outcome.Fail(DUNZIP_DAMAGED, "its central directory cannot be read (%s)", why.c_str());
    if (static_cast<zip_int64_t>(entries.size()) != zip_get_num_entries(za, 0))
        return outcome.Fail(DUNZIP_DAMAGED, "its central directory cannot be read (the entry count differs)");
    for (auto& m : plan.members) {
        const RawEntry& e = entries[m.index];
        if (e.size != m.size || e.packedSize != m.packedSize || e.crc != m.crc || e.method != m.method)
            return outcome.Fail(DUNZIP_DAMAGED, "the member %s is damaged (its directory entry cannot be read)",
                                m.stored.c_str());
        m.localHeader = e.localHeader;
    }
    return RefuseOverlaps(plan, outcome);
}

// --- room -------------------------------------------------------------------------------

int CheckRoom(int dirFd, const Plan& plan, const char* destination, Outcome& outcome) {
    struct statvfs vfs;
    if (fstatvfs(dirFd, &vfs) != 0) return DUNZIP_OK;  // unknown: let the writes decide
    const unsigned long long block = vfs.f_frsize ? vfs.f_frsize : 4096;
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
    const unsigned long long free = static_cast<unsigned long long>(vfs.f_bavail) * block;
    if (need <= free) return DUNZIP_OK;
    constexpr unsigned long long mb = 1024 * 1024;
    return outcome.Fail(DUNZIP_NO_SPACE, "it needs %llu MB but only %llu MB are free in %s", need / mb + (need % mb != 0),
                        free / mb, destination);
}

constexpr unsigned kKnownOptions = DUNZIP_NO_DIRECTORY_NAMES | DUNZIP_RECURSE | DUNZIP_OVERWRITE;
constexpr unsigned kKnownSubOptions = DUNZIP_USO_EXTERNALPROG | DUNZIP_USO_EXTPROGCANCEL | DUNZIP_USO_MINORCANCEL;

int CheckRequest(const dunzip_request& r, Outcome& outcome) {
    if (r.action != DUNZIP_ACTION_EXTRACT && r.action != DUNZIP_ACTION_PLAN && r.action != DUNZIP_ACTION_TEST)
        return outcome.Fail(DUNZIP_BAD_REQUEST, "action %d is not supported", r.action);
    if (!r.zip_file || !*r.zip_file) return outcome.Fail(DUNZIP_BAD_REQUEST, "no archive was named");
    const bool writes = r.action == DUNZIP_ACTION_EXTRACT;
    if (writes && (!r.destination || !*r.destination))
        return outcome.Fail(DUNZIP_BAD_REQUEST, "no destination was named");
    if (r.index_of_item != 0) return outcome.Fail(DUNZIP_BAD_REQUEST, "extracting a single item is not supported");
    if ((r.options & ~kKnownOptions) || (r.sub_options & ~kKnownSubOptions))
        return outcome.Fail(DUNZIP_BAD_REQUEST, "unknown options %#x, sub-options %#x", r.options, r.sub_options);
    // Members are only ever written flat, never over a file, and a run cannot be stopped.
    if (!(r.options & DUNZIP_NO_DIRECTORY_NAMES)) return outcome.Fail(DUNZIP_BAD_REQUEST, "only extraction without folder names is supported");
    if (r.options & (DUNZIP_RECURSE | DUNZIP_OVERWRITE)) return outcome.Fail(DUNZIP_BAD_REQUEST, "recursing and overwriting are not supported");
    if (r.sub_options & (DUNZIP_USO_EXTPROGCANCEL | DUNZIP_USO_MINORCANCEL)) return outcome.Fail(DUNZIP_BAD_REQUEST, "cancelling is not supported");
    return DUNZIP_OK;
}

dunzip_stop_fn StopCallback(const dunzip_request& r);

// Fields the caller's layout holds; the later ones of an older layout read as zero.
Settings SettingsOf(const dunzip_request& r) {
    Settings settings;
    if (r.struct_size >= offsetof(dunzip_request, threads) + sizeof r.threads) settings.threads = r.threads;
    if (r.struct_size >= offsetof(dunzip_request, whole_member_limit) + sizeof r.whole_member_limit)
        settings.wholeMemberLimit = r.whole_member_limit;
    settings.decodeOnly = r.action == DUNZIP_ACTION_TEST;
    settings.stop = StopCallback(r);
    return settings;
}

dunzip_member_fn MemberCallback(const dunzip_request& r) {
    return r.struct_size >= offsetof(dunzip_request, member) + sizeof r.member ? r.member : nullptr;
}

dunzip_stop_fn StopCallback(const dunzip_request& r) {
    return r.struct_size >= offsetof(dunzip_request, stop) + sizeof r.stop ? r.stop : nullptr;
}

// What an extraction would write, told member by member.
int ReportPlan(dunzip_request& request, const Plan& plan) {
    if (const dunzip_member_fn member = MemberCallback(request)) {
        for (const auto& m : plan.members) {
            const dunzip_member d{m.stored.c_str(), m.name.c_str(), m.size, m.packedSize, m.crc,
                                  m.hasMtime ? static_cast<long long>(m.mtime) : -1};
            member(request.context, &d);
        }
    }
    request.files_written = plan.members.size();
    request.bytes_written = plan.bytes;
    return DUNZIP_OK;
}

int Extract(dunzip_request& request) {
    Outcome outcome(&request);
    if (const int status = CheckRequest(request, outcome); status != DUNZIP_OK) return status;

    const bool hasDestination = request.destination && *request.destination;
    Fd dirFd(hasDestination ? open(request.destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (hasDestination && !dirFd)
        return outcome.Fail(DUNZIP_WRITE_FAILED, "the destination %s is not a folder (%s)", request.destination,
                            std::strerror(errno));

    // No ZIP_CHECKCONS: it refuses valid archives that real tools write.
    int openError = 0;
    ZipPtr za(zip_open(request.zip_file, ZIP_RDONLY, &openError));
    // libzip's "Not a zip archive" would say the same thing twice; it also means the end is missing.
    if (!za && openError == ZIP_ER_NOZIP)
        return outcome.Fail(DUNZIP_OPEN_FAILED, "it is not a zip archive, or its end is missing");
    if (!za)
        return outcome.Fail(DUNZIP_OPEN_FAILED, "it is not a readable zip archive (%s)", ZipErrorText(openError).c_str());
    Fd archiveFd(open(request.zip_file, O_RDONLY | O_CLOEXEC));
    if (!archiveFd)
        return outcome.Fail(DUNZIP_OPEN_FAILED, "it is not a readable zip archive (%s)", std::strerror(errno));

    Plan plan;
    if (const int status = MakePlan(za.get(), request, outcome, plan); status != DUNZIP_OK) return status;
    if (const int status = LocateMembers(archiveFd.get(), za.get(), plan, outcome); status != DUNZIP_OK) return status;
    if (dirFd) {
        if (const int status = CheckRoom(dirFd.get(), plan, request.destination, outcome); status != DUNZIP_OK)
            return status;
    }
    if (request.action == DUNZIP_ACTION_PLAN) return ReportPlan(request, plan);
    // libzip's copy of the directory is the largest thing the module holds for an archive of
    // many members; it is kept only for members of methods the workers do not inflate.
    const bool libzipNeeded = std::any_of(plan.members.begin(), plan.members.end(), [](const PlannedMember& m) {
        return m.method != ZIP_CM_STORE && m.method != ZIP_CM_DEFLATE;
    });
    if (!libzipNeeded) za.reset();
    return ExtractAll(za.get(), archiveFd.get(), dirFd.get(), request, plan, SettingsOf(request));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int dunzip(dunzip_request* request) {
    // The first layout ended before threads; later fields were only ever added after it.
    if (!request || (request->struct_size != sizeof(dunzip_request) &&
                     request->struct_size != offsetof(dunzip_request, member) &&
                     request->struct_size != offsetof(dunzip_request, threads)))
        return DUNZIP_BAD_REQUEST;
    request->files_written = 0;
    request->bytes_written = 0;
    request->error[0] = '\0';
    try {
        return Extract(*request);
    } catch (const std::exception& e) {
        // Nothing may unwind into a C caller.
        std::snprintf(request->error, sizeof request->error, "the extraction failed (%s)", e.what());
        return DUNZIP_WRITE_FAILED;
    } catch (...) {
        std::snprintf(request->error, sizeof request->error, "the extraction failed");
        return DUNZIP_WRITE_FAILED;
    }
}
