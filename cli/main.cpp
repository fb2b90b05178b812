// vok-restore: the restore of the window, from a terminal or a script.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/SavedCommands.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Signals.h"
#include "platform/Terminal.h"
#include "platform/UnzipFile.h"
#include "prefs/LocalPrefs.h"
#include "restore/Printable.h"
#include "restore/RestoreProcedure.h"
#include "restore/RestoreSession.h"
#include "restore/Startup.h"

namespace {

enum ExitCode { Restored = 0, Failed = 1, BadUsage = 2, RestoredWithWarnings = 3 };

const char* const kUsage =
    "Usage: vok-restore [--archive FILE] [-d | /d | --no-save] [--help] [--version]\n"
    "       vok-restore --saved [--json]\n"
    "       vok-restore --put-back [NAME]\n"
    "       vok-restore --prune --keep N [--dry-run]\n"
    "\n"
    "Puts the user data back from a zip backup into the folder of the alias UserData.\n"
    "Every member is extracted without its folder names and checked first; only then is the\n"
    "current data replaced, so a failed restore leaves it exactly as it was.\n"
    "\n"
    "  --archive FILE  restore from FILE and remember it (without it: the remembered archive)\n"
    "  -d, /d, --no-save\n"
    "                  do not save the current data: delete its files instead of moving the\n"
    "                  folder aside to UD followed by the date and time (MMDDYYhhmmss)\n"
    "  --saved         list the saved copies beside the data folder, newest first, with\n"
    "                  the date and time of each, its file count and size\n"
    "  --json          with --saved: the list as one JSON array\n"
    "  --put-back [NAME]\n"
    "                  put the saved copy NAME (without it: the newest) back as the data\n"
    "                  folder; the current data is first saved under a new UD name, so\n"
    "                  another --put-back undoes it\n"
    "  --prune --keep N\n"
    "                  delete all but the N newest saved copies (N is 1 or more)\n"
    "  --dry-run       with --prune: show what would be deleted, delete nothing\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Aliases are read from $VOK_ALIASES, else $XDG_CONFIG_HOME/vok/aliases.ini.\n"
    "Exit codes: 0 restored, 1 failed (nothing changed), 2 bad usage,\n"
    "3 restored with warnings.\n";

struct Options {
    enum Command { restore, saved, putBack, prune };
    Command command = restore;
    int commands = 0;
    std::optional<std::string> archive;
    bool save = true;
    bool saveGiven = false;
    std::string name;  // --put-back's
    std::optional<int> keep;
    bool dryRun = false;
    bool json = false;
    bool help = false;
    bool version = false;
};

// Whole digits only: "3x" or "-1" is a slip, never a number of copies to keep.
std::optional<int> Count(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

std::nullopt_t Usage(const std::string& why) {
    std::cerr << "vok-restore: " << why << "\n" << kUsage;
    return std::nullopt;
}

// The combinations that mean nothing, after every argument was read.
std::optional<std::string> Conflict(const Options& o) {
    if (o.commands > 1) return "--saved, --put-back and --prune are separate commands: give one";
    const bool restoring = o.command == Options::restore;
    if (!restoring && (o.archive || o.saveGiven)) return "--archive and -d are for a restore, not for saved copies";
    if (o.json && o.command != Options::saved) return "--json goes with --saved";
    if (o.dryRun && o.command != Options::prune) return "--dry-run goes with --prune";
    if (o.keep && o.command != Options::prune) return "--keep goes with --prune";
    if (o.command == Options::prune && !o.keep) return "--prune needs --keep N";
    if (o.keep && *o.keep < 1) return "--keep 0 would delete every saved copy; keep 1 or more";
    return std::nullopt;
}

// Returns nothing on bad usage, after saying why.
std::optional<Options> Parse(const std::vector<std::string>& args) {
    Options o;
    const auto command = [&o](Options::Command c) { o.command = c, ++o.commands; };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--saved") {
            command(Options::saved);
        } else if (a == "--put-back") {
            command(Options::putBack);
            // NAME is optional: the next argument is it unless it is an option.
            if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') o.name = args[++i];
        } else if (a.rfind("--put-back=", 0) == 0) {
            command(Options::putBack);
            o.name = a.substr(11);
        } else if (a == "--prune") {
            command(Options::prune);
        } else if (a == "--keep" || a.rfind("--keep=", 0) == 0) {
            const bool joined = a.size() > 6;
            if (!joined && i + 1 >= args.size()) return Usage("--keep needs a number of copies");
            const std::string value = joined ? a.substr(7) : args[++i];
            o.keep = Count(value);
            if (!o.keep) return Usage("--keep needs a number of copies, not " + value);
        } else if (a == "--dry-run") {
            o.dryRun = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--no-save" || vok::IsNoSaveSwitch(a)) {
            o.save = false;
            o.saveGiven = true;
        } else if (a == "--archive" && i + 1 < args.size()) {
            o.archive = args[++i];
        } else if (a.rfind("--archive=", 0) == 0) {
            o.archive = a.substr(10);
        } else {
            std::cerr << "vok-restore: "
                      << (a == "--archive" ? "--archive needs a file name" : "unknown argument " + a) << "\n"
                      << kUsage;
            return std::nullopt;
        }
    }
    if (const auto why = Conflict(o); why && !o.help && !o.version) return Usage(*why);
    return o;
}

