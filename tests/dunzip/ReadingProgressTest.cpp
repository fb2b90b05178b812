// SPDX-License-Identifier: MIT
// The module reports from its start: the directory's reading is a phase of its own, reported
// on the calling thread with the plan's warnings in the archive's order, and a stop asked
// while it is read ends the run before any file is made.

#include "dunzip/Perform.h"
#include "fixtures/Snapshot.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vok::test;
using dunzip_internal::Action;
using dunzip_internal::NativeSystem;
using dunzip_internal::Outcome;
using dunzip_internal::Perform;
using dunzip_internal::Progress;
using dunzip_internal::Request;
using dunzip_internal::Status;
using dunzip_internal::Warning;

namespace {

class ReadingProgress : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dest);
        // Five records: a folder, two members, a duplicate and a link, each warned of but the folder.
        ZipBuilder()
            .Directory("UserData/")
            .Add("UserData/a.txt", "first")
            .Add("b.txt", "second")
            .Add("old/a.txt", "a duplicate")
            .Symlink("link", "a.txt")
            .Write(archive);
    }

    Request Asked(Action action) {
        Request r;
        r.action = action;
        r.archive = archive.string();
        r.destination = action == Action::extract ? dest.string() : "";
        r.fileSpec = "*.*";
        r.progress = [this](const Progress& p) {
            reports.push_back(p);
            threads.push_back(std::this_thread::get_id());
        };
        r.warning = [this](const Warning& w) {
            warned.push_back(w.stored + (w.written.empty() ? "" : " -> " + w.written));
            threads.push_back(std::this_thread::get_id());
            readingWhenWarned.push_back(extractingReports() == 0);
        };
        return r;
    }

    std::size_t extractingReports() const {
        std::size_t n = 0;
        for (const Progress& p : reports) n += !p.reading;
        return n;
    }

    TempDir tmp;
    fs::path archive = tmp / "backup.zip";
    fs::path dest = tmp / "dest";
    std::vector<Progress> reports;
    std::vector<std::string> warned;
    std::vector<bool> readingWhenWarned;
    std::vector<std::thread::id> threads;
};

TEST_F(ReadingProgress, ComesFirstThenTheMembersOnTheCallersThread) {
    for (const Action action : {Action::extract, Action::test}) {
        SCOPED_TRACE(action == Action::extract ? "extract" : "test");
        fs::remove_all(dest);
        fs::create_directory(dest);
        reports.clear(), warned.clear(), readingWhenWarned.clear(), threads.clear();

        const Outcome outcome = Perform(Asked(action), NativeSystem());

        ASSERT_EQ(outcome.status, Status::ok) << outcome.error;
        ASSERT_GE(reports.size(), 3u);
        // At once, before the directory's count is known.
        EXPECT_TRUE(reports.front().reading);
        EXPECT_EQ(reports.front().membersTotal, 0u);
        std::size_t reading = 0;
        while (reading < reports.size() && reports[reading].reading) ++reading;
        ASSERT_LT(reading, reports.size());
        for (std::size_t i = reading; i < reports.size(); ++i) EXPECT_FALSE(reports[i].reading) << i;
        // The reading's last report counts every record of the directory, none of them bytes.
        const Progress& read = reports[reading - 1];
        EXPECT_EQ(read.membersDone, 5u);
        EXPECT_EQ(read.membersTotal, 5u);
        EXPECT_EQ(read.bytesTotal, 0u);
        // Then the members, as before.
        EXPECT_EQ(reports.back().membersDone, 2u);
        EXPECT_EQ(reports.back().membersTotal, 2u);
        EXPECT_EQ(reports.back().bytesDone, 11u);
        EXPECT_EQ(warned, (std::vector<std::string>{"old/a.txt", "link"}));
        EXPECT_EQ(readingWhenWarned, (std::vector<bool>{true, true}));
        for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    }
    EXPECT_EQ(Snapshot(dest), (Tree{}));  // the test wrote nothing
}

TEST_F(ReadingProgress, AStopWhileReadingMakesNoFile) {
    Request r = Asked(Action::extract);
    int asked = 0;
    r.stop = [&] { return ++asked > 0; };

    const Outcome outcome = Perform(r, NativeSystem());

    EXPECT_EQ(outcome.status, Status::stopped);
    EXPECT_EQ(outcome.error, "it was stopped before it finished");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(extractingReports(), 0u);
    EXPECT_TRUE(fs::is_empty(dest));
}

TEST_F(ReadingProgress, ARefusalWhileReadingSaysMoreThanTheStop) {
    fs::resize_file(archive, 40);  // its end records are gone
    Request r = Asked(Action::extract);
    r.stop = [] { return true; };

    const Outcome outcome = Perform(r, NativeSystem());

    EXPECT_EQ(outcome.status, Status::openFailed) << outcome.error;
    EXPECT_TRUE(fs::is_empty(dest));
}

}  // namespace
