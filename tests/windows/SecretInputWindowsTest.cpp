// SPDX-License-Identifier: MIT
// The password's ways in on Windows: a file written there (CR LF), standard input shared with
// what follows it, and no prompt where standard input is no console.
#include <gtest/gtest.h>

#include <string>

#include "WindowsFolder.h"
#include "platform/Errors.h"
#include "platform/SecretInput.h"

namespace vok {
namespace {

using test::WindowsFolder;

// Standard input from a pipe holding text, for as long as it lives.
class PipedStandardInput {
public:
    explicit PipedStandardInput(const std::string& text) : saved_(::GetStdHandle(STD_INPUT_HANDLE)) {
        HANDLE write = nullptr;
        EXPECT_TRUE(::CreatePipe(&read_, &write, nullptr, 0));
        DWORD n = 0;
        ::WriteFile(write, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
        ::CloseHandle(write);
        ::SetStdHandle(STD_INPUT_HANDLE, read_);
    }
    ~PipedStandardInput() {
        ::SetStdHandle(STD_INPUT_HANDLE, saved_);
        ::CloseHandle(read_);
    }
    PipedStandardInput(const PipedStandardInput&) = delete;
    PipedStandardInput& operator=(const PipedStandardInput&) = delete;

    std::string Rest() const {
        std::string rest;
        char c = 0;
        DWORD n = 0;
        while (::ReadFile(read_, &c, 1, &n, nullptr) && n == 1) rest += c;
        return rest;
    }

private:
    HANDLE saved_;
    HANDLE read_ = nullptr;
};

TEST(WindowsSecretInput, AFileGivesItsFirstLineWithoutItsLineEnd) {
    WindowsFolder top;
    test::WriteFile(top.PathOf("pass\xC3\xA9.txt"), "s3cr\xC3\xA9t\r\nsecond line\r\n");
    Secret out;
    ReadSecretLine(top.PathOf("pass\xC3\xA9.txt"), out);
    EXPECT_EQ(std::string(out.CStr(), out.Size()), "s3cr\xC3\xA9t");
}

TEST(WindowsSecretInput, AMissingFileIsNamedAndGivesNoPassword) {
    WindowsFolder top;
    Secret out;
    try {
        ReadSecretLine(top.PathOf("none.txt"), out);
        ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(),
                  "Cannot read the password file " + top.PathOf("none.txt") + ": No such file or directory");
    }
    EXPECT_FALSE(out.Given());
}

TEST(WindowsSecretInput, StandardInputGivesOneLineAndLeavesTheRest) {
    const PipedStandardInput in("pw\r\nthe rest");
    Secret out;
    ReadSecretLine("-", out);
    EXPECT_EQ(std::string(out.CStr(), out.Size()), "pw");
    EXPECT_EQ(in.Rest(), "the rest");
}

TEST(WindowsSecretInput, NoConsoleIsAskedWhenStandardInputIsAPipe) {
    const PipedStandardInput in("typed\r\n");
    Secret out;
    EXPECT_EQ(ReadSecretFromTerminal("Password for b.zip: ", out), TerminalSecret::noTerminal);
    EXPECT_FALSE(out.Given());
    EXPECT_EQ(in.Rest(), "typed\r\n");
}

}  // namespace
}  // namespace vok
