// SPDX-License-Identifier: MIT
// Files on Windows. Reads by offset are overlapped, so workers share the archive's handle
// without a file pointer between them. A member is written under a temporary name in the
// destination and renamed when whole, by handle and relative to the folder's handle, never
// over a file already there: Windows has no unnamed files.
#include "os/windows/Files.h"

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>

namespace dunzip_internal {

namespace {

std::error_code LastError() { return {static_cast<int>(::GetLastError()), std::system_category()}; }
std::error_code FromStatus(NTSTATUS status) {
    return {static_cast<int>(::RtlNtStatusToDosError(status)), std::system_category()};
}

// Absolute and with the long-path prefix, so 260 characters are no limit.
std::wstring LongPath(const std::string& path, std::error_code& error) {
    const std::wstring wide = Wide(path, error);
    if (error) return {};
    if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD got = n ? ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr) : 0;
    if (got == 0 || got >= n) {
        error = LastError();
        return {};
    }
    full.resize(got);
    return full.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    bool Close() {
        const bool ok = !valid() || ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

std::error_code ReadAtOffset(HANDLE h, void* to, std::size_t size, std::uint64_t offset) {
    auto* at = static_cast<unsigned char*>(to);
    while (size > 0) {
        OVERLAPPED o{};
        o.Offset = static_cast<DWORD>(offset);
        o.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        o.hEvent = done.get();
        const DWORD want = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
        DWORD got = 0;
        if (!::ReadFile(h, at, want, nullptr, &o) && ::GetLastError() != ERROR_IO_PENDING) {
            if (::GetLastError() == ERROR_HANDLE_EOF) return std::make_error_code(std::errc::io_error);
            return LastError();
        }
        if (!::GetOverlappedResult(h, &o, &got, TRUE)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) return std::make_error_code(std::errc::io_error);
            return LastError();
        }
        if (got == 0) return std::make_error_code(std::errc::io_error);
        at += got, size -= got, offset += got;
    }
    return {};
}

class WindowsArchive final : public ArchiveFile {
public:
    WindowsArchive(HANDLE h, bool regular, std::uint64_t size) : h_(h), regular_(regular), size_(size) {}
    std::error_code ReadAt(void* to, std::size_t size, std::uint64_t offset) const override {
        return ReadAtOffset(h_.get(), to, size, offset);
    }
    bool regular() const override { return regular_; }
    std::uint64_t size() const override { return size_; }

private:
    Handle h_;
    bool regular_;
    std::uint64_t size_;
};

NTSTATUS OpenIn(HANDLE folder, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                HANDLE& out) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    constexpr ULONG kSynchronous = 0x20, kOpenReparsePoint = 0x200000;
    return ::NtCreateFile(&out, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                          options | kSynchronous | kOpenReparsePoint, nullptr, 0);
}

constexpr ULONG kCreate = 2, kOpen = 1, kDirectoryFile = 0x1, kNonDirectoryFile = 0x40;
constexpr int kRenameInformation = 10, kDispositionInformation = 13;

NTSTATUS SetInformation(HANDLE h, void* info, std::size_t size, int kind) {
    IO_STATUS_BLOCK io{};
    return ::NtSetInformationFile(h, &io, info, static_cast<ULONG>(size), static_cast<FILE_INFORMATION_CLASS>(kind));
}

class WindowsNewFile final : public NewFile {
public:
    WindowsNewFile(HANDLE h, HANDLE folder, std::wstring name) : h_(h), folder_(folder), name_(std::move(name)) {}
    ~WindowsNewFile() override {
        if (!published_ && h_.valid()) {
            FILE_DISPOSITION_INFO gone{};
            gone.DeleteFile = TRUE;
            SetInformation(h_.get(), &gone, sizeof gone, kDispositionInformation);
        }
    }

    std::error_code ReadAt(void* to, std::size_t size, std::uint64_t offset) const override {
        return ReadAtOffset(h_.get(), to, size, offset);
    }

