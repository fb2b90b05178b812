// SPDX-License-Identifier: MIT
// vok-restore: the restore of the window, from a terminal or a script.

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Completion.h"
#include "cli/Json.h"
#include "cli/Password.h"
#include "cli/ProgressBar.h"
#include "cli/SavedCommands.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Signals.h"
#include "platform/Terminal.h"
#include "platform/UnzipFile.h"
#include "platform/UserFolders.h"
#include "prefs/LocalPrefs.h"
#include "restore/KeepPolicy.h"
#include "restore/PathRules.h"
#include "restore/Printable.h"
#include "restore/RestoreProcedure.h"
#include "restore/RestoreSession.h"
#include "restore/SizeText.h"
#include "restore/Startup.h"

namespace {

using Json = nlohmann::ordered_json;

enum ExitCode { Restored = 0, Failed = 1, BadUsage = 2, RestoredWithWarnings = 3 };

enum Key {
    kArchive = 'a',
    kNoSave = 'd',
    kTest = 't',
    kList = 'l',
    kDryRun = 'n',
    kHelp = 'h',
    kVersion = 'V',
    kQuiet = 'q',
    kVerbose = 'v',
    kJson = 1000,
    kSaved,
    kPutBack,
    kPrune,
    kKeep,
    kKeepLast,
    kKeepDaily,
    kKeepWeekly,
    kKeepMonthly,
    kKeepWithin,
    kCompletion,
    kProgress,
    kNoTest,
    kPasswordFile
};

// Every option once: getopt_long's table and the help are made from it.
struct OptionRow {
    int key;
    const char* longName;
    const char* argument;  // nullptr: takes none; in brackets: may be left out
    const char* help;      // one "\n" between lines; the help indents them
    bool hidden = false;   // for the shells' completion scripts, not for people
};

const OptionRow kOptions[] = {
    {kArchive, "archive", "FILE", "restore from FILE and remember it (the same as ARCHIVE)"},
    {kNoSave, "no-save", nullptr,
     "do not save the current data: delete its files instead of\n"
     "moving the folder aside to UD followed by the date and time\n"
     "(MMDDYYhhmmss); /d and -D are the same"},
    {kTest, "test", nullptr, "test the archive: decode every member and check its CRC;\nwrite nothing"},
    {kList, "list", nullptr,
     "list the files a restore would write (name, size, date) and\n"
     "the members it would skip, with the reason; change nothing"},
    {kDryRun, "dry-run", nullptr,
     "say what a restore would do to the data folder: files\n"
     "replaced, added and removed, space needed, where the current\n"
     "data would be saved; change nothing, not even the remembered\n"
     "archive; every member is decoded first, as with --test"},
    {kNoTest, "no-test", nullptr, "with --dry-run: plan only, without decoding the members"},
    {kJson, "json", nullptr,
     "print one JSON object, whatever the command: its fields, the\nwarnings as records and the exit code (see the "
     "manual)"},
    {kSaved, "saved", nullptr,
     "list the saved copies beside the data folder, newest first,\n"
     "with the date and time of each, its file count and size"},
    {kPutBack, "put-back", "[NAME]",
     "put the saved copy NAME (without it: the newest) back as the\n"
     "data folder; the current data is first saved under a new UD\n"
     "name, so another --put-back undoes it"},
    {kPrune, "prune", nullptr,
     "with --keep N: delete all but the N newest saved copies of known\n"
     "origin (or all that no --keep-... rule keeps); with a NAME\n"
     "instead: delete that one copy"},
    {kKeep, "keep", "N", "the saved copies --prune keeps (1 or more); with --dry-run\nit shows what would be deleted"},
    {kKeepLast, "keep-last", "N", "the same as --keep N"},
    {kKeepDaily, "keep-daily", "N", "--prune keeps the newest copy of each of the last N days\nthat have one"},
    {kKeepWeekly, "keep-weekly", "N", "the same for weeks, Monday to Sunday"},
    {kKeepMonthly, "keep-monthly", "N", "the same for months"},
    {kKeepWithin, "keep-within", "SPAN",
     "--prune keeps every copy made within SPAN before now: 12h,\n"
     "30d, 2w, 6m, 1y or a run of them (1y6m); the keep rules\n"
     "combine, and a copy any of them keeps stays"},
    {kPasswordFile, "password-file", "FILE",
     "an encrypted archive's password: the first line of FILE (-:\n"
     "standard input); else $VOK_PASSWORD, else it is asked for on\n"
     "the terminal. No option takes the password itself: others\n"
     "could read it in the process list"},
    {kQuiet, "quiet", nullptr, "print errors and warnings only: no summary and no progress"},
    {kVerbose, "verbose", nullptr,
     "with --list: also each member's stored path, packed size,\n"
     "method and CRC-32, as unzip -v"},
    {kProgress, "progress", "WHEN",
     "the progress bar: auto (the default: on a terminal that can\n"
     "redraw a line), always (elsewhere one plain line per step)\n"
     "or never"},
    {kCompletion, "completion", "SHELL", "print the completion script for bash, zsh or fish", true},
    {kHelp, "help", nullptr, "show this text"},
    {kVersion, "version", nullptr, "show the version"},
};

std::string HelpText() {
    std::string text =
        "Usage: vok-restore [OPTIONS] [ARCHIVE]\n"
        "       vok-restore --saved [--json]\n"
        "       vok-restore --put-back [NAME]\n"
        "       vok-restore --prune --keep N [--dry-run]\n"
        "       vok-restore --prune [--keep-daily N] [--keep-weekly N] [--keep-monthly N]\n"
        "                   [--keep-within SPAN] [--keep-last N] [--dry-run]\n"
        "       vok-restore --prune NAME [--dry-run]\n"
        "\n"
        "Puts the user data back from a zip backup into the folder of the alias UserData.\n"
        "Every member is extracted without its folder names and checked first; only then is the\n"
        "current data replaced, so a failed restore leaves it exactly as it was.\n"
        "Without ARCHIVE (or --archive) the remembered archive is restored.\n"
        "\n";
    for (const OptionRow& o : kOptions) {
        if (o.hidden) continue;
        std::string names = o.key < 256 ? std::string("-") + static_cast<char>(o.key) + ", " : "    ";
        names += std::string("--") + o.longName + (o.argument ? std::string(" ") + o.argument : "");
        const std::string indent(22, ' ');
        text += "  " + names + (names.size() < 20 ? std::string(20 - names.size(), ' ') : "\n" + indent);
        for (const char* c = o.help; *c; ++c) text += *c == '\n' ? "\n" + indent : std::string(1, *c);
        text += "\n";
    }
    text +=
        "  --                  end of the options: what follows is the archive's name\n"
        "\n"
        "Aliases are read from $VOK_ALIASES, else $XDG_CONFIG_HOME/vok/aliases.ini.\n"
        "Exit codes: 0 restored, 1 failed (nothing changed), 2 bad usage,\n"
        "3 restored with warnings; 130 or 143 stopped by SIGINT or SIGTERM (nothing changed).\n";
    return text;
}

struct Options {
    enum Command { restore, saved, putBack, prune };
    Command command = restore;
    int commands = 0;
    std::optional<std::string> archive;
    bool archiveGiven = false;  // by -a, not as a positional: never --put-back's NAME
    bool save = true;
    bool saveGiven = false;
    std::string name;  // --put-back's, or the one copy --prune deletes
    std::optional<int> keep;
    vok::KeepRules rules;    // beyond keep, which stands for the newest N
    std::string completion;  // a shell's script, or "copies": the saved copies' names
    bool test = false, list = false, dryRun = false, json = false;
    bool help = false, version = false;
    bool quiet = false, verbose = false;
    bool noTest = false;
    std::optional<std::string> passwordFile;
    enum Progress { autoProgress, always, never };
    Progress progress = autoProgress;
};

// Where the progress goes, and whether it is redrawn in place: never into JSON or under
// --quiet, and no escape sequences for a terminal that cannot take them.
struct BarTarget {
    std::FILE* out = nullptr;
    bool inPlace = true;
};

BarTarget BarFor(const Options& o) {
    if (o.json || o.quiet || o.progress == Options::never) return {};
    const bool redraws = vok::StandardErrorIsTerminal() && vok::cli::RedrawsInPlace(std::getenv("TERM"));
    if (redraws) return {stderr, true};
    return o.progress == Options::always ? BarTarget{stderr, false} : BarTarget{};
}

vok::cli::ProgressBar MakeBar(const Options& o) {
    const BarTarget t = BarFor(o);
    return vok::cli::ProgressBar(t.out, vok::StandardErrorColumns, vok::cli::ProgressBar::kRedraw, t.inPlace);
}

void Say(const std::string& message) {
    std::fprintf(stderr, "vok-restore: %s\n", vok::Printable(vok::ErrorBoxText(message)).c_str());
}

// Bad usage is one line, and the way to more.
std::nullopt_t Usage(const std::string& why) {
    Say(why);
    std::fputs("Try 'vok-restore --help' for more information.\n", stderr);
    return std::nullopt;
}

// Whole digits only: "3x" or "-1" is a slip, never a number of copies to keep.
std::optional<int> Count(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

// The combinations that mean nothing, after every argument was read.
std::optional<std::string> Conflict(const Options& o) {
    const bool keeping = o.keep || o.rules.Any();
    if (o.commands > 1) return "--saved, --put-back and --prune are separate commands: give one";
    const bool restoring = o.command == Options::restore;
    if (!restoring && (o.archiveGiven || o.saveGiven || (o.archive && o.command != Options::putBack)))
        return "--archive and -d are for a restore, not for saved copies";
    if (o.dryRun && o.command != Options::prune && !restoring) return "--dry-run goes with --prune or a restore";
    if (keeping && o.command != Options::prune) return "--keep goes with --prune";
    if (o.command == Options::prune && !keeping && o.name.empty()) return "--prune needs --keep N, or one copy's NAME";
    if (o.command == Options::prune && keeping && !o.name.empty())
        return "--prune takes --keep N or one NAME, not both";
    if (o.keep && *o.keep < 1) return "--keep 0 would delete every saved copy; keep 1 or more";
    if (!restoring && (o.test || o.list)) return "--test and --list are for an archive, not for saved copies";
    return std::nullopt;
}

bool IsCommand(int key) { return key == kSaved || key == kPutBack || key == kPrune; }

// The long options a written "--NAME" may stand for: itself alone when whole, else every one
// it begins.
std::vector<const OptionRow*> Candidates(const std::string& name) {
    std::vector<const OptionRow*> found;
    for (const OptionRow& row : kOptions) {
        if (name == row.longName) return {&row};
        if (std::string(row.longName).rfind(name, 0) == 0) found.push_back(&row);
    }
    std::sort(found.begin(), found.end(),
              [](const OptionRow* a, const OptionRow* b) { return std::strcmp(a->longName, b->longName) < 0; });
    return found;
}

// getopt_long's own words, as glibc prints them, with the candidates named; a command is never
// abbreviated, so "--pu" cannot start a put-back. nullopt: getopt_long may take every option.
std::optional<std::string> LongNameError(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") break;
        if (a == "-a" || (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.back() == 'a')) {
            ++i;  // the archive's name follows, whatever it looks like
            continue;
        }
        if (a.rfind("--", 0) != 0) continue;
        const std::string written = a.substr(0, a.find('='));
        const auto found = Candidates(written.substr(2));
        if (found.empty()) return "unrecognized option '" + written + "'";
        std::string names;
        for (const OptionRow* row : found) names += std::string(" '--") + row->longName + "'";
        if (found.size() > 1) return "option '" + written + "' is ambiguous; possibilities:" + names;
        if (IsCommand(found[0]->key) && written.substr(2) != found[0]->longName)
            return "option '" + written + "' is a command, written whole; possibilities:" + names;
        // --password=SECRET would be read as a file's name and shown in the error.
        if (found[0]->key == kPasswordFile && written.substr(2) != found[0]->longName)
            return "option '" + written + "' is not --password-file: no option takes the password itself";
        const bool valueFollows =
            found[0]->argument && found[0]->argument[0] != '[' && a.find('=') == std::string::npos;
        if (valueFollows) ++i;
    }
    return std::nullopt;
}

// The window's switch "/d" is no option to getopt; it is taken out first, never from where an
// option's value or the archive's name stands.
std::vector<std::string> TakeSlashSwitch(const std::vector<std::string>& args, Options& o) {
    std::vector<std::string> rest{args.empty() ? std::string("vok-restore") : args[0]};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        if (a == "/d" || a == "/D") {
            o.save = false;
            continue;
        }
        rest.push_back(a);
        const bool valueFollows = a == "--archive" || a == "--keep" ||
                                  (a.rfind("--keep-", 0) == 0 && a.find('=') == std::string::npos) ||
                                  (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find('a') == a.size() - 1);
        if (valueFollows && i + 1 < args.size()) rest.push_back(args[++i]);
    }
    return rest;
}

