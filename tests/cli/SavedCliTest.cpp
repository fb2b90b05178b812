// SPDX-License-Identifier: MIT
// vok-restore's saved-copy commands as a user runs them: the real program on real folders.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "fixtures/Origins.h"
#include "fixtures/TracedRun.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::Snapshot;
using test::Under;
using test::WriteFile;

struct CliRun {
    int code;
    std::string out, err;
};

class SavedCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data());
        WriteFile(data() / "users.db", "current");
        // Three restores' worth, on two days, and what merely looks like a copy.
        MakeCopy("UD061824090000", 1);
        MakeCopy("UD061924140509", 3);
        MakeCopy("UD061924080000", 2);
        fs::create_directory(app() / "UD123");
        WriteFile(app() / "UD061724000000", "a file named like a copy");
        fs::create_directory_symlink(app() / "UD061924140509", app() / "UD061624000000");
    }
    fs::path app() const { return user.app(); }
    fs::path data() const { return user.data(); }

    void MakeCopy(const std::string& name, int files) {
        fs::create_directories(app() / name / "sub");
        for (int i = 0; i < files; ++i) WriteFile(app() / name / "sub" / ("f" + std::to_string(i)), name);
        test::RecordCopies(data(), {name});
    }

    // The arguments as a shell reads them, from the world's root folder.
    CliRun Cli(const std::string& args) {
        test::Launch l = user.Cli({});
        l.args = {"/bin/sh", "-c", "exec \"$0\" " + args, VOK_CLI_PATH};
        const test::Exit e = test::Run(l);
        return {e.signaled ? -1 : e.code, e.out, e.err};
    }

    // Beside the data folder, the lock file aside: it stays by design.
    std::map<std::string, std::string> World() const {
        auto world = Snapshot(app());
        world.erase(user.lock().filename().string());
        world.erase(user.copyRecord().filename().string());
        return world;
    }

    std::set<std::string> Beside() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(app())) names.insert(e.path().filename().string());
        return names;
    }

    test::UserWorld user;
};

TEST_F(SavedCliTest, BadUsageChangesNothing) {
    const struct {
        const char* args;
        const char* why;
    } rows[] = {
        {"--prune", "--prune needs --keep N"},
        {"--prune --keep 0", "--keep 0 would delete every saved copy"},
        {"--prune --keep=0", "--keep 0 would delete every saved copy"},
        {"--prune --keep -1", "--keep needs a number of copies, not -1"},
        {"--prune --keep 2x", "--keep needs a number of copies, not 2x"},
        {"--prune --keep", "--keep needs a number of copies"},
        {"--keep 1", "--keep goes with --prune"},
        {"--saved --dry-run", "--dry-run goes with --prune"},
        {"--saved --prune --keep 1", "separate commands"},
        {"--saved --put-back", "separate commands"},
        {"--saved --archive x.zip", "--archive and -d are for a restore"},
        {"--prune --keep 1 -d", "--archive and -d are for a restore"},
        {"--prune --keep-daily 0", "--keep-daily needs a number of 1 or more, not 0"},
        {"--prune --keep-weekly=2w", "--keep-weekly needs a number of 1 or more, not 2w"},
        {"--prune --keep-last 0", "--keep-last needs a number of 1 or more, not 0"},
        {"--prune --keep-within 3x", "--keep-within needs a span as 12h, 30d, 2w, 6m or 1y, not 3x"},
        {"--prune --keep-within ''", "--keep-within needs a span"},
        {"--keep-monthly 1", "--keep goes with --prune"},
        {"--saved --keep-within 1y", "--keep goes with --prune"},
        {"--prune --keep-daily 1 UD061924140509", "not both"},
    };
    const auto before = Snapshot(app());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        const CliRun r = Cli(row.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(row.why), std::string::npos) << r.err;
        EXPECT_EQ(Snapshot(app()), before);
    }
}

