// SPDX-License-Identifier: MIT
#include "WindowsFolder.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vok::test {

std::wstring W(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string U(const std::wstring& utf16) {
    if (utf16.empty()) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool RunningOnWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

namespace {

std::filesystem::path Long(const std::string& path) { return std::filesystem::path(L"\\\\?\\" + W(path)); }

}  // namespace

WindowsFolder::WindowsFolder() {
    static std::atomic<int> made{0};
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0) throw std::runtime_error("no temporary folder");
    std::wstring base(temp, n);
    if (base.back() == L'\\') base.pop_back();
    // Wine's process ids come round again soon, and a folder a killed run left must not clash.
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    const std::wstring mine = base + L"\\vok-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(now.QuadPart) + L"-" + std::to_wstring(made++);
    if (!::CreateDirectoryW(mine.c_str(), nullptr)) throw std::runtime_error("cannot make " + U(mine));
    path_ = U(mine);
}

namespace {

// By long path and by hand: std::filesystem::remove_all gives up on paths past 260 characters.
void RemoveAll(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                RemoveAll(path);
            else if (!::DeleteFileW(path.c_str()))
                ::RemoveDirectoryW(path.c_str());
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
}

}  // namespace

WindowsFolder::~WindowsFolder() { RemoveAll(L"\\\\?\\" + W(path_)); }

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(Long(path), std::ios::binary);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(Long(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vok::test
