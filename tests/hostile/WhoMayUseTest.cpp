// SPDX-License-Identifier: MIT
// A shared data folder is shared by its group, its setgid bit and its ACLs: the real
// vok-restore, with and without Save, must leave the data folder with the owner, group, mode and
// ACLs it had, and give each restored file what a file made in it directly would get. A data
// folder made new gets what mkdir there gives. Killed before its renames, a run finished by the
// next start must leave the same.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <acl/libacl.h>

#include <cstdlib>
#include <functional>

#include "fixtures/Rows.h"
#include "fixtures/TracedRun.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

constexpr gid_t kStaff = 50;
constexpr uid_t kNobody = 65534;

std::string AclText(const fs::path& p, acl_type_t type) {
    const acl_t acl = acl_get_file(p.c_str(), type);
    if (!acl) return "none";
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    std::string out = text ? text : "?";
    acl_free(text);
    acl_free(acl);
    return out;
}

// Who may use an entry, as one line to compare: owner, group, mode, ACLs.
std::string WhoMayUse(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    std::string out = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " + mode + " access " +
                      AclText(p, ACL_TYPE_ACCESS);
    if (S_ISDIR(st.st_mode)) out += " default " + AclText(p, ACL_TYPE_DEFAULT);
    return out;
}

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void Give(const fs::path& p, uid_t user, gid_t group, mode_t mode) {
    if (::chown(p.c_str(), user, group) != 0 || ::chmod(p.c_str(), mode) != 0)
        throw std::runtime_error("chown/chmod " + p.string());
}

// Sets the umask for its lifetime, so the probes are made as the run makes its files.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t old_;
};

struct Shared {
    const char* name;
    bool exists;  // the data folder is there before the restore
    std::function<void(const test::UserWorld&)> share;
    mode_t umask = 022;
    const char* fileHas = "";  // what a restored file must show, so the row proves inheritance
    bool acls = false;         // needs a file system that keeps ACLs
};

const Shared kShared[] = {
    {"0755 root:staff", true, [](const test::UserWorld& u) { Give(u.data(), 0, kStaff, 0755); }},
    {"2775 root:staff, setgid", true, [](const test::UserWorld& u) { Give(u.data(), 0, kStaff, 02775); }, 022,
     ":50 0644"},
    {"a service account in the ACL and a default ACL", true,
     [](const test::UserWorld& u) {
         Give(u.data(), 0, kStaff, 02770);
         Shell("setfacl -m u:nobody:rwx,g:staff:rx '" + u.data().string() + "'");
         Shell("setfacl -d -m u:nobody:rw,g:staff:r,o::- '" + u.data().string() + "'");
     },
     022, "user:65534:rw-", true},
    {"another user's folder restored by root", true,
     [](const test::UserWorld& u) { Give(u.data(), kNobody, kStaff, 0750); }},
    {"the runner's folder under umask 077", true, [](const test::UserWorld& u) { Give(u.data(), 0, 0, 0711); }, 077,
     " 0600"},
    {"no data folder, under umask 027", false, [](const test::UserWorld&) {}, 027},
    {"no data folder, in a setgid parent with a default ACL", false,
     [](const test::UserWorld& u) {
         Give(u.app(), 0, kStaff, 02775);
         Shell("setfacl -d -m u:nobody:rwx,g::rwx,o::rx '" + u.app().string() + "'");
     },
     022, "user:65534:rwx", true},
};

void PrintTo(const Shared& s, std::ostream* os) { *os << s.name; }

class SharedFolder : public ::testing::TestWithParam<std::tuple<Shared, bool>> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "groups and other owners need root";
        test::ZipBuilder().Add("backup/users.db", "new users").Add("backup/notes.txt", "new notes").Write(u.archive());
        const Shared& s = std::get<0>(GetParam());
        if (s.exists) u.MakeCurrentData();
        s.share(u);
        if (s.acls && AclText(s.exists ? u.data() : u.app(), ACL_TYPE_DEFAULT).find("user:65534") == std::string::npos)
            GTEST_SKIP() << "this file system keeps no ACLs";
        Probe(s);
    }

    // What the data folder and a file made in it directly by the runner get.
    void Probe(const Shared& s) {
        const Umask mask(s.umask);
        if (!s.exists && ::mkdir(u.data().c_str(), 0777) != 0) throw std::runtime_error("mkdir");
        folder = WhoMayUse(u.data());
        const fs::path probe = u.data() / ".probe";
        const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
        if (fd < 0) throw std::runtime_error("probe");
        ::close(fd);
        file = WhoMayUse(probe);
        fs::remove(probe);
        if (!s.exists) fs::remove(u.data());
    }

    test::Launch Restore(bool save) const {
        test::Launch l = u.Restore(save);
        char mask[8];
        std::snprintf(mask, sizeof mask, "%03o", std::get<0>(GetParam()).umask);
        l.args.insert(l.args.begin(), {"/bin/sh", "-c", std::string("umask ") + mask + " && exec \"$0\" \"$@\""});
        return l;
    }

    // The saved copy a run with Save left, if any.
    fs::path SavedCopy() const {
        for (const auto& e : fs::directory_iterator(u.app()))
            if (e.path().filename().string().rfind("UD", 0) == 0) return e.path();
        return {};
    }

    test::UserWorld u;
    std::string folder, file;
};