TEST_F(SavedCliTest, SavedListsTheCopiesNewestFirst) {
    const CliRun table = Cli("--saved");
    ASSERT_EQ(table.code, 0) << table.err;
    EXPECT_EQ(table.out, "Saved copies of " + data().string() +
                             ", newest first:\n"
                             "UD061924140509  2024-06-19 14:05:09       3 files      42 bytes  replaced by "
                             "/backups/monday.zip\n"
                             "UD061924080000  2024-06-19 08:00:00       2 files      28 bytes  replaced by "
                             "/backups/monday.zip\n"
                             "UD061824090000  2024-06-18 09:00:00        1 file      14 bytes  replaced by "
                             "/backups/monday.zip\n");

    const CliRun json = Cli("--saved --json");
    ASSERT_EQ(json.code, 0) << json.err;
    const auto list = nlohmann::json::parse(json.out)["copies"];
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["name"], "UD061924140509");
    EXPECT_EQ(list[0]["path"], (app() / "UD061924140509").string());
    // The name's local time, with the zone's offset then.
    EXPECT_TRUE(
        std::regex_match(list[0]["time"].get<std::string>(), std::regex(R"(2024-06-19T14:05:09(Z|[+-]\d\d:\d\d))")))
        << list[0]["time"];
    EXPECT_EQ(list[0]["files"], 3);
    EXPECT_EQ(list[0]["bytes"], 3 * 14);
    EXPECT_EQ(list[2]["name"], "UD061824090000");

    fs::remove_all(app() / "UD061924140509");
    fs::remove_all(app() / "UD061924080000");
    fs::remove_all(app() / "UD061824090000");
    EXPECT_EQ(Cli("--saved").out, "No saved copies of " + data().string() + "\n");
    EXPECT_EQ(nlohmann::json::parse(Cli("--saved --json").out)["copies"], nlohmann::json::array());
}

TEST_F(SavedCliTest, PruneShowsThenDeletesAllButTheNewest) {
    const auto before = Snapshot(app());
    const CliRun dry = Cli("--prune --keep 1 --dry-run");
    ASSERT_EQ(dry.code, 0) << dry.err;
    EXPECT_EQ(dry.out, "Would remove " + (app() / "UD061924080000").string() +
                           " (2024-06-19 08:00:00, 2 files, 28 bytes)\n"
                           "Would remove " +
                           (app() / "UD061824090000").string() +
                           " (2024-06-18 09:00:00, 1 file, 14 bytes)\n"
                           "Would remove 2 of 3 saved copies (42 bytes), keeping the newest 1\n");
    EXPECT_EQ(Snapshot(app()), before);

    const auto newest = Snapshot(app() / "UD061924140509");
    const CliRun pruned = Cli("--prune --keep=1");
    ASSERT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_NE(pruned.out.find("Removed 2 of 3 saved copies"), std::string::npos) << pruned.out;
    EXPECT_EQ(Beside(), (std::set<std::string>{user.lock().filename(), user.copyRecord().filename(), "DATA",
                                               "UD061924140509", "UD123", "UD061724000000", "UD061624000000"}));
    EXPECT_EQ(Snapshot(app() / "UD061924140509"), newest);
    EXPECT_EQ(test::ReadFile(data() / "users.db"), "current");
}

