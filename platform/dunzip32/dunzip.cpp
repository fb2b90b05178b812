// The extraction module: reads a zip archive with libzip and writes its members, flattened,
// directly into one destination folder. All or nothing: a failure removes what this call
// created, so the caller's staging folder is left as it was.

#include "dunzip.h"

#include <zip.h>

#include <cerrno>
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

constexpr std::size_t kBufferSize = 256 * 1024;
// Progress within one member, so a long member still moves the dialog.
constexpr unsigned long long kProgressStep = 4ull * 1024 * 1024;

struct ZipDiscard {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes and reports close's own error: on some file systems a deferred write fails only here.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int fd_;
};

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

struct PlannedMember {
    zip_uint64_t index;
    std::string stored;  // the name as the archive holds it, for messages
    std::string name;    // the file name in the destination
    zip_uint64_t size;
    bool hasMtime;
    std::time_t mtime;
};

struct Plan {
    std::vector<PlannedMember> members;
    unsigned long long bytes = 0;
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

int MakePlan(zip_t* za, const dunzip_request& request, Outcome& outcome, Plan& plan) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    std::unordered_set<std::string, NameHash> taken;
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
        const std::string name(LastPart(stored));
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
        if (!(st.valid & ZIP_STAT_SIZE))
            return outcome.Fail(DUNZIP_DAMAGED, "the member %s is damaged (its size is unknown)", shown);

        taken.insert(name);
        const bool hasMtime = (st.valid & ZIP_STAT_MTIME) && st.mtime != static_cast<std::time_t>(-1);
        plan.members.push_back({i, stored, name, st.size, hasMtime, st.mtime});
        plan.bytes += st.size;
    }
    if (plan.members.empty()) return outcome.Fail(DUNZIP_NO_FILES, "it holds no files");
    return DUNZIP_OK;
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

// --- extraction -------------------------------------------------------------------------

