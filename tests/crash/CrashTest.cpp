// SPDX-License-Identifier: MIT
// The real vok-restore on a real archive of a few thousand files, killed with SIGKILL before
// chosen changes to the disk and at times spread over the whole run; after each kill the next
// start runs and the data folder must hold exactly its old data or exactly the archive's,
// with nothing left behind. The defaults are the short run of the test suite; scripts/crash-soak
// raises them through the environment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "fixtures/Mount.h"
#include "fixtures/TracedRun.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"
#include "platform/FileSystem.h"
#include "restore/SavedCopies.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::Change;
using test::Launch;
using test::TracedExit;

int Setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// Under the sanitizers every run is several times slower; the kill points stay as many.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kFiles = 800, kOldFiles = 400;
#else
constexpr int kFiles = 2000, kOldFiles = 1000;
#endif

struct Settings {
    int files = Setting("VOK_CRASH_FILES", kFiles);              // archive members
    int oldFiles = Setting("VOK_CRASH_OLD_FILES", kOldFiles);    // files of the current data
    int perGroup = Setting("VOK_CRASH_PER_GROUP", 2);            // kills per group of like changes
    int timeKills = Setting("VOK_CRASH_TIME_KILLS", 6);          // per scenario
    int recoveryKills = Setting("VOK_CRASH_RECOVERY_KILLS", 3);  // kills of the next start, per scenario
    int rounds = Setting("VOK_CRASH_ROUNDS", 1);
    unsigned seed = static_cast<unsigned>(Setting("VOK_CRASH_SEED", 20240619));
    bool verbose = Setting("VOK_CRASH_VERBOSE", 0) != 0;
};

// Trees of thousands of files: sizes and hashes, not the bytes.
using test::Digest;
using test::Tree;
Tree Snap(const fs::path& root) { return test::Snapshot(root, test::Contents::digest); }

