// SPDX-License-Identifier: MIT
#include "Win32.h"

#include <cerrno>
#include <climits>

namespace vok::win {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    if (text.size() > INT_MAX) ThrowErrno(E2BIG, "convert a name");
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0) ThrowErrno(EILSEQ, "not UTF-8: " + text);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), n);
    return out;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
    if (length == 0) return {};
    const int size = static_cast<int>(length);
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), n, nullptr, nullptr);
    return out;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

std::wstring LongPath(const std::string& path) {
    std::wstring wide = Wide(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
    for (auto& c : wide)
        if (c == L'/') c = L'\\';
    DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) ThrowLastError("resolve " + path);
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (n == 0) ThrowLastError("resolve " + path);
    full.resize(n);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::string ShortForm(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return "\\\\" + Narrow(path.substr(8));
    if (path.rfind(L"\\\\?\\", 0) == 0) return Narrow(path.substr(4));
    return Narrow(path);
}

std::wstring FinalPath(HANDLE h, const std::wstring& hint) {
    std::wstring real(32768, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(h, real.data(), static_cast<DWORD>(real.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n > 0 && n < real.size()) {
        real.resize(n);
        return real;
    }
    // Wine gives up on paths past the old limit; the name on the volume still comes whole.
    std::string buffer(sizeof(FILE_NAME_INFO) + 65536, '\0');
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    const std::wstring drive = hint.rfind(L"\\\\?\\", 0) == 0 ? hint.substr(4, 2) : hint.substr(0, 2);
    if (drive.size() != 2 || drive[1] != L':' ||
        !::GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buffer.size())))
        return {};
    return L"\\\\?\\" + drive + std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_DRIVE: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_INVALID_OWNER: return EACCES;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return EEXIST;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE: return EBUSY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case 1295:  // ERROR_DISK_QUOTA_EXCEEDED: no EDQUOT here, and a quota is full like a disk
            return ENOSPC;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION: return ENOTSUP;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_CANT_RESOLVE_FILENAME:
        case 681:  // ERROR_STOPPED_ON_SYMLINK
            return ELOOP;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_NO_DATA:
        case ERROR_BROKEN_PIPE: return EPIPE;
        default: return EIO;
    }
}

int ErrnoOfStatus(NTSTATUS status) { return ErrnoOf(::RtlNtStatusToDosError(status)); }

void ThrowErrno(int error, const std::string& what) { throw std::system_error(error, std::generic_category(), what); }

// The system's own number stays in the text: EIO alone would hide what went wrong.
void ThrowError(DWORD error, const std::string& what) {
    const int e = ErrnoOf(error);
    ThrowErrno(e, e == EIO ? what + " (Windows error " + std::to_string(error) + ")" : what);
}

void ThrowLastError(const std::string& what) { ThrowError(::GetLastError(), what); }

void ThrowStatus(NTSTATUS status, const std::string& what) { ThrowError(::RtlNtStatusToDosError(status), what); }

NTSTATUS OpenIn(HANDLE in, const std::wstring& name, const OpenRequest& request, Handle& out) {
    if (name.size() * sizeof(wchar_t) > 0xfffe) return static_cast<NTSTATUS>(0xC0000106L);  // name too long
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, in, request.security);
    IO_STATUS_BLOCK io{};
    HANDLE h = INVALID_HANDLE_VALUE;
    const NTSTATUS status =
        ::NtCreateFile(&h, request.access | SYNCHRONIZE, &attributes, &io, nullptr, request.attributes, request.share,
                       request.disposition, request.options | kSynchronousIo | kOpenReparsePoint, nullptr, 0);
    out = Handle(status >= 0 ? h : INVALID_HANDLE_VALUE);
    return status;
}

}  // namespace vok::win