// Two copies on 19 June and one on the 18th: a copy a day keeps the later of the 19th's.
TEST_F(SavedCliTest, KeepRulesSayWhyEachCopyStaysThenDeleteTheRest) {
    const auto before = Snapshot(app());
    const auto worldBefore = World();
    const CliRun dry = Cli("--prune --keep-daily 2 --keep-monthly 1 --dry-run");
    ASSERT_EQ(dry.code, 0) << dry.err;
    const std::string lines[] = {
        "Would keep " + (app() / "UD061924140509").string() +
            " (2024-06-19 14:05:09): daily 2024-06-19, monthly 2024-06\n",
        "Would keep " + (app() / "UD061824090000").string() + " (2024-06-18 09:00:00): daily 2024-06-18\n",
        "Would remove " + (app() / "UD061924080000").string() + " (2024-06-19 08:00:00, 2 files, ",
        "Would remove 1 of 3 saved copies (",
        "), keeping 2\n",
    };
    std::size_t at = 0;
    for (const auto& line : lines) {
        const auto found = dry.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << dry.out;
        at = found + line.size();
    }
    EXPECT_EQ(Snapshot(app()), before);

    // Every copy is within a span that reaches back before 2024, so none goes.
    const CliRun within = Cli("--prune --keep-within 30y");
    ASSERT_EQ(within.code, 0) << within.err;
    EXPECT_NE(within.out.find("Removed 0 of 3 saved copies"), std::string::npos) << within.out;
    EXPECT_EQ(World(), worldBefore);

    const CliRun pruned = Cli("--prune --keep-daily 2");
    ASSERT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_EQ(Beside(),
              (std::set<std::string>{user.lock().filename(), user.copyRecord().filename(), "DATA", "UD061924140509",
                                     "UD061824090000", "UD123", "UD061724000000", "UD061624000000"}));
    EXPECT_EQ(test::ReadFile(data() / "users.db"), "current");
}

TEST_F(SavedCliTest, PruneAndPutBackWaitForARunningRestore) {
    const auto before = World();
    RealFileSystem files;
    const FileLock restoring = files.LockIn(files.OpenDirectory(app().string()), user.lock().filename().string());
    ASSERT_TRUE(restoring.Held());
    for (const char* args : {"--prune --keep 1", "--put-back"}) {
        SCOPED_TRACE(args);
        const CliRun r = Cli(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "vok-restore: Another restore into " + data().string() +
                             " is running; try again when it has finished.\n");
        EXPECT_EQ(World(), before);
    }
}

TEST_F(SavedCliTest, ANameThatIsNoSavedCopyIsRefused) {
    const auto before = World();
    for (const char* name : {"UD123", "UD061724000000", "UD061624000000", "UD010101000000", "DATA"}) {
        SCOPED_TRACE(name);
        const CliRun r = Cli(std::string("--put-back ") + name);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "vok-restore: " + std::string(name) + " is not a saved copy of " + data().string() + ".\n");
        EXPECT_EQ(World(), before);
    }
}

// A restore leaves its copies beside the folder itself, not beside a link to it.
TEST_F(SavedCliTest, ADataFolderReachedThroughALink) {
    fs::create_directories(user.root() / "home");
    fs::create_directory_symlink(data(), user.root() / "home" / "vokdata");
    WriteFile(user.aliasesFile(), user.AliasText("PATH=" + (user.root() / "home" / "vokdata").string()));
    const CliRun listed = Cli("--saved --json");
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(nlohmann::json::parse(listed.out)["copies"].size(), 3u);
    const CliRun back = Cli("--put-back UD061824090000");
    ASSERT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(test::ReadFile(data() / "sub" / "f0"), "UD061824090000");
    EXPECT_EQ(test::ReadFile(app() / "UD061924140509" / "sub" / "f0"), "UD061924140509");
    EXPECT_FALSE(fs::exists(app() / "UD061824090000"));
    EXPECT_EQ(fs::read_symlink(user.root() / "home" / "vokdata"), data());
    EXPECT_EQ(std::distance(fs::directory_iterator(user.root() / "home"), fs::directory_iterator()), 1);
}