using vok::cli::Megabytes;

const char* PhaseName(vok::RestorePhase phase) {
    switch (phase) {
        case vok::RestorePhase::extracting: return "extracting";
        case vok::RestorePhase::flushing: return "flushing";
        case vok::RestorePhase::movingOut: return "moving out";
        case vok::RestorePhase::placing: return "placing";
        case vok::RestorePhase::deleting: return "deleting";
    }
    return "";
}

// A one-line bar on standard error, redrawn in place; only on a terminal. Redrawn when the
// phase or the percentage changes: reports come for every file.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() { Finish(); }
    void Show(const vok::PhaseProgress& p) {
        if (!enabled_) return;
        const double part = p.bytesTotal ? static_cast<double>(p.bytesDone) / static_cast<double>(p.bytesTotal)
                            : p.total    ? static_cast<double>(p.done) / static_cast<double>(p.total)
                                         : 1.0;
        const int percent = static_cast<int>(100 * part);
        if (shown_ && p.phase == phase_ && percent == percent_) return;
        phase_ = p.phase;
        percent_ = percent;
        const int width = 30;
        const int filled = static_cast<int>(width * part);
        std::fprintf(stderr, "\r\033[K[%.*s%*s] %3d%%  %s %llu/%llu files", filled, "##############################",
                     width - filled, "", percent, PhaseName(p.phase), static_cast<unsigned long long>(p.done),
                     static_cast<unsigned long long>(p.total));
        shown_ = true;
    }
    void Finish() {
        if (shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
    vok::RestorePhase phase_ = vok::RestorePhase::extracting;
    int percent_ = -1;
};

void Say(const std::string& message) {
    std::cerr << "vok-restore: " << vok::Printable(vok::ErrorBoxText(message)) << "\n";
}

// FILE as given, made absolute by the current folder alone: resolving ".." by text would
// name another file when a part before it is a link.
std::string FullPath(const std::string& file) {
    if (file.empty() || file[0] == '/') return file;
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    if (ec) return file;
    return cwd.back() == '/' ? cwd + file : cwd + "/" + file;
}

// The saved-copy commands need neither the module nor the preferences table.
int RunSaved(const Options& o) {
    vok::RealFileSystem fs;
    vok::AliasRegistry aliases = vok::OpenAliases(fs);
    for (const auto& message : vok::FinishStoppedRestore(aliases, fs)) Say(message);
    const std::string data = vok::DataFolder(aliases, fs);
    switch (o.command) {
    case Options::saved:
        return vok::cli::ListSaved(fs, data, o.json, std::cout, Say);
    case Options::prune:
        return vok::cli::PruneSaved(fs, data, *o.keep, o.dryRun, std::cout, Say);
    case Options::putBack: {
        const vok::LocalClock clock;
        const vok::PutBackOutcome done = vok::PutBack(aliases, fs, clock, o.name);
        for (const auto& w : done.warnings) Say(w);
        std::cout << "Put " << done.putBack << " back as " << done.dataFolder
                  << (done.savedTo.empty() ? "" : "; the data that was there is in " + done.savedTo) << "\n";
        return done.warnings.empty() ? Restored : RestoredWithWarnings;
    }
    default:
        return Failed;
    }
}

int Run(const Options& o) {
    if (o.command != Options::restore) return RunSaved(o);
    vok::RealFileSystem fs;
    vok::LocalClock clock;
    vok::RestoreSession session(fs, clock, vok::TUnzipFile::DefaultModulePath());
    for (const auto& message : session.FinishStoppedRun()) Say(message);
    ProgressBar bar(vok::StandardErrorIsTerminal());
    const auto show = [&bar](const vok::PhaseProgress& p) { bar.Show(p); };

    vok::TTable& prefs = session.Prefs();
    prefs.Open();
    if (o.archive) {
        prefs.Edit();
        prefs.SetZipFile(FullPath(*o.archive));  // stored as the open-file dialog would: a full path
    }
    vok::RestoreOutcome outcome = session.Restore(o.save, show);
    bar.Finish();
    try {
        prefs.PostIfEditing();
    } catch (const vok::Exception& e) {
        outcome.warnings.push_back(e.Message());
    }
    prefs.Close();

    for (const auto& w : outcome.warnings) Say(w);
    std::cout << "Restored " << outcome.files << (outcome.files == 1 ? " file (" : " files (")
              << Megabytes(outcome.bytes) << ") from " << outcome.archive << " into " << outcome.dataFolder
              << (outcome.savedTo.empty() ? "" : "; the previous data is in " + outcome.savedTo) << std::endl;
    // The data is in place and the user told; only then do the old files go.
    const auto left = vok::RestoreSession::DeleteOldFiles(outcome, show);
    bar.Finish();
    for (const auto& w : left) Say(w);
    return outcome.warnings.empty() && left.empty() ? Restored : RestoredWithWarnings;
}

}  // namespace