// As the user may not have written it: shortened, or with its value after "=".
std::string LongName(int key) {
    for (const OptionRow& row : kOptions)
        if (row.key == key) return std::string("--") + row.longName;
    return "";
}

std::optional<Options> Parse(const std::vector<std::string>& given) {
    Options o;
    std::vector<std::string> args = TakeSlashSwitch(given, o);
    if (const auto why = LongNameError(args)) return Usage(*why);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<option> longOptions;
    std::string shortOptions = ":";  // a missing value is told apart from an unknown option
    for (const OptionRow& row : kOptions) {
        const int has = !row.argument ? no_argument : row.argument[0] == '[' ? optional_argument : required_argument;
        longOptions.push_back({row.longName, has, nullptr, row.key});
        if (row.key < 256) shortOptions += std::string(1, static_cast<char>(row.key)) + (row.argument ? ":" : "");
    }
    shortOptions += "D";
    longOptions.push_back({nullptr, 0, nullptr, 0});

    opterr = 0;
    optind = 0;  // a fresh scan
    const int argc = static_cast<int>(args.size());
    for (int c; (c = getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr)) != -1;) {
        const std::string seen = argv[optind - 1] ? argv[optind - 1] : "";
        switch (c) {
            case kArchive:
                if (o.archive && *o.archive != optarg) return Usage("more than one archive given");
                o.archive = optarg;
                o.archiveGiven = true;
                break;
            case kNoSave:
            case 'D': o.save = false, o.saveGiven = true; break;
            case kSaved: o.command = Options::saved, ++o.commands; break;
            case kPutBack:
                o.command = Options::putBack, ++o.commands;
                if (optarg) o.name = optarg;
                break;
            case kPrune: o.command = Options::prune, ++o.commands; break;
            case kKeep:
                o.keep = Count(optarg);
                if (!o.keep) return Usage(std::string("--keep needs a number of copies, not ") + optarg);
                break;
            case kKeepLast:
            case kKeepDaily:
            case kKeepWeekly:
            case kKeepMonthly: {
                const auto n = Count(optarg);
                if (!n || *n < 1) return Usage(LongName(c) + " needs a number of 1 or more, not " + optarg);
                if (c == kKeepLast)
                    o.keep = n;
                else
                    (c == kKeepDaily ? o.rules.daily : c == kKeepWeekly ? o.rules.weekly : o.rules.monthly) = *n;
                break;
            }
            case kKeepWithin:
                o.rules.within = vok::ParseKeepSpan(optarg);
                if (!o.rules.within)
                    return Usage(std::string("--keep-within needs a span as 12h, 30d, 2w, 6m or 1y, not ") + optarg);
                break;
            case kCompletion: o.completion = optarg; break;
            case kTest: o.test = true; break;
            case kList: o.list = true; break;
            case kDryRun: o.dryRun = true; break;
            case kJson: o.json = true; break;
            case kHelp: o.help = true; break;
            case kVersion: o.version = true; break;
            case kQuiet: o.quiet = true; break;
            case kVerbose: o.verbose = true; break;
            case kNoTest: o.noTest = true; break;
            case kPasswordFile: o.passwordFile = optarg; break;
            case kProgress: {
                const std::string when = optarg;
                if (when == "auto")
                    o.progress = Options::autoProgress;
                else if (when == "always")
                    o.progress = Options::always;
                else if (when == "never")
                    o.progress = Options::never;
                else
                    return Usage("--progress is auto, always or never, not '" + when + "'");
                break;
            }
            case ':':
                if (seen.rfind("--keep", 0) == 0) return Usage("--keep needs a number of copies");
                return Usage("option '" + seen + "' needs a value");
            default:
                if (optopt != 0 && seen.rfind("--", 0) != 0)
                    return Usage(std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
                if (seen.find('=') != std::string::npos)
                    return Usage("option '" + seen.substr(0, seen.find('=')) + "' doesn't allow an argument");
                return Usage("unrecognized option '" + seen + "'");
        }
    }
    // getopt_long has moved what is not an option to the end of argv.
    for (int i = optind; i < argc; ++i) {
        const std::string positional = argv[static_cast<std::size_t>(i)];
        if (o.archive && *o.archive != positional) return Usage("more than one archive given");
        o.archive = positional;
    }
    if (o.help || o.version || !o.completion.empty()) return o;
    // --put-back's NAME may stand apart, as the archive does.
    if (o.command == Options::putBack && o.archive && !o.archiveGiven) {
        if (!o.name.empty() && o.name != *o.archive) return Usage("--put-back takes one NAME");
        o.name = *o.archive;
        o.archive.reset();
    }
    // So may the one copy --prune is to delete: of unknown origin, it goes only by name.
    if (o.command == Options::prune && o.archive && !o.archiveGiven) {
        o.name = *o.archive;
        o.archive.reset();
    }
    if (const auto why = Conflict(o)) return Usage(*why);
    if (o.archive && o.archive->empty()) return Usage("the archive's name is empty");
    if (o.test + o.list + o.dryRun > 1) return Usage("--test, --list and --dry-run go one at a time");
    if (o.verbose && !o.list) return Usage("--verbose goes with --list");
    if (o.noTest && !(o.dryRun && o.command == Options::restore)) return Usage("--no-test goes with --dry-run");
    return o;
}

