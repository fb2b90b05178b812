// SPDX-License-Identifier: MIT
#include "restore/Journal.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vok {

namespace {

// The name a run gives the saved data: "UD" and twelve digits, beside P.
bool IsSavedDataName(const std::string& name) {
    return name.size() == 14 && name.rfind("UD", 0) == 0 &&
           std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsBareName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::string JournalTime(const std::tm& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string Journal::Encode() const {
    const char* name = mode == save            ? "save"
                       : mode == replace       ? "replace"
                       : mode == replaceFolder ? "replace-folder"
                                               : "put-back";
    return std::string(kTag) + '\0' + name + '\0' + saved + '\0' + keep + '\0' + from + '\0' + archive + '\0' +
           started + '\0';
}

std::string Journal::Told(const std::string& data) const {
    const std::string when = started.empty() ? " part way" : " on " + started;
    if (mode == putBack) return "Finished putting " + from + " back as " + data + ", which was stopped" + when;
    return "Finished the restore " + (archive.empty() ? std::string() : "of " + archive + " ") + "into " + data +
           " that was stopped" + when;
}

std::optional<Journal> Journal::Decode(const std::string& text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\0', start)) != std::string::npos; start = at + 1)
        fields.push_back(text.substr(start, at - start));
    if (start != text.size() || fields.size() < 4) return std::nullopt;
    // Earlier builds wrote the saved data's full path; only its name beside P is taken.
    if (fields[0] == kEarlierTag)
        fields[2] = fields[2].substr(fields[2].find_last_of('/') + 1);
    else if (fields[0] != kTag)
        return std::nullopt;
    Journal j;
    if (fields[1] == "save" && IsSavedDataName(fields[2]) && fields[3].empty())
        j.mode = save;
    else if (fields[1] == "replace" && fields[2].empty() && (fields[3].empty() || IsBareName(fields[3])))
        j.mode = replace;
    else if (fields[1] == "replace-folder" && fields[2].empty() && fields[3].empty())
        j.mode = replaceFolder;
    else if (fields[1] == "put-back" && fields.size() >= 5 && IsSavedDataName(fields[2]) && fields[3].empty() &&
             IsSavedDataName(fields[4]))
        j.mode = putBack;
    else
        return std::nullopt;
    j.saved = fields[2];
    j.keep = fields[3];
    if (j.mode == putBack) j.from = fields[4];
    if (fields.size() >= 7) j.archive = fields[5], j.started = fields[6];
    return j;
}

}  // namespace vok
