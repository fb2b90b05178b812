#pragma once
// A user's set-up for the real vok-restore: aliases, the preferences table, a data folder with
// its current data among its siblings, an archive elsewhere.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "Program.h"
#include "fixtures/TempDir.h"
#include "fixtures/ZipBuilder.h"
#include "prefs/LocalPrefs.h"

namespace vok::test {

class UserSetup {
public:
    UserSetup() {
        // Other users (nobody, in the tests of refused writes) must reach their folders.
        std::filesystem::permissions(tmp.path(), std::filesystem::perms::all & ~std::filesystem::perms::others_write &
                                                     ~std::filesystem::perms::group_write);
        RealFileSystem files;
        CreatePrefsTableIfMissing(files, tmp / "local");
        std::filesystem::create_directories(tmp / "in");
        std::filesystem::create_directories(app());
        WriteFile(tmp / "aliases.ini", "[UserData]\nPATH=" + data().string() + "\n[LOCALDATA]\nPATH=" +
                                           (tmp / "local").string() + "\n");
    }

    std::filesystem::path app() const { return tmp / "app"; }
    std::filesystem::path data() const { return app() / "DATA"; }
    std::filesystem::path archive() const { return tmp / "in" / "backup.zip"; }

    void MakeCurrentData() const {
        std::filesystem::create_directories(data() / "sub");
        WriteFile(data() / "users.db", "old users");
        WriteFile(data() / ".hidden", "old hidden");
        WriteFile(data() / "sub" / "keep.txt", "kept");
    }

    // The data folder and its siblings, but the lock file a run leaves for the next one.
    std::map<std::string, std::string> Beside() const {
        auto all = Snapshot(app());
        all.erase(".DATA.vok-lock");
        return all;
    }

    Launch Restore(bool save, const std::string& archive = "") const {
        Launch l;
        l.args = {VOK_CLI_PATH, "--archive", archive.empty() ? this->archive().string() : archive};
        if (!save) l.args.push_back("-d");
        l.env = {{"VOK_ALIASES", (tmp / "aliases.ini").string()}};
        l.cwd = tmp.path().string();
        l.out = (tmp / ("out-" + std::to_string(++runs_) + ".txt")).string();
        l.err = (tmp / ("err-" + std::to_string(runs_) + ".txt")).string();
        return l;
    }

    // Hands the folders a run as another user writes to that user.
    void GiveTo(uid_t user, gid_t group, const std::filesystem::path& folder) const {
        for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::end(it); ++it)
            if (::lchown(it->path().c_str(), user, group) != 0) throw std::runtime_error("chown " + it->path().string());
        if (::chown(folder.c_str(), user, group) != 0) throw std::runtime_error("chown " + folder.string());
    }

    TempDir tmp;

private:
    mutable int runs_ = 0;
};

}  // namespace vok::test
