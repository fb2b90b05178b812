// SPDX-License-Identifier: MIT
// vok-restore.exe started as a user starts it, on a real archive and real folders: names
// beyond ASCII in the arguments, the aliases and the remembered archive; names that differ
// only in case; members no Windows file may be named after; a data folder past 260 characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "StoredZip.h"
#include "WindowsFolder.h"

namespace vok::test {
namespace {

struct Finished {
    int code = -1;
    std::string output;  // standard output and standard error, as they came
};

std::wstring Quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

// The folder this test was started from holds the programs too.
std::wstring ProgramBeside(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, n);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

// Arguments go in as UTF-16 on the command line, as Explorer and a console hand them over.
Finished VokRestore(const std::vector<std::string>& args) {
    std::wstring line = Quoted(ProgramBeside(L"vok-restore.exe"));
    for (const auto& a : args) line += L" " + Quoted(W(a));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0)) return {};
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = si.hStdError = write;
    PROCESS_INFORMATION pi{};
    const bool started =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    ::CloseHandle(write);
    Finished done;
    if (started) {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) done.output.append(buffer, n);
        ::WaitForSingleObject(pi.hProcess, 120000);
        DWORD code = 0;
        ::GetExitCodeProcess(pi.hProcess, &code);
        done.code = static_cast<int>(code);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    ::CloseHandle(read);
    return done;
}

