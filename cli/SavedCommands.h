// SPDX-License-Identifier: MIT
#pragma once
// The command line's saved-copy commands: what they print and the exit code each outcome has.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "cli/Output.h"
#include "platform/FileSystem.h"
#include "restore/KeepPolicy.h"
#include "restore/SavedCopies.h"

namespace vok::cli {

// Warnings and errors, one a line, for standard error.
using Say = std::function<void(const std::string&)>;

// The time a copy's name stands for: "2024-06-19 14:05:09", or with "T" for JSON.
std::string TimeText(const std::tm& t, char between = ' ');

// The stop signal that came (SIGINT or SIGTERM), 0 while none has.
using StopSignal = std::function<int()>;

// A table (or with json one JSON array) of the copies, newest first, those of unknown origin
// apart. A stop while counting prints nothing and exits 128 + the signal.
int ListSaved(const IFileSystem& fs, const std::string& data, bool json, std::ostream& out, const Say& say,
              const StopSignal& stop = {});

// One line per copy that goes (or with dryRun would go), and a closing count. A stop between
// copies says which went and which stayed: 128 + the signal when none went, else 3.
// With a name instead of rules, that one copy goes, of known origin or not. now is the clock's
// local time, for rules.within; a dry run under rules beyond the newest N says why each stays.
// With json, one object lists the copies that go (or went) and those kept.
int PruneSaved(IFileSystem& fs, const std::string& data, const KeepRules& rules, const std::tm& now, bool dryRun,
               std::ostream& out, const Say& say, const StopSignal& stop = {}, const std::string& name = "",
               bool json = false);

}  // namespace vok::cli
