// SPDX-License-Identifier: MIT
// The file system over Win32 and NT's handle-relative calls. Paths from outside go to the
// system as long paths; work inside a folder goes through the folder's handle, and a link or
// junction inside it is never followed.
#include "platform/FileSystem.h"

#include <aclapi.h>
#include <restartmanager.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "Security.h"
#include "Win32.h"
#include "platform/PathWalk.h"

namespace vok {

using namespace win;

namespace {

constexpr ACCESS_MASK kFolderRead = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

// A name inside a folder is one part and one that Windows keeps as written: a ":" would open
// an alternate stream, and a reserved device name, a trailing dot or space, or a character
// Windows forbids would reach another file than the one named.
void CheckName(const std::string& name, const Directory& in) {
    const auto refuse = [&] {
        throw std::system_error(EINVAL, std::generic_category(), "not a name in " + in.path() + ": " + name);
    };
    if (name.empty() || name == "." || name == "..") refuse();
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 32 || std::strchr("\\/:*?\"<>|", c)) refuse();
    if (name.back() == '.' || name.back() == ' ') refuse();
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    static const char* const reserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* r : reserved)
        if (stem == r) refuse();
    if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '0' &&
        stem[3] <= '9')
        refuse();
    // The superscript digits count as port numbers too (COM¹, LPT²).
    if (stem.size() == 5 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
        (stem.substr(3) == "\xC2\xB9" || stem.substr(3) == "\xC2\xB2" || stem.substr(3) == "\xC2\xB3"))
        refuse();
}

HANDLE H(const Directory& d) { return ToHandle(d.fd()); }