// What the README shows: restore, look, go back, go forward again, prune.
TEST_F(SavedCliTest, GoingBackAfterARestore) {
    for (const char* name : {"UD061824090000", "UD061924140509", "UD061924080000"}) fs::remove_all(app() / name);
    test::ZipBuilder().Add("backup/users.db", "restored").Write(user.root() / "backup.zip");

    const CliRun restored = Cli("--archive backup.zip");
    ASSERT_EQ(restored.code, 0) << restored.err;
    std::vector<std::string> copies;
    for (const auto& c : nlohmann::json(nlohmann::json::parse(Cli("--saved --json").out)["copies"]))
        copies.push_back(c["name"]);
    ASSERT_EQ(copies.size(), 1u);
    const std::string before = copies[0];
    EXPECT_EQ(test::ReadFile(app() / before / "users.db"), "current");

    const CliRun back = Cli("--put-back");
    ASSERT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(test::ReadFile(data() / "users.db"), "current");
    EXPECT_FALSE(fs::exists(app() / before));
    copies.clear();
    for (const auto& c : nlohmann::json(nlohmann::json::parse(Cli("--saved --json").out)["copies"]))
        copies.push_back(c["name"]);
    ASSERT_EQ(copies.size(), 1u);
    const std::string restoredCopy = copies[0];
    EXPECT_EQ(back.out, "Put " + (app() / before).string() + " back as " + data().string() +
                            "; the data that was there is in " + (app() / restoredCopy).string() + "\n");
    EXPECT_EQ(test::ReadFile(app() / restoredCopy / "users.db"), "restored");

    // And forward again, by name: the put-back undone by another.
    ASSERT_EQ(Cli("--put-back " + restoredCopy).code, 0);
    EXPECT_EQ(test::ReadFile(data() / "users.db"), "restored");
    copies.clear();
    for (const auto& c : nlohmann::json(nlohmann::json::parse(Cli("--saved --json").out)["copies"]))
        copies.push_back(c["name"]);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(test::ReadFile(app() / copies[0] / "users.db"), "current");

    ASSERT_EQ(Cli("--prune --keep 1").code, 0);
    EXPECT_TRUE(fs::exists(app() / copies[0]));
}

// A live and a test set-up side by side: each restore's copy is its own folder's, so neither's
// prune or put-back ever reaches the other's.
TEST_F(SavedCliTest, TwoDataFoldersInOneParentKeepTheirOwnCopies) {
    for (const char* name : {"UD061824090000", "UD061924140509", "UD061924080000"}) fs::remove_all(app() / name);
    const fs::path test = app() / "TEST";
    fs::create_directories(test);
    WriteFile(test / "users.db", "test users");
    test::ZipBuilder().Add("backup/users.db", "restored").Write(user.root() / "backup.zip");
    const auto asTest = [&](const std::string& args) {
        WriteFile(user.aliasesFile(), user.AliasText("PATH=" + test.string()));
        CliRun r = Cli(args);
        WriteFile(user.aliasesFile(), user.AliasText());
        return r;
    };
    ASSERT_EQ(Cli("--archive backup.zip").code, 0);
    const auto liveCopies = nlohmann::json::parse(Cli("--saved --json").out)["copies"];
    ASSERT_EQ(liveCopies.size(), 1u);
    const std::string live = liveCopies[0]["name"];
    ASSERT_EQ(liveCopies[0]["origin"]["replacedBy"], (user.root() / "backup.zip").string());
    ASSERT_EQ(liveCopies[0]["origin"]["dataFolder"], data().string());
    // One name beside both: a second restore within the second waits for the next one.
    ASSERT_EQ(asTest("--archive backup.zip").code, 0);
    const auto testCopies = nlohmann::json::parse(asTest("--saved --json").out)["copies"];
    ASSERT_EQ(testCopies.size(), 1u) << "the live folder's copy is not the test folder's";
    const std::string testCopy = testCopies[0]["name"];
    ASSERT_GT(testCopy, live) << "the test folder's copy is the newer";
    const auto liveBefore = Snapshot(app() / live), testBefore = Snapshot(app() / testCopy);

    const CliRun listed = Cli("--saved");
    EXPECT_EQ(listed.out.find(testCopy), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(live), std::string::npos) << listed.out;
    const CliRun pruned = Cli("--prune --keep 1");
    EXPECT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_EQ(Snapshot(app() / testCopy), testBefore) << "the test folder's copy is not the live one's to prune";
    EXPECT_EQ(Snapshot(app() / live), liveBefore) << "the live folder's only copy stays";

    const CliRun back = Cli("--put-back");
    ASSERT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(test::ReadFile(data() / "users.db"), "current") << "the live folder's own old data";
    EXPECT_EQ(Snapshot(app() / testCopy), testBefore);
    EXPECT_EQ(test::ReadFile(test / "users.db"), "restored");
}

