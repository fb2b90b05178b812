// SPDX-License-Identifier: MIT
// Another user's things beside the runner's data folder, in a parent everyone may write: a
// folder named like a later saved copy, the data folder's own name taken first, the lock file
// taken and held. Every command the real vok-restore has meets each, and must neither use nor
// obey it: it says whose it is, and the runner's folders are what the command alone makes them.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "fixtures/Rows.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::Tree;
using test::TreeDiff;

enum Cmd { withSave, withoutSave, putBack, prune, saved };
const char* const kCmdNames[] = {"restore with Save", "restore without Save", "--put-back", "--prune --keep 1",
                                 "--saved"};

struct Expect {
    int code;
    const char* said;          // part of standard error; "" for nothing in particular
    const char* usersDb = "";  // what DATA/users.db holds after; "": the runner's folders are unchanged
};

struct Scene;
struct Row {
    const char* name;
    std::function<void(Scene&)> plant;
    fs::path (*planted)(const test::UserWorld&);  // the other user's thing, which must stay as it is
    Expect expect[5];
};

class ForeignCopies : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        nobody_ = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody_) GTEST_SKIP() << "two users need root and the user nobody";
        test::ZipBuilder().Add("backup/users.db", "new users").Write(u.archive());
        fs::permissions(u.app(), fs::perms::all | fs::perms::sticky_bit);
    }

public:
    // The runner's own first restore with Save: its data restored and one real, recorded copy.
    void FirstRestore() {
        u.MakeCurrentData();
        const test::Exit e = test::Run(u.Restore(true));
        ASSERT_EQ(e.code, 0) << test::Describe(e);
    }

    void Nobodys(const fs::path& p, fs::perms mode) const {
        if (fs::is_directory(p))
            test::GiveTo(nobody_->pw_uid, nobody_->pw_gid, p);
        else if (::lchown(p.c_str(), nobody_->pw_uid, nobody_->pw_gid) != 0)
            throw std::runtime_error("chown " + p.string());
        fs::permissions(p, mode);
    }

    test::Launch Command(Cmd c) const {
        switch (c) {
            case withSave: return u.Restore(true);
            case withoutSave: return u.Restore(false);
            case putBack: return u.Cli({"--put-back"});
            case prune: return u.Cli({"--prune", "--keep", "1"});
            case saved: return u.Cli({"--saved"});
        }
        return {};
    }

    test::UserWorld u;
    const passwd* nobody_ = nullptr;
    FileLock held;  // a lock the other user holds
};

struct Scene {
    ForeignCopies& t;
};

fs::path LaterCopy(const test::UserWorld& u) { return u.app() / "UD123199235959"; }
fs::path DataFolder(const test::UserWorld& u) { return u.data(); }
fs::path LockFile(const test::UserWorld& u) { return u.lock(); }
fs::path CopyRecord(const test::UserWorld& u) { return u.copyRecord(); }

// The other user's thing as it is: a folder's tree, or a file's content.
Tree Theirs(const fs::path& p) {
    if (fs::is_directory(p)) return test::Snapshot(p);
    return {{p.filename().string(), test::ReadFile(p)}};
}

std::string RunnersCopy(const test::UserWorld& u) {
    for (const auto& e : fs::directory_iterator(u.app()))
        if (e.path().filename().string().rfind("UD", 0) == 0 && e.path() != LaterCopy(u))
            return e.path().filename().string();
    return "";
}

