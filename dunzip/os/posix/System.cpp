// SPDX-License-Identifier: MIT
// The module's system on Linux: its files, its probes of the machine and the kernel, iconv.
#include "os/System.h"

#include "os/FileNames.h"
#include "os/posix/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iconv.h>
#include <locale.h>
#include <sched.h>
#include <string.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <wctype.h>

namespace dunzip_internal {

namespace {

class IconvCp437 final : public NameDecoder {
public:
    ~IconvCp437() override {
        if (cd_ != kNone) iconv_close(cd_);
    }

    std::string ToUtf8(const std::string& raw) override {
        if (cd_ == kNone) cd_ = iconv_open("UTF-8", "CP437");
        if (cd_ == kNone) return raw;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out(raw.size() * 3, '\0');  // every CP437 character takes at most three bytes
        char* in = const_cast<char*>(raw.data());
        char* to = out.data();
        std::size_t inLeft = raw.size(), outLeft = out.size();
        if (iconv(cd_, &in, &inLeft, &to, &outLeft) == static_cast<std::size_t>(-1)) return raw;
        out.resize(out.size() - outLeft);
        return out;
    }

private:
    // iconv_open's own failure value.
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
    iconv_t cd_ = kNone;
};

class PosixSystem final : public System {
public:
    std::unique_ptr<ArchiveFile> OpenArchive(const std::string& path, std::error_code& error) override {
        return OpenPosixArchive(path, error);
    }
    std::unique_ptr<Folder> OpenFolder(const std::string& path, std::error_code& error) override {
        return OpenPosixFolder(path, error);
    }

    // A taskset or a cpuset counts, the machine's total does not.
    unsigned UsableCores() override {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
        return std::max(1u, std::thread::hardware_concurrency());
    }

    std::uint64_t PhysicalMemory() override {
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        if (pages > 0 && size > 0) return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
        return 2ull << 30;
    }

    // Since Linux 5.8 syncfs reports a write-back error of any file on the file system since
    // the descriptor was opened; before, only fsync on each file's own descriptor does.
    bool FileSystemFlushReportsErrors() override {
        struct utsname u {};
        unsigned major = 0, minor = 0;
        if (uname(&u) != 0 || std::sscanf(u.release, "%u.%u", &major, &minor) != 2) return false;
        return major > 5 || (major == 5 && minor >= 8);
    }

    std::unique_ptr<NameDecoder> Cp437() override { return std::make_unique<IconvCp437>(); }
};

}  // namespace

System& NativeSystem() {
    static PosixSystem system;
    return system;
}

bool IsOutOfSpace(const std::error_code& error) {
    if (error.category() != std::system_category()) return false;
    const int e = error.value();
    return e == ENOSPC || e == EFBIG || e == EDQUOT;
}

bool IsMissing(const std::error_code& error) {
    return error.category() == std::system_category() && (error.value() == ENOENT || error.value() == ENOTDIR);
}

bool IsCopyRefused(const std::error_code& error) {
    if (error.category() != std::system_category()) return false;
    const int e = error.value();
    return e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP;
}

void WipeMemory(void* data, std::size_t size) { explicit_bzero(data, size); }

NameStyle NativeNameStyle() { return NameStyle::posix; }

// The C library's simple mappings, as C.UTF-8 holds them, for rules of another system tested here.
char16_t UpperCaseUnit(char16_t unit) {
    if (unit < 0x80) return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!utf8) return unit;
    const wint_t upper = towupper_l(unit, utf8);
    return upper < 0x10000 ? static_cast<char16_t>(upper) : unit;
}

}  // namespace dunzip_internal