// Copies made by hand or by an older version: listed apart, put back and pruned only by name.
TEST_F(SavedCliTest, CopiesOfUnknownOriginAreListedApartAndNeverChosenOrPruned) {
    fs::remove(user.copyRecord());
    test::RecordCopies(data(), {"UD061824090000"});
    const CliRun listed = Cli("--saved");
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out, "Saved copies of " + data().string() +
                              ", newest first:\n"
                              "UD061824090000  2024-06-18 09:00:00        1 file      14 bytes  replaced by "
                              "/backups/monday.zip\n"
                              "Of unknown origin (made by hand or by an older version), put back and pruned only by "
                              "name:\n"
                              "UD061924140509  2024-06-19 14:05:09       3 files      42 bytes\n"
                              "UD061924080000  2024-06-19 08:00:00       2 files      28 bytes\n");
    const auto json = nlohmann::json::parse(Cli("--saved --json").out)["copies"];
    EXPECT_TRUE(json[0]["origin"].is_null());
    EXPECT_EQ(json[2]["origin"]["replacedBy"], "/backups/monday.zip");

    const auto before = World();
    const CliRun pruned = Cli("--prune --keep 1");
    EXPECT_EQ(pruned.code, 0) << pruned.err;
    EXPECT_NE(pruned.out.find("Kept 2 of unknown origin"), std::string::npos) << pruned.out;
    EXPECT_EQ(World(), before) << "the one known copy is the newest kept";

    // The bare put-back takes the newest known copy, not the newer unknown ones.
    ASSERT_EQ(Cli("--put-back").code, 0);
    EXPECT_EQ(test::ReadFile(data() / "sub" / "f0"), "UD061824090000");
    ASSERT_EQ(Cli("--put-back UD061924140509").code, 0) << "by name it goes back";
    EXPECT_EQ(test::ReadFile(data() / "sub" / "f0"), "UD061924140509");

    // Named, one of unknown origin goes; none else does.
    const auto named = World();
    const CliRun one = Cli("--prune UD061924080000");
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.out, "Removed " + (app() / "UD061924080000").string() +
                           " (2024-06-19 08:00:00, 2 files, 28 bytes)\n"
                           "Removed 1 of 3 saved copies (28 bytes), kept 2\n");
    auto expected = named;
    for (auto it = expected.begin(); it != expected.end();)
        it = it->first.rfind("UD061924080000", 0) == 0 ? expected.erase(it) : std::next(it);
    EXPECT_EQ(World(), expected);
    EXPECT_EQ(Cli("--prune UD010101000000").err,
              "vok-restore: UD010101000000 is not a saved copy of " + data().string() + ".\n");
    EXPECT_EQ(Cli("--prune UD061924140509 --keep 1").code, 2);
    EXPECT_EQ(World(), expected);

    fs::remove(user.copyRecord());
    const auto unknownOnly = World();
    const CliRun refused = Cli("--put-back");
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("is known to be its own; name the one to put back"), std::string::npos) << refused.err;
    EXPECT_EQ(World(), unknownOnly);
}

