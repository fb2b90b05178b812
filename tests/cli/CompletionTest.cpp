// SPDX-License-Identifier: MIT
// The shells' completion as a user meets it: the script the program writes, loaded into bash
// and asked for a word, with real saved copies and real files beside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "fixtures/Origins.h"
#include "fixtures/TracedRun.h"
#include "fixtures/UserWorld.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::Snapshot;
using test::WriteFile;

class CompletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(user.data());
        WriteFile(user.data() / "users.db", "current");
        for (const char* name : {"UD061924140509", "UD061924080000", "UD061824090000"}) {
            fs::create_directories(user.app() / name);
            test::RecordCopies(user.data(), {name});
        }
        fs::create_directory(user.app() / "UD070124120000");  // made by hand: put back by name only
        fs::create_directories(here() / "archives");
        for (const char* name : {"archive.zip", "arch.ZIP", "arch.txt", "other.zip"}) WriteFile(here() / name, "x");
    }
    fs::path here() const { return user.root() / "work"; }

    // bash's completion for the words typed so far, the last one being completed.
    test::Exit Complete(const std::vector<std::string>& words) {
        test::Launch l = user.Cli({});
        l.cwd = here().string();
        l.args = {"/bin/bash", "-c",
                  "source <(\"$0\" --completion bash) || exit 9\n"
                  "COMP_WORDS=(\"$0\" \"$@\"); COMP_CWORD=$#\n"
                  "_vok_restore\n"
                  "printf '%s\\n' \"${COMPREPLY[@]}\"",
                  VOK_CLI_PATH};
        l.args.insert(l.args.end(), words.begin(), words.end());
        return test::Run(l);
    }

    static std::set<std::string> Words(const std::string& out) {
        std::set<std::string> words;
        std::istringstream lines(out);
        for (std::string w; std::getline(lines, w);)
            if (!w.empty()) words.insert(w);
        return words;
    }

    test::UserWorld user;
};

TEST_F(CompletionTest, BashOffersTheWordsThatFit) {
    const struct {
        std::vector<std::string> typed;
        std::set<std::string> offered;
    } rows[] = {
        {{"--kee"}, {"--keep", "--keep-last", "--keep-daily", "--keep-weekly", "--keep-monthly", "--keep-within"}},
        {{"--p"}, {"--password-file", "--progress", "--prune", "--put-back"}},
        {{"--dr"}, {"--dry-run"}},
        {{"--completion"}, {}},  // for the scripts, not offered to people
        {{"--put-back", ""}, {"UD061924140509", "UD061924080000", "UD061824090000", "UD070124120000"}},
        {{"--put-back", "UD0619"}, {"UD061924140509", "UD061924080000"}},
        {{"--keep-daily", ""}, {}},
        {{"ar"}, {"archive.zip", "arch.ZIP", "archives"}},
        {{"-a", "o"}, {"other.zip"}},
        {{"-d", "--test", "arch."}, {"arch.ZIP"}},
    };
    for (const auto& row : rows) {
        const test::Exit e = Complete(row.typed);
        std::string typed;
        for (const auto& w : row.typed) typed += "[" + w + "]";
        ASSERT_FALSE(e.signaled) << typed;
        EXPECT_EQ(e.code, 0) << typed << e.err;
        EXPECT_EQ(Words(e.out), row.offered) << typed;
    }
}

TEST_F(CompletionTest, EveryOptionOfTheHelpIsOfferedAndListingCopiesChangesNothing) {
    const auto before = Snapshot(user.app());
    const std::set<std::string> all = Words(Complete({"-"}).out);
    EXPECT_EQ(Snapshot(user.app()), before) << "listing the copies for a completion wrote something";
    test::Launch help = user.Cli({"--help"});
    const std::string text = test::Run(help).out;
    std::istringstream lines(text);
    int options = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, 1, "-") != 0 || line.compare(start, 3, "-- ") == 0)
            continue;
        std::istringstream names(line.substr(start));
        for (std::string name; names >> name && name[0] == '-';) {
            if (name.back() == ',') name.pop_back();
            EXPECT_TRUE(all.count(name)) << name << " is in the help but not completed";
            ++options;
        }
    }
    EXPECT_GT(options, 10) << text;
    EXPECT_EQ(all.count("--completion"), 0u);
}

TEST_F(CompletionTest, ZshAndFishScriptsParseAndAnUnknownShellIsBadUsage) {
    for (const auto& [shell, check] : std::vector<std::pair<std::string, std::string>>{
             {"zsh", "zsh -n /dev/stdin"}, {"fish", "fish --no-execute /dev/stdin"}, {"bash", "bash -n /dev/stdin"}}) {
        test::Launch l = user.Cli({});
        l.args = {"/bin/sh", "-c", "\"$0\" --completion " + shell + " | " + check, VOK_CLI_PATH};
        const test::Exit e = test::Run(l);
        EXPECT_EQ(e.code, 0) << shell << ": " << e.err;
    }
    const test::Exit bad = test::Run(user.Cli({"--completion", "tcsh"}));
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("--completion takes bash, zsh or fish, not tcsh"), std::string::npos) << bad.err;
    EXPECT_TRUE(bad.out.empty());
}

}  // namespace
}  // namespace vok
