// SPDX-License-Identifier: MIT
#pragma once

namespace vok {

// True when standard error goes to a terminal, where a person watches a redrawn progress bar;
// a pipe or a file gets no bar.
bool StandardErrorIsTerminal();

// The width in columns of the terminal standard error goes to; 0 when unknown.
int StandardErrorColumns();

// Calls back (from a signal handler: async-signal-safe code only) when the terminal is resized.
void OnTerminalResize(void (*handler)(int));

}  // namespace vok
