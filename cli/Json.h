// SPDX-License-Identifier: MIT
#pragma once
// The one object every command prints with --json (docs/json.md): the same frame for all,
// each command's own fields inside it, warnings as records.

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/UnzipFile.h"

namespace vok::cli {

using Json = nlohmann::ordered_json;

// Raised whenever a field changes meaning or goes; fields may be added without it.
constexpr int kJsonVersion = 1;

// {"version", "command", "ok", "exitCode", fields..., "warnings"}: ok for 0 and 3.
Json Report(const std::string& command, int exitCode, const Json& fields, const Json& warnings);
// A failure: the same frame with "ok": false and "error".
Json FailureReport(const std::string& command, int exitCode, const std::string& error, const Json& warnings);

// The module's record of one member: its code, the stored name and the written one.
Json WarningJson(const UnzipWarning& w);
// A warning that is about no member.
Json WarningJson(const std::string& text);
// The records, then every other line of texts; a text a record already gave is not repeated.
Json WarningsJson(const std::vector<UnzipWarning>& records, const std::vector<std::string>& texts = {});

// RFC 3339 with the zone's offset: "2024-06-19T14:05:09+02:00"; null before 1970.
Json TimeJson(std::int64_t seconds);
// A local time (a saved copy's name holds one), with the offset it had then.
Json TimeJson(std::tm local);

// Two-space indented, one line at the end; a name that is not UTF-8 cannot cost the output.
std::string Dump(const Json& j);

}  // namespace vok::cli
