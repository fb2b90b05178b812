// SPDX-License-Identifier: MIT
// An encrypted backup restored from the command line: the password from a file, standard
// input or the environment, never from an argument and never seen again in the output or the
// preferences table; a missing or wrong one refused with nothing changed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/UserWorld.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::Snapshot;
using test::Tree;
using test::WriteFile;

const std::string kPassword = "correct horse";
const Tree kNew = {{"users.db", "new users " + std::string(5000, 'u')}, {"notes.txt", "new notes"}};

void Sh(const fs::path& cwd, const std::string& command) {
    const std::string line = "cd '" + cwd.string() + "' && (" + command + ") >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

class PasswordCli : public ::testing::Test {
protected:
    void SetUp() override {
        world.MakeCurrentData();
        Pack("zip -q -P '" + kPassword + "' ../in/backup.zip users.db notes.txt");
        before = Snapshot(world.app());
    }

    // The backup's members, packed by a real tool from src.
    void Pack(const std::string& command) {
        const fs::path src = world.root() / "src";
        fs::create_directories(src);
        fs::create_directories(world.archive().parent_path());
        fs::remove(world.archive());
        for (const auto& [name, content] : kNew) WriteFile(src / name, content);
        Sh(src, command);
    }

    // With stdinText, standard input is a file holding it; else /dev/null, as from cron.
    test::Exit Run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                   const std::optional<std::string>& stdinText = std::nullopt) {
        test::Launch l = world.Cli(std::move(args));
        l.env.insert(l.env.end(), env.begin(), env.end());
        const std::string input = (world.root() / "stdin.txt").string();
        if (stdinText) WriteFile(input, *stdinText);
        const pid_t pid = test::Start(l, [&] {
            if (!stdinText) return;
            const int fd = ::open(input.c_str(), O_RDONLY);
            if (fd < 0 || ::dup2(fd, 0) < 0) ::_exit(126);
        });
        return test::Wait(pid, l);
    }

    // What a run may never show or keep: the password, anywhere.
    void ExpectNoPasswordIn(const test::Exit& e) const {
        EXPECT_EQ(e.out.find(kPassword), std::string::npos) << e.out;
        EXPECT_EQ(e.err.find(kPassword), std::string::npos) << e.err;
        EXPECT_EQ(test::ReadFile(world.prefsFile()).find(kPassword), std::string::npos);
        for (const auto& [name, content] : Snapshot(world.app()))
            EXPECT_EQ(content.find(kPassword), std::string::npos) << name;
    }

    std::string Archive() const { return world.archive().string(); }

    test::UserWorld world;
    Tree before;
};

struct SourceRow {
    const char* label;
    std::string pack;  // empty: the traditional encryption of SetUp
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> stdinText;
    std::optional<std::string> file;  // the password file's text, written to pw.txt
};

const SourceRow kSources[] = {
    {"File", "", {"--password-file", "pw.txt"}, {}, std::nullopt, kPassword + "\n"},
    {"FileWrittenOnWindowsWithASecondLine",
     "",
     {"--password-file", "pw.txt"},
     {},
     std::nullopt,
     kPassword + "\r\nnot the password\n"},
    {"StandardInput", "", {"--password-file", "-"}, {}, kPassword + "\n", std::nullopt},
    {"Environment", "", {}, {{"VOK_PASSWORD", kPassword}}, std::nullopt, std::nullopt},
    {"EnvironmentAes256",
     "7z a -tzip -p'" + kPassword + "' -mem=AES256 ../in/backup.zip users.db notes.txt",
     {},
     {{"VOK_PASSWORD", kPassword}},
     std::nullopt,
     std::nullopt},
    {"FileAes128Stored",
     "7z a -tzip -p'" + kPassword + "' -mem=AES128 -mx=0 ../in/backup.zip users.db notes.txt",
     {"--password-file", "pw.txt"},
     {},
     std::nullopt,
     kPassword},
};

class PasswordSources : public PasswordCli, public ::testing::WithParamInterface<SourceRow> {};

TEST_P(PasswordSources, RestoreTheBackupByteForByte) {
    const SourceRow& row = GetParam();
    if (!row.pack.empty()) Pack(row.pack);
    if (row.file) WriteFile(world.root() / "pw.txt", *row.file);
    std::vector<std::string> args = {"--archive", Archive()};
    args.insert(args.end(), row.args.begin(), row.args.end());

    const test::Exit e = Run(args, row.env, row.stdinText);
    EXPECT_EQ(e.code, 0) << test::Describe(e) << e.err;
    EXPECT_EQ(Snapshot(world.data()), kNew);
    ExpectNoPasswordIn(e);
}

INSTANTIATE_TEST_SUITE_P(Cli, PasswordSources, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.label); });

// Every command that decodes asks as the restore does, and refuses as it does.
const std::vector<std::vector<std::string>> kDecoding = {{}, {"-d"}, {"--test"}, {"--dry-run"}};

