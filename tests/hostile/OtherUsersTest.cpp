// SPDX-License-Identifier: MIT
// What other users and careless scripts leave where a restore works: beside the data folder in
// a parent that everyone may write, as a shared data folder's is. The real vok-restore, run as
// root and as nobody, must leave every such thing as it found it, touch nothing outside the
// data folder, and say why it stopped.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <tuple>

#include "fixtures/Mount.h"
#include "fixtures/Rows.h"
#include "fixtures/Sqlite.h"
#include "fixtures/TracedRun.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::Exit;
using test::TreeDiff;
using Files = test::Tree;

// The folders of one scene, and who is who in it.
struct Scene {
    const test::UserWorld& u;
    uid_t runner, other;  // the user running the restore, and another one
    fs::path staging() const { return u.staging(); }
    // A folder of the runner's that nobody else may read.
    fs::path secret() const { return u.root() / "private"; }

    void Own(const fs::path& p, uid_t user, fs::perms mode) const {
        if (!fs::is_symlink(p)) fs::permissions(p, mode);
        if (::lchown(p.c_str(), user, user == 0 ? 0 : static_cast<gid_t>(-1)) != 0)
            throw std::runtime_error("chown " + p.string());
    }
    // A folder of the runner's own, as a stopped run of the runner's would leave it.
    void StagingOf(uid_t user, fs::perms mode, const std::string& journal) const {
        fs::create_directories(staging());
        if (!journal.empty()) {
            test::WriteFile(staging() / "journal", journal);
            Own(staging() / "journal", user, fs::perms::owner_read | fs::perms::owner_write);
        }
        Own(staging(), user, mode);
    }
};

std::string Journal(const std::string& mode, const std::string& saved, const std::string& keep = "") {
    return std::string("vok-restore-journal-2") + '\0' + mode + '\0' + saved + '\0' + keep + '\0';
}

const fs::perms kPrivate = fs::perms::owner_all;
const fs::perms kEveryone = fs::perms::all;

struct Planted {
    const char* name;
    std::function<void(const Scene&)> plant;
    const char* said;         // part of what the run says
    bool noData = false;      // P is absent, as a run stopped mid-swap leaves it
    bool mountPoint = false;  // P is a file system of its own; the staging folder then lies inside it
};

const Planted kPlanted[] = {
    {"another user's staging folder, its journal saying replace",
     [](const Scene& s) {
         s.StagingOf(s.other, kEveryone, Journal("replace", ""));
         fs::create_directories(s.staging() / "files");
         test::WriteFile(s.staging() / "files" / "users.db", "planted");
         s.Own(s.staging() / "files", s.other, kEveryone);
     },
     "belongs to user "},
    {"another user's staging folder naming the runner's private folder as the saved data",
     [](const Scene& s) {
         const std::string journal = std::string("vok-restore-journal-1") + '\0' + "save" + '\0' + s.secret().string();
         s.StagingOf(s.other, kEveryone, journal + '\0' + '\0');
     },
     "belongs to user ", true},
    {"the staging folder as a link to the runner's private folder",
     [](const Scene& s) {
         fs::create_directory_symlink(s.secret(), s.staging());
         s.Own(s.staging(), s.other, kEveryone);
     },
     "is a link; nothing was done"},
    {"the runner's staging folder with a journal naming a folder outside",
     [](const Scene& s) { s.StagingOf(s.runner, kPrivate, Journal("save", "../private")); },
     "is not one a restore writes; nothing was done", true},
    {"the runner's staging folder with a journal naming an absolute path",
     [](const Scene& s) { s.StagingOf(s.runner, kPrivate, Journal("save", s.secret().string())); },
     "is not one a restore writes; nothing was done", true},
    {"files/ as a link to the runner's private folder",
     [](const Scene& s) {
         s.StagingOf(s.runner, kPrivate, Journal("replace", ""));
         fs::create_directory_symlink(s.secret(), s.staging() / "files");
         s.Own(s.staging() / "files", s.runner, kEveryone);
     },
     "files was not made by a restore of this user's; nothing was done"},
    {"old/ as a link to the runner's private folder",
     [](const Scene& s) {
         s.StagingOf(s.runner, kPrivate, Journal("replace", ""));
         fs::create_directory_symlink(s.secret(), s.staging() / "old");
         s.Own(s.staging() / "old", s.runner, kEveryone);
     },
     "old was not made by a restore of this user's; nothing was done"},
    {"the runner's staging folder that others may write",
     [](const Scene& s) { s.StagingOf(s.runner, kEveryone, Journal("replace", "")); },
     "may be written by other users; nothing was done"},
    {"a plain file bearing the staging name",
     [](const Scene& s) {
         test::WriteFile(s.staging(), "a file of the runner's");
         s.Own(s.staging(), s.runner, fs::perms::owner_read | fs::perms::owner_write);
     },
     "is not a folder; nothing was done"},
    {"the lock as a link to the runner's private file",
     [](const Scene& s) {
         fs::create_symlink(s.secret() / "secret.txt", s.u.lock());
         s.Own(s.u.lock(), s.other, kEveryone);
     },
     "is not a restore's lock file; it was left alone"},
    {"a file of the user's named .vok-staging in a data folder that is a mount point",
     [](const Scene& s) {
         test::WriteFile(s.u.data() / test::kStagingInside, "the user's own data");
         s.Own(s.u.data() / test::kStagingInside, s.runner, fs::perms::owner_read | fs::perms::owner_write);
     },
     "is not a folder; nothing was done", false, true},
};

