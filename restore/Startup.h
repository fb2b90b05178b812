// SPDX-License-Identifier: MIT
#pragma once
// What both front ends do before the first restore: find the aliases and read the switch.

#include <string>
#include <vector>

#include "platform/AliasRegistry.h"
#include "platform/FileSystem.h"

namespace vok {

// The registry from the environment. An empty preferences table is made on first use in the
// built-in default's folder and in an existing LOCALDATA folder, so a set-up needs no more.
AliasRegistry OpenAliases(IFileSystem& files);

// The switch that clears Save Current Data: an argument whose first character is "-" or "/"
// and whose rest is "d" in either case. The first argument is the program name and is not
// examined.
bool HasNoSaveSwitch(const std::vector<std::string>& argv);
bool IsNoSaveSwitch(const std::string& argument);

// A file named on the command line, made full by the current folder alone: "." and ".." stay
// as given, since folding them as text names another file when a part before them is a link.
std::string FullPathOfArgument(const std::string& file);

}  // namespace vok
