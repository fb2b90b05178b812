// SPDX-License-Identifier: MIT
#pragma once
// Where the command line finds an encrypted archive's password: a file (or standard input),
// the environment, or the terminal itself with echo off. Never an argument, which every user
// of the machine can read in the process list.

#include "platform/Secret.h"

#include <optional>
#include <string>

namespace vok::cli {

enum class PasswordFrom { none, file, environment, terminal };

// The first line of file ("-": standard input), else VOK_PASSWORD, else what the user types at
// a prompt for archive on the controlling terminal. Throws EInOutError when the file cannot be
// read and EStopped when a stop signal ends the prompt; the terminal is put back either way.
PasswordFrom ReadPassword(const std::optional<std::string>& file, const std::string& archive, Secret& out);

}  // namespace vok::cli
