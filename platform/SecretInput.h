// SPDX-License-Identifier: MIT
// A password typed at the terminal or read from a file, straight into a Secret, through
// buffers wiped whatever way the read ends.
#pragma once

#include "platform/Secret.h"

#include <string>

namespace vok {

enum class TerminalSecret { read, noTerminal, stopped };

// Asks on the terminal itself with echo off, and only when standard input is one; Ctrl-C or
// a stop signal ends the prompt (stopped) with the terminal put back.
TerminalSecret ReadSecretFromTerminal(const std::string& prompt, Secret& out);

// The first line of file, without its line end; "-" is standard input. Throws EInOutError.
void ReadSecretLine(const std::string& file, Secret& out);

}  // namespace vok
