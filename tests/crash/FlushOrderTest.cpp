// SPDX-License-Identifier: MIT
// A kill leaves the page cache whole; a power cut does not, and only folders flushed since their
// last change are sure to come back as they were. So before the data folder is first changed,
// the journal must be on disk with the staging folder's own entry; and before the first restored
// file goes in, the moves out and the marker saying they are done. The calls of a real restore
// are followed against that rule.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "fixtures/FaultyFileSystem.h"
#include "fixtures/FixedClock.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"
#include "restore/RestoreProcedure.h"

namespace fs = std::filesystem;

namespace vok {
namespace {

using test::FixedClock;

struct Call {
    std::string call, path;
};

std::string Parent(const std::string& path) { return fs::path(path).parent_path().string(); }

// Follows the calls with the folders whose entries changed since they were last flushed.
// FaultyFileSystem names only a rename's source; where it goes follows from the layout.
class Durability {
public:
    explicit Durability(const fs::path& data)
        : data_(data.string()), parent_(data.parent_path().string()), staging_(test::StagingFor(data).string()) {}

    // "" or the first breach of the rule.
    std::string Follow(const std::vector<Call>& calls) {
        bool journal = false, dataChanged = false, placed = false;
        for (const Call& c : calls) {
            const bool fromData = c.path == data_ || Parent(c.path) == data_;
            const bool intoData = (c.call == "rename-replace" && Parent(c.path) == staging_ + "/files") ||
                                  (c.call == "rename" && c.path == staging_ + "/files");
            if (journal && !dataChanged && (fromData || intoData)) {
                dataChanged = true;
                if (Dirty(staging_) || Dirty(parent_))
                    return "the data folder changed before its journal was on disk: " + c.path;
            }
            if (journal && !placed && c.call == "rename-replace" && Parent(c.path) == staging_ + "/files") {
                placed = true;
                if (Dirty(data_) || Dirty(staging_ + "/old") || Dirty(staging_))
                    return "a restored file went in before the moves out and their marker were on disk: " + c.path;
            }
            if (c.call == "sync") {
                dirty_.erase(fs::path(c.path + "/").lexically_normal().parent_path().string());  // "app/" is "app"
            } else if (c.call == "write") {
                dirty_.insert(Parent(c.path));
                journal = journal || c.path == staging_ + "/journal";
            } else if (c.call == "mkdir" || c.call == "delete" || c.call == "rmdir") {
                dirty_.insert(Parent(c.path));
            } else if (c.call == "rename-replace") {
                dirty_.insert(Parent(c.path));
                if (Parent(c.path) == data_) dirty_.insert(staging_ + "/old");
                if (Parent(c.path) == staging_ + "/files") dirty_.insert(data_);
            } else if (c.call == "rename") {
                dirty_.insert(Parent(c.path));
                if (c.path == staging_ + "/files") dirty_.insert(parent_);
            }
        }
        return journal ? "" : "no journal was written";
    }

private:
    bool Dirty(const std::string& folder) const { return dirty_.count(folder) != 0; }
    std::string data_, parent_, staging_;
    std::set<std::string> dirty_;
};

TEST(FlushOrder, EachStepIsOnDiskBeforeTheNextReliesOnIt) {
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "no save");
        const test::UserWorld world;
        const fs::path data = world.data();
        fs::create_directories(data / "sub");
        for (int i = 0; i < 5; ++i) test::WriteFile(data / ("old" + std::to_string(i)), "old");
        test::ZipBuilder().Add("a.txt", "a").Add("b.txt", "b").Add("old1", "new").Write(world.archive());
        RealFileSystem files;
        const AliasRegistry aliases = world.Aliases();
        TTable prefs(aliases, files);
        prefs.Open();
        prefs.Edit();
        prefs.SetZipFile(world.archive().string());
        std::vector<Call> calls;
        test::FaultyFileSystem recording;
        recording.failWith = [&](const std::string& call, const std::string& path) {
            calls.push_back({call, path});
            return 0;
        };
        FixedClock clock;
        TUnzipFile unzip(VOK_MODULE_PATH);
        RestoreNow({prefs, aliases, recording, clock, unzip, nullptr, NativePathStyle}, save);

        EXPECT_EQ(Durability(data).Follow(calls), "");
        EXPECT_EQ(test::ReadFile(data / "a.txt"), "a") << "the restore itself went through";
    }
}

}  // namespace
}  // namespace vok