int WriteStatus(int error) {
    return (error == ENOSPC || error == EFBIG || error == EDQUOT) ? DUNZIP_NO_SPACE : DUNZIP_WRITE_FAILED;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

class Extractor {
public:
    Extractor(zip_t* za, int dirFd, dunzip_request& request, Outcome& outcome, const Plan& plan)
        : za_(za), dirFd_(dirFd), request_(request), outcome_(outcome), plan_(plan), buffer_(kBufferSize) {}

    // Removes what this call created unless every member was written.
    ~Extractor() {
        if (committed_) return;
        for (const auto& name : created_) unlinkat(dirFd_, name.c_str(), 0);
    }
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    int Run() {
        Report();
        for (const auto& member : plan_.members) {
            if (const int status = ExtractMember(member); status != DUNZIP_OK) return status;
            ++membersDone_;
            ++request_.files_written;
            Report();
        }
        // The names themselves live in the folder; make them as durable as the data.
        if (fsync(dirFd_) != 0 && errno != EINVAL)
            return outcome_.Fail(WriteStatus(errno), "flushing %s failed: %s", request_.destination,
                                 std::strerror(errno));
        committed_ = true;
        return DUNZIP_OK;
    }

private:
    int ExtractMember(const PlannedMember& member) {
        const char* shown = member.stored.c_str();
        ZipFilePtr zf(zip_fopen_index(za_, member.index, 0));
        if (!zf) return outcome_.Fail(DUNZIP_DAMAGED, "the member %s cannot be read (%s)", shown, zip_strerror(za_));

        // O_EXCL|O_NOFOLLOW: never write through a link or over a file that was already there.
        Fd fd(openat(dirFd_, member.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd)
            return outcome_.Fail(WriteStatus(errno), "creating %s failed: %s", member.name.c_str(),
                                 std::strerror(errno));
        created_.push_back(member.name);

        unsigned long long done = 0, nextReport = kProgressStep;
        for (;;) {
            const zip_int64_t n = zip_fread(zf.get(), buffer_.data(), buffer_.size());
            if (n < 0)
                return outcome_.Fail(DUNZIP_DAMAGED, "the member %s is damaged (%s)", shown,
                                     zip_file_strerror(zf.get()));
            if (n == 0) break;
            done += static_cast<unsigned long long>(n);
            // A member that grows past its stated size would outrun the room check.
            if (done > member.size)
                return outcome_.Fail(DUNZIP_DAMAGED, "the member %s is damaged (it holds more than its stated %llu bytes)",
                                     shown, static_cast<unsigned long long>(member.size));
            if (!WriteAll(fd.get(), buffer_.data(), static_cast<std::size_t>(n)))
                return outcome_.Fail(WriteStatus(errno), "writing %s failed: %s", member.name.c_str(),
                                     std::strerror(errno));
            bytesDone_ += static_cast<unsigned long long>(n);
            if (done >= nextReport) {
                Report();
                nextReport = done + kProgressStep;
            }
        }
        // libzip reports some CRC and stream errors only when the member is closed.
        const int closed = zip_fclose(zf.release());
        if (closed != 0)
            return outcome_.Fail(DUNZIP_DAMAGED, "the member %s is damaged (%s)", shown, ZipErrorText(closed).c_str());
        if (done != member.size)
            return outcome_.Fail(DUNZIP_DAMAGED, "the member %s is damaged (it holds %llu of its stated %llu bytes)",
                                 shown, done, static_cast<unsigned long long>(member.size));

        if (member.hasMtime) {
            const struct timespec times[2] = {{0, UTIME_NOW}, {member.mtime, 0}};
            if (futimens(fd.get(), times) != 0)
                return outcome_.Fail(DUNZIP_WRITE_FAILED, "setting the time of %s failed: %s", member.name.c_str(),
                                     std::strerror(errno));
        }
        if (fsync(fd.get()) != 0)
            return outcome_.Fail(WriteStatus(errno), "flushing %s failed: %s", member.name.c_str(),
                                 std::strerror(errno));
        if (fd.close() != 0)
            return outcome_.Fail(WriteStatus(errno), "writing %s failed: %s", member.name.c_str(),
                                 std::strerror(errno));
        request_.bytes_written += done;
        return DUNZIP_OK;
    }

    void Report() const {
        if (!request_.progress) return;
        const dunzip_progress p{membersDone_, plan_.members.size(), bytesDone_, plan_.bytes};
        request_.progress(request_.context, &p);
    }

    zip_t* za_;
    int dirFd_;
    dunzip_request& request_;
    Outcome& outcome_;
    const Plan& plan_;
    std::vector<char> buffer_;
    std::vector<std::string> created_;
    unsigned long long membersDone_ = 0, bytesDone_ = 0;
    bool committed_ = false;
};

constexpr unsigned kKnownOptions = DUNZIP_NO_DIRECTORY_NAMES | DUNZIP_RECURSE | DUNZIP_OVERWRITE;
constexpr unsigned kKnownSubOptions = DUNZIP_USO_EXTERNALPROG | DUNZIP_USO_EXTPROGCANCEL | DUNZIP_USO_MINORCANCEL;

int CheckRequest(const dunzip_request& r, Outcome& outcome) {
    if (r.action != DUNZIP_ACTION_EXTRACT) return outcome.Fail(DUNZIP_BAD_REQUEST, "action %d is not supported", r.action);
    if (!r.zip_file || !*r.zip_file) return outcome.Fail(DUNZIP_BAD_REQUEST, "no archive was named");
    if (!r.destination || !*r.destination) return outcome.Fail(DUNZIP_BAD_REQUEST, "no destination was named");
    if (r.index_of_item != 0) return outcome.Fail(DUNZIP_BAD_REQUEST, "extracting a single item is not supported");
    if ((r.options & ~kKnownOptions) || (r.sub_options & ~kKnownSubOptions))
        return outcome.Fail(DUNZIP_BAD_REQUEST, "unknown options %#x, sub-options %#x", r.options, r.sub_options);
    // Members are only ever written flat, never over a file, and a run cannot be stopped.
    if (!(r.options & DUNZIP_NO_DIRECTORY_NAMES)) return outcome.Fail(DUNZIP_BAD_REQUEST, "only extraction without folder names is supported");
    if (r.options & (DUNZIP_RECURSE | DUNZIP_OVERWRITE)) return outcome.Fail(DUNZIP_BAD_REQUEST, "recursing and overwriting are not supported");
    if (r.sub_options & (DUNZIP_USO_EXTPROGCANCEL | DUNZIP_USO_MINORCANCEL)) return outcome.Fail(DUNZIP_BAD_REQUEST, "cancelling is not supported");
    return DUNZIP_OK;
}

int Extract(dunzip_request& request) {
    Outcome outcome(&request);
    if (const int status = CheckRequest(request, outcome); status != DUNZIP_OK) return status;

    Fd dirFd(open(request.destination, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd)
        return outcome.Fail(DUNZIP_WRITE_FAILED, "the destination %s is not a folder (%s)", request.destination,
                            std::strerror(errno));

    // No ZIP_CHECKCONS: it refuses valid archives that real tools write.
    int openError = 0;
    ZipPtr za(zip_open(request.zip_file, ZIP_RDONLY, &openError));
    if (!za)
        return outcome.Fail(DUNZIP_OPEN_FAILED, "it is not a readable zip archive (%s)", ZipErrorText(openError).c_str());

    Plan plan;
    if (const int status = MakePlan(za.get(), request, outcome, plan); status != DUNZIP_OK) return status;
    if (const int status = CheckRoom(dirFd.get(), plan, request.destination, outcome); status != DUNZIP_OK)
        return status;
    Extractor extractor(za.get(), dirFd.get(), request, outcome, plan);
    const int status = extractor.Run();
    if (status != DUNZIP_OK) {
        request.files_written = 0;
        request.bytes_written = 0;
    }
    return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int dunzip(dunzip_request* request) {
    if (!request || request->struct_size != sizeof(dunzip_request)) return DUNZIP_BAD_REQUEST;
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
