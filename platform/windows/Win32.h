// SPDX-License-Identifier: MIT
#pragma once
// What every Windows file of the platform shares: UTF-8 inside, UTF-16 at each system call,
// Win32 and NT failures told as the errno values the interfaces promise, handles that close.

#include <windows.h>
#include <winternl.h>

// windows.h makes CreateHardLink a macro, which would rename the file system's own method.
#undef CreateHardLink

#include <cstdint>
#include <string>
#include <system_error>

namespace vok::win {

// Text from the program (UTF-8) for a system call; invalid UTF-8 throws EILSEQ rather than
// naming some other file.
std::wstring Wide(const std::string& text);
// Text from the system; an unpaired surrogate becomes U+FFFD, as nothing can name it in UTF-8.
std::string Narrow(const std::wstring& text);
std::string Narrow(const wchar_t* text, std::size_t length);

// A path in the form that passes the 260-character limit: absolute, "\\?\" before a drive
// and "\\?\UNC\" before a server. Without the prefix the system would also strip trailing
// dots and spaces, and a name such as "a." would reach another file.
std::wstring LongPath(const std::string& path);
// A path as the system gives it, without the long-path prefix, as people write it.
std::string ShortForm(const std::wstring& path);

// The path the system now knows an open entry by, links resolved, in long form; hint is a
// path that reached it, whose drive stands in where the system cannot name it in full.
// Empty when neither works.
std::wstring FinalPath(HANDLE h, const std::wstring& hint);

int ErrnoOf(DWORD error);
int ErrnoOfStatus(NTSTATUS status);
[[noreturn]] void ThrowError(DWORD error, const std::string& what);
[[noreturn]] void ThrowLastError(const std::string& what);
[[noreturn]] void ThrowStatus(NTSTATUS status, const std::string& what);
[[noreturn]] void ThrowErrno(int error, const std::string& what);

// 64-bit Windows keeps handles to 32 significant bits so that 32-bit code can share them, so
// the platform's int handles carry a HANDLE unchanged; -1 stays INVALID_HANDLE_VALUE.
inline int ToInt(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }
inline HANDLE ToHandle(int h) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(h)); }

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { Close(); }
    Handle(Handle&& o) noexcept : h_(o.Release()) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            Close();
            h_ = o.Release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return h_; }
    HANDLE Release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void Close() noexcept {
        if (Valid()) ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Opens name (one part) inside the open folder in, with NT's handle-relative open: a name
// swapped after the folder was opened cannot lead out of it, and a link or junction is opened
// itself, never followed. The status is returned; the handle is valid only on success.
struct OpenRequest {
    ACCESS_MASK access = 0;
    ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    ULONG disposition = 1;  // FILE_OPEN
    ULONG options = 0;      // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, ...
    ULONG attributes = FILE_ATTRIBUTE_NORMAL;
    PSECURITY_DESCRIPTOR security = nullptr;  // for a new entry
};
NTSTATUS OpenIn(HANDLE in, const std::wstring& name, const OpenRequest& request, Handle& out);

// NT's dispositions and options, which the SDK's user-mode headers leave out.
constexpr ULONG kFileOpen = 1, kFileCreate = 2, kFileOpenIf = 3;
constexpr ULONG kDirectoryFile = 0x1, kSynchronousIo = 0x20, kNonDirectoryFile = 0x40, kBackupIntent = 0x4000,
                kOpenReparsePoint = 0x200000;

}  // namespace vok::win
