// SPDX-License-Identifier: MIT
// The user's folders as Windows names them: the profile, %APPDATA% for settings that roam
// with the user, %LOCALAPPDATA% for data that stays on this machine.
#include "platform/UserFolders.h"

#include <shlobj.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "Win32.h"

namespace fs = std::filesystem;

namespace vok {

using namespace win;

namespace {

// The variable when it holds an absolute path, else the known folder, as the shell keeps it.
fs::path Folder(const wchar_t* variable, const KNOWNFOLDERID& known) {
    if (const wchar_t* v = ::_wgetenv(variable); v && *v) {
        const fs::path value(v);
        if (value.is_absolute()) return value;
    }
    PWSTR path = nullptr;
    fs::path out;
    if (::SHGetKnownFolderPath(known, KF_FLAG_DONT_VERIFY, nullptr, &path) == S_OK) out = fs::path(path);
    ::CoTaskMemFree(path);
    return out.empty() ? fs::current_path() : out;
}

// Never waits on a pipe or a device: only a file on disk is let through.
Handle OpenPlainFile(const fs::path& file, BY_HANDLE_FILE_INFORMATION& info) {
    const std::string name = Narrow(file.wstring());
    Handle h(::CreateFileW(LongPath(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.Valid()) ThrowLastError("open " + name);
    // A device or a pipe has no file information to ask for.
    if (::GetFileType(h.Get()) != FILE_TYPE_DISK) throw NotPlainFile(name + " is not a plain file");
    if (!::GetFileInformationByHandle(h.Get(), &info)) ThrowLastError("stat " + name);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ThrowErrno(EISDIR, name);
    return h;
}

}  // namespace

fs::path UserHomeFolder() { return Folder(L"USERPROFILE", FOLDERID_Profile); }

std::string RealUserHomeFolder() {
    const fs::path home = UserHomeFolder();
    const std::string named = Narrow(home.wstring());
    const Handle h(::CreateFileW(LongPath(named).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.Valid()) return named;
    const std::wstring real = FinalPath(h.Get(), home.wstring());
    return real.empty() ? named : ShortForm(real);
}

fs::path UserConfigFolder() { return Folder(L"APPDATA", FOLDERID_RoamingAppData); }

fs::path UserDataFolder() { return Folder(L"LOCALAPPDATA", FOLDERID_LocalAppData); }

std::string ReadUserFile(const fs::path& file, std::size_t limit) {
    BY_HANDLE_FILE_INFORMATION info{};
    const Handle h = OpenPlainFile(file, info);
    const std::string name = Narrow(file.wstring());
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > limit) throw TooLargeFile(name + " is too large");
    std::string text;
    char buffer[8192];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h.Get(), buffer, sizeof buffer, &n, nullptr)) ThrowLastError("read " + name);
        if (n == 0) break;
        text.append(buffer, n);
        // It may grow while it is read.
        if (text.size() > limit) throw TooLargeFile(name + " is too large");
    }
    return text;
}

FileIdentity PlainFileIdentity(const fs::path& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    const Handle h = OpenPlainFile(file, info);
    return {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace vok
