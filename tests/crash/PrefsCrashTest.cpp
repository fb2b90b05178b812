// SPDX-License-Identifier: MIT
// A post to the preferences table killed part way: the record is then as it was or as posted,
// the file whole, the other fields untouched. The child posts in a loop through the real TTable
// and is killed with SIGKILL at random moments.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "fixtures/Sqlite.h"
#include "fixtures/UserWorld.h"
#include "prefs/LocalPrefs.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

// Long values, so a post writes a good part of a page.
std::string Value(long i) {
    return "/backups/" + std::string(180, static_cast<char>('a' + i % 26)) + "/" + std::to_string(i) + ".zip";
}

struct Record {
    std::string integrity, zipFile, other;
    int rows = 0;
};

// Read as the next start would: opening rolls back a journal the kill left behind.
Record Read(const fs::path& file) {
    test::Sql db(file, false);
    Record r;
    const auto integrity = db.Column("PRAGMA integrity_check");
    if (!integrity.empty()) r.integrity = integrity.front().value_or("<null>");
    const auto zipFiles = db.Column("SELECT ZipFile FROM LocalPrefs ORDER BY rowid");
    const auto others = db.Column("SELECT Other FROM LocalPrefs ORDER BY rowid");
    r.rows = static_cast<int>(zipFiles.size());
    if (!zipFiles.empty()) r.zipFile = zipFiles.back().value_or("<null>");
    if (!others.empty()) r.other = others.back().value_or("<null>");
    return r;
}

// The child's reports, one fixed-size record each: "about to post i", then "posted i".
struct Report {
    long about = 0, posted = 0;
};

[[noreturn]] void PostForever(const AliasRegistry& aliases, int out, long first) {
    try {
        RealFileSystem files;
        TTable table(aliases, files);
        table.Open();
        for (long i = first;; ++i) {
            table.Edit();
            table.SetZipFile(Value(i));
            const long about[2] = {0, i};
            if (::write(out, about, sizeof about) != sizeof about) ::_exit(3);
            table.PostIfEditing();
            const long posted[2] = {1, i};
            if (::write(out, posted, sizeof posted) != sizeof posted) ::_exit(3);
        }
    } catch (...) {
        ::_exit(4);
    }
}

TEST(PrefsKilled, APostKilledPartWayLeavesTheRecordAsItWasOrAsPosted) {
    const test::UserWorld world({.prefsTable = false});
    const fs::path file = world.prefsFile();
    test::Sql(file).Exec(
        "CREATE TABLE LocalPrefs(ZipFile TEXT, Other TEXT);"
        "INSERT INTO LocalPrefs VALUES('/start.zip', 'kept by every post');");
    const AliasRegistry aliases = world.Aliases();

    std::mt19937 random(7);
    std::string current = "/start.zip";
    long next = 1;
    int kills = 0, midPost = 0, posts = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipeFds[0]);
            PostForever(aliases, pipeFds[1], next);
        }
        ::close(pipeFds[1]);
        Report last;
        long message[2];
        // The random wait starts once the child is posting (every other round: once a post has
        // landed), so a slow or busy machine still kills after and during posts.
        const long awaited = round % 2;
        while (::read(pipeFds[0], message, sizeof message) == sizeof message) {
            (message[0] ? last.posted : last.about) = message[1];
            if (message[0] == awaited) break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ++kills;
        while (::read(pipeFds[0], message, sizeof message) == sizeof message)
            (message[0] ? last.posted : last.about) = message[1];
        ::close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << WEXITSTATUS(status);

        const Record r = Read(file);
        EXPECT_EQ(r.integrity, "ok");
        EXPECT_EQ(r.rows, 1);
        EXPECT_EQ(r.other, "kept by every post");
        const std::string asPosted = last.posted ? Value(last.posted) : current;
        const bool inFlight = last.about > last.posted;
        if (inFlight) {
            ++midPost;
            EXPECT_TRUE(r.zipFile == asPosted || r.zipFile == Value(last.about)) << r.zipFile;
        } else {
            EXPECT_EQ(r.zipFile, asPosted);
        }
        if (last.posted) posts += static_cast<int>(last.posted - next + 1);
        current = r.zipFile;
        next = std::max(last.about, last.posted) + 1;

        // The next start opens the table as usual and sees that record.
        RealFileSystem files;
        TTable table(aliases, files);
        ASSERT_NO_THROW(table.Open());
        EXPECT_EQ(table.GetZipFile(), current);
    }
    std::printf("prefs: %d kills, %d of them while a post was under way, %d posts landed\n", kills, midPost, posts);
    EXPECT_GT(posts, 0) << "no kill came after a post";
    EXPECT_GT(midPost, 0) << "no kill came during a post";
}

}  // namespace
}  // namespace vok
