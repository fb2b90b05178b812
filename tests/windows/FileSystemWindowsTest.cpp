// SPDX-License-Identifier: MIT
// The Windows file system layer on a real volume: handles that keep reaching the folder they
// opened, renames over files, names Windows would turn into something else, long paths, UTF-16,
// and locks held by a second process.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>

#include "WindowsFolder.h"
#include "platform/FileSystem.h"

namespace vok {
namespace {

using test::ReadFile;
using test::RunningOnWine;
using test::W;
using test::WindowsFolder;
using test::WriteFile;

int ErrnoOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

class WindowsFileSystemTest : public ::testing::Test {
protected:
    RealFileSystem fs;
    WindowsFolder top;
};

class MovedFolderTest : public WindowsFileSystemTest {
protected:
    void SetUp() override {
        fs.CreateDirectories(top.PathOf("data"));
        data = fs.OpenDirectory(top.PathOf("data"));
        // The name moves to another folder while the handle is open, as a hostile user would do.
        fs.RenameNoReplace(top.PathOf("data"), top.PathOf("moved"));
        fs.CreateDirectories(top.PathOf("data"));
    }
    Directory data;
};

TEST_F(MovedFolderTest, WhatIsMadeThroughTheHandleLandsInTheFolderItOpened) {
    fs.CreateDirectoryIn(data, "staging");

    EXPECT_TRUE(fs.IsDirectory(top.PathOf("moved\\staging")));
    EXPECT_TRUE(fs.ListDirectoriesIn(fs.OpenDirectory(top.PathOf("data"))).empty());
    EXPECT_TRUE(fs.ListFilesIn(fs.OpenDirectory(top.PathOf("data"))).empty());
    EXPECT_TRUE(fs.InfoOf(data).SameAs(fs.InfoOf(top.PathOf("moved"))));
    EXPECT_EQ(fs.ListDirectoriesIn(data), std::vector<std::string>{"staging"});
}

// Wine looks files inside up by the handle's old name for renames and for what it reports.
TEST_F(MovedFolderTest, RenamesAndLocksThroughTheHandleStayInTheFolderItOpened) {
    if (RunningOnWine()) GTEST_SKIP() << "Wine renames relative to the handle's old name; a real volume shows this";
    const FileLock lock = fs.LockIn(data, "restore.lock");
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(fs.IsFile(top.PathOf("moved\\restore.lock")));
    fs.WriteFileIn(data, "journal", "written through the handle");
    EXPECT_EQ(ReadFile(top.PathOf("moved\\journal")), "written through the handle");
    EXPECT_FALSE(fs.Exists(top.PathOf("data\\journal")));
    EXPECT_EQ(fs.RealPath(fs.HandlePath(data)), fs.RealPath(top.PathOf("moved")));
}

TEST_F(WindowsFileSystemTest, RenameInReplacesAFileOnlyWhenAskedAndNeverLosesEither) {
    const Directory in = fs.OpenDirectory(top.path());
    WriteFile(top.PathOf("new"), "new content");
    WriteFile(top.PathOf("old"), "old content");

    EXPECT_EQ(ErrnoOf([&] { fs.RenameIn(in, "new", in, "old", false); }), EEXIST);
    EXPECT_EQ(ReadFile(top.PathOf("new")), "new content");
    EXPECT_EQ(ReadFile(top.PathOf("old")), "old content");

    fs.RenameIn(in, "new", in, "old", true);
    EXPECT_EQ(ReadFile(top.PathOf("old")), "new content");
    EXPECT_FALSE(fs.Exists(top.PathOf("new")));
    EXPECT_EQ(fs.ListFilesIn(in), std::vector<std::string>{"old"});
}

TEST_F(WindowsFileSystemTest, RenameIntoAnotherFolderGoesByBothHandles) {
    fs.CreateDirectories(top.PathOf("from"));
    fs.CreateDirectories(top.PathOf("to"));
    const Directory from = fs.OpenDirectory(top.PathOf("from"));
    const Directory to = fs.OpenDirectory(top.PathOf("to"));
    fs.CreateDirectoryIn(from, "files");
    WriteFile(top.PathOf("from\\files\\a.db"), "a");

    fs.RenameIn(from, "files", to, "UserData", false);

    EXPECT_EQ(ReadFile(top.PathOf("to\\UserData\\a.db")), "a");
    EXPECT_TRUE(fs.ListDirectoriesIn(from).empty());
    EXPECT_EQ(fs.ListDirectoriesIn(to), std::vector<std::string>{"UserData"});
}

TEST_F(WindowsFileSystemTest, AFileHeldOpenWithoutSharingDeleteIsNeitherReplacedNorDeleted) {
    const Directory in = fs.OpenDirectory(top.path());
    WriteFile(top.PathOf("held.db"), "in use");
    WriteFile(top.PathOf("new.db"), "restored");
    // As the database application holds its tables.
    const HANDLE held = ::CreateFileW(W(top.PathOf("held.db")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    EXPECT_NE(ErrnoOf([&] { fs.RenameIn(in, "new.db", in, "held.db", true); }), 0);
    EXPECT_NE(ErrnoOf([&] { fs.RemoveFileIn(in, "held.db"); }), 0);
    ::CloseHandle(held);

    EXPECT_EQ(ReadFile(top.PathOf("held.db")), "in use");
    EXPECT_EQ(ReadFile(top.PathOf("new.db")), "restored");
}

TEST_F(WindowsFileSystemTest, RemovesReadOnlyFilesButNoFolderThatHoldsSomething) {
    const Directory in = fs.OpenDirectory(top.path());
    WriteFile(top.PathOf("locked.db"), "x");
    ASSERT_TRUE(::SetFileAttributesW(W(top.PathOf("locked.db")).c_str(), FILE_ATTRIBUTE_READONLY));
    fs.CreateDirectoryIn(in, "full");
    WriteFile(top.PathOf("full\\kept"), "kept");

    fs.RemoveFileIn(in, "locked.db");
    EXPECT_EQ(ErrnoOf([&] { fs.RemoveDirectoryIn(in, "full"); }), ENOTEMPTY);

    EXPECT_FALSE(fs.Exists(top.PathOf("locked.db")));
    EXPECT_EQ(ReadFile(top.PathOf("full\\kept")), "kept");
    EXPECT_EQ(fs.InfoIn(in, "locked.db").kind, EntryInfo::missing);
    EXPECT_EQ(fs.InfoIn(in, "full").kind, EntryInfo::folder);
}

TEST_F(WindowsFileSystemTest, ListsFilesAndFoldersApartHiddenOnesIncluded) {
    const Directory in = fs.OpenDirectory(top.path());
    WriteFile(top.PathOf("b.db"), "");
    WriteFile(top.PathOf("a.px"), "");
    ASSERT_TRUE(::SetFileAttributesW(W(top.PathOf("a.px")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    fs.CreateDirectoryIn(in, "sub");

    EXPECT_EQ(fs.ListFilesIn(in), (std::vector<std::string>{"a.px", "b.db"}));
    EXPECT_EQ(fs.ListDirectoriesIn(in), std::vector<std::string>{"sub"});
}

// Each of these would reach another file than the one named, or a device, or a stream.
TEST_F(WindowsFileSystemTest, NamesWindowsWouldChangeAreRefusedAndNothingIsMade) {
    const Directory in = fs.OpenDirectory(top.path());
    for (const char* name : {"CON",  "con.txt",         "NUL",  "Aux.db", "COM1", "com9.log", "LPT1.x", "PRN  .txt",
                             "a:b",  "UserData:stream", "a*b",  "a?b",    "a\"b", "a<b",      "a>b",    "a|b",
                             "dot.", "space ",          "a\\b", "a/b",    "..",   ".",        ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ErrnoOf([&] { fs.WriteFileIn(in, name, "x"); }), EINVAL);
        EXPECT_EQ(ErrnoOf([&] { fs.CreateDirectoryIn(in, name); }), EINVAL);
        EXPECT_EQ(ErrnoOf([&] { fs.LockIn(in, name); }), EINVAL);
    }
    EXPECT_TRUE(fs.ListFilesIn(in).empty());
    EXPECT_TRUE(fs.ListDirectoriesIn(in).empty());
}

TEST_F(WindowsFileSystemTest, NamesThatOnlyLookReservedAreOrdinary) {
    const Directory in = fs.OpenDirectory(top.path());
    for (const char* name : {"CONSOLE", "COM10", "LPT0x", "NULL.db", "a.b.c", ".profile", "x.CON"}) {
        SCOPED_TRACE(name);
        fs.WriteFileIn(in, name, name);
        EntryInfo info;
        EXPECT_EQ(fs.ReadFileIn(in, name, info), name);
    }
    EXPECT_EQ(fs.ListFilesIn(in).size(), 7u);
}

TEST_F(WindowsFileSystemTest, UnicodeNamesGoThroughAsUtf16AndComeBackTheSame) {
    const Directory in = fs.OpenDirectory(top.path());
    // Outside the ANSI code page, and one character outside the BMP (a surrogate pair).
    const std::string name =
        "\xC3\x9C"
        "bersicht \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80.db";
    fs.WriteFileIn(in, name, "data");
    fs.CreateDirectoryIn(in, "\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5");

    EXPECT_EQ(fs.ListFilesIn(in), std::vector<std::string>{name});
    EXPECT_EQ(fs.ListDirectoriesIn(in), std::vector<std::string>{"\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5"});
    EXPECT_EQ(ReadFile(top.PathOf(name)), "data");
    EXPECT_TRUE(fs.IsFile(top.PathOf(name)));
    EXPECT_EQ(fs.RealPath(top.PathOf(name)), fs.RealPath(top.path()) + "\\" + name);
    // Bytes that are not UTF-8 name no file at all, rather than some other one.
    EXPECT_EQ(ErrnoOf([&] { fs.WriteFileIn(in, "bad\xFF.db", "x"); }), EILSEQ);
    EXPECT_EQ(fs.ListFilesIn(in).size(), 1u);
}

TEST_F(WindowsFileSystemTest, PathsLongerThanTheOldLimitWork) {
    std::string deep = top.path();
    while (deep.size() < 400) deep += "\\a-folder-name-of-forty-characters-long-";
    fs.CreateDirectories(deep);
    ASSERT_TRUE(fs.IsDirectory(deep));

    const Directory d = fs.OpenDirectory(deep);
    fs.WriteFileIn(d, "LocalPrefs.DB", "far down");
    EntryInfo info;
    EXPECT_EQ(fs.ReadFileIn(d, "LocalPrefs.DB", info), "far down");
    EXPECT_EQ(info.size, 8u);
    EXPECT_TRUE(fs.IsFile(deep + "\\LocalPrefs.DB"));
    EXPECT_EQ(fs.RealPath(deep + "\\not-yet"), fs.RealPath(deep) + "\\not-yet");
    EXPECT_TRUE(fs.FreeBytes(deep).has_value());
    fs.RenameNoReplace(deep + "\\LocalPrefs.DB", deep + "\\Renamed.DB");
    EXPECT_EQ(fs.ListFilesIn(d), std::vector<std::string>{"Renamed.DB"});
}

TEST_F(WindowsFileSystemTest, RealPathResolvesWhatExistsAndKeepsTheRestAsWritten) {
    fs.CreateDirectories(top.PathOf("There"));
    const std::string real = fs.RealPath(top.path());
    EXPECT_EQ(fs.RealPath(top.PathOf("There\\..\\There\\new\\deeper")), real + "\\There\\new\\deeper");
    EXPECT_EQ(fs.RealPath(top.path() + "/There/"), real + "\\There");
    // Right under a drive's root, where one step further up is the volume itself.
    const std::string drive = real.substr(0, 3);
    EXPECT_EQ(fs.RealPath(drive + "vok-missing-folder\\x"), drive + "vok-missing-folder\\x");
    EXPECT_EQ(fs.ForeignLinkOnTheWay(top.PathOf("There\\new")), "");
}

TEST_F(WindowsFileSystemTest, WhatARunMakesIsItsOwnAndPrivate) {
    const Directory in = fs.OpenDirectory(top.path());
    fs.CreateDirectoryIn(in, "staging");
    fs.WriteFileIn(in, "journal", "j");

    for (const char* name : {"staging", "journal"}) {
        SCOPED_TRACE(name);
        const EntryInfo info = fs.InfoIn(in, name);
        EXPECT_EQ(info.owner, CurrentUser());
        EXPECT_FALSE(info.WritableByOthers());
        EXPECT_EQ(info.mode & 077, 0u);
    }
    EXPECT_NE(UserName(CurrentUser()), std::to_string(CurrentUser()));
}

}  // namespace
}  // namespace vok
