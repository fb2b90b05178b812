// SPDX-License-Identifier: MIT
// Who may use a folder, told by walking its ACL, and handed on: a staging folder private to
// the running user that still makes its entries as the data folder would.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "WindowsFolder.h"
#include "platform/FileSystem.h"

namespace vok {
namespace {

using test::W;
using test::WindowsFolder;

std::wstring MySid() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    char buffer[512];
    DWORD size = sizeof buffer;
    ::GetTokenInformation(token, TokenUser, buffer, size, &size);
    ::CloseHandle(token);
    LPWSTR text = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

// Gives path exactly the DACL written in SDDL ("me" stands for the running user's SID).
void SetDacl(const std::string& path, std::wstring sddl) {
    for (std::size_t at; (at = sddl.find(L"me")) != std::wstring::npos;) sddl.replace(at, 2, MySid());
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    std::wstring name = W(path);
    EXPECT_EQ(::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(sd);
}

struct AclCase {
    const char* what;
    const wchar_t* dacl;
    bool writableByOthers;
    bool wineKeepsIt = true;  // the trustees are the owner and Everyone alone
};

class WritableByOthersTest : public ::testing::TestWithParam<AclCase> {};

// SYSTEM (SY), Administrators (BA) and the owner are not others; Everyone (WD), Users (BU) and
// Authenticated Users (AU) are, for any right that changes the folder.
TEST_P(WritableByOthersTest, IsReadFromTheEntriesThatApplyToTheFolder) {
    if (!GetParam().wineKeepsIt && test::RunningOnWine()) GTEST_SKIP() << "Wine keeps no ACE for this trustee";
    RealFileSystem fs;
    WindowsFolder top;
    fs.CreateDirectories(top.PathOf("f"));
    SetDacl(top.PathOf("f"), GetParam().dacl);
    EXPECT_EQ(fs.InfoOf(top.PathOf("f")).WritableByOthers(), GetParam().writableByOthers);
    const Directory in = fs.OpenDirectory(top.path());
    EXPECT_EQ(fs.InfoIn(in, "f").WritableByOthers(), GetParam().writableByOthers);
    EXPECT_EQ(fs.AccessOf(fs.OpenDirectory(top.PathOf("f"))).mode & 022, GetParam().writableByOthers ? 022u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Dacls, WritableByOthersTest,
    ::testing::Values(AclCase{"OwnerAlone", L"D:P(A;OICI;FA;;;me)", false},
                      AclCase{"SystemAndAdministrators", L"D:P(A;OICI;FA;;;me)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
                      AclCase{"EveryoneReads", L"D:P(A;OICI;FA;;;me)(A;OICI;FR;;;WD)", false},
                      AclCase{"EveryoneModifies", L"D:P(A;OICI;FA;;;me)(A;;0x1301bf;;;WD)", true},
                      AclCase{"UsersAddFiles", L"D:P(A;OICI;FA;;;me)(A;;0x2;;;BU)", true, false},
                      AclCase{"AuthenticatedUsersChangePermissions", L"D:P(A;OICI;FA;;;me)(A;;WD;;;AU)", true, false},
                      // Inherit-only: it reaches what is made inside, not the folder.
                      AclCase{"OnlyInheritedByChildren", L"D:P(A;OICI;FA;;;me)(A;OICIIO;FA;;;WD)", false}),
    [](const auto& row) { return std::string(row.param.what); });

class FolderAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs.CreateDirectories(top.PathOf("UserData"));
        // The data folder: the user's own, and files made in it readable by everyone.
        SetDacl(top.PathOf("UserData"), L"D:P(A;OICI;FA;;;me)(A;OICI;FR;;;WD)");
    }
    RealFileSystem fs;
    WindowsFolder top;
};

TEST_F(FolderAccessTest, AStagingFolderStaysPrivateButMakesEntriesAsTheDataFolderWould) {
    if (test::RunningOnWine()) GTEST_SKIP() << "Wine hands no inheritable ACE down; a real volume shows this";
    const Directory parent = fs.OpenDirectory(top.path());
    const FolderAccess like = fs.AccessOf(fs.OpenDirectory(top.PathOf("UserData")));
    fs.CreateDirectoryIn(parent, "staging");
    const Directory staging = fs.OpenDirectoryIn(parent, "staging");

    fs.InheritAs(staging, like);

    EXPECT_EQ(fs.AccessOf(staging).mode & 077, 0u) << "the staging folder itself is the user's alone";
    // A file the module writes inside gets what the data folder gives its files.
    test::WriteFile(top.PathOf("staging\\LocalPrefs.DB"), "x");
    const EntryInfo made = fs.InfoIn(staging, "LocalPrefs.DB");
    EXPECT_EQ(made.mode & 055, 055u);
    EXPECT_FALSE(made.WritableByOthers());
    EXPECT_EQ(made.owner, CurrentUser());
}

TEST_F(FolderAccessTest, GiveAccessCopiesOwnerAndDaclToAnotherFolder) {
    const FolderAccess data = fs.AccessOf(fs.OpenDirectory(top.PathOf("UserData")));
    const Directory parent = fs.OpenDirectory(top.path());
    fs.CreateDirectoryIn(parent, "copy");
    const Directory copy = fs.OpenDirectoryIn(parent, "copy");
    ASSERT_EQ(fs.AccessOf(copy).mode & 077, 0u);

    fs.GiveAccess(copy, data);

    const FolderAccess now = fs.AccessOf(copy);
    EXPECT_EQ(now.owner, data.owner);
    EXPECT_EQ(now.mode, data.mode);
    EXPECT_EQ(now.mode & 055, 055u);
}

TEST_F(FolderAccessTest, ANewFolderIsForeseenAsTheSystemThenMakesIt) {
    if (test::RunningOnWine()) GTEST_SKIP() << "Wine hands no inheritable ACE down; a real volume shows this";
    const Directory data = fs.OpenDirectory(top.PathOf("UserData"));
    const FolderAccess foreseen = fs.AccessOfNewFolderIn(data);
    ASSERT_TRUE(::CreateDirectoryW(W(top.PathOf("UserData\\made")).c_str(), nullptr));
    const FolderAccess made = fs.AccessOf(fs.OpenDirectoryIn(data, "made"));
    EXPECT_EQ(foreseen.mode, made.mode);
    EXPECT_EQ(foreseen.mode & 055, 055u);
    EXPECT_EQ(foreseen.owner, made.owner);
}

}  // namespace
}  // namespace vok
