// SPDX-License-Identifier: MIT
#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything in
// it afterwards, and the few direct Win32 calls the tests use to set a scene up.

#include <windows.h>

#include <filesystem>
#include <string>

namespace vok::test {

class WindowsFolder {
public:
    WindowsFolder();
    ~WindowsFolder();
    WindowsFolder(const WindowsFolder&) = delete;
    WindowsFolder& operator=(const WindowsFolder&) = delete;

    // UTF-8, as the platform's interfaces take it.
    const std::string& path() const { return path_; }
    std::string PathOf(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

// Wine is not NTFS: it keeps a DACL only as far as the Unix mode bits carry it, and looks files
// up by the name a folder handle was opened by. What only a real volume shows skips there.
bool RunningOnWine();

std::wstring W(const std::string& utf8);
std::string U(const std::wstring& utf16);
// Writes a file by path, as another program would.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

}  // namespace vok::test