TEST_F(PasswordCli, WithoutAPasswordEveryDecodingCommandIsRefusedAndNothingChanges) {
    for (const auto& command : kDecoding) {
        std::vector<std::string> args = {"--archive", Archive()};
        args.insert(args.end(), command.begin(), command.end());
        SCOPED_TRACE(command.empty() ? "restore" : command[0]);
        const test::Exit e = Run(args);
        EXPECT_EQ(e.code, 1) << test::Describe(e);
        EXPECT_EQ(e.err, "vok-restore: Cannot restore from " + Archive() +
                             ": the member users.db needs a password: give it with --password-file FILE or "
                             "VOK_PASSWORD.\n");
        EXPECT_EQ(test::TreeDiff(Snapshot(world.app()), before), "");
        EXPECT_EQ(world.Records(), (std::vector<std::optional<std::string>>{}));
    }
}

TEST_F(PasswordCli, AWrongPasswordIsSaidSoAndNothingChanges) {
    WriteFile(world.root() / "pw.txt", "correct horsf\n");
    for (const auto& command : kDecoding) {
        std::vector<std::string> args = {"--archive", Archive(), "--password-file", "pw.txt"};
        args.insert(args.end(), command.begin(), command.end());
        SCOPED_TRACE(command.empty() ? "restore" : command[0]);
        const test::Exit e = Run(args);
        EXPECT_EQ(e.code, 1) << test::Describe(e);
        EXPECT_EQ(e.err, "vok-restore: The password for " + Archive() + " is wrong; nothing was changed.\n");
        EXPECT_EQ(test::TreeDiff(Snapshot(world.app()), before), "");
        EXPECT_EQ(world.Records(), (std::vector<std::optional<std::string>>{}));
    }
}

TEST_F(PasswordCli, APasswordFileThatCannotBeReadIsRefused) {
    const test::Exit e = Run({"--archive", Archive(), "--password-file", "missing.txt"});
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.err, "vok-restore: Cannot read the password file missing.txt: No such file or directory.\n");
    EXPECT_EQ(test::TreeDiff(Snapshot(world.app()), before), "");
}

TEST_F(PasswordCli, AListNeedsNoPasswordAndMarksEachEncryptedMember) {
    const test::Exit e = Run({"--list", "--json", Archive()});
    ASSERT_EQ(e.code, 0) << e.err;
    const auto j = nlohmann::json::parse(e.out);
    ASSERT_EQ(j["members"].size(), 2u);
    for (const auto& m : j["members"]) EXPECT_EQ(m["encrypted"], true) << m.dump();
    EXPECT_EQ(test::TreeDiff(Snapshot(world.app()), before), "");
}

TEST_F(PasswordCli, NoOptionTakesThePasswordItself) {
    for (const char* option : {"--password",
                               "--password="
                               "correct horse",
                               "-P"}) {
        const test::Exit e = Run({"--archive", Archive(), option});
        EXPECT_EQ(e.code, 2) << option;
        EXPECT_EQ(e.err.find(kPassword), std::string::npos) << e.err;
        EXPECT_EQ(test::TreeDiff(Snapshot(world.app()), before), "");
    }
}

// --- the terminal -------------------------------------------------------------------------

// The program on a pseudo-terminal of its own, as a user at a terminal runs it.
class OnTerminal {
public:
    explicit OnTerminal(const test::Launch& l) {
        std::vector<char*> argv;
        for (const auto& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            if (::chdir(l.cwd.c_str()) != 0) ::_exit(126);
            for (const auto& [name, value] : l.env) ::setenv(name.c_str(), value.c_str(), 1);
            ::unsetenv("VOK_PASSWORD");
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~OnTerminal() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    // What the terminal showed, until it shows want or 10 s pass.
    std::string ReadUntil(const std::string& want) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (shown_.find(want) == std::string::npos && std::chrono::steady_clock::now() < end)
            if (!Drain()) break;
        return shown_;
    }
    // Takes what the terminal shows within 100 ms; false once the program has closed it.
    bool Drain() {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) return true;
        char buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        shown_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    void Type(const std::string& keys) const {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    bool Echoes() const {
        termios t{};
        return ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO);
    }
    // The exit code, or 128 + the signal; -1 when it has not ended within 30 s.
    int Wait() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            // A full terminal would hold the program's writes; a closed one reads at once.
            if (!Drain()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                Drain();  // what it wrote last
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    std::string Shown() const { return shown_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string shown_;
};

TEST_F(PasswordCli, TheTerminalAsksWithEchoOffAndPutsItBack) {
    OnTerminal t(world.Cli({"--archive", Archive()}));
    const std::string prompt = "Password for " + Archive() + ": ";
    ASSERT_NE(t.ReadUntil(prompt).find(prompt), std::string::npos) << t.Shown();
    EXPECT_TRUE(!t.Echoes());
    t.Type(kPassword + "\n");
    EXPECT_EQ(t.Wait(), 0) << t.Shown();
    EXPECT_EQ(t.Shown().find(kPassword), std::string::npos) << t.Shown();
    EXPECT_TRUE(t.Echoes());
    EXPECT_EQ(Snapshot(world.data()), kNew);
}

TEST_F(PasswordCli, CtrlCAtThePromptStopsWithTheTerminalPutBackAndNothingChanged) {
    OnTerminal t(world.Cli({"--archive", Archive()}));
    ASSERT_NE(t.ReadUntil("Password for ").find("Password for "), std::string::npos) << t.Shown();
    t.Type("half a pass\x03");
    EXPECT_EQ(t.Wait(), 130) << t.Shown();
    EXPECT_TRUE(t.Echoes());
    EXPECT_EQ(test::TreeDiff(Snapshot(world.app()), before), "");
}

}  // namespace
}  // namespace vok
