// SPDX-License-Identifier: MIT
// The restore's locks against a second process: this program started again, trying to take
// the same lock while the test holds it, then after the test let it go or died holding it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowsFolder.h"
#include "platform/FileSystem.h"

namespace vok {
namespace {

using test::W;
using test::WindowsFolder;

}  // namespace
constexpr int kHeld = 10, kNotHeld = 11, kFailed = 12;
namespace {

// The second process: takes the lock file name in folder, or the folder itself for "-"; with
// hold, keeps it until killed.
int TryLock(const std::string& folder, const std::string& name, bool hold) {
    try {
        RealFileSystem fs;
        const Directory d = fs.OpenDirectory(folder);
        const FileLock lock = name == "-" ? fs.LockFolder(d) : fs.LockIn(d, name);
        while (hold && lock.Held()) ::Sleep(1000);
        return lock.Held() ? kHeld : kNotHeld;
    } catch (const std::exception&) {
        return kFailed;
    }
}

// The second process as a database application: the file open without delete sharing until
// it is killed.
int HoldFile(const std::string& folder, const std::string& name) {
    const HANDLE h = ::CreateFileW(W(folder + "\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kFailed;
    for (;;) ::Sleep(1000);
}

std::wstring Self() {
    wchar_t name[32768];
    const DWORD n = ::GetModuleFileNameW(nullptr, name, 32768);
    return std::wstring(name, n);
}

// One argument as the C runtime splits a command line: backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, L'\\');
    return out + L"\"";
}

// Starts this program as the second process.
PROCESS_INFORMATION Start(const char* mode, const std::string& folder, const std::string& name) {
    std::wstring line = Quoted(Self()) + L" " + W(mode) + L" " + Quoted(W(folder)) + L" " + Quoted(W(name));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return {};
    return pi;
}

// Its answer: whether it got the lock.
int OtherProcessTries(const std::string& folder, const std::string& name) {
    const PROCESS_INFORMATION pi = Start("--try-lock", folder, name);
    if (!pi.hProcess) return -1;
    ::WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

struct LockCase {
    const char* what;
    const char* name;  // "-" for the folder itself
};

class WindowsLockTest : public ::testing::TestWithParam<LockCase> {
protected:
    FileLock Take(const Directory& d) {
        return std::string(GetParam().name) == "-" ? fs.LockFolder(d) : fs.LockIn(d, GetParam().name);
    }
    RealFileSystem fs;
    WindowsFolder top;
};

TEST_P(WindowsLockTest, ASecondProcessWaitsOutTheHolderAndGetsItAfter) {
    const Directory d = fs.OpenDirectory(top.path());
    {
        const FileLock mine = Take(d);
        ASSERT_TRUE(mine.Held());
        EXPECT_EQ(OtherProcessTries(top.path(), GetParam().name), kNotHeld);
        // Within the process too: a second take is refused, as flock refuses a second open file.
        EXPECT_FALSE(Take(d).Held());
    }
    EXPECT_EQ(OtherProcessTries(top.path(), GetParam().name), kHeld);
    EXPECT_TRUE(Take(d).Held());
}

TEST_P(WindowsLockTest, AnotherNameOfTheSameFolderMeetsTheSameLock) {
    const Directory d = fs.OpenDirectory(top.path());
    const FileLock mine = Take(d);
    ASSERT_TRUE(mine.Held());
    // Case differs, and a trailing separator: Windows names the same folder.
    std::string other = top.path();
    for (auto& c : other) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    EXPECT_EQ(OtherProcessTries(other + "\\", GetParam().name), kNotHeld);
}

TEST_P(WindowsLockTest, AProcessKilledHoldingTheLockLeavesNoStaleLock) {
    const Directory d = fs.OpenDirectory(top.path());
    const PROCESS_INFORMATION holder = Start("--hold-lock", top.path(), GetParam().name);
    ASSERT_NE(holder.hProcess, nullptr);
    bool taken = false;
    for (int i = 0; i < 300 && !taken; ++i) {
        taken = !Take(d).Held();
        if (!taken) ::Sleep(100);
    }
    EXPECT_TRUE(taken) << "the second process never took the lock";
    ::TerminateProcess(holder.hProcess, 9);
    ::WaitForSingleObject(holder.hProcess, 60000);
    ::CloseHandle(holder.hThread);
    ::CloseHandle(holder.hProcess);
    EXPECT_TRUE(Take(d).Held());
}

INSTANTIATE_TEST_SUITE_P(Locks, WindowsLockTest,
                         ::testing::Values(LockCase{"LockFile", "restore.lock"}, LockCase{"Folder", "-"}),
                         [](const auto& row) { return std::string(row.param.what); });

// Until the holder is gone: the held file is named, another is not, and a rename over it fails.
TEST(WindowsFilesInUseTest, AFileASecondProcessHoldsIsNamedUntilItLetsGo) {
    RealFileSystem fs;
    WindowsFolder top;
    test::WriteFile(top.PathOf("users.db"), "held");
    test::WriteFile(top.PathOf("notes.txt"), "free");
    test::WriteFile(top.PathOf("new.db"), "restored");
    const Directory d = fs.OpenDirectory(top.path());
    const std::vector<std::string> names = {"notes.txt", "users.db"};
    EXPECT_TRUE(fs.FilesInUseIn(d, names).empty());

    const PROCESS_INFORMATION holder = Start("--hold-file", top.path(), "users.db");
    ASSERT_NE(holder.hProcess, nullptr);
    std::vector<HeldFile> held;
    for (int i = 0; i < 300 && held.empty(); ++i) {
        held = fs.FilesInUseIn(d, names);
        if (held.empty()) ::Sleep(100);
    }
    ASSERT_EQ(held.size(), 1u) << "the second process never opened users.db";
    EXPECT_EQ(held[0].name, "users.db");
    EXPECT_THROW(fs.RenameIn(d, "new.db", d, "users.db", true), std::system_error);
    EXPECT_EQ(test::ReadFile(top.PathOf("users.db")), "held");

    ::TerminateProcess(holder.hProcess, 9);
    ::WaitForSingleObject(holder.hProcess, 60000);
    ::CloseHandle(holder.hThread);
    ::CloseHandle(holder.hProcess);
    EXPECT_TRUE(fs.FilesInUseIn(d, names).empty());
    fs.RenameIn(d, "new.db", d, "users.db", true);
    EXPECT_EQ(test::ReadFile(top.PathOf("users.db")), "restored");
}

TEST(WindowsLockFileTest, TheLockFileStaysAPlainFileOfItsOwn) {
    RealFileSystem fs;
    WindowsFolder top;
    const Directory d = fs.OpenDirectory(top.path());
    fs.CreateDirectoryIn(d, "restore.lock");
    EXPECT_THROW(fs.LockIn(d, "restore.lock"), std::system_error);
    EXPECT_EQ(fs.InfoIn(d, "restore.lock").kind, EntryInfo::folder);
    const FileLock made = fs.LockIn(d, "other.lock");
    EXPECT_TRUE(made.Held());
    EXPECT_EQ(fs.InfoIn(d, "other.lock").kind, EntryInfo::file);
    EXPECT_EQ(fs.InfoIn(d, "other.lock").owner, CurrentUser());
}

}  // namespace
}  // namespace vok

// wmain: the folder's name reaches the second process in UTF-16, never the ANSI code page.
int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"--hold-file")
        return argc == 4 ? vok::HoldFile(vok::test::U(argv[2]), vok::test::U(argv[3])) : vok::kFailed;
    if (mode == L"--try-lock" || mode == L"--hold-lock") {
        // Never the tests again: a second process that ran them would start its own.
        if (argc != 4) return vok::kFailed;
        return vok::TryLock(vok::test::U(argv[2]), vok::test::U(argv[3]), mode == L"--hold-lock");
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