TEST_P(SharedFolder, IsKeptByTheDataFolderAndGivenToRestoredFiles) {
    const auto& [s, save] = GetParam();
    const test::Exit e = test::Run(Restore(save));

    ASSERT_EQ(e.code, 0) << test::Describe(e) << e.err;
    EXPECT_EQ(WhoMayUse(u.data()), folder) << "the data folder";
    for (const char* name : {"users.db", "notes.txt"}) {
        EXPECT_EQ(WhoMayUse(u.data() / name), file) << name;
        EXPECT_NE(WhoMayUse(u.data() / name).find(s.fileHas), std::string::npos) << name;
    }
    EXPECT_EQ(test::ReadFile(u.data() / "users.db"), "new users");
    if (s.exists && save) {
        EXPECT_EQ(WhoMayUse(SavedCopy()), folder) << "the saved copy is the old folder";
        // A group-shared folder's copy keeps the group's write access and still counts as a copy.
        const std::string old = test::ReadFile(SavedCopy() / "users.db");
        const test::Exit back = test::Run(u.Cli({"--put-back"}));
        ASSERT_EQ(back.code, 0) << test::Describe(back) << back.err;
        EXPECT_EQ(test::ReadFile(u.data() / "users.db"), old);
        EXPECT_EQ(WhoMayUse(u.data()), folder) << "the folder put back";
    }
    if (s.exists && !save) {
        EXPECT_EQ(test::ReadFile(u.data() / "sub" / "keep.txt"), "kept");
    }
    EXPECT_FALSE(fs::exists(u.staging()));
}

// Killed before each rename of a run with Save; the start after finishes or undoes it, and
// the data folder has what it had either way.
class KilledRun : public SharedFolder {};

