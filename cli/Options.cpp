// SPDX-License-Identifier: MIT
#include "cli/Options.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

namespace vok::cli {

namespace {

Parsed Bad(std::string why) { return {std::nullopt, std::move(why)}; }

const std::vector<OptionRow> kOptions = {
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
     "name each file a restore placed, with the member it came from\n"
     "(as unzip -v and bsdtar -v do); with --list: also each\n"
     "member's stored path, packed size, method and CRC-32"},
    {kProgress, "progress", "WHEN",
     "the progress bar: auto (the default: on a terminal that can\n"
     "redraw a line), always (elsewhere one plain line per step)\n"
     "or never"},
    {kCompletion, "completion", "SHELL", "print the completion script for bash, zsh or fish", true},
    {kHelp, "help", nullptr, "show this text"},
    {kVersion, "version", nullptr, "show the version"},
};

// Whole digits only: "3x" or "-1" is a slip, never a number of copies to keep.
std::optional<int> Count(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

// The combinations that mean nothing, after every argument was read; nullptr when none.
// Plain literals, not strings built inline, so the program holds each message whole.
const char* Conflict(const Options& o) {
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
    return nullptr;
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
        std::string why = "option '" + written + "' ";
        if (found.size() > 1) return why.append("is ambiguous; possibilities:").append(names);
        if (IsCommand(found[0]->key) && written.substr(2) != found[0]->longName)
            return why.append("is a command, written whole; possibilities:").append(names);
        // --password=SECRET would be read as a file's name and shown in the error.
        if (found[0]->key == kPasswordFile && written.substr(2) != found[0]->longName)
            return why.append("is not --password-file: no option takes the password itself");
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

}  // namespace

const std::vector<OptionRow>& OptionRows() { return kOptions; }

Parsed Parse(const std::vector<std::string>& given) {
    Options o;
    std::vector<std::string> args = TakeSlashSwitch(given, o);
    if (const auto why = LongNameError(args)) return Bad(*why);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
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
        const std::string seen =
            argv[static_cast<std::size_t>(optind - 1)] ? argv[static_cast<std::size_t>(optind - 1)] : "";
        switch (c) {
            case kArchive:
                if (o.archive && *o.archive != optarg) return Bad("more than one archive given");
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
                if (!o.keep) return Bad(std::string("--keep needs a number of copies, not ") + optarg);
                break;
            case kKeepLast:
            case kKeepDaily:
            case kKeepWeekly:
            case kKeepMonthly: {
                const auto n = Count(optarg);
                if (!n || *n < 1) return Bad(LongName(c) + " needs a number of 1 or more, not " + optarg);
                if (c == kKeepLast)
                    o.keep = n;
                else
                    (c == kKeepDaily ? o.rules.daily : c == kKeepWeekly ? o.rules.weekly : o.rules.monthly) = *n;
                break;
            }
            case kKeepWithin:
                o.rules.within = ParseKeepSpan(optarg);
                if (!o.rules.within)
                    return Bad(std::string("--keep-within needs a span as 12h, 30d, 2w, 6m or 1y, not ") + optarg);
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
                    return Bad("--progress is auto, always or never, not '" + when + "'");
                break;
            }
            case ':':
                if (seen.rfind("--keep", 0) == 0) return Bad("--keep needs a number of copies");
                return Bad("option '" + seen + "' needs a value");
            default:
                if (optopt != 0 && seen.rfind("--", 0) != 0)
                    return Bad(std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
                if (seen.find('=') != std::string::npos)
                    return Bad("option '" + seen.substr(0, seen.find('=')) + "' doesn't allow an argument");
                return Bad("unrecognized option '" + seen + "'");
        }
    }
    // getopt_long has moved what is not an option to the end of argv.
    for (int i = optind; i < argc; ++i) {
        const std::string positional = argv[static_cast<std::size_t>(i)];
        if (o.archive && *o.archive != positional) return Bad("more than one archive given");
        o.archive = positional;
    }
    if (o.help || o.version || !o.completion.empty()) return Parsed{o, {}};
    // --put-back's NAME may stand apart, as the archive does.
    if (o.command == Options::putBack && o.archive && !o.archiveGiven) {
        if (!o.name.empty() && o.name != *o.archive) return Bad("--put-back takes one NAME");
        o.name = *o.archive;
        o.archive.reset();
    }
    // So may the one copy --prune is to delete: of unknown origin, it goes only by name.
    if (o.command == Options::prune && o.archive && !o.archiveGiven) {
        o.name = *o.archive;
        o.archive.reset();
    }
    if (const char* why = Conflict(o)) return Bad(why);
    if (o.archive && o.archive->empty()) return Bad("the archive's name is empty");
    if (o.test + o.list + o.dryRun > 1) return Bad("--test, --list and --dry-run go one at a time");
    const bool restoring = o.command == Options::restore && !o.test && !o.dryRun;
    if (o.verbose && !restoring) return Bad("--verbose goes with --list or a restore");
    if (o.verbose && o.quiet) return Bad("--quiet and --verbose go one at a time");
    if (o.noTest && !(o.dryRun && o.command == Options::restore)) return Bad("--no-test goes with --dry-run");
    return {o, {}};
}

std::string HelpText() {
    std::string text =
        "Usage: vok-restore [OPTIONS] [ARCHIVE]\n"
        "       vok-restore --saved [--json]\n"
        "       vok-restore --put-back [NAME] [--json]\n"
        "       vok-restore --prune --keep N [--dry-run] [--json]\n"
        "       vok-restore --prune [--keep-daily N] [--keep-weekly N] [--keep-monthly N]\n"
        "                   [--keep-within SPAN] [--keep-last N] [--dry-run] [--json]\n"
        "       vok-restore --prune NAME [--dry-run] [--json]\n"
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

}  // namespace vok::cli
