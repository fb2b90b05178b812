// SPDX-License-Identifier: MIT
#pragma once
// Names from an archive or a path may hold any byte but "/" and NUL; shown raw, a newline
// forges a line of its own and an escape sequence rewrites the terminal.

#include <string>

namespace vok {

// Control characters (C0, DEL, the UTF-8 form of C1, and bytes 0x80 to 0x9f that are no part
// of well-formed UTF-8) as \n, \r, \t or \xHH; the rest as is.
std::string Printable(const std::string& text);

// JSON text with U+0080 to U+009F written as \u00XX: a JSON writer escapes only C0, and the
// rest would reach a terminal raw. Its strings keep their values.
std::string PrintableJson(const std::string& json);

// A member's name as a message shows it, by the module's own rule: a long one keeps its start
// and its end with its length between, so what follows it in the message stays in view.
std::string ShownName(const std::string& name);

}  // namespace vok