TEST_P(KilledRun, LeavesTheDataFolderWhoMayUseIt) {
    if (const std::string why = test::WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
    const std::string data = u.data().string();
    for (const bool beforeSecond : {false, true}) {
        SCOPED_TRACE(beforeSecond ? "killed before the restored files take its name" : "killed before it is renamed");
        const test::TracedExit run = test::RunTraced(Restore(true), [&](std::size_t, const test::Change& c) {
            return c.call.rfind("rename", 0) == 0 && (beforeSecond ? c.path2 == data : c.path == data);
        });
        ASSERT_TRUE(run.killed) << test::Describe(run.exit);
        const test::Exit next = test::Run(u.Cli({"--archive", (u.root() / "missing.zip").string()}));
        EXPECT_EQ(next.err.find("nothing was done"), std::string::npos) << next.err;
        EXPECT_FALSE(fs::exists(u.staging())) << next.err;
        EXPECT_EQ(WhoMayUse(u.data()), folder);
        EXPECT_EQ(test::ReadFile(u.data() / "users.db"), beforeSecond ? "new users" : "old users");
        if (beforeSecond) {
            EXPECT_EQ(WhoMayUse(u.data() / "users.db"), file);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, SharedFolder, ::testing::Combine(::testing::ValuesIn(kShared), ::testing::Bool()),
                         [](const auto& info) {
                             return test::RowName(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Save" : "NoSave");
                         });

// A run with Save over an existing folder renames twice.
std::vector<std::tuple<Shared, bool>> Renamed() {
    std::vector<std::tuple<Shared, bool>> rows;
    for (const Shared& s : kShared)
        if (s.exists) rows.emplace_back(s, true);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Folders, KilledRun, ::testing::ValuesIn(Renamed()),
                         [](const auto& info) { return test::RowName(std::get<0>(info.param).name); });

}  // namespace
}  // namespace vok

namespace vok {
namespace {

// A run with Save stopped between its renames by a build that did not yet dress its files/:
// the next start gives the restored folder the saved copy's owner, group, mode and ACLs as it
// puts it in place.
TEST(WhoMayUseAfterAnUpgrade, AStoppedRunIsFinishedWithTheSavedCopysAccess) {
    if (::geteuid() != 0) GTEST_SKIP() << "groups need root";
    test::UserWorld u;
    const fs::path saved = u.app() / "UD010125120000";
    fs::create_directories(saved);
    test::WriteFile(saved / "users.db", "old users");
    Give(saved, kNobody, kStaff, 02770);
    Shell("setfacl -m u:nobody:rwx -d -m g:staff:rw '" + saved.string() + "'");
    fs::create_directories(u.staging() / "files");
    test::WriteFile(u.staging() / "files" / "users.db", "new users");
    fs::permissions(u.staging(), fs::perms::owner_all);
    fs::permissions(u.staging() / "files", fs::perms::owner_all);
    test::WriteFile(u.staging() / "journal", std::string("vok-restore-journal-2") + '\0' + "save" + '\0' +
                                                 saved.filename().string() + '\0' + '\0' + '\0');
    const std::string want = WhoMayUse(saved);

    const test::Exit next = test::Run(u.Cli({"--archive", (u.root() / "missing.zip").string()}));

    EXPECT_EQ(test::ReadFile(u.data() / "users.db"), "new users") << next.err;
    EXPECT_EQ(WhoMayUse(u.data()), want);
    EXPECT_FALSE(fs::exists(u.staging()));
}

// A user who may write another user's folder through its group restores it with Save: the new
// folder cannot be given that owner, so it stays the runner's with the rest kept, and the run
// says so.
TEST(WhoMayUseAsAUser, AnOwnerThatCannotBeGivenIsAWarning) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user needs root";
    test::UserWorld u;
    test::ZipBuilder().Add("backup/users.db", "new users").Write(u.archive());
    u.MakeCurrentData();
    const gid_t nogroup = kNobody;  // nobody's own group
    test::GiveTo(kNobody, nogroup, u.local());
    Give(u.app(), kNobody, nogroup, 0755);
    Give(u.data(), 0, nogroup, 02775);
    test::Launch l = u.Restore(true);
    l.args[0] = u.ProgramForOthers().string();
    l.user = kNobody;
    l.group = nogroup;

    const test::Exit e = test::Run(l);

    EXPECT_EQ(e.code, 3) << test::Describe(e) << e.err;
    EXPECT_NE(e.err.find(u.data().string() + " could not be given the owner, group, mode or ACLs it had"),
              std::string::npos)
        << e.err;
    EXPECT_EQ(test::ReadFile(u.data() / "users.db"), "new users");
    const std::string now = WhoMayUse(u.data());
    EXPECT_EQ(now.substr(0, now.find(" access")), "65534:65534 2775");
}

// A service account in a setgid folder's ACL, outside its group, restores without Save: the
// kernel would give its files the folder's group, the account may not give it to the folder it
// extracts into, so they get its own and the run says so. The folder is left as it was.
TEST(WhoMayUseAsAUser, AGroupThatCannotBeGivenIsAWarning) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user needs root";
    test::UserWorld u;
    test::ZipBuilder().Add("backup/users.db", "new users").Write(u.archive());
    u.MakeCurrentData();
    Give(u.data(), 0, kStaff, 02770);
    Shell("setfacl -m u:nobody:rwx '" + u.data().string() + "'");
    if (AclText(u.data(), ACL_TYPE_ACCESS).find("user:65534") == std::string::npos)
        GTEST_SKIP() << "this file system keeps no ACLs";
    test::GiveTo(kNobody, kNobody, u.local());
    const std::string before = WhoMayUse(u.data());
    test::Launch l = u.Restore(false);
    l.args[0] = u.ProgramForOthers().string();
    l.user = kNobody;
    l.group = kNobody;

    const test::Exit e = test::Run(l);

    EXPECT_EQ(e.code, 3) << test::Describe(e) << e.err;
    EXPECT_NE(e.err.find("The restored files in " + u.data().string() + " have the group of the user"),
              std::string::npos)
        << e.err;
    EXPECT_EQ(test::ReadFile(u.data() / "users.db"), "new users");
    const std::string file = WhoMayUse(u.data() / "users.db");
    EXPECT_EQ(file.substr(0, file.find(' ')), "65534:65534");
    EXPECT_EQ(WhoMayUse(u.data()), before);
}

}  // namespace
}  // namespace vok
