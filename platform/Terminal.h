#pragma once

namespace vok {

// True when standard error goes to a terminal, where a person watches a redrawn progress bar;
// a pipe or a file gets no bar.
bool StandardErrorIsTerminal();

}  // namespace vok