const Row kRows[] = {
    {"a folder named like a later copy",
     [](Scene& s) {
         s.t.FirstRestore();
         fs::create_directories(LaterCopy(s.t.u));
         test::WriteFile(LaterCopy(s.t.u) / "users.db", "planted users");
         s.t.Nobodys(LaterCopy(s.t.u), fs::perms::all);
     },
     LaterCopy,
     {{0, "", "new users"},
      {0, "", "new users"},
      {3, "UD123199235959 belongs to user nobody and is not one of the saved copies", "old users"},  // the runner's own
      {3, "UD123199235959 belongs to user nobody and is not one of the saved copies"},
      {3, "UD123199235959 belongs to user nobody and is not one of the saved copies"}}},
    {"the data folder made first, open to all",
     [](Scene& s) {
         fs::create_directories(s.t.u.data());
         s.t.Nobodys(s.t.u.data(), fs::perms::all);
     },
     DataFolder,
     {{1, "DATA belongs to user nobody, in a folder others may write; nothing was done"},
      {1, "DATA belongs to user nobody, in a folder others may write; nothing was done"},
      {1, "DATA belongs to user nobody, in a folder others may write; nothing was done"},
      {1, "DATA belongs to user nobody, in a folder others may write; nothing was done"},
      {1, "DATA belongs to user nobody, in a folder others may write; nothing was done"}}},
    {"the lock file, held",
     [](Scene& s) {
         s.t.FirstRestore();
         fs::remove(s.t.u.lock());
         test::WriteFile(s.t.u.lock(), "");
         s.t.Nobodys(s.t.u.lock(),
                     fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
         RealFileSystem files;
         s.t.held = files.LockIn(files.OpenDirectory(s.t.u.app().string()), s.t.u.lock().filename().string());
     },
     LockFile,
     {{1, ".DATA.vok-lock belongs to user nobody, in a folder others may write; nothing was done"},
      {1, ".DATA.vok-lock belongs to user nobody, in a folder others may write; nothing was done"},
      {1, ".DATA.vok-lock belongs to user nobody, in a folder others may write; nothing was done"},
      {1, ".DATA.vok-lock belongs to user nobody, in a folder others may write; nothing was done"},
      {0, ""}}},
    {"the record of origins, claiming the runner's copy",
     [](Scene& s) {
         s.t.FirstRestore();
         const std::string text = test::ReadFile(s.t.u.copyRecord());
         fs::remove(s.t.u.copyRecord());
         test::WriteFile(s.t.u.copyRecord(),
                         text.substr(0, text.rfind('\0', text.size() - 2) + 1) + "/evil.zip" + '\0');
         s.t.Nobodys(s.t.u.copyRecord(),
                     fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
     },
     CopyRecord,
     {{3, ".DATA.vok-copies belongs to user nobody; it was left alone", "new users"},
      {0, "", "new users"},
      {1, ".DATA.vok-copies belongs to user nobody and is not read"},
      {3, ".DATA.vok-copies belongs to user nobody and is not read"},
      {3, ".DATA.vok-copies belongs to user nobody and is not read"}}},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

TEST_P(ForeignCopies, AreNeitherUsedNorObeyed) {
    const Row& row = GetParam();
    for (const Cmd c : {withSave, withoutSave, putBack, prune, saved}) {
        SCOPED_TRACE(kCmdNames[c]);
        fs::remove_all(u.app());
        fs::create_directories(u.app());
        fs::permissions(u.app(), fs::perms::all | fs::perms::sticky_bit);
        held = FileLock();
        Scene scene{*this};
        row.plant(scene);
        if (HasFatalFailure()) return;
        const fs::path planted = row.planted(u);
        const Tree theirs = Theirs(planted), before = test::Snapshot(u.app());
        const std::string copy = RunnersCopy(u);
        const Expect& want = row.expect[c];

        const test::Exit e = test::Run(Command(c));

        EXPECT_EQ(e.code, want.code) << test::Describe(e);
        EXPECT_NE(e.err.find(want.said), std::string::npos) << e.err;
        EXPECT_EQ(e.out.find(planted.filename().string() + " "), std::string::npos) << "listed: " << e.out;
        EXPECT_TRUE(fs::exists(planted));
        EXPECT_EQ(TreeDiff(Theirs(planted), theirs), "") << "the other user's " << planted;
        if (!*want.usersDb) {
            EXPECT_EQ(TreeDiff(test::Snapshot(u.app()), before), "") << "nothing was changed";
            continue;
        }
        EXPECT_EQ(test::ReadFile(u.data() / "users.db"), want.usersDb);
        if (c == putBack) {
            EXPECT_FALSE(fs::exists(u.app() / copy)) << "the runner's copy went back";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Planted, ForeignCopies, ::testing::ValuesIn(kRows), test::kRowName);

// Root restoring a user's data folder, in a parent only root may write: the copy stays the
// user's, and so does the record of where it came from, so the user's own --saved knows it.
TEST(RootForAnotherUser, LeavesTheUserACopyWithItsOrigin) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "two users need root and the user nobody";
    test::UserWorld u;
    test::ZipBuilder().Add("backup/users.db", "new users").Write(u.archive());
    u.MakeCurrentData();
    test::GiveTo(nobody->pw_uid, nobody->pw_gid, u.data());
    const test::Exit restored = test::Run(u.Restore(true));
    ASSERT_EQ(restored.code, 0) << test::Describe(restored);
    EXPECT_EQ(fs::status(u.copyRecord()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    test::Launch l = u.Cli({"--saved", "--json"});
    l.args[0] = u.ProgramForOthers().string();
    l.user = nobody->pw_uid, l.group = nobody->pw_gid;
    const test::Exit listed = test::Run(l);
    ASSERT_EQ(listed.code, 0) << test::Describe(listed);
    EXPECT_NE(listed.out.find("\"replacedBy\": \"" + u.archive().string() + "\""), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace vok