// A data folder that is a mount point holds its own staging folder while a run is under way.
Tree WithoutStaging(Tree t) {
    for (auto it = t.begin(); it != t.end();)
        it = it->first.rfind(test::kStagingInside, 0) == 0 ? t.erase(it) : std::next(it);
    return t;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string RandomBytes(std::mt19937& random, std::size_t size, bool compressible) {
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(compressible ? 'a' + random() % 4 : random());
    return s;
}

struct Scenario {
    const char* name;
    bool save;                // Save Current Data
    bool dataExists;          // a data folder to replace, or none yet
    bool mountPoint = false;  // the data folder is a file system of its own (root only)
    bool subfolder = true;    // the data folder holds a folder, which stays without Save
};

const Scenario kScenarios[] = {
    {"save", true, true},
    {"no save", false, true},
    {"new folder", true, false},
    {"no save, mount point", false, true, true},
    // Nothing of it stays, so the data folder goes whole.
    {"no save, files only", false, true, false, false},
};

// The layout a user has: the data folder among its siblings, the archive elsewhere.
class Harness {
public:
    explicit Harness(const Settings& settings) : s_(settings), random_(settings.seed), world_({.base = Base()}) {
        MakeArchive();
    }

    // SIGKILL leaves the page cache whole, so what survives a kill does not depend on the file
    // system; on a tmpfs the module's many flushes do not dominate the run.
    static fs::path Base() {
        if (const char* base = std::getenv("VOK_CRASH_DIR")) return base;
        std::error_code ec;
        const bool roomyShm = fs::space("/dev/shm", ec).available > (1ull << 30) && !ec;
        return roomyShm ? fs::path("/dev/shm") : fs::temp_directory_path();
    }

    const fs::path& root() const { return world_.root(); }
    fs::path app() const { return world_.app(); }
    fs::path data() const { return world_.data(); }
    fs::path archive() const { return world_.archive(); }

    // Puts the current data back as the user had it, or no data folder at all.
    void Reset(const Scenario& sc) {
        if (sc.mountPoint) {
            for (const auto& e : fs::directory_iterator(app()))
                if (e.path() != data()) fs::remove_all(e.path());
            for (const auto& e : fs::directory_iterator(data())) fs::remove_all(e.path());
        } else {
            fs::remove_all(app());
            fs::create_directories(app());
        }
        if (!sc.dataExists) return;
        fs::create_directories(sc.subfolder ? data() / "sub" : data());
        for (const auto& [name, content] : oldFiles_)
            if (sc.subfolder || name.rfind("sub/", 0) != 0) test::WriteFile(data() / name, content);
        fs::permissions(data() / "readonly.txt", fs::perms::owner_read);
    }

    Tree Before(const Scenario& sc) {
        Reset(sc);
        return Snap(data());
    }

    // What the data folder holds after a whole run.
    Tree After(const Scenario& sc, const Tree& before) const {
        Tree after;
        for (const auto& [name, content] : newFiles_) after[name] = Digest(content);
        if (!sc.save)
            for (const auto& [name, value] : before)
                if (name.rfind("sub", 0) == 0) after[name] = value;  // subfolders stay
        return after;
    }

    Launch Restore(const Scenario& sc) const { return world_.Restore(sc.save); }

    // The next start: it finishes a stopped run first, then fails on the missing archive
    // without touching the data folder.
    Launch NextStart() const { return world_.Cli({"--archive", kMissing}); }
    static constexpr const char* kMissing = "/nonexistent/backup.zip";

    // Empty when the invariant holds, else what is wrong.
    std::string Check(const Scenario& sc, const Tree& before, const Tree& after, bool& lost) const {
        lost = false;
        std::ostringstream why;
        const bool exists = fs::exists(data());
        const Tree now = Snap(data());
        const bool old = sc.dataExists ? exists && now == before : !exists;
        const bool restored = exists && now == after;
        std::vector<std::string> saved;
        for (const auto& name : Names(app())) {
            if (name.rfind("UD", 0) == 0)
                saved.push_back(name);
            else if (name != "DATA" && name != world_.lock().filename() && name != world_.copyRecord().filename())
                why << "left over beside the data folder: " << name << "; ";
        }
        if (!old && !restored)
            why << "the data folder holds neither its old data nor the archive's:\n" << test::TreeDiff(now, before);
        if (old && !saved.empty()) why << "a saved-data folder although the data folder is untouched; ";
        const bool savedWhole = saved.size() == 1 && Snap(app() / saved[0]) == before;
        if (restored && sc.save && sc.dataExists && !savedWhole)
            why << "the previous data is not whole in one saved-data folder; ";
        if (restored && !sc.save && !saved.empty()) why << "a saved-data folder without Save Current Data; ";
        // The saved data knows where it came from and which archive replaced it.
        if (savedWhole) {
            RealFileSystem files;
            const auto copies = ListCopies(files, data().string(), false).copies;
            if (copies.size() != 1 || !copies[0].known || copies[0].origin.replacedBy != world_.archive().string())
                why << "the saved data " << saved[0] << " has no record of the restore that replaced it; ";
        }
        // Lost: old data that is nowhere whole any more and was not replaced as asked, whatever
        // else is wrong.
        const auto whole = [&now](const Tree& part) {
            for (const auto& [name, value] : part) {
                const auto it = now.find(name);
                if (it == now.end() || it->second != value) return false;
            }
            return true;
        };
        const bool oldSafe = whole(before) || (sc.save && savedWhole);
        lost = sc.dataExists && !oldSafe && !(!sc.save && whole(after));
        return why.str();
    }

    // What the next start says it finished: a journal left means the data folder had begun to
    // change, so the start tells it and the failure after it is exit 3. "" when none was left.
    std::string Finished(const Scenario& sc) const {
        const fs::path staging = sc.mountPoint ? data() / test::kStagingInside : world_.staging();
        if (!fs::exists(staging / "journal")) return {};
        return "vok-restore: Finished the restore of " + archive().string() + " into " + data().string() +
               " that was stopped on ";
    }

    // What the kill left, before the next start: for the coverage figures.
    std::string Phase(const Tree& before, const Tree& after, const Scenario& sc) const {
        const fs::path staging = sc.mountPoint ? data() / test::kStagingInside : world_.staging();
        const bool hasStaging = fs::exists(staging);
        if (hasStaging && fs::exists(staging / "journal")) {
            if (!fs::exists(data())) return "swap: data folder moved aside, restored files not yet in place";
            if (!fs::exists(staging / "files")) return "swap: restored folder in place, old files being deleted";
            if (fs::exists(staging / "placing")) return "swap: old files out, restored files going in";
            if (fs::exists(staging / "old") && !fs::is_empty(staging / "old")) return "swap: old files going out";
            return "swap: journal written, data folder not yet changed";
        }
        if (hasStaging && fs::exists(staging / "files")) return "extracting into the staging folder";
        if (hasStaging)
            return (fs::exists(data()) && WithoutStaging(Snap(data())) == after) ? "removing the staging folder"
                                                                                 : "staging folder made";
        const bool exists = fs::exists(data());
        if (exists && Snap(data()) == after) return "done";
        if (sc.dataExists ? exists && Snap(data()) == before : !exists) return "before any change";
        return "other";
    }

private:
    void MakeArchive() {
        test::ZipBuilder zip;
        for (int i = 0; i < s_.files; ++i) {
            // Every 50th member is large, so kills by time also land inside one member.
            const std::size_t size = i % 50 == 7 ? 200000 + random_() % 200000 : 10 + random_() % 6000;
            const std::string name = "m-" + std::to_string(i) + ".dat";
            const std::string content = RandomBytes(random_, size, i % 3 == 0);
            zip.Add("backup/part" + std::to_string(i % 9) + "/" + name, content);
            newFiles_[name] = content;
        }
        // Restored files that replace old ones of the same name.
        for (int i = 0; i < 20; ++i) {
            const std::string name = "shared-" + std::to_string(i) + ".db";
            const std::string content = "new " + RandomBytes(random_, 100, true);
            zip.Add("backup/" + name, content);
            newFiles_[name] = content;
            oldFiles_[name] = "old " + RandomBytes(random_, 100, true);
        }
        zip.Write(archive());
        for (int i = 0; i < s_.oldFiles; ++i)
            oldFiles_["o-" + std::to_string(i) + ".txt"] = RandomBytes(random_, 10 + random_() % 3000, i % 2 == 0);
        oldFiles_[".hidden"] = "old hidden";
        oldFiles_["readonly.txt"] = "old read-only";
        oldFiles_["sub/keep.txt"] = "kept in a subfolder";
    }

    const Settings& s_;
    std::mt19937 random_;
    test::UserWorld world_;
    std::map<std::string, std::string> newFiles_, oldFiles_;
};

// Changes of one kind at one place ("renameat2 DATA/# -> .DATA.vok-staging/old/#"), so the
// kill points cover every kind of step, whatever the program's own order of them.
std::string Shape(const Change& c, const fs::path& root) {
    const auto shape = [&](const std::string& path) -> std::string {
        if (path.empty()) return {};
        // A file made unnamed and linked in by its descriptor.
        if (path.rfind("/proc/self/fd/", 0) == 0) return "/proc/self/fd/#";
        std::string rel = fs::path(path).lexically_relative(root).string();
        if (rel.empty() || rel.rfind("..", 0) == 0) rel = path;
        const auto slash = rel.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
        const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
        // Files by the thousand look alike: one group per folder.
        const std::string staging = test::kStagingInside;
        const bool bulk =
            folder == "app/DATA" || folder.ends_with(staging + "/files") || folder.ends_with(staging + "/old");
        if (bulk && name.rfind(staging, 0) == 0) return rel;
        return bulk && name != "sub" ? folder + "/#" : rel;
    };
    std::string s = c.call + " " + shape(c.path);
    if (!c.path2.empty()) s += " -> " + shape(c.path2);
    return s;
}

bool InData(const std::string& path, const fs::path& data) { return test::InDataFolder(path, data.string()); }

struct Figures {
    int killPoints = 0, lost = 0, leftovers = 0, completedInstead = 0;
    std::map<std::string, int> byPhase, byMethod;
    std::vector<std::string> failures;
};

class CrashTest : public ::testing::Test {
protected:
    // The next start after a kill, then the invariant.
    void Judge(Harness& h, const Scenario& sc, const Tree& before, const Tree& after, const std::string& method,
               const std::string& point, const TracedExit& killed) {
        if (!killed.killed) {
            ++f.completedInstead;
            return;
        }
        ++f.killPoints;
        ++f.byMethod[method];
        ++f.byPhase[h.Phase(before, after, sc)];
        const std::string finished = h.Finished(sc);
        const test::Exit next = test::Run(h.NextStart());
        bool lost = false;
        std::string why = h.Check(sc, before, after, lost);
        const std::string expected = "vok-restore: File " + std::string(Harness::kMissing) + " not found.\n";
        const std::string told = next.err.substr(std::min(next.err.size(), expected.size()));
        const bool said = finished.empty()
                              ? next.code == 1 && next.err == expected
                              : next.code == 3 && next.err.rfind(expected, 0) == 0 && told.rfind(finished, 0) == 0 &&
                                    told.ends_with(".\n") && told.find('\n') == told.size() - 1;
        if (next.signaled || !said) why += "the next start said: " + test::Describe(next) + "; ";
        if (lost) ++f.lost;
        if (!why.empty()) {
            ++f.leftovers;
            f.failures.push_back(std::string(sc.name) + ", " + method + " " + point + ": " + why);
        }
    }

    Figures f;
};

TEST_F(CrashTest, AKilledRestoreLosesNothingAndTheNextStartCleansUp) {
    if (const std::string why = test::WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
    const Settings s;
    std::mt19937 random(s.seed);
    Harness h(s);
    const auto started = std::chrono::steady_clock::now();
    std::size_t groupsSeen = 0;

    for (int round = 0; round < s.rounds; ++round) {
        for (const Scenario& sc : kScenarios) {
            SCOPED_TRACE(sc.name);
            std::unique_ptr<test::TmpfsMount> disk;
            if (sc.mountPoint) {
                fs::create_directories(h.app());
                disk = std::make_unique<test::TmpfsMount>(h.data(), "size=256m");
                if (!disk->mounted()) {
                    if (round == 0)
                        std::printf("crash: skipped \"%s\": %s\n", sc.name, test::WhyNoMount(*disk).c_str());
                    continue;
                }
            }
            const Tree before = h.Before(sc);
            const Tree after = h.After(sc, before);

            // One whole run traced, to learn the changes it makes; one not, to time it.
            std::vector<Change> changes;
            const TracedExit whole = test::RunTraced(h.Restore(sc), [&](std::size_t, const Change& c) {
                changes.push_back(c);
                return false;
            });
            ASSERT_FALSE(whole.exit.signaled) << test::Describe(whole.exit);
            ASSERT_EQ(whole.exit.code, 0) << test::Describe(whole.exit);
            ASSERT_EQ(test::TreeDiff(Snap(h.data()), after), "") << "a whole run does not restore the archive";
            h.Reset(sc);
            const auto t0 = std::chrono::steady_clock::now();
            const test::Exit plain = test::Run(h.Restore(sc));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ASSERT_EQ(plain.code, 0) << test::Describe(plain);

            // By phase: the first and last change of every group, and some between.
            std::map<std::string, std::vector<std::size_t>> groups;
            std::vector<std::string> order;
            for (std::size_t i = 0; i < changes.size(); ++i) {
                const std::string key = Shape(changes[i], h.root());
                if (!groups.count(key)) order.push_back(key);
                groups[key].push_back(i);
            }
            groupsSeen += groups.size();
            std::vector<std::pair<std::size_t, std::string>> points;
            for (const auto& key : order) {
                const auto& at = groups[key];
                std::set<std::size_t> pick = {at.front(), at.back()};
                for (int k = 1; k + 1 < s.perGroup && at.size() > 2; ++k)
                    pick.insert(
                        at[static_cast<std::size_t>(k) * (at.size() - 1) / static_cast<std::size_t>(s.perGroup - 1)]);
                if (round > 0) pick = {at[random() % at.size()]};  // later rounds: somewhere else in it
                for (std::size_t i : pick) points.emplace_back(i, key);
            }
            for (const auto& [index, key] : points) {
                h.Reset(sc);
                const std::size_t stopAt = index;
                const TracedExit killed =
                    test::RunTraced(h.Restore(sc), [&](std::size_t i, const Change&) { return i == stopAt; });
                Judge(h, sc, before, after, "before change", std::to_string(index) + " (" + key + ")", killed);
                if (s.verbose) std::printf("  %s: killed before %zu %s\n", sc.name, index, key.c_str());
            }

            // By time, spread over the whole run.
            for (int k = 0; k < s.timeKills; ++k) {
                const double at = seconds * (k + std::uniform_real_distribution<double>(0, 1)(random)) / s.timeKills;
                h.Reset(sc);
                const TracedExit killed = test::RunKilledAfter(h.Restore(sc), at);
                Judge(h, sc, before, after, "after time", std::to_string(at) + " s", killed);
            }

            // The next start killed too, while it finishes a swap that was stopped half way.
            if (!sc.dataExists) continue;
            std::size_t swapAt = 0;
            for (std::size_t i = 0; i < changes.size() && swapAt == 0; ++i)
                if (InData(changes[i].path, h.data()) || InData(changes[i].path2, h.data())) swapAt = i;
            // Save, or the folder going whole: just after the data folder was moved aside; file by
            // file: a quarter into the swap.
            const std::size_t midSwap = swapAt + (sc.save || !sc.subfolder ? 1 : (changes.size() - swapAt) / 4);
            h.Reset(sc);
            test::RunTraced(h.Restore(sc), [&](std::size_t i, const Change&) { return i == midSwap; });
            std::size_t finishing = 0;
            test::RunTraced(h.NextStart(), [&](std::size_t, const Change&) { return ++finishing, false; });
            for (int k = 0; k < s.recoveryKills; ++k) {
                const std::size_t stopAt =
                    finishing * static_cast<std::size_t>(k + 1) / static_cast<std::size_t>(s.recoveryKills + 1);
                h.Reset(sc);
                test::RunTraced(h.Restore(sc), [&](std::size_t i, const Change&) { return i == midSwap; });
                const TracedExit killed =
                    test::RunTraced(h.NextStart(), [&](std::size_t i, const Change&) { return i == stopAt; });
                Judge(h, sc, before, after, "next start killed before change",
                      std::to_string(stopAt) + " of " + std::to_string(finishing), killed);
            }
        }
    }

    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "crash: %d kill points (%zu groups of changes), data lost %d, runs with a fault %d, runs that "
        "ended before their kill %d, %.1f s\n",
        f.killPoints, groupsSeen, f.lost, f.leftovers, f.completedInstead, took);
    for (const auto& [method, n] : f.byMethod) std::printf("  by %s: %d\n", method.c_str(), n);
    for (const auto& [phase, n] : f.byPhase) std::printf("  left at \"%s\": %d\n", phase.c_str(), n);
    RecordProperty("kill_points", f.killPoints);
    RecordProperty("data_lost", f.lost);

    EXPECT_GE(f.killPoints, 50);
    EXPECT_EQ(f.lost, 0);
    for (std::size_t i = 0; i < f.failures.size() && i < 20; ++i) ADD_FAILURE() << f.failures[i];
    EXPECT_TRUE(f.failures.empty()) << f.failures.size() << " runs broke the invariant";
}

}  // namespace
}  // namespace vok
