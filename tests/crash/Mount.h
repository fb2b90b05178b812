#pragma once
// A tmpfs mounted for one test (root only) and unmounted when it ends, pass or fail.

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vok::test {

class TmpfsMount {
public:
    // options as for mount -o: "size=1m", "size=4m,nr_inodes=50".
    TmpfsMount(const std::filesystem::path& at, const std::string& options) : at_(at) {
        std::error_code ec;
        std::filesystem::create_directories(at_, ec);
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~TmpfsMount() {
        // Detached, so a test that left a file open cannot keep it mounted.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    // Makes the file system read-only (or writable again) in place.
    bool Remount(const std::string& options, bool readOnly) {
        return mounted_ && ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                                   options.c_str()) == 0;
    }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Why a test that needs a mount cannot run here, or "" when it can.
inline std::string WhyNoMount(const TmpfsMount& m) {
    if (m.mounted()) return "";
    return ::geteuid() != 0 ? "mounting a tmpfs needs root; run the tests as root to cover this"
                            : "this machine refuses to mount a tmpfs";
}

}  // namespace vok::test