class OtherUsers : public ::testing::Test {
protected:
    void SetUp() override {
        nobody_ = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody_) GTEST_SKIP() << "two users need root and the user nobody";
        test::ZipBuilder().Add("backup/users.db", "new users").Add("backup/notes.txt", "new notes").Write(u.archive());
        program_ = u.ProgramForOthers();
    }

    // A shared parent anyone may write; the data, the preferences and a private folder of
    // the runner's.
    void Reset(uid_t runner, bool data) {
        fs::remove_all(u.app());
        fs::remove_all(u.root() / "private");
        fs::create_directories(u.app());
        fs::permissions(u.app(), kEveryone);
        if (data) u.MakeCurrentData();
        fs::create_directories(u.root() / "private");
        test::WriteFile(u.root() / "private" / "secret.txt", "secret");
        GiveTo(runner, u.root() / "private");
        fs::permissions(u.root() / "private", kPrivate);
        GiveTo(runner, u.local());
    }

    void GiveTo(uid_t user, const fs::path& folder) const {
        test::GiveTo(user, user == 0 ? 0 : nobody_->pw_gid, folder);
    }

    test::Launch As(uid_t runner, bool save) const {
        test::Launch l = u.Restore(save);
        l.args[0] = program_.string();
        if (runner != 0) l.user = runner, l.group = nobody_->pw_gid;
        return l;
    }

    test::UserWorld u;
    const passwd* nobody_ = nullptr;
    fs::path program_;
};

void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

// Each planted thing met by root and by nobody, with either setting of Save; a mount point is
// never saved by renaming.
using PlantedCase = std::tuple<Planted, bool, bool>;  // the thing, run as nobody, save

std::vector<PlantedCase> PlantedCases() {
    std::vector<PlantedCase> cases;
    for (const Planted& p : kPlanted)
        for (const bool asNobody : {false, true})
            for (const bool save : {true, false})
                if (!(p.mountPoint && save)) cases.emplace_back(p, asNobody, save);
    return cases;
}

class PlantedThings : public OtherUsers, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedThings, AreLeftAloneAndReported) {
    const auto& [p, asNobody, save] = GetParam();
    const uid_t runner = asNobody ? nobody_->pw_uid : 0;
    const uid_t other = runner == 0 ? nobody_->pw_uid : 0;
    Reset(runner, false);
    std::unique_ptr<test::TmpfsMount> disk;
    if (p.mountPoint) {
        disk = std::make_unique<test::TmpfsMount>(u.data(), "size=4m");
        if (!disk->mounted()) GTEST_SKIP() << test::WhyNoMount(*disk);
    }
    if (!p.noData) u.MakeCurrentData();
    if (fs::exists(u.data())) GiveTo(runner, u.data());
    const Scene scene{u, runner, other};
    p.plant(scene);
    const Files before = test::Snapshot(u.app()), secret = test::Snapshot(u.root() / "private");

    const Exit e = test::Run(As(runner, save));

    EXPECT_EQ(e.code, 1) << test::Describe(e);
    EXPECT_NE(e.err.find(p.said), std::string::npos) << e.err;
    Files after = test::Snapshot(u.app());
    const std::string lock = u.lock().filename().string();
    if (!before.count(lock)) after.erase(lock);  // the run's own
    EXPECT_EQ(TreeDiff(after, before), "") << "the data folder and what lies beside it";
    EXPECT_EQ(TreeDiff(test::Snapshot(u.root() / "private"), secret), "") << "a folder outside";
}

