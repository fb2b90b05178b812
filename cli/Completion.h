// SPDX-License-Identifier: MIT
#pragma once
// Shell completion scripts, written from the options table so a new option completes without a
// second list.

#include <optional>
#include <string>
#include <vector>

namespace vok::cli {

struct CompletedOption {
    std::string longName;
    char shortName = 0;    // 0: none
    std::string argument;  // as in the help: "" none, "FILE" a zip, "[NAME]" a saved copy, else a value
};

// The script for "bash", "zsh" or "fish"; nothing for another shell. Saved copies' names come
// from `vok-restore --completion copies` when the user completes, so they are the current ones.
std::optional<std::string> CompletionScript(const std::string& shell, const std::vector<CompletedOption>& options);

}  // namespace vok::cli