// An existing entry by path, links followed: what stat sees.
Handle OpenFollowing(const std::string& path, DWORD access) {
    if (path.empty()) return Handle();
    return Handle(::CreateFileW(LongPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

EntryInfo InfoFromHandle(HANDLE h, const std::string& what) {
    // A device or a pipe has no file information to ask for.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        EntryInfo other;
        other.kind = EntryInfo::other;
        return other;
    }
    BY_HANDLE_FILE_INFORMATION bh{};
    if (!::GetFileInformationByHandle(h, &bh)) ThrowLastError("examine " + what);
    EntryInfo info;
    info.kind = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryInfo::folder : EntryInfo::file;
    if (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
            (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT))
            info.kind = EntryInfo::link;
    }
    info.device = bh.dwVolumeSerialNumber;
    info.inode = (static_cast<std::uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
    info.size = (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
    Security s;
    try {
        ReadSecurity(h, s, what);
        info.owner = IdOfSid(s.owner);
        info.group = IdOfSid(s.group);
        info.mode = ModeOf(s);
    } catch (const std::system_error&) {
        // Permissions that may not be read are somebody else's business: not ours.
        info.owner = info.group = UINT32_MAX;
        info.mode = 0700;
    }
    return info;
}

Handle OpenEntryIn(const Directory& in, const std::string& name, ACCESS_MASK access, ULONG options, NTSTATUS& status) {
    OpenRequest r;
    r.access = access;
    r.options = options;
    Handle h;
    status = OpenIn(H(in), Wide(name), r, h);
    return h;
}

bool Missing(NTSTATUS status) {
    const DWORD e = ::RtlNtStatusToDosError(status);
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

// FILE_RENAME_INFORMATION's first field is a flag word since Windows 10 1607, a BOOLEAN
// before; both sit at the start of the structure.
std::string RenameInfo(HANDLE root, const std::wstring& to, ULONG flags) {
    const std::size_t bytes = to.size() * sizeof(wchar_t);
    std::string buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    std::memcpy(buffer.data(), &flags, sizeof flags);
    info->RootDirectory = root;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(info->FileName, to.data(), bytes);
    return buffer;
}

// NT's call itself: SetFileInformationByHandle may take the name for a path of the current
// folder (Wine's does), which a name relative to a folder handle is not.
NTSTATUS SetInformation(HANDLE h, void* info, std::size_t size, int kind) {
    IO_STATUS_BLOCK io{};
    return ::NtSetInformationFile(h, &io, info, static_cast<ULONG>(size), static_cast<FILE_INFORMATION_CLASS>(kind));
}

// NT's information classes for rename and delete, the POSIX forms (Windows 10 1709 on) first.
constexpr int kRenameInformation = 10, kDispositionInformation = 13, kDispositionInformationEx = 64,
              kRenameInformationEx = 65;

// The volume may not know the POSIX forms (FAT, before Windows 10 1809); then the classic
// ones, which still rename and delete by handle.
bool Unsupported(DWORD e) {
    return e == ERROR_INVALID_PARAMETER || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_FUNCTION;
}
bool Unsupported(NTSTATUS status) { return Unsupported(::RtlNtStatusToDosError(status)); }

void RenameByHandle(HANDLE entry, HANDLE toFolder, const std::wstring& toName, bool replace, const std::string& what) {
    constexpr ULONG kPosix = 0x2, kReplace = 0x1, kIgnoreReadOnly = 0x40;
    if (replace) {
        std::string ex = RenameInfo(toFolder, toName, kReplace | kPosix | kIgnoreReadOnly);
        const NTSTATUS status = SetInformation(entry, ex.data(), ex.size(), kRenameInformationEx);
        if (status >= 0) return;
        if (!Unsupported(status)) ThrowStatus(status, what);
    }
    std::string plain = RenameInfo(toFolder, toName, replace ? 1 : 0);
    const NTSTATUS status = SetInformation(entry, plain.data(), plain.size(), kRenameInformation);
    if (status < 0) ThrowStatus(status, what);
}

void DeleteByHandle(HANDLE entry, const std::string& what) {
    FILE_DISPOSITION_INFO_EX ex{};
    ex.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
               FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
    NTSTATUS status = SetInformation(entry, &ex, sizeof ex, kDispositionInformationEx);
    if (status >= 0) return;
    if (!Unsupported(status)) ThrowStatus(status, what);
    // The classic form refuses a read-only file, which on Linux goes like any other.
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        ::SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO plain{};
    plain.DeleteFile = TRUE;
    status = SetInformation(entry, &plain, sizeof plain, kDispositionInformation);
    if (status < 0) ThrowStatus(status, what);
}

void RemoveIn(const Directory& in, const std::string& name, bool folder) {
    CheckName(name, in);
    NTSTATUS status = 0;
    const Handle h = OpenEntryIn(in, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 folder ? kDirectoryFile : kNonDirectoryFile, status);
    if (status < 0) ThrowStatus(status, "delete " + in.PathOf(name));
    DeleteByHandle(h.Get(), "delete " + in.PathOf(name));
}

std::vector<std::string> ListEntriesIn(const Directory& folder, bool wantDirectories) {
    std::vector<std::string> names;
    std::string buffer(64 * 1024, '\0');
    // Its own handle: the listing position belongs to the handle, and folder's may be shared.
    OpenRequest r;
    r.access = FILE_LIST_DIRECTORY;
    r.options = kDirectoryFile;
    Handle h;
    const NTSTATUS status = OpenIn(H(folder), L"", r, h);
    if (status < 0) ThrowStatus(status, "list " + folder.path());
    for (FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;; kind = FileFullDirectoryInfo) {
        if (!::GetFileInformationByHandleEx(h.Get(), kind, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            if (::GetLastError() == ERROR_NO_MORE_FILES) break;
            ThrowLastError("list " + folder.path());
        }
        for (std::size_t at = 0;;) {
            const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
            const std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                // A junction or a link to a folder is a file here, as a symlink is on Linux.
                const bool directory = (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                       (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
                if (directory == wantDirectories) names.push_back(Narrow(name));
            }
            if (e->NextEntryOffset == 0) break;
            at += e->NextEntryOffset;
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The programs the Restart Manager finds holding path, "name (process N)" each; "" when it
// cannot tell (another user's process, a service, a system without it).
std::string HoldersOf(const std::wstring& path) {
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) return "";
    std::string holders;
    LPCWSTR files[] = {path.c_str()};
    if (::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
        std::vector<RM_PROCESS_INFO> found;
        UINT needed = 0, count = 0;
        DWORD reasons = 0, e = ERROR_MORE_DATA;
        // The list may grow between the two calls.
        for (int tries = 0; tries < 3 && e == ERROR_MORE_DATA; ++tries) {
            found.resize(needed);
            count = needed;
            e = ::RmGetList(session, &needed, &count, found.data(), &reasons);
        }
        for (UINT i = 0; e == ERROR_SUCCESS && i < count && i < found.size(); ++i) {
            if (!holders.empty()) holders += ", ";
            holders += Narrow(found[i].strAppName) + " (process " + std::to_string(found[i].Process.dwProcessId) + ")";
        }
    }
    ::RmEndSession(session);
    return holders;
}

}  // namespace

bool RealFileSystem::IsFile(const std::string& path) const {
    const Handle h = OpenFollowing(path, FILE_READ_ATTRIBUTES);
    FILE_BASIC_INFO b{};
    return h.Valid() && ::GetFileInformationByHandleEx(h.Get(), FileBasicInfo, &b, sizeof b) &&
           !(b.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RealFileSystem::IsDirectory(const std::string& path) const {
    const Handle h = OpenFollowing(path, FILE_READ_ATTRIBUTES);
    FILE_BASIC_INFO b{};
    return h.Valid() && ::GetFileInformationByHandleEx(h.Get(), FileBasicInfo, &b, sizeof b) &&
           (b.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RealFileSystem::Exists(const std::string& path) const {
    return !path.empty() && ::GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RealFileSystem::CreateDirectories(const std::string& path) {
    const std::wstring whole = LongPath(path);
    // The parts after the root, made from the top down; an existing one is fine.
    std::size_t start = whole.rfind(L"\\\\?\\UNC\\", 0) == 0 ? whole.find(L'\\', whole.find(L'\\', 8) + 1) : 7;
    for (std::size_t at = start; at != std::wstring::npos && at < whole.size();) {
        const std::size_t next = whole.find(L'\\', at + 1);
        const std::wstring part = whole.substr(0, next);
        if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS &&
            ::GetLastError() != ERROR_ACCESS_DENIED)
            ThrowLastError("mkdir " + path);
        at = next;
    }
    if (!IsDirectory(path)) ThrowErrno(Exists(path) ? ENOTDIR : EACCES, "mkdir " + path);
}

void RealFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
    if (!::MoveFileExW(LongPath(from).c_str(), LongPath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        ThrowLastError("rename " + from + " to " + to);
}

void RealFileSystem::RemoveFile(const std::string& path) {
    if (!::DeleteFileW(LongPath(path).c_str())) ThrowLastError("delete " + path);
}

void RealFileSystem::CreateHardLink(const std::string& existing, const std::string& link) {
    if (!::CreateHardLinkW(LongPath(link).c_str(), LongPath(existing).c_str(), nullptr))
        ThrowLastError("link " + existing + " to " + link);
}

FileLock::~FileLock() {
    if (handle_ >= 0) ::CloseHandle(ToHandle(handle_));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::CloseHandle(ToHandle(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Directory::~Directory() { Close(); }

Directory::Directory(Directory&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Directory& Directory::operator=(Directory&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

void Directory::Close() noexcept {
    if (fd_ >= 0) ::CloseHandle(ToHandle(fd_));
    fd_ = -1;
}

std::string Directory::PathOf(const std::string& name) const {
    return path_.empty() || path_.back() == '\\' || path_.back() == '/' ? path_ + name : path_ + "\\" + name;
}

std::uint32_t CurrentUser() {
    static const std::uint32_t me = [] {
        std::string sid = TokenUser();
        return IdOfSid(sid.data());
    }();
    return me;
}

std::string UserName(std::uint32_t user) {
    std::string sid = SidOfId(user);
    if (sid.empty()) return std::to_string(user);
    wchar_t name[256], domain[256];
    DWORD n = 256, d = 256;
    SID_NAME_USE use;
    if (::LookupAccountSidW(nullptr, sid.data(), name, &n, domain, &d, &use)) return Narrow(name);
    LPWSTR text = nullptr;
    if (::ConvertSidToStringSidW(sid.data(), &text)) {
        std::string out = Narrow(text);
        ::LocalFree(text);
        return out;
    }
    return std::to_string(user);
}

namespace {

bool NotThere(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

// Paths in long form, as UTF-8. A part is opened as itself and spelt as the volume keeps it
// (its case, its long name); a link or junction is followed by the system, which reads the
// reparse point. ".." goes up from where the walk stands.
class WindowsSteps final : public PathSteps {
public:
    std::string Start(const std::string& path, std::vector<std::string>& parts) const override {
        // GetFullPathName takes ".." and "." by their text first, as every Windows call does.
        const std::string whole = Narrow(LongPath(path.empty() ? "." : path));
        std::size_t rootEnd = 7;  // "\\?\C:\"
        if (whole.rfind("\\\\?\\UNC\\", 0) == 0) {
            const std::size_t share = whole.find('\\', 8);
            rootEnd = share == std::string::npos ? whole.size() : whole.find('\\', share + 1);
            rootEnd = rootEnd == std::string::npos ? whole.size() : rootEnd + 1;
        } else if (whole.size() < 7 || whole[5] != ':') {
            const std::size_t sep = whole.find('\\', 4);  // a volume's own name
            rootEnd = sep == std::string::npos ? whole.size() : sep + 1;
        }
        std::string root = whole.substr(0, std::min(rootEnd, whole.size()));
        if (root.back() != '\\') root += '\\';
        for (std::size_t at = rootEnd; at < whole.size();) {
            const std::size_t next = std::min(whole.find('\\', at), whole.size());
            if (next > at) parts.push_back(whole.substr(at, next - at));
            at = next + 1;
        }
        return root;
    }

    PathPart Look(const std::string& folder, const std::string& name) const override {
        const std::string path = Join(folder, name);
        Handle h = Open(path, READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
        if (!h.Valid() && ::GetLastError() == ERROR_ACCESS_DENIED)
            h = Open(path, FILE_READ_ATTRIBUTES, FILE_FLAG_OPEN_REPARSE_POINT);
        if (!h.Valid() && ::GetLastError() == ERROR_ACCESS_DENIED) {
            // A part the user may pass through but not look at: the system resolves it, links
            // and all, as a path through it would be.
            const Handle passed = Open(path, 0, 0);
            const std::wstring real = passed.Valid() ? FinalPath(passed.Get(), Wide(path)) : std::wstring();
            if (!real.empty()) return {PathPart::other, Narrow(real)};
            ::SetLastError(ERROR_ACCESS_DENIED);
        }
        if (!h.Valid()) {
            if (NotThere(::GetLastError())) return {};
            ThrowLastError("resolve " + ShortForm(Wide(path)));
        }
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(h.Get(), FileAttributeTagInfo, &tag, sizeof tag))
            ThrowLastError("resolve " + ShortForm(Wide(path)));
        if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT))
            return {PathPart::link, path, InfoFromHandle(h.Get(), ShortForm(Wide(path))).owner};
        const std::wstring real = FinalPath(h.Get(), Wide(path));
        return {PathPart::other, real.empty() ? path : Narrow(real)};
    }

    bool Leads(const std::string& folder, const std::string& name) const override {
        const std::string path = Join(folder, name);
        if (Open(path, 0, 0).Valid()) return true;
        if (NotThere(::GetLastError())) return false;
        ThrowLastError("resolve " + ShortForm(Wide(path)));
    }

    std::string Follow(const std::string& folder, const std::string& name, std::vector<std::string>&) const override {
        const std::string path = Join(folder, name);
        const Handle h = Open(path, 0, 0);
        if (!h.Valid()) ThrowLastError("resolve " + ShortForm(Wide(path)));
        const std::wstring real = FinalPath(h.Get(), Wide(path));
        if (real.empty()) ThrowLastError("resolve " + ShortForm(Wide(path)));
        return Narrow(real);
    }

    bool Foreign(const std::string& folder, const PathPart& link) const override {
        const Handle h = Open(folder, READ_CONTROL | FILE_READ_ATTRIBUTES, 0);
        if (!h.Valid()) ThrowLastError("resolve " + ShortForm(Wide(folder)));
        const EntryInfo fi = InfoFromHandle(h.Get(), ShortForm(Wide(folder)));
        return link.owner != CurrentUser() && link.owner != fi.owner && fi.WritableByOthers();
    }

    std::string Join(const std::string& folder, const std::string& name) const override {
        return folder.back() == '\\' ? folder + name : folder + "\\" + name;
    }

    std::string Up(const std::string& folder) const override {
        std::vector<std::string> parts;
        const std::string root = Start(folder, parts);
        const std::size_t cut = folder.find_last_of('\\');
        return parts.empty() || cut < root.size() ? root : folder.substr(0, cut);
    }

private:
    static Handle Open(const std::string& path, DWORD access, DWORD flags) {
        return Handle(::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
    }
};

}  // namespace

std::string RealFileSystem::RealPath(const std::string& path) const {
    return ShortForm(Wide(WalkRealPath(path, WindowsSteps())));
}

// Windows has no protected_symlinks; the same rule is applied here to links and junctions, which
// any user may make in a folder he may write.
std::string RealFileSystem::ForeignLinkOnTheWay(const std::string& path) const {
    const std::string link = WalkToForeignLink(path, WindowsSteps());
    return link.empty() ? link : ShortForm(Wide(link));
}

EntryInfo RealFileSystem::InfoOf(const std::string& path) const {
    const Handle h = OpenFollowing(path, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (!h.Valid()) return {};
    return InfoFromHandle(h.Get(), path);
}

Directory RealFileSystem::OpenDirectory(const std::string& path) const {
    // Sharing delete lets the folder be renamed while open, as on Linux; the handle follows it.
    HANDLE h =
        ::CreateFileW(LongPath(path).c_str(), kFolderRead, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) ThrowLastError("open " + path);
    Directory d(ToInt(h), path);
    FILE_BASIC_INFO b{};
    if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &b, sizeof b)) ThrowLastError("open " + path);
    if (!(b.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ThrowErrno(ENOTDIR, "open " + path);
    return d;
}

Directory RealFileSystem::OpenDirectoryIn(const Directory& in, const std::string& name) const {
    CheckName(name, in);
    NTSTATUS status = 0;
    Handle h = OpenEntryIn(in, name, kFolderRead, kDirectoryFile, status);
    if (status < 0) ThrowStatus(status, "open " + in.PathOf(name));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h.Get(), FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        ThrowErrno(ELOOP, "open " + in.PathOf(name));  // as O_NOFOLLOW refuses a link
    return Directory(ToInt(h.Release()), in.PathOf(name));
}

EntryInfo RealFileSystem::InfoOf(const Directory& folder) const { return InfoFromHandle(H(folder), folder.path()); }

EntryInfo RealFileSystem::InfoIn(const Directory& in, const std::string& name) const {
    CheckName(name, in);
    NTSTATUS status = 0;
    const Handle h = OpenEntryIn(in, name, READ_CONTROL | FILE_READ_ATTRIBUTES, 0, status);
    if (status < 0) {
        if (Missing(status)) return {};
        ThrowStatus(status, "examine " + in.PathOf(name));
    }
    return InfoFromHandle(h.Get(), in.PathOf(name));
}

std::optional<std::uint64_t> RealFileSystem::FreeBytes(const std::string& folder) const {
    ULARGE_INTEGER mine{}, total{}, free{};
    if (!::GetDiskFreeSpaceExW(LongPath(folder).c_str(), &mine, &total, &free)) return std::nullopt;
    return mine.QuadPart;
}

// The folder opened again for adding entries: the system's own answer, privileges, the share's
// rights and a read-only volume included.
int RealFileSystem::WriteAccessIn(const Directory& folder) const {
    OpenRequest r;
    r.access = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
    r.options = kDirectoryFile;
    Handle h;
    const NTSTATUS status = OpenIn(H(folder), L"", r, h);
    return status < 0 ? ErrnoOfStatus(status) : 0;
}

void RealFileSystem::CreateDirectoryIn(const Directory& in, const std::string& name) {
    CheckName(name, in);
    // The running user alone, whatever the folder above would hand down: the staging folder
    // must not be readable by others while the archive is unpacked into it.
    PrivateDescriptor security(true);
    OpenRequest r;
    r.access = FILE_LIST_DIRECTORY;
    r.disposition = kFileCreate;
    r.options = kDirectoryFile;
    r.security = security.Get();
    Handle h;
    const NTSTATUS status = OpenIn(H(in), Wide(name), r, h);
    if (status < 0) ThrowStatus(status, "mkdir " + in.PathOf(name));
}

void RealFileSystem::RenameIn(const Directory& from, const std::string& fromName, const Directory& to,
                              const std::string& toName, bool replace) {
    CheckName(fromName, from);
    CheckName(toName, to);
    const std::string what = "rename " + from.PathOf(fromName) + " to " + to.PathOf(toName);
    NTSTATUS status = 0;
    const Handle h = OpenEntryIn(from, fromName, DELETE | FILE_READ_ATTRIBUTES, 0, status);
    if (status < 0) ThrowStatus(status, what);
    RenameByHandle(h.Get(), H(to), Wide(toName), replace, what);
}

void RealFileSystem::RemoveFileIn(const Directory& in, const std::string& name) { RemoveIn(in, name, false); }

void RealFileSystem::RemoveDirectoryIn(const Directory& in, const std::string& name) { RemoveIn(in, name, true); }

std::vector<std::string> RealFileSystem::ListFilesIn(const Directory& folder) const {
    return ListEntriesIn(folder, false);
}

std::vector<std::string> RealFileSystem::ListDirectoriesIn(const Directory& folder) const {
    return ListEntriesIn(folder, true);
}

// Opened for deletion sharing nothing: what a move needs, and refused while any other handle
// is open on the file, the database application's among them.
std::vector<HeldFile> RealFileSystem::FilesInUseIn(const Directory& folder,
                                                   const std::vector<std::string>& names) const {
    std::vector<HeldFile> held;
    const std::wstring where = FinalPath(H(folder), Wide(folder.path()));
    for (const auto& name : names) {
        OpenRequest r;
        r.access = DELETE | FILE_READ_ATTRIBUTES;
        r.share = 0;
        r.options = kNonDirectoryFile;
        Handle h;
        const NTSTATUS status = OpenIn(H(folder), Wide(name), r, h);
        // Any other failure is the move's to report.
        if (status >= 0 || ::RtlNtStatusToDosError(status) != ERROR_SHARING_VIOLATION) continue;
        held.push_back({name, where.empty() ? "" : HoldersOf(Wide(ShortForm(where)) + L"\\" + Wide(name))});
    }
    return held;
}

void RealFileSystem::SyncDirectory(const Directory& folder) {
    // Flushing needs a handle that may write; a folder the user may only read has nothing
    // of his to flush.
    OpenRequest r;
    r.access = FILE_ADD_FILE;
    r.options = kDirectoryFile;
    Handle h;
    const NTSTATUS status = OpenIn(H(folder), L"", r, h);
    if (status < 0) {
        if (::RtlNtStatusToDosError(status) == ERROR_ACCESS_DENIED) return;
        ThrowStatus(status, "flush " + folder.path());
    }
    if (!::FlushFileBuffers(h.Get()) && !Unsupported(::GetLastError()) && ::GetLastError() != ERROR_ACCESS_DENIED)
        ThrowLastError("flush " + folder.path());
}

void RealFileSystem::WriteFileIn(const Directory& in, const std::string& name, const std::string& content) {
    CheckName(name, in);
    const std::string temp = name + ".new";
    try {
        RemoveFileIn(in, temp);  // a stopped run's; the folder is this user's own
    } catch (const std::system_error&) {
    }
    PrivateDescriptor security(false);
    OpenRequest r;
    r.access = GENERIC_WRITE | DELETE;
    r.share = 0;
    r.disposition = kFileCreate;
    r.options = kNonDirectoryFile;
    r.security = security.Get();
    Handle h;
    const NTSTATUS status = OpenIn(H(in), Wide(temp), r, h);
    if (status < 0) ThrowStatus(status, "create " + in.PathOf(temp));
    DWORD failed = 0;
    for (std::size_t done = 0; done < content.size() && !failed;) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(h.Get(), content.data() + done, chunk, &n, nullptr))
            failed = ::GetLastError();
        else
            done += n;
    }
    if (!failed && !::FlushFileBuffers(h.Get())) failed = ::GetLastError();
    if (failed) {
        try {
            DeleteByHandle(h.Get(), "delete " + in.PathOf(temp));
        } catch (const std::system_error&) {
        }
        ThrowError(failed, "write " + in.PathOf(temp));
    }
    RenameByHandle(h.Get(), H(in), Wide(name), true, "rename " + in.PathOf(temp) + " to " + in.PathOf(name));
}

std::string RealFileSystem::ReadFileIn(const Directory& in, const std::string& name, EntryInfo& info) const {
    CheckName(name, in);
    NTSTATUS status = 0;
    const Handle h = OpenEntryIn(in, name, GENERIC_READ, kNonDirectoryFile, status);
    if (status < 0) ThrowStatus(status, "open " + in.PathOf(name));
    info = InfoFromHandle(h.Get(), in.PathOf(name));
    if (info.kind != EntryInfo::file) ThrowErrno(EINVAL, "not a plain file: " + in.PathOf(name));
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h.Get(), buffer, sizeof buffer, &n, nullptr)) ThrowLastError("read " + in.PathOf(name));
        if (n == 0) break;
        content.append(buffer, n);
    }
    return content;
}

void RealFileSystem::GiveTo(const Directory& in, const std::string& name, std::uint32_t user) {
    CheckName(name, in);
    std::string sid = SidOfId(user);
    if (sid.empty()) ThrowErrno(EINVAL, "chown " + in.PathOf(name) + ": no such user " + std::to_string(user));
    NTSTATUS status = 0;
    const Handle h = OpenEntryIn(in, name, WRITE_OWNER, 0, status);
    if (status < 0) ThrowStatus(status, "chown " + in.PathOf(name));
    const DWORD e =
        ::SetSecurityInfo(h.Get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid.data(), nullptr, nullptr, nullptr);
    if (e != ERROR_SUCCESS) ThrowError(e, "chown " + in.PathOf(name));
}

FileLock RealFileSystem::LockIn(const Directory& in, const std::string& name) {
    CheckName(name, in);
    PrivateDescriptor security(false);
    OpenRequest r;
    r.access = GENERIC_READ | GENERIC_WRITE;
    r.disposition = kFileOpenIf;
    r.options = kNonDirectoryFile;
    r.security = security.Get();
    Handle h;
    const NTSTATUS status = OpenIn(H(in), Wide(name), r, h);
    if (status < 0) ThrowStatus(status, "open " + in.PathOf(name));
    if (InfoFromHandle(h.Get(), in.PathOf(name)).kind != EntryInfo::file)
        ThrowErrno(EINVAL, "not a plain file: " + in.PathOf(name));
    // The whole range, as flock takes the whole file; the lock belongs to this handle.
    OVERLAPPED at{};
    if (!::LockFileEx(h.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
        const DWORD e = ::GetLastError();
        if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return FileLock();
        ThrowError(e, "lock " + in.PathOf(name));
    }
    return FileLock(ToInt(h.Release()));
}

// A folder cannot be locked with LockFileEx, so the lock is a named object of the session
// space every user shares, named for the folder's volume and file id: whatever name reached
// the folder, the same object; the system drops it with the last handle, a crash included.
FileLock RealFileSystem::LockFolder(const Directory& folder) {
    const EntryInfo info = InfoOf(folder);
    const std::wstring name =
        L"Global\\restore-vok-folder-" + std::to_wstring(info.device) + L"-" + std::to_wstring(info.inode);
    HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    if (!h) {
        if (::GetLastError() == ERROR_ACCESS_DENIED) return FileLock();  // another user's holds it
        ThrowLastError("lock " + folder.path());
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(h);
        return FileLock();
    }
    return FileLock(ToInt(h));
}

// The folder's present path, as the system finds it from the handle. Unlike /proc/self/fd it
// names the folder, not the handle: it is asked for just before it is used.
std::string RealFileSystem::HandlePath(const Directory& folder) const {
    const std::wstring real = FinalPath(H(folder), Wide(folder.path()));
    return real.empty() ? folder.path() : ShortForm(real);
}

std::tm LocalClock::LocalNow() const { return LocalTimeOf(std::time(nullptr)); }

std::tm LocalTimeOf(std::time_t seconds) {
    std::tm local{};
    localtime_s(&local, &seconds);
    return local;
}

std::tm UtcTimeOf(std::time_t seconds) {
    std::tm utc{};
    gmtime_s(&utc, &seconds);
    return utc;
}

std::time_t SecondsOfUtc(std::tm utc) { return _mkgmtime(&utc); }

}  // namespace vok