// A prune stopped by SIGINT: before any copy went it says so and exits 130; stopped inside the
// first copy's deletion, that copy is gone, the rest stay whole, and the next prune finishes.
TEST_F(SavedCliTest, APruneStoppedBySigintSaysWhatWentAndWhatStayed) {
    if (const std::string why = test::WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
    const auto before = World();
    const std::string lock = user.lock().string();
    test::Launch l = user.Cli({"--prune", "--keep", "1"});
    const test::TracedExit early = test::RunSignalledBefore(
        l, [&](std::size_t, const test::Change& c) { return c.path == lock; }, SIGINT);
    EXPECT_EQ(early.exit.code, 130) << test::Describe(early.exit);
    EXPECT_NE(early.exit.out.find("Stopped by SIGINT: removed 0 of the 2 planned"), std::string::npos)
        << early.exit.out;
    EXPECT_EQ(World(), before);

    const std::string hidden = (app() / ".UD061924080000.vok-pruning").string();
    l = user.Cli({"--prune", "--keep", "1"});
    const test::TracedExit late = test::RunSignalledBefore(
        l, [&](std::size_t, const test::Change& c) { return c.path.rfind(hidden + "/", 0) == 0; }, SIGINT);
    EXPECT_EQ(late.exit.code, 3) << test::Describe(late.exit);
    EXPECT_NE(late.exit.out.find("Removed " + (app() / "UD061924080000").string()), std::string::npos) << late.exit.out;
    EXPECT_NE(late.exit.out.find("Kept " + (app() / "UD061824090000").string()), std::string::npos) << late.exit.out;
    EXPECT_NE(late.exit.out.find("Stopped by SIGINT: removed 1 of the 2 planned"), std::string::npos) << late.exit.out;
    EXPECT_FALSE(fs::exists(app() / "UD061924080000"));
    EXPECT_EQ(Snapshot(app() / "UD061824090000"), Under(before, "UD061824090000"));
    EXPECT_EQ(Snapshot(app() / "UD061924140509"), Under(before, "UD061924140509"));

    const CliRun rest = Cli("--prune --keep 1");
    EXPECT_EQ(rest.code, 0) << rest.err;
    EXPECT_EQ(Beside(), (std::set<std::string>{user.lock().filename(), user.copyRecord().filename(), "DATA",
                                               "UD061924140509", "UD123", "UD061724000000", "UD061624000000"}));
}

// The same stop in JSON: a script learns which copy went, which stayed only because of the stop,
// and which the rule keeps, without reading the text.
TEST_F(SavedCliTest, AStoppedPruneListsInItsJsonTheCopiesThatStayed) {
    if (const std::string why = test::WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
    const auto before = World();
    const std::string hidden = (app() / ".UD061924080000.vok-pruning").string();
    test::Launch l = user.Cli({"--prune", "--keep", "1", "--json"});
    const test::TracedExit stopped = test::RunSignalledBefore(
        l, [&](std::size_t, const test::Change& c) { return c.path.rfind(hidden + "/", 0) == 0; }, SIGINT);
    EXPECT_EQ(stopped.exit.code, 3) << test::Describe(stopped.exit);
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(stopped.exit.out)) << stopped.exit.out;
    const auto names = [&j](const char* list) {
        std::vector<std::string> found;
        for (const auto& c : j[list]) found.push_back(c["name"]);
        return found;
    };
    EXPECT_EQ(j["stopped"], true);
    EXPECT_EQ(j["exitCode"], 3);
    EXPECT_EQ(names("removed"), std::vector<std::string>{"UD061924080000"});
    EXPECT_EQ(names("stayed"), std::vector<std::string>{"UD061824090000"});
    EXPECT_EQ(names("kept"), std::vector<std::string>{"UD061924140509"});
    EXPECT_FALSE(fs::exists(app() / "UD061924080000"));
    EXPECT_EQ(Snapshot(app() / "UD061824090000"), Under(before, "UD061824090000"));
    EXPECT_EQ(Snapshot(app() / "UD061924140509"), Under(before, "UD061924140509"));
}

}  // namespace
}  // namespace vok
