// SPDX-License-Identifier: MIT
// The module's system on Windows: its files, its probes of the machine, code page 437.
#include "os/System.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "os/FileNames.h"
#include "os/windows/Files.h"

// ntdll's, the table the file systems compare names by; the SDK's headers leave it out.
extern "C" WCHAR NTAPI RtlUpcaseUnicodeChar(WCHAR unit);

namespace dunzip_internal {

namespace {

class WindowsCp437 final : public NameDecoder {
public:
    std::string ToUtf8(const std::string& raw) override {
        if (raw.empty()) return raw;
        const int size = static_cast<int>(raw.size());
        const int n = ::MultiByteToWideChar(437, 0, raw.data(), size, nullptr, 0);
        if (n <= 0) return raw;
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        ::MultiByteToWideChar(437, 0, raw.data(), size, wide.data(), n);
        const int m = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
        if (m <= 0) return raw;
        std::string out(static_cast<std::size_t>(m), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
        return out;
    }
};

class WindowsSystem final : public System {
public:
    std::unique_ptr<ArchiveFile> OpenArchive(const std::string& path, std::error_code& error) override {
        return OpenWindowsArchive(path, error);
    }
    std::unique_ptr<Folder> OpenFolder(const std::string& path, std::error_code& error) override {
        return OpenWindowsFolder(path, error);
    }

    // The process's affinity within its processor group.
    unsigned UsableCores() override {
        DWORD_PTR process = 0, system = 0;
        if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
            return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
        return std::max(1u, std::thread::hardware_concurrency());
    }

    std::uint64_t PhysicalMemory() override {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof status;
        return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 2ull << 30;
    }

    // There is no flush of a volume without an administrator's handle on it.
    bool FileSystemFlushReportsErrors() override { return false; }

    std::unique_ptr<NameDecoder> Cp437() override { return std::make_unique<WindowsCp437>(); }
};

}  // namespace

System& NativeSystem() {
    static WindowsSystem system;
    return system;
}

bool IsOutOfSpace(const std::error_code& error) {
    if (error.category() != std::system_category()) return false;
    const int e = error.value();
    return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL || e == 1295 /* ERROR_DISK_QUOTA_EXCEEDED */ ||
           e == ERROR_FILE_TOO_LARGE;
}

bool IsMissing(const std::error_code& error) {
    return error.category() == std::system_category() &&
           (error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND);
}

bool IsCopyRefused(const std::error_code& error) {
    return error.category() == std::system_category() && error.value() == ERROR_NOT_SUPPORTED;
}

void WipeMemory(void* data, std::size_t size) { ::SecureZeroMemory(data, size); }

NameStyle NativeNameStyle() { return NameStyle::windows; }

char16_t UpperCaseUnit(char16_t unit) { return static_cast<char16_t>(::RtlUpcaseUnicodeChar(unit)); }

}  // namespace dunzip_internal