    std::error_code Write(const unsigned char* data, std::size_t size) override {
        while (size > 0) {
            const DWORD want = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
            OVERLAPPED o{};
            o.Offset = static_cast<DWORD>(written_);
            o.OffsetHigh = static_cast<DWORD>(written_ >> 32);
            DWORD done = 0;
            if (!::WriteFile(h_.get(), data, want, &done, &o)) return LastError();
            data += done, size -= done, written_ += done;
        }
        return {};
    }

    // No copy inside the system here: the module copies through its own buffers.
    std::error_code CopyFrom(const File&, std::uint64_t, std::size_t, std::size_t& copied) override {
        copied = 0;
        return {static_cast<int>(ERROR_NOT_SUPPORTED), std::system_category()};
    }

    std::error_code SetTime(const ::timespec& modified) override {
        // 100-ns steps since 1601.
        const std::uint64_t ticks = static_cast<std::uint64_t>(modified.tv_sec) * 10000000ull +
                                    static_cast<std::uint64_t>(modified.tv_nsec) / 100 + 116444736000000000ull;
        FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        return ::SetFileTime(h_.get(), nullptr, nullptr, &t) ? std::error_code() : LastError();
    }

    std::error_code Flush() override { return ::FlushFileBuffers(h_.get()) ? std::error_code() : LastError(); }

    std::error_code Publish() override {
        const std::size_t bytes = name_.size() * sizeof(wchar_t);
        std::string buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t), '\0');
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        info->RootDirectory = folder_;
        info->FileNameLength = static_cast<DWORD>(bytes);
        std::memcpy(info->FileName, name_.data(), bytes);  // ReplaceIfExists stays false
        const NTSTATUS status = SetInformation(h_.get(), buffer.data(), buffer.size(), kRenameInformation);
        if (status < 0) return FromStatus(status);
        published_ = true;
        return {};
    }

    std::error_code Close() override { return h_.Close() ? std::error_code() : LastError(); }

private:
    Handle h_;
    HANDLE folder_;  // the folder's, which outlives its files
    std::wstring name_;
    std::uint64_t written_ = 0;
    bool published_ = false;
};

class WindowsFolder final : public Folder {
public:
    WindowsFolder(HANDLE h, std::wstring path) : h_(h), path_(std::move(path)) {}

    void ExpectWriters(unsigned) override {}

    std::unique_ptr<NewFile> Create(const std::string& name, std::error_code& error) override {
        const std::wstring wide = Wide(name, error);
        if (error) return nullptr;
        static std::atomic<unsigned> made{0};
        const std::wstring temp =
            L".dunzip-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(made++) + L".part";
        // The final name first, as O_EXCL would: a file already there is never written over.
        HANDLE probe = INVALID_HANDLE_VALUE;
        if (OpenIn(h_.get(), wide, FILE_READ_ATTRIBUTES, kOpen, 0, probe) >= 0) {
            ::CloseHandle(probe);
            error = {static_cast<int>(ERROR_FILE_EXISTS), std::system_category()};
            return nullptr;
        }
        HANDLE h = INVALID_HANDLE_VALUE;
        const NTSTATUS status =
            OpenIn(h_.get(), temp, GENERIC_READ | GENERIC_WRITE | DELETE, kCreate, kNonDirectoryFile, h);
        if (status < 0) {
            error = FromStatus(status);
            return nullptr;
        }
        return std::make_unique<WindowsNewFile>(h, h_.get(), wide);
    }

    std::error_code Remove(const std::string& name) override {
        std::error_code error;
        const std::wstring wide = Wide(name, error);
        if (error) return error;
        HANDLE h = INVALID_HANDLE_VALUE;
        const NTSTATUS status = OpenIn(h_.get(), wide, DELETE, kOpen, kNonDirectoryFile, h);
        if (status < 0) return FromStatus(status);
        const Handle held(h);
        FILE_DISPOSITION_INFO gone{};
        gone.DeleteFile = TRUE;
        const NTSTATUS deleted = SetInformation(h, &gone, sizeof gone, kDispositionInformation);
        return deleted < 0 ? FromStatus(deleted) : std::error_code();
    }

