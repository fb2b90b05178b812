// SPDX-License-Identifier: MIT
#include "cli/Json.h"

#include <algorithm>

#include "dunzip/dunzip.h"
#include "platform/FileSystem.h"
#include "restore/Printable.h"

namespace vok::cli {

Json Report(const std::string& command, int exitCode, const Json& fields, const Json& warnings) {
    Json j{{"version", kJsonVersion},
           {"command", command},
           {"ok", exitCode == 0 || exitCode == 3},
           {"exitCode", exitCode}};
    for (const auto& [key, value] : fields.items()) j[key] = value;
    j["warnings"] = warnings.is_array() ? warnings : Json::array();
    return j;
}

Json FailureReport(const std::string& command, int exitCode, const std::string& error, const Json& warnings) {
    Json j = Report(command, exitCode, Json::object(), warnings);
    j["ok"] = false;
    j["error"] = error;
    return j;
}

namespace {

const char* Code(int reason) {
    switch (reason) {
        case DUNZIP_SKIPPED_NO_FILE_PART: return "no-file-part";
        case DUNZIP_SKIPPED_SYMLINK: return "symlink";
        case DUNZIP_SKIPPED_DUPLICATE: return "duplicate";
        case DUNZIP_LOCAL_NAME_DIFFERS: return "local-name-differs";
        case DUNZIP_SKIPPED_UNFIT_NAME: return "unfit-name";
    }
    return "member";
}

std::string Offset(const std::tm& tm) {
    char zone[8];
    if (std::strftime(zone, sizeof zone, "%z", &tm) != 5) return "Z";
    const std::string z = zone;
    return z == "+0000" ? "Z" : z.substr(0, 3) + ":" + z.substr(3);
}

std::string Rfc3339(const std::tm& tm) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text + Offset(tm);
}

}  // namespace

Json WarningJson(const UnzipWarning& w) {
    return {{"code", Code(w.reason)},
            {"member", w.stored},
            {"written", w.written.empty() ? Json(nullptr) : Json(w.written)},
            {"text", w.text}};
}

Json WarningJson(const std::string& text) {
    return {{"code", "other"}, {"member", nullptr}, {"written", nullptr}, {"text", text}};
}

Json WarningsJson(const std::vector<UnzipWarning>& records, const std::vector<std::string>& texts) {
    Json all = Json::array();
    for (const auto& w : records) all.push_back(WarningJson(w));
    for (const auto& t : texts)
        if (std::none_of(records.begin(), records.end(), [&t](const UnzipWarning& w) { return w.text == t; }))
            all.push_back(WarningJson(t));
    return all;
}

Json TimeJson(std::int64_t seconds) {
    if (seconds < 0) return nullptr;
    const auto t = static_cast<std::time_t>(seconds);
    const std::tm tm = LocalTimeOf(t);
    return Rfc3339(tm);
}

Json TimeJson(std::tm local) {
    local.tm_isdst = -1;  // the zone's rule for that day decides
    const std::time_t t = std::mktime(&local);
    if (t == static_cast<std::time_t>(-1)) return nullptr;
    return Rfc3339(local);
}

std::string Dump(const Json& j) { return PrintableJson(j.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n"; }

}  // namespace vok::cli
