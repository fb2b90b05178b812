// SPDX-License-Identifier: MIT
#pragma once
// The command line's saved-copy commands: what they print and the exit code each outcome has.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "platform/FileSystem.h"
#include "restore/SavedCopies.h"

namespace vok::cli {

enum ExitCode { Done = 0, Failed = 1, BadUsage = 2, DoneWithWarnings = 3 };

// Warnings and errors, one a line, for standard error.
using Say = std::function<void(const std::string&)>;

std::string Megabytes(std::uint64_t bytes);
// The time a copy's name stands for: "2024-06-19 14:05:09", or with "T" for JSON.
std::string TimeText(const std::tm& t, char between = ' ');

// A table (or with json one JSON array) of the copies, newest first.
int ListSaved(const IFileSystem& fs, const std::string& data, bool json, std::ostream& out, const Say& say);

// One line per copy that goes (or with dryRun would go), and a closing count.
int PruneSaved(IFileSystem& fs, const std::string& data, int keep, bool dryRun, std::ostream& out, const Say& say);

}  // namespace vok::cli
