// SPDX-License-Identifier: MIT
// The user's folders, files and the module loader as Windows names them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "WindowsFolder.h"
#include "platform/ModuleLoader.h"
#include "platform/UserFolders.h"

namespace vok {
namespace {

using test::W;
using test::WindowsFolder;

// Sets a variable for one test and puts the old value back.
class Variable {
public:
    Variable(const wchar_t* name, const std::wstring& value) : name_(name) {
        if (const wchar_t* v = ::_wgetenv(name)) old_ = v, had_ = true;
        ::_wputenv_s(name, value.c_str());
    }
    ~Variable() { ::_wputenv_s(name_, had_ ? old_.c_str() : L""); }

private:
    const wchar_t* name_;
    std::wstring old_;
    bool had_ = false;
};

TEST(WindowsUserFoldersTest, SettingsRoamInAppDataAndDataStaysInLocalAppData) {
    WindowsFolder top;
    const Variable roaming(L"APPDATA", W(top.PathOf("Roaming")));
    const Variable local(L"LOCALAPPDATA", W(top.PathOf("Local")));
    EXPECT_EQ(UserConfigFolder().wstring(), W(top.PathOf("Roaming")));
    EXPECT_EQ(UserDataFolder().wstring(), W(top.PathOf("Local")));
}

TEST(WindowsUserFoldersTest, ARelativeValueIsIgnoredLikeAnUnsetOne) {
    const Variable roaming(L"APPDATA", L"relative\\folder");
    EXPECT_TRUE(UserConfigFolder().is_absolute());
    EXPECT_NE(UserConfigFolder().wstring(), L"relative\\folder");
}

TEST(WindowsUserFilesTest, ReadsAPlainFileAndRefusesDevicesFoldersAndTooMuch) {
    WindowsFolder top;
    const std::string name = top.PathOf("aliases \xC3\xA4.ini");
    test::WriteFile(name, "[UserData]\r\nPATH=C:\\APP\\DATA\r\n");
    const std::filesystem::path file(W(name));

    EXPECT_EQ(ReadUserFile(file, 1000), "[UserData]\r\nPATH=C:\\APP\\DATA\r\n");
    EXPECT_THROW(ReadUserFile(file, 10), TooLargeFile);
    EXPECT_THROW(ReadUserFile(std::filesystem::path(L"\\\\.\\NUL"), 1000), NotPlainFile);
    try {
        ReadUserFile(std::filesystem::path(W(top.path())), 1000);
        ADD_FAILURE() << "a folder was read";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EISDIR);
    }
    EXPECT_EQ(PlainFileIdentity(file), PlainFileIdentity(std::filesystem::path(W(top.PathOf("ALIASES \xC3\x84.INI")))));
}

TEST(WindowsModuleLoaderTest, LoadsByAbsolutePathOnlyAndFindsItsOwnProgram) {
    wchar_t system[MAX_PATH];
    ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
    const SharedLibrary absolute(std::filesystem::path(system) / L"kernel32.dll");
    EXPECT_TRUE(absolute.Loaded());
    EXPECT_NE(absolute.Entry("GetTickCount"), nullptr);
    EXPECT_EQ(absolute.Entry("NoSuchEntry"), nullptr);
    // A bare name would be searched for, in the current folder among others.
    const SharedLibrary relative(std::filesystem::path(L"kernel32.dll"));
    EXPECT_FALSE(relative.Loaded());
    EXPECT_EQ(relative.Entry("GetTickCount"), nullptr);

    const std::filesystem::path self = ExecutablePath();
    EXPECT_TRUE(self.is_absolute());
    EXPECT_EQ(self.filename(), L"windows_user_world_test.exe");
}

}  // namespace
}  // namespace vok