    // NTFS counts 255 UTF-16 units, which may take up to three UTF-8 bytes each.
    std::optional<std::uint64_t> NameMax() const override {
        DWORD longest = 0;
        if (!::GetVolumeInformationByHandleW(h_.get(), nullptr, 0, nullptr, &longest, nullptr, nullptr, 0))
            return std::nullopt;
        return static_cast<std::uint64_t>(longest) * 3;
    }

    std::optional<Space> FreeSpace() const override {
        DWORD perCluster = 0, bytesPerSector = 0, freeClusters = 0, total = 0;
        ULARGE_INTEGER mine{}, all{}, free{};
        const std::wstring root = VolumeRoot();
        if (root.empty() || !::GetDiskFreeSpaceW(root.c_str(), &perCluster, &bytesPerSector, &freeClusters, &total) ||
            !::GetDiskFreeSpaceExW(path_.c_str(), &mine, &all, &free))
            return std::nullopt;
        Space s;
        s.block = static_cast<std::uint64_t>(perCluster) * bytesPerSector;
        if (s.block == 0) return std::nullopt;
        s.freeBlocks = mine.QuadPart / s.block;
        return s;
    }

    // Flushing a volume needs an administrator's handle on it; each file is flushed instead.
    std::error_code FlushFileSystem() override {
        return {static_cast<int>(ERROR_NOT_SUPPORTED), std::system_category()};
    }

    std::error_code FlushNames() override {
        HANDLE h = INVALID_HANDLE_VALUE;
        const NTSTATUS status = OpenIn(h_.get(), L"", FILE_ADD_FILE, kOpen, kDirectoryFile, h);
        if (status < 0) return FromStatus(status);
        const Handle held(h);
        return ::FlushFileBuffers(h) ? std::error_code() : LastError();
    }

    std::unique_ptr<Folder> OpenAgain(std::error_code& error) const override {
        HANDLE h = INVALID_HANDLE_VALUE;
        const NTSTATUS status = OpenIn(h_.get(), L"", FILE_LIST_DIRECTORY | FILE_TRAVERSE, kOpen, kDirectoryFile, h);
        if (status < 0) {
            error = FromStatus(status);
            return nullptr;
        }
        return std::make_unique<WindowsFolder>(h, path_);
    }

private:
    std::wstring VolumeRoot() const {
        std::wstring root(path_.size() + 2, L'\0');
        if (!::GetVolumePathNameW(path_.c_str(), root.data(), static_cast<DWORD>(root.size()))) return {};
        root.resize(std::wcslen(root.c_str()));
        return root;
    }

    Handle h_;
    std::wstring path_;
};

}  // namespace

std::wstring Wide(const std::string& text, std::error_code& error) {
    if (text.empty()) return {};
    if (text.size() > INT_MAX) {
        error = std::make_error_code(std::errc::filename_too_long);
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0) {
        error = std::make_error_code(std::errc::illegal_byte_sequence);
        return {};
    }
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), n);
    return out;
}

std::unique_ptr<ArchiveFile> OpenWindowsArchive(const std::string& path, std::error_code& error) {
    const std::wstring name = LongPath(path, error);
    if (error) return nullptr;
    Handle h(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!h.valid()) {
        error = LastError();
        return nullptr;
    }
    const bool regular = ::GetFileType(h.get()) == FILE_TYPE_DISK;
    LARGE_INTEGER size{};
    if (regular && !::GetFileSizeEx(h.get(), &size)) {
        error = LastError();
        return nullptr;
    }
    return std::make_unique<WindowsArchive>(h.release(), regular, static_cast<std::uint64_t>(size.QuadPart));
}

std::unique_ptr<Folder> OpenWindowsFolder(const std::string& path, std::error_code& error) {
    const std::wstring name = LongPath(path, error);
    if (error) return nullptr;
    HANDLE h = ::CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = LastError();
        return nullptr;
    }
    return std::make_unique<WindowsFolder>(h, name);
}

}  // namespace dunzip_internal
