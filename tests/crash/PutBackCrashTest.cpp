// SPDX-License-Identifier: MIT
// The real vok-restore putting a saved copy back, killed with SIGKILL before every change it
// makes to the disk, and its next start killed before every change of finishing that; after
// each, a start that runs to its end must leave one whole copy as the data folder and the
// other whole under a saved-copy name, with nothing else changed or left behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "fixtures/Origins.h"
#include "fixtures/Snapshot.h"
#include "fixtures/TracedRun.h"
#include "fixtures/UserWorld.h"
#include "platform/FileSystem.h"
#include "restore/SavedCopies.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::Change;
using test::Launch;
using test::TracedExit;
using test::Tree;

const std::string kBack = "UD061824120000";   // the copy put back by default: the newest
const std::string kOther = "UD010124000000";  // a copy that stays as it is

struct Scenario {
    const char* name;
    std::string copy;  // --put-back's NAME; empty: the newest
    bool dataExists;
};

const Scenario kScenarios[] = {
    {"the newest", "", true},
    {"a named copy", kOther, true},
    {"no current data", "", false},
};

class Harness {
public:
    static fs::path Base() {
        std::error_code ec;
        const bool roomyShm = fs::space("/dev/shm", ec).available > (256ull << 20) && !ec;
        return roomyShm ? fs::path("/dev/shm") : fs::temp_directory_path();
    }

    fs::path app() const { return world_.app(); }
    fs::path data() const { return world_.data(); }

    // Current data and two copies, each telling its files apart from the others'.
    void Reset(const Scenario& sc) {
        fs::remove_all(app());
        for (const std::string& name : {std::string("DATA"), kBack, kOther}) {
            if (name == "DATA" && !sc.dataExists) continue;
            fs::create_directories(app() / name / "sub");
            for (int i = 0; i < 200; ++i)
                test::WriteFile(app() / name / ("f" + std::to_string(i)), name + " " + std::to_string(i));
            test::WriteFile(app() / name / "sub" / "deep.txt", "deep in " + name);
        }
        test::RecordCopies(data(), {kBack, kOther});
    }

    Launch PutBack(const Scenario& sc) const {
        if (sc.copy.empty()) return world_.Cli({"--put-back"});
        return world_.Cli({"--put-back", sc.copy});
    }
    // The next start, as a user would look after a crash.
    Launch NextStart() const { return world_.Cli({"--saved"}); }
    // What the next start says it finished: "" when the kill left no journal, and nothing was
    // begun that it could finish.
    std::string Finished(const Scenario& sc) const {
        if (!fs::exists(world_.staging() / "journal")) return {};
        return "vok-restore: Finished putting " + (sc.copy.empty() ? std::string(kBack) : sc.copy) + " back as " +
               data().string() + ", which was stopped on ";
    }

    // Empty when the invariant holds, else what is wrong. lost: a tree that is whole nowhere.
    std::string Check(const Scenario& sc, const std::map<std::string, Tree>& before, bool& lost) const {
        const std::string back = sc.copy.empty() ? kBack : sc.copy;
        const std::string stays = back == kBack ? kOther : kBack;
        std::string why;
        std::map<std::string, Tree> now;
        for (const auto& e : fs::directory_iterator(app())) {
            const std::string name = e.path().filename().string();
            if (name == world_.lock().filename() || name == world_.copyRecord().filename()) continue;
            if (!e.is_directory() || e.is_symlink() || (name != "DATA" && name.rfind("UD", 0) != 0))
                why += "left over beside the data folder: " + name + "; ";
            else
                now[name] = test::Snapshot(e.path());
        }
        const auto whole = [&](const Tree& t) {
            for (const auto& [name, tree] : now)
                if (tree == t) return true;
            return false;
        };
        lost = !whole(before.at(back)) || !whole(before.at(stays)) || (sc.dataExists && !whole(before.at("DATA")));
        if (now.count(stays) == 0 || now.at(stays) != before.at(stays)) why += stays + " changed; ";
        const bool untouched =
            now.count(back) && now[back] == before.at(back) &&
            (sc.dataExists ? now.count("DATA") && now["DATA"] == before.at("DATA") : !now.count("DATA"));
        const bool done = !now.count(back) && now.count("DATA") && now["DATA"] == before.at(back);
        const std::size_t expected = 2 + (sc.dataExists ? 1 : 0);
        if (now.size() != expected)
            why += "holds " + std::to_string(now.size()) + " folders, not " + std::to_string(expected) + "; ";
        if (!untouched && !done)
            why += "the data folder is neither as it was nor the copy:\n" +
                   test::TreeDiff(now.count("DATA") ? now["DATA"] : Tree{}, before.at(back));
        if (done && sc.dataExists && !whole(before.at("DATA"))) why += "the data that was there is not saved whole; ";
        // Where each copy came from survives too: the one that stays, and the data that was
        // there, saved by this put-back.
        RealFileSystem files;
        for (const auto& c : ListCopies(files, data().string(), false).copies) {
            const bool wasData = sc.dataExists && now.count(c.name) && now.at(c.name) == before.at("DATA");
            if (c.name == stays && !(c.known && c.origin.how == CopyOrigin::restore))
                why += stays + " lost its origin; ";
            if (wasData &&
                !(c.known && c.origin.how == CopyOrigin::putBack && c.origin.replacedBy == (app() / back).string()))
                why += "the saved data " + c.name + " has no record of the put-back; ";
        }
        return why;
    }