int main(int argc, char** argv) {
    vok::IgnoreBrokenPipe();
    const std::vector<std::string> args(argv, argv + argc);
    const auto options = Parse(args);
    if (!options) return BadUsage;
    if (options->help) {
        std::cout << kUsage;
        return Restored;
    }
    if (options->version) {
        // The form GNU programs use, so a packager or a user sees the licence without the sources.
        std::cout << "vok-restore (Restore_Vok) " << VOK_VERSION << "\n"
                  << "Copyright (C) 2026 The Restore_Vok developers\n"
                  << "License MIT: <https://opensource.org/license/mit>\n"
                  << "This is free software: you are free to change and redistribute it.\n"
                  << "There is NO WARRANTY, to the extent permitted by law.\n";
        return Restored;
    }
    if (options->archive) {
        const std::string full = FullPath(*options->archive);
        // Cut to the record's size it could name another file, so it is refused whole.
        if (vok::CutToCharacters(full, vok::TTable::ZipFileSize) != full) {
            Say("The archive's path " + full + " is longer than " + std::to_string(vok::TTable::ZipFileSize) +
                " characters, more than can be remembered; nothing was restored");
            return BadUsage;
        }
    }
    try {
        return Run(*options);
    } catch (const vok::EDataChanged& e) {
        Say(e.Message());
        for (const auto& w : e.warnings) Say(w);
        return RestoredWithWarnings;
    } catch (const std::exception& e) {
        Say(e.what());
        return Failed;
    }
}