std::vector<std::string> Entries(const std::string& folder, const std::string& pattern = "*") {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((L"\\\\?\\" + W(folder) + L"\\" + W(pattern)).c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(U(name));
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

bool MakeFolder(const std::string& path) { return ::CreateDirectoryW((L"\\\\?\\" + W(path)).c_str(), nullptr); }

// The streams a file holds beside its data; Windows writes "a:b" as stream b of file a.
std::vector<std::string> StreamsOf(const std::string& path) {
    std::vector<std::string> streams;
    WIN32_FIND_STREAM_DATA stream;
    const HANDLE find = ::FindFirstStreamW((L"\\\\?\\" + W(path)).c_str(), FindStreamInfoStandard, &stream, 0);
    if (find == INVALID_HANDLE_VALUE) return streams;
    do {
        if (std::wstring(stream.cStreamName) != L"::$DATA") streams.push_back(U(stream.cStreamName));
    } while (::FindNextStreamW(find, &stream));
    ::FindClose(find);
    return streams;
}

// The data folder, the preferences' folder and the aliases that name them, in a place of
// the test's own; VOK_ALIASES reaches the program through the environment it inherits.
class WindowsRestoreTest : public ::testing::Test {
protected:
    void Place(const std::string& base, const std::string& dataName) {
        MakeFolder(base);  // or there already
        data = base + "\\" + dataName;
        local = base + "\\\xE6\x95\xB0\xE6\x8D\xAE";  // 数据
        ASSERT_TRUE(MakeFolder(data) && MakeFolder(local));
        const std::string aliases = base + "\\aliases.ini";
        WriteFile(aliases, "[UserData]\r\nPATH=" + data + "\r\n[LOCALDATA]\r\nPATH=" + local + "\r\n");
        ASSERT_TRUE(::SetEnvironmentVariableW(L"VOK_ALIASES", W(aliases).c_str()));
    }
    void TearDown() override { ::SetEnvironmentVariableW(L"VOK_ALIASES", nullptr); }

    WindowsFolder top;
    std::string data, local;
};

TEST_F(WindowsRestoreTest, RestoresFromAndIntoFoldersNamedBeyondAscii) {
    const std::string base = top.PathOf("Donn\xC3\xA9\xC3\xA9s");                         // Donnéés
    Place(base, "\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5");                      // Данные
    const std::string archives = top.PathOf("\xD0\x90\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2");  // Архив
    ASSERT_TRUE(MakeFolder(archives));
    const std::string archive = archives + "\\\xE5\xA4\x87\xE4\xBB\xBD Donn\xC3\xA9\xC3\xA9s.zip";  // 备份
    const std::string notes = "Notizen f\xC3\xBCr \xC3\x84rzte.txt";                                // für Ärzte
    WriteStoredZip(archive, {{"backup/users.db", "restored users"}, {"backup/" + notes, "notes"}});
    WriteFile(data + "\\users.db", "old users");

    const Finished first = VokRestore({"--quiet", archive});
    ASSERT_EQ(first.code, 0) << first.output;
    EXPECT_EQ(Entries(data), (std::vector<std::string>{notes, "users.db"}));
    EXPECT_EQ(ReadFile(data + "\\users.db"), "restored users");
    EXPECT_EQ(ReadFile(data + "\\" + notes), "notes");
    // Save Current Data kept the old folder beside it, under its UD name.
    const auto saved = Entries(base, "UD*");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(ReadFile(base + "\\" + saved[0] + "\\users.db"), "old users");

    // No archive given: the one remembered in the preferences table, in 数据, comes back whole.
    WriteFile(data + "\\users.db", "changed since");
    const Finished second = VokRestore({"--quiet", "-d"});
    ASSERT_EQ(second.code, 0) << second.output;
    EXPECT_EQ(ReadFile(data + "\\users.db"), "restored users");
    EXPECT_EQ(Entries(base, "UD*").size(), 1u);
}

// NTFS takes Data.db and data.db for one file: the restore's own lists must too.
TEST_F(WindowsRestoreTest, AMemberDifferingOnlyInCaseReplacesTheOldFile) {
    Place(top.path(), "UserData");
    const std::string archive = top.PathOf("backup.zip");
    WriteStoredZip(archive, {{"data.db", "restored"}});
    WriteFile(data + "\\Data.db", "old");

    const Finished plan = VokRestore({"--dry-run", "-d", archive});
    ASSERT_EQ(plan.code, 0) << plan.output;
    EXPECT_NE(plan.output.find("replace data.db"), std::string::npos) << plan.output;
    EXPECT_EQ(plan.output.find("remove  Data.db"), std::string::npos) << plan.output;
    EXPECT_EQ(plan.output.find("add     data.db"), std::string::npos) << plan.output;
    EXPECT_EQ(ReadFile(data + "\\Data.db"), "old");

    const Finished run = VokRestore({"--quiet", "-d", archive});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(Entries(data), std::vector<std::string>{"data.db"});
    EXPECT_EQ(ReadFile(data + "\\data.db"), "restored");
}

// The archive lies in the data folder and holds a member of its name in another case: that
// member would put itself over the backup being restored.
TEST_F(WindowsRestoreTest, TheArchiveIsKeptFromAMemberOfItsNameInAnotherCase) {
    Place(top.path(), "UserData");
    const std::string archive = data + "\\Backup.zip";
    WriteStoredZip(archive, {{"backup.zip", "not the backup"}, {"users.db", "restored"}});
    const std::string before = ReadFile(archive);
    WriteFile(data + "\\users.db", "old");

    const Finished run = VokRestore({"-d", archive});
    EXPECT_EQ(run.code, 3) << run.output;
    EXPECT_NE(run.output.find("Skipped backup.zip"), std::string::npos) << run.output;
    EXPECT_EQ(Entries(data), (std::vector<std::string>{"Backup.zip", "users.db"}));
    EXPECT_EQ(ReadFile(archive), before);
    EXPECT_EQ(ReadFile(data + "\\users.db"), "restored");
}

// Each of these would be a device, another file than the one named, or a stream of a file:
// skipped with a warning naming it, and nothing made for it.
TEST_F(WindowsRestoreTest, MembersNoWindowsFileMayBeNamedAfterAreSkippedAndNothingIsMade) {
    Place(top.path(), "UserData");
    const std::string archive = top.PathOf("backup.zip");
    const std::string emoji = "\xF0\x9F\x98\x80 smile.txt";  // outside the BMP: a surrogate pair
    const std::vector<std::string> unfit = {
        "CON", "nul.txt", "COM1.log", "ends in a dot.", "ends in a space ", "notes:hidden.txt"};
    std::vector<std::pair<std::string, std::string>> members = {{"users.db", "restored"}, {emoji, "smile"}};
    for (const auto& name : unfit) members.emplace_back(name, "unfit");
    WriteStoredZip(archive, members);

    const Finished run = VokRestore({archive});
    EXPECT_EQ(run.code, 3) << run.output;
    for (const auto& name : unfit) EXPECT_NE(run.output.find(name), std::string::npos) << name << "\n" << run.output;
    EXPECT_EQ(Entries(data), (std::vector<std::string>{"users.db", emoji}));
    EXPECT_EQ(ReadFile(data + "\\" + emoji), "smile");
    // No file "notes" holding a stream "hidden.txt", nor a stream on any file that was made.
    for (const auto& name : Entries(data)) EXPECT_TRUE(StreamsOf(data + "\\" + name).empty()) << name;
    EXPECT_TRUE(Entries(top.path(), ".UserData.vok-staging").empty());
}

// Past MAX_PATH every call needs the long form: the restore, the saved copy and its removal.
TEST_F(WindowsRestoreTest, ADataFolderPastTheOldLimitIsRestoredAndItsCopyRemoved) {
    std::string base = top.path();
    while (base.size() < 280) {
        base += "\\a-folder-name-of-forty-characters-long-";
        ASSERT_TRUE(MakeFolder(base)) << base.size();
    }
    Place(base, "UserData");
    ASSERT_GT(data.size(), 260u);
    const std::string archive = top.PathOf("backup.zip");
    WriteStoredZip(archive, {{"users.db", "restored"}});
    WriteFile(data + "\\users.db", "old");
    WriteFile(data + "\\gone.db", "old");

    const Finished save = VokRestore({"--quiet", archive});
    ASSERT_EQ(save.code, 0) << save.output;
    EXPECT_EQ(Entries(data), std::vector<std::string>{"users.db"});
    EXPECT_EQ(ReadFile(data + "\\users.db"), "restored");
    const auto saved = Entries(base, "UD*");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(Entries(base + "\\" + saved[0]), (std::vector<std::string>{"gone.db", "users.db"}));

    WriteFile(data + "\\extra.db", "old");
    const Finished replace = VokRestore({"--quiet", "-d", archive});
    ASSERT_EQ(replace.code, 0) << replace.output;
    EXPECT_EQ(Entries(data), std::vector<std::string>{"users.db"});

    const Finished prune = VokRestore({"--prune", saved[0]});
    ASSERT_EQ(prune.code, 0) << prune.output;
    EXPECT_TRUE(Entries(base, "UD*").empty());
    EXPECT_EQ(ReadFile(data + "\\users.db"), "restored");
}

}  // namespace
}  // namespace vok::test