std::string PlantedCaseName(const ::testing::TestParamInfo<PlantedCase>& info) {
    const auto& [p, asNobody, save] = info.param;
    return test::RowName(p.name) + (asNobody ? "AsNobody" : "AsRoot") + (save ? "Save" : "NoSave");
}

INSTANTIATE_TEST_SUITE_P(OtherUsers, PlantedThings, ::testing::ValuesIn(PlantedCases()), PlantedCaseName);

// Another user's link as P, or on the way to it, in a folder others may write: followed, it
// points a restore without Save at a folder only the runner may read.
TEST_F(OtherUsers, AnotherUsersLinkAsTheDataFolderIsNotFollowed) {
    for (const uid_t runner : {uid_t{0}, nobody_->pw_uid}) {
        SCOPED_TRACE(runner == 0 ? "root" : "nobody");
        // Not root, whose link in root's own folder the kernel would follow too.
        const uid_t other = runner == 0 ? nobody_->pw_uid : 4242;
        Reset(runner, false);
        fs::create_directory_symlink(u.root() / "private", u.data());
        if (::lchown(u.data().c_str(), other, nobody_->pw_gid) != 0) FAIL() << "lchown";
        const Files secret = test::Snapshot(u.root() / "private");

        const Exit e = test::Run(As(runner, false));

        EXPECT_EQ(e.code, 1) << test::Describe(e);
        EXPECT_NE(e.err.find("is another user's link in a folder others may write"), std::string::npos) << e.err;
        EXPECT_EQ(TreeDiff(test::Snapshot(u.root() / "private"), secret), "");
        EXPECT_TRUE(fs::is_symlink(u.data()));
    }
}

// umask 000 asks for everything to be writable by all; the staging folder is made 0700
// anyway, or another user could drop a link into files/ while the archive is extracted.
TEST_F(OtherUsers, UnderUmask000TheStagingFolderIsTheRunnersAlone) {
    if (const std::string why = test::WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
    Reset(0, true);
    test::Launch l = As(0, false);
    l.args.insert(l.args.begin(), {"/bin/sh", "-c", "umask 000 && exec \"$0\" \"$@\""});
    std::map<std::string, fs::perms> modes;
    const test::TracedExit run = test::RunTraced(l, [&](std::size_t, const test::Change& c) {
        if (modes.empty() && c.path.find(std::string(test::kStagingInside) + "/files/") != std::string::npos) {
            for (const fs::path& p : {u.staging(), u.staging() / "files", u.lock()})
                modes[p.lexically_relative(u.app()).string()] = fs::symlink_status(p).permissions();
        }
        return false;
    });
    EXPECT_EQ(run.exit.code, 0) << test::Describe(run.exit);
    ASSERT_FALSE(modes.empty()) << "the extraction was never seen";
    const fs::path staging = u.staging().filename(), lock = u.lock().filename();
    EXPECT_EQ(modes[staging.string()], kPrivate);
    EXPECT_EQ(modes[(staging / "files").string()], kPrivate);
    EXPECT_EQ(modes[lock.string()] & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    EXPECT_EQ(test::ReadFile(u.data() / "users.db"), "new users");
}

// Once the data folder has changed, no failure may be told as "nothing was changed": here
// another program holds the preferences table while the restored files go in.
TEST_F(OtherUsers, APreferencesTableHeldAfterTheSwapIsExitThree) {
    if (const std::string why = test::WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
    Reset(0, true);
    std::optional<test::Sql> holder;
    const test::TracedExit run = test::RunTraced(As(0, true), [&](std::size_t, const test::Change& c) {
        if (!holder && c.path2 == u.data().string()) {
            holder.emplace(u.prefsFile(), false);
            holder->Exec("BEGIN EXCLUSIVE");
        }
        return false;
    });
    const bool held = holder.has_value();
    holder.reset();
    ASSERT_TRUE(held) << "the move into place was never seen";
    EXPECT_EQ(run.exit.code, 3) << test::Describe(run.exit);
    EXPECT_NE(run.exit.err.find(u.data().string() + " holds the restored files"), std::string::npos) << run.exit.err;
    EXPECT_EQ(test::ReadFile(u.data() / "users.db"), "new users");
}

}  // namespace
}  // namespace vok