// Written whole and flushed. A reader that went away (vok-restore | head) chose to stop
// reading; any other failure is reported.
bool Print(const std::string& text) {
    errno = 0;
    const bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (ok || errno == EPIPE) return true;
    Say(std::string("cannot write to standard output (") + std::strerror(errno ? errno : EIO) + ")");
    return false;
}

using vok::cli::Dump;

// The command's name in its JSON.
std::string CommandName(const Options& o) {
    switch (o.command) {
        case Options::saved: return "saved";
        case Options::putBack: return "put-back";
        case Options::prune: return "prune";
        case Options::restore: break;
    }
    return o.test ? "test" : o.list ? "list" : o.dryRun ? "dry-run" : "restore";
}

using vok::SizeText;

std::string LocalTime(std::int64_t seconds) {
    if (seconds < 0) return "-";
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

// FILE as given, made absolute by the current folder alone, as the window's Open With takes it.
std::string FullPath(const std::string& file) { return vok::FullPathOfArgument(file); }

// SIGINT or SIGTERM: noted, and acted on where the procedure may still stop.
int StopSignal() { return vok::StopSignalsNoted::Noted(); }

int StoppedExit() { return 128 + StopSignal(); }

// None named and none remembered: bad usage, told with the way to name one.
struct NoArchive : std::runtime_error {
    NoArchive() : std::runtime_error("no archive given and none remembered; name one: vok-restore ARCHIVE") {}
};

// The archive a command works on: the one named, else the one remembered. Read only: a table
// not made yet remembers nothing, and is not made here.
std::string ArchiveFor(const Options& o, const vok::AliasRegistry& aliases, const vok::IFileSystem& fs) {
    if (o.archive) return FullPath(*o.archive);
    const std::string local = vok::ParamValue(aliases.GetAliasParams("LOCALDATA"), "PATH");
    if (local.empty() || !fs.IsFile((std::filesystem::path(local) / "LocalPrefs.DB").string())) throw NoArchive();
    vok::TTable prefs(aliases, fs);
    prefs.Open();
    const std::string remembered = prefs.GetZipFile();
    prefs.Close();
    if (remembered.empty()) throw NoArchive();
    return remembered;
}

// A folder is no archive, whatever name it has; said so, not "not found".
void CheckArchive(const std::string& archive) {
    if (std::filesystem::is_directory(archive)) throw vok::EInOutError(archive + " is a folder, not a zip archive");
    if (!std::filesystem::is_regular_file(archive)) throw vok::EInOutError("File " + archive + " not found");
}

vok::UnzipResult RunOn(vok::TUnzipFile& unzip, const std::string& archive, int action) {
    CheckArchive(archive);
    unzip.lpszZipFile.SetString(archive);
    unzip.StopRequested = [] { return StopSignal() != 0; };
    return unzip.RunAction(action);
}

// An encrypted archive's password, from where the user gave it, tried on the archive before
// anything changes. An archive that cannot be planned is left for the plan to refuse.
void Unlock(const Options& o, const std::string& archive, vok::TUnzipFile& unzip) {
    if (!std::filesystem::is_regular_file(archive)) return;
    unzip.Options |= vok::ListEncryptedFlag;
    const vok::UnzipResult listed = RunOn(unzip, archive, vok::TUnzipFile::PlanAction);
    unzip.Options &= ~vok::ListEncryptedFlag;
    const auto locked = std::find_if(listed.members.begin(), listed.members.end(),
                                     [](const vok::UnzipMember& m) { return m.encrypted; });
    if (!listed.ok || locked == listed.members.end()) return;
    if (vok::cli::ReadPassword(o.passwordFile, archive, unzip.password) == vok::cli::PasswordFrom::none)
        throw vok::EInOutError("Cannot restore from " + archive + ": the member " + locked->stored +
                               " needs a password: give it with --password-file FILE or VOK_PASSWORD");
    if (RunOn(unzip, archive, vok::TUnzipFile::PlanAction).status == vok::UnzipResult::kWrongPassword)
        throw vok::EInOutError("The password for " + archive + " is wrong; nothing was changed.");
}

// The restore's own plan of archive into the data folder the aliases name: every check the
// restore makes before it changes anything, with its messages. Without a data folder named
// (no aliases that can be read, no PATH) and none needed, there is only the archive to check.
std::optional<vok::RestorePlan> PlanInto(const Options& o, const std::string& archive, vok::TUnzipFile& unzip,
                                         bool needed) {
    std::optional<vok::AliasRegistry> aliases;
    try {
        aliases = vok::AliasRegistry::FromEnvironment();  // makes nothing
        if (!needed && vok::ParamValue(aliases->GetAliasParams("UserData"), "PATH").empty()) return std::nullopt;
    } catch (const vok::Exception&) {
        if (needed) throw;
        return std::nullopt;
    }
    vok::RealFileSystem fs;
    const vok::LocalClock clock;
    vok::TTable prefs(*aliases, fs);  // never opened: the archive is named
    const vok::RestoreContext context{prefs, *aliases, fs, clock, unzip};
    return vok::PlanRestore(context, o.save, archive);
}

// Decodes every member, as unzip -t does, so each damaged one is named.
vok::UnzipResult TestEveryMember(const Options& o, const std::string& archive, vok::TUnzipFile& unzip) {
    vok::cli::ProgressBar bar = MakeBar(o);
    unzip.OnProgress = [&bar](const vok::UnzipProgress& p) { bar.Show(p); };
    unzip.Options |= vok::TestEveryMemberFlag;
    const vok::UnzipResult r = RunOn(unzip, archive, vok::TUnzipFile::TestAction);
    unzip.Options &= ~vok::TestEveryMemberFlag;
    unzip.OnProgress = nullptr;
    return r;
}

bool IsDamaged(const vok::UnzipWarning& w) { return w.reason == vok::UnzipWarning::kDamaged; }

// Each damaged member, then what the test found; or nothing when it found nothing.
Json DamagedJson(const vok::UnzipResult& r) {
    Json damaged = Json::array();
    for (const auto& w : r.warningRecords)
        if (IsDamaged(w)) damaged.push_back({{"stored", w.stored}, {"name", w.written}, {"reason", w.text}});
    return damaged;
}

void SayDamaged(const std::string& archive, const vok::UnzipResult& r) {
    for (const auto& w : r.warningRecords)
        if (IsDamaged(w)) Say(archive + ": " + w.text);
    if (!r.ok) Say(archive + ": " + r.error);
}

int Test(const Options& o, const std::string& archive, vok::TUnzipFile& unzip) {
    Unlock(o, archive, unzip);
    PlanInto(o, archive, unzip, false);
    const vok::UnzipResult r = TestEveryMember(o, archive, unzip);
    if (!r.ok && StopSignal()) return Say("Stopped; the archive was not checked whole"), StoppedExit();
    // Damaged members have their own field; the rest are the warnings.
    std::vector<vok::UnzipWarning> skipped;
    std::set<std::string> damaged;
    for (const auto& w : r.warningRecords) (IsDamaged(w) ? damaged.insert(w.text), void() : skipped.push_back(w));
    std::vector<std::string> texts;
    for (const auto& t : r.warnings)
        if (!damaged.count(t)) texts.push_back(t);
    const Json warnings = vok::cli::WarningsJson(skipped, texts);
    Json j = r.ok ? vok::cli::Report("test", Restored,
                                     {{"archive", archive},
                                      {"files", r.files},
                                      {"bytes", r.bytes},
                                      {"damaged", DamagedJson(r)}},
                                     warnings)
                  : vok::cli::FailureReport("test", Failed, r.error, warnings);
    if (!r.ok) {
        j["archive"] = archive;
        j["damaged"] = DamagedJson(r);
    }
    if (!o.json)
        SayDamaged(archive, r);
    else if (!r.ok)
        Say(archive + ": " + r.error);
    const std::string text = o.json ? Dump(j)
                             : r.ok && !o.quiet
                                 ? "No errors detected in " + vok::Printable(archive) + " (" + std::to_string(r.files) +
                                       (r.files == 1 ? " file, " : " files, ") + SizeText(r.bytes) + ").\n"
                                 : "";
    if (!o.json)
        for (const auto& w : r.warningRecords)
            if (!IsDamaged(w)) Say(w.text);
    if (!Print(text)) return BadUsage;
    return r.ok ? Restored : Failed;
}

vok::UnzipResult Plan(const std::string& archive, vok::TUnzipFile& unzip) {
    vok::UnzipResult r = RunOn(unzip, archive, vok::TUnzipFile::PlanAction);
    if (!r.ok) throw vok::EInOutError("Cannot restore from " + archive + ": " + r.error);
    return r;
}

int List(const Options& o, const std::string& archive, vok::TUnzipFile& unzip) {
    unzip.Options |= vok::ListEncryptedFlag;  // a list needs no password
    std::optional<vok::RestorePlan> planned = PlanInto(o, archive, unzip, false);
    const vok::UnzipResult r = planned ? std::move(planned->members) : Plan(archive, unzip);
    Json j{{"archive", archive}, {"files", r.files}, {"bytes", r.bytes}, {"members", Json::array()}};
    char line[128];
    std::string text = o.verbose ? "      Length      Packed  Method    CRC-32    Date        Time   Name  <- Stored\n"
                                 : "      Length  Date        Time   Name\n";
    for (const auto& m : r.members) {
        j["members"].push_back({{"name", m.written},
                                {"stored", m.stored},
                                {"size", m.size},
                                {"modified", vok::cli::TimeJson(m.mtime)},
                                {"packedSize", m.packedSize},
                                {"method", m.method},
                                {"crc", m.crc},
                                {"encrypted", m.encrypted}});
        if (o.verbose) {
            std::snprintf(line, sizeof line, "%12llu%12llu  %-8s  %08x  %-16s  ",
                          static_cast<unsigned long long>(m.size), static_cast<unsigned long long>(m.packedSize),
                          m.method.c_str(), m.crc, LocalTime(m.mtime).c_str());
            text += line + vok::Printable(m.written) + "  <- " + vok::Printable(m.stored) + "\n";
        } else {
            std::snprintf(line, sizeof line, "%12llu  %-16s  ", static_cast<unsigned long long>(m.size),
                          LocalTime(m.mtime).c_str());
            text += line + vok::Printable(m.written) + "\n";
        }
    }
    for (const auto& w : r.warnings) {
        text += "     skipped  " + vok::Printable(w.rfind("Skipped ", 0) == 0 ? w.substr(8) : w) + "\n";
    }
    std::snprintf(line, sizeof line, "%12llu", static_cast<unsigned long long>(r.bytes));
    text +=
        std::string(line) + "                    " + std::to_string(r.files) + (r.files == 1 ? " file\n" : " files\n");
    return Print(o.json
                     ? Dump(vok::cli::Report("list", Restored, j, vok::cli::WarningsJson(r.warningRecords, r.warnings)))
                     : text)
               ? Restored
               : BadUsage;
}

// What a restore would do, from the plan and the data folder as they are now; read only.
int DryRun(const Options& o, const std::string& archive, vok::TUnzipFile& unzip) {
    vok::RealFileSystem fs;
    Unlock(o, archive, unzip);
    const vok::RestorePlan restore = *PlanInto(o, archive, unzip, true);
    const vok::UnzipResult& plan = restore.members;
    // As a restore reads every member, so does its dry run, unless asked for the quick look.
    if (!o.noTest) {
        const vok::UnzipResult tested = TestEveryMember(o, archive, unzip);
        if (!tested.ok && StopSignal()) return Say("Stopped; the archive was not checked whole"), StoppedExit();
        if (!tested.ok) {
            if (o.json)
                return Print(Dump(Json{{"archive", archive},
                                       {"ok", false},
                                       {"error", tested.error},
                                       {"damaged", DamagedJson(tested)}}))
                           ? Failed
                           : BadUsage;
            SayDamaged(archive, tested);
            return Failed;
        }
    }
    const std::string& data = restore.dataFolder;
    const bool exists = restore.mode != vok::RestorePlan::newFolder;

    std::set<std::string> current;
    try {
        if (exists)
            for (const auto& name : fs.ListFilesIn(fs.OpenDirectory(data))) current.insert(name);
    } catch (const std::system_error&) {
    }
    // The archive inside the data folder stays where it is when the files are replaced.
    const std::string& kept = restore.keep;
    Json replaced = Json::array(), added = Json::array(), removed = Json::array();
    std::set<std::string> incoming;
    for (const auto& m : plan.members) {
        if (m.written == kept) continue;
        incoming.insert(m.written);
        (current.count(m.written) ? replaced : added).push_back(m.written);
    }
    for (const auto& name : current)
        if (!incoming.count(name) && name != kept) removed.push_back(name);

    // The files are extracted on the data folder's file system, before it changes: beside it, or
    // inside it when it is a mount point.
    const std::string holder = vok::FolderPart(restore.staging, vok::NativePathStyle);
    std::filesystem::path nearest = holder;  // a folder still to be made has its parent's room
    while (nearest.has_relative_path() && !fs.IsDirectory(nearest.string())) nearest = nearest.parent_path();
    const std::string probe = nearest.string();
    const std::optional<std::uint64_t> room = probe.empty() ? std::nullopt : fs.FreeBytes(probe);
    const bool knowFree = room.has_value();
    const std::uint64_t free = room.value_or(0);

    // The restore's own choice, so a name taken a moment ago is not offered.
    const std::string& savedTo = restore.savedAs;
    // Members are written flat: the data folder's subfolders never come back from the archive.
    Json subfolders = Json::array();
    std::error_code error;
    if (exists)
        for (const auto& e : std::filesystem::directory_iterator(data, error))
            if (e.is_directory(error) && !e.is_symlink(error)) subfolders.push_back(e.path().filename().string());
    std::sort(subfolders.begin(), subfolders.end());
    Json j{{"archive", archive},
           {"dataFolder", data},
           {"exists", exists},
           {"save", o.save},
           {"savedTo", savedTo.empty() ? Json(nullptr) : Json(savedTo)},
           {"files", plan.files},
           {"bytes", plan.bytes},
           {"replaced", replaced},
           {"added", added},
           {"removed", removed},
           {"bytesFree", knowFree ? Json(free) : Json(nullptr)},
           {"tested", !o.noTest},
           {"subfolders", subfolders}};
    if (o.json)
        return Print(Dump(vok::cli::Report("dry-run", Restored, j,
                                           vok::cli::WarningsJson(plan.warningRecords, plan.warnings))))
                   ? Restored
                   : BadUsage;

    using vok::Printable;
    std::string text = "Would restore " + std::to_string(plan.files) + (plan.files == 1 ? " file (" : " files (") +
                       SizeText(plan.bytes) + ") from " + Printable(archive) + " into " + Printable(data) + "\n";
    if (!exists)
        text += Printable(data) + " does not exist yet and would be made\n";
    else if (o.save)
        text += "The current data would be saved as " + Printable(savedTo) + "\n";
    else
        text += "The current files would be deleted; subfolders stay\n";
    if (!subfolders.empty()) {
        text += o.save ? "Its subfolders would be only in the saved copy:" : "Its subfolders would stay in place:";
        for (const auto& name : subfolders) text += " " + Printable(name.get<std::string>());
        text += "\n";
    }
    for (const auto& [list, word] :
         {std::pair{&replaced, "replace "}, std::pair{&added, "add     "}, std::pair{&removed, "remove  "}})
        for (const auto& name : *list) text += std::string(word) + Printable(name.get<std::string>()) + "\n";
    for (const auto& w : plan.warnings)
        text += "skip    " + Printable(w.rfind("Skipped ", 0) == 0 ? w.substr(8) : w) + "\n";
    text += "Needs " + SizeText(plan.bytes) + " free in " + Printable(probe);
    text += knowFree ? "; " + SizeText(free) + " are free\n" : "\n";
    text += o.noTest ? "The members were not decoded (--no-test).\n" : "Every member was decoded and checked.\n";
    text += "Nothing was changed.\n";
    return Print(text) ? Restored : BadUsage;
}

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

int Restore(const Options& o, vok::RestoreSession& session, const std::vector<std::string>& finished) {
    vok::cli::ProgressBar bar = MakeBar(o);
    // The benchmark's measure of how often each phase reports (bench/README.md).
    const vok::cli::ProgressLog log(std::getenv("VOK_PROGRESS_LOG"));
    const auto show = [&bar, &log](const vok::PhaseProgress& p) {
        log.Write(PhaseName(p.phase), p.done, p.total);
        bar.Show({p.done, p.total, p.bytesDone, p.bytesTotal}, PhaseName(p.phase));
    };

    vok::TTable& prefs = session.Prefs();
    prefs.Open();
    if (!o.archive && prefs.GetZipFile().empty()) throw NoArchive();
    if (o.archive) {
        prefs.Edit();
        prefs.SetZipFile(FullPath(*o.archive));  // stored as the open-file dialog would: a full path
    }
    vok::RestoreOutcome outcome;
    try {
        Unlock(o, prefs.GetZipFile(), session.Unzip());
        outcome = session.Restore(o.save, show, nullptr, [] { return StopSignal() != 0; });
    } catch (...) {
        bar.Finish();
        throw;
    }
    bar.Finish();
    try {
        prefs.PostIfEditing();
    } catch (const vok::Exception& e) {
        outcome.warnings.push_back(e.Message());
    }
    prefs.Close();
    if (StopSignal())
        outcome.warnings.push_back(
            std::string(StopSignal() == vok::StopSignalsNoted::interrupt ? "SIGINT" : "SIGTERM") +
            " came after the data folder had begun to change; the restore was finished first");

    outcome.warnings.insert(outcome.warnings.begin(), finished.begin(), finished.end());
    for (const auto& w : outcome.warnings) Say(w);
    const int code = outcome.warnings.empty() ? Restored : RestoredWithWarnings;
    std::string text;
    if (o.json) {
        text = Dump(vok::cli::Report("restore", code,
                                     {{"archive", outcome.archive},
                                      {"dataFolder", outcome.dataFolder},
                                      {"files", outcome.files},
                                      {"bytes", outcome.bytes},
                                      {"savedTo", outcome.savedTo.empty() ? Json(nullptr) : Json(outcome.savedTo)}},
                                     vok::cli::WarningsJson(outcome.memberWarnings, outcome.warnings)));
    } else if (!o.quiet) {
        text = "Restored " + std::to_string(outcome.files) + (outcome.files == 1 ? " file (" : " files (") +
               SizeText(outcome.bytes) + ") from " + vok::Printable(outcome.archive) + " into " +
               vok::Printable(outcome.dataFolder) +
               (outcome.savedTo.empty() ? "" : "; the previous data is in " + vok::Printable(outcome.savedTo)) + "\n";
    }
    // The data has changed: a summary that cannot be written is a warning, never "nothing changed".
    const bool told = Print(text);
    // The data is in place and the user told; only then do the old files go.
    const auto left = vok::RestoreSession::DeleteOldFiles(outcome, show);
    bar.Finish();
    for (const auto& w : left) Say(w);
    return told && left.empty() ? code : RestoredWithWarnings;
}

// A run the start finished has changed the data folder: a failure after it is no longer
// "nothing was changed", and it is told with what was finished.
template <class Command>
int AfterFinishing(const std::vector<std::string>& finished, Command command) {
    if (finished.empty()) return command();
    try {
        return command();
    } catch (const vok::EDataChanged& e) {
        std::vector<std::string> warnings = finished;
        warnings.insert(warnings.end(), e.warnings.begin(), e.warnings.end());
        throw vok::EDataChanged(e.Message(), std::move(warnings));
    } catch (const vok::EStopped&) {
        throw vok::EDataChanged("Stopped; the data folder holds what the start finished", finished);
    } catch (const std::exception& e) {
        throw vok::EDataChanged(e.what(), finished);
    }
}

int PruneWithRules(const Options& o, vok::RealFileSystem& fs, const std::string& data, std::ostream& out) {
    vok::KeepRules rules = o.rules;
    rules.last = o.keep.value_or(0);
    return vok::cli::PruneSaved(fs, data, rules, vok::LocalClock().LocalNow(), o.dryRun, out, Say, StopSignal, o.name,
                                o.json);
}

int RunSavedCommand(const Options& o, const vok::AliasRegistry& aliases, vok::RealFileSystem& fs) {
    const std::string data = vok::DataFolder(aliases, fs);
    std::ostringstream out;
    int code = Failed;
    switch (o.command) {
        case Options::saved: code = vok::cli::ListSaved(fs, data, o.json, out, Say, StopSignal); break;
        case Options::prune: code = PruneWithRules(o, fs, data, out); break;
        case Options::putBack: {
            const vok::LocalClock clock;
            const vok::PutBackOutcome done = vok::PutBack(aliases, fs, clock, o.name);
            for (const auto& w : done.warnings) Say(w);
            code = done.warnings.empty() ? Restored : RestoredWithWarnings;
            if (o.json) {
                out << Dump(vok::cli::Report("put-back", code,
                                             {{"dataFolder", done.dataFolder},
                                              {"putBack", done.putBack},
                                              {"savedTo", done.savedTo.empty() ? Json(nullptr) : Json(done.savedTo)}},
                                             vok::cli::WarningsJson({}, done.warnings)));
                break;
            }
            out << "Put " << vok::Printable(done.putBack) << " back as " << vok::Printable(done.dataFolder)
                << (done.savedTo.empty() ? "" : "; the data that was there is in " + vok::Printable(done.savedTo))
                << "\n";
            code = done.warnings.empty() ? Restored : RestoredWithWarnings;
            break;
        }
        default: break;
    }
    // A list that cannot be written changed nothing; after a put-back or a prune the data has changed.
    const bool listing = o.command == Options::saved || (o.command == Options::prune && o.dryRun);
    if (!Print(out.str())) return listing ? BadUsage : RestoredWithWarnings;
    return code;
}

// The saved-copy commands need neither the module nor the preferences table.
int RunSaved(const Options& o) {
    vok::RealFileSystem fs;
    // A look makes nothing, not even the preferences table a start would set up.
    const bool looking = o.command == Options::saved || (o.command == Options::prune && o.dryRun);
    vok::AliasRegistry aliases = looking ? vok::AliasRegistry::FromEnvironment() : vok::OpenAliases(fs);
    std::vector<std::string> finished;
    for (const auto& message : vok::FinishStoppedRestore(aliases, fs, vok::NativePathStyle, &finished)) Say(message);
    return AfterFinishing(finished, [&] {
        const int code = RunSavedCommand(o, aliases, fs);
        for (const auto& message : finished) Say(message);
        return finished.empty() || code != Restored ? code : RestoredWithWarnings;
    });
}

int Run(const Options& o) {
    if (o.command != Options::restore) return RunSaved(o);
    vok::RealFileSystem fs;
    vok::LocalClock clock;
    vok::RestoreSession session(fs, clock, vok::TUnzipFile::DefaultModulePath());
    vok::TUnzipFile& unzip = session.Unzip();
    if (o.test || o.list) {
        // A named archive needs no aliases and no preferences.
        const std::string archive = ArchiveFor(o, vok::AliasRegistry::FromEnvironment(), fs);
        return o.test ? Test(o, archive, unzip) : List(o, archive, unzip);
    }
    if (o.dryRun) {
        const vok::AliasRegistry aliases = vok::AliasRegistry::FromEnvironment();  // makes nothing
        return DryRun(o, ArchiveFor(o, aliases, fs), unzip);
    }
    const vok::RestoreSession::StoppedRun stopped = session.FinishStoppedRun();
    for (const auto& message : stopped.problems) Say(message);
    return AfterFinishing(stopped.finished, [&] { return Restore(o, session, stopped.finished); });
}

// A failure as the last thing said; with --json also as the object scripts read.
int Fail(const Options& o, int code, const std::string& message, const std::vector<std::string>& warnings = {}) {
    Say(message);
    for (const auto& w : warnings) Say(w);
    if (o.json)
        Print(Dump(vok::cli::FailureReport(CommandName(o), code, message, vok::cli::WarningsJson({}, warnings))));
    return code;
}

// A shell's script from the options table, or for the scripts the saved copies' names: read
// only, so completing a word changes nothing.
int Complete(const std::string& what) {
    if (what == "copies") {
        try {
            const vok::AliasRegistry aliases = vok::AliasRegistry::FromEnvironment();
            const vok::RealFileSystem fs;
            std::string names;
            for (const auto& c : vok::ListCopies(fs, vok::DataFolder(aliases, fs), false).copies)
                names += c.name + "\n";
            return Print(names) ? Restored : BadUsage;
        } catch (const std::exception&) {
            return Failed;  // nothing to offer; the shell shows no words
        }
    }
    std::vector<vok::cli::CompletedOption> rows;
    for (const OptionRow& o : kOptions)
        if (!o.hidden)
            rows.push_back({o.longName, o.key < 256 ? static_cast<char>(o.key) : '\0', o.argument ? o.argument : ""});
    const auto script = vok::cli::CompletionScript(what, rows);
    if (!script) {
        Usage("--completion takes bash, zsh or fish, not " + what);
        return BadUsage;
    }
    return Print(*script) ? Restored : BadUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (vok-restore | head) must not kill a restore or change its outcome.
    vok::IgnoreBrokenPipe();
    const std::vector<std::string> args(argv, argv + argc);
    const auto options = Parse(args);
    if (!options) return BadUsage;
    if (options->help) return Print(HelpText()) ? Restored : BadUsage;
    if (!options->completion.empty()) return Complete(options->completion);
    if (options->version) {
        // The form GNU programs use, so a packager or a user sees the licence without the sources.
        return Print(std::string("vok-restore (Restore_Vok) ") + VOK_VERSION + "\n" +
                     "Copyright (C) 2026 The Restore_Vok developers\n"
                     "License MIT: <https://opensource.org/license/mit>\n"
                     "This is free software: you are free to change and redistribute it.\n"
                     "There is NO WARRANTY, to the extent permitted by law.\n")
                   ? Restored
                   : BadUsage;
    }
    if (options->archive) {
        const std::string full = FullPath(*options->archive);
        // Cut to the record's size it could name another file, so it is refused whole.
        if (vok::CutToCharacters(full, vok::TTable::ZipFileSize) != full)
            return Fail(*options, BadUsage,
                        "The archive's path " + full + " is longer than " + std::to_string(vok::TTable::ZipFileSize) +
                            " characters, more than can be remembered; nothing was restored");
    }
    const vok::StopSignalsNoted stops(true);
    try {
        return Run(*options);
    } catch (const vok::EStopped& e) {
        Say(e.Message());
        return StoppedExit();
    } catch (const NoArchive& e) {
        Usage(e.what());
        if (options->json)
            Print(Dump(vok::cli::FailureReport(CommandName(*options), BadUsage, e.what(), Json::array())));
        return BadUsage;
    } catch (const vok::EDataChanged& e) {
        return Fail(*options, RestoredWithWarnings, e.Message(), e.warnings);
    } catch (const std::exception& e) {
        // A stop signal that ended a wait (a table another program holds) fails the step that
        // waited, before anything changed: the outcome is the stop's.
        return Fail(*options, StopSignal() ? StoppedExit() : Failed, e.what());
    }
}
