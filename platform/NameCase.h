// SPDX-License-Identifier: MIT
#pragma once
// The case of one UTF-16 unit, by which Windows' file systems tell two names apart.

namespace vok {

// The simple upper case of unit: NTFS's own table on Windows; elsewhere the C library's
// simple mappings, so the Windows rules stay tested on a machine without it.
char16_t UpperCaseUnit(char16_t unit);

}  // namespace vok
