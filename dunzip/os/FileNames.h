// SPDX-License-Identifier: MIT
// How a system's file systems take a member's flat name: which names can be no file there,
// and which two names are one file. Pure rules, so both styles are tested everywhere.
#pragma once

#include <string>
#include <string_view>

namespace dunzip_internal {

enum class NameStyle {
    posix,    // any name but "/" and NUL; case counts
    windows,  // no device names, no : * ? " < > |, no trailing dot or space; case does not count
};

// The style of the system the module was built for.
NameStyle NativeNameStyle();

// Why name can be no file's name in that style, for the warning; empty when it can.
std::string UnfitName(NameStyle style, std::string_view name);

// The same text for two names that reach one file: Windows' file systems compare names by
// the upper case of each UTF-16 unit.
std::string NameKey(NameStyle style, std::string_view name);

// Where the last name of path begins: after its last separator, or a drive's colon on Windows.
std::size_t FileNameStart(NameStyle style, std::string_view path);

// The simple upper case of a UTF-16 unit, as NTFS's table holds it.
char16_t UpperCaseUnit(char16_t unit);

}  // namespace dunzip_internal