    // What the kill left, before the next start, for the figures.
    std::string Phase(const Scenario& sc) const {
        const std::string back = sc.copy.empty() ? kBack : sc.copy;
        const bool staging = fs::exists(world_.staging());
        const bool dataThere = fs::exists(data()), backThere = fs::exists(app() / back);
        if (staging && dataThere && backThere) return "journal written, nothing renamed";
        if (staging && !dataThere) return "current data saved, the copy not yet in place";
        if (staging) return "both renamed, staging folder not yet removed";
        if (backThere && (dataThere == sc.dataExists)) return "before any change";
        return "done";
    }

private:
    test::UserWorld world_{{.base = Base()}};
};

struct Figures {
    int killPoints = 0, lost = 0, faults = 0, completedInstead = 0;
    std::map<std::string, int> byPhase;
    std::vector<std::string> failures;
};

TEST(PutBackCrash, AKilledPutBackLosesNothingAndTheNextStartFinishesIt) {
    if (const std::string why = test::WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;
    Harness h;
    Figures f;
    // A start that runs to its end, then the invariant.
    const auto judge = [&](const Scenario& sc, const std::map<std::string, Tree>& before, const std::string& point,
                           const TracedExit& killed) {
        if (!killed.killed) return ++f.completedInstead, void();
        ++f.killPoints;
        const std::string finished = h.Finished(sc);
        const test::Exit next = test::Run(h.NextStart());
        bool lost = false;
        std::string why = h.Check(sc, before, lost);
        const bool said = finished.empty()
                              ? next.code == 0 && next.err.empty()
                              : next.code == 3 && next.err.rfind(finished, 0) == 0 && next.err.ends_with(".\n") &&
                                    next.err.find('\n') == next.err.size() - 1;
        if (next.signaled || !said) why += "the next start said: " + test::Describe(next) + " " + next.err + "; ";
        f.lost += lost;
        if (!why.empty()) ++f.faults, f.failures.push_back(std::string(sc.name) + ", " + point + ": " + why);
    };

    for (const Scenario& sc : kScenarios) {
        SCOPED_TRACE(sc.name);
        h.Reset(sc);
        std::map<std::string, Tree> before;
        for (const auto& e : fs::directory_iterator(h.app()))
            if (e.is_directory()) before[e.path().filename().string()] = test::Snapshot(e.path());

        std::vector<Change> changes;
        const TracedExit whole = test::RunTraced(h.PutBack(sc), [&](std::size_t, const Change& c) {
            changes.push_back(c);
            return false;
        });
        ASSERT_EQ(whole.exit.code, 0) << test::Describe(whole.exit) << " " << whole.exit.err;
        bool lost = false;
        ASSERT_EQ(h.Check(sc, before, lost), "") << "a whole put-back";

        // Before every change, each rename among them.
        for (std::size_t at = 0; at < changes.size(); ++at) {
            h.Reset(sc);
            const TracedExit killed =
                test::RunTraced(h.PutBack(sc), [&](std::size_t i, const Change&) { return i == at; });
            ++f.byPhase[h.Phase(sc)];
            judge(sc, before, "killed before " + changes[at].call + " " + changes[at].path, killed);
        }

        // Stopped between its renames, then the next start killed before each change it makes.
        if (!sc.dataExists) continue;
        std::size_t between = changes.size();
        for (std::size_t i = 0; i < changes.size() && between == changes.size(); ++i)
            if (changes[i].call.rfind("rename", 0) == 0 && changes[i].path == h.data().string()) between = i + 1;
        ASSERT_LT(between, changes.size()) << "no rename of the data folder seen";
        h.Reset(sc);
        test::RunTraced(h.PutBack(sc), [&](std::size_t i, const Change&) { return i == between; });
        std::size_t finishing = 0;
        test::RunTraced(h.NextStart(), [&](std::size_t, const Change&) { return ++finishing, false; });
        for (std::size_t at = 0; at < finishing; ++at) {
            h.Reset(sc);
            test::RunTraced(h.PutBack(sc), [&](std::size_t i, const Change&) { return i == between; });
            const TracedExit killed =
                test::RunTraced(h.NextStart(), [&](std::size_t i, const Change&) { return i == at; });
            judge(sc, before, "next start killed before change " + std::to_string(at), killed);
        }
    }

    std::printf(
        "put-back crash: %d kill points, data lost %d, runs with a fault %d, runs that ended before "
        "their kill %d\n",
        f.killPoints, f.lost, f.faults, f.completedInstead);
    for (const auto& [phase, n] : f.byPhase) std::printf("  left at \"%s\": %d\n", phase.c_str(), n);
    RecordProperty("kill_points", f.killPoints);
    RecordProperty("data_lost", f.lost);

    EXPECT_EQ(f.lost, 0);
    for (std::size_t i = 0; i < f.failures.size() && i < 20; ++i) ADD_FAILURE() << f.failures[i];
    EXPECT_TRUE(f.failures.empty()) << f.failures.size() << " runs broke the invariant";
}

}  // namespace
}  // namespace vok
