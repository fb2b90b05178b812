// SPDX-License-Identifier: MIT
#pragma once
// Names from an archive or a path may hold any byte but "/" and NUL; shown raw, a newline
// forges a line of its own and an escape sequence rewrites the terminal.

#include <string>

namespace vok {

// Control characters (C0, DEL and the UTF-8 form of C1) as \n, \r, \t or \xHH; the rest as is.
std::string Printable(const std::string& text);

}  // namespace vok
