// SPDX-License-Identifier: MIT
#pragma once
// vok-restore's options: the one table they are made from (getopt_long's, the help's, the
// completion scripts'), and what a command line asks for once read.

#include <optional>
#include <string>
#include <vector>

#include "restore/KeepPolicy.h"

namespace vok::cli {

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

const std::vector<OptionRow>& OptionRows();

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
    KeepRules rules;         // beyond keep, which stands for the newest N
    std::string completion;  // a shell's script, or "copies": the saved copies' names
    bool test = false, list = false, dryRun = false, json = false;
    bool help = false, version = false;
    bool quiet = false, verbose = false;
    bool noTest = false;
    std::optional<std::string> passwordFile;
    enum Progress { autoProgress, always, never };
    Progress progress = autoProgress;
};

// What Parse made of the arguments: the options, or what is wrong with them, in getopt's words.
struct Parsed {
    std::optional<Options> options;
    std::string badUsage;
};

// args as main got them, the program's name first.
Parsed Parse(const std::vector<std::string>& args);

std::string HelpText();

// The command's name in its JSON.
std::string CommandName(const Options& o);

}  // namespace vok::cli
