// SPDX-License-Identifier: MIT
#pragma once
// Which saved copies a prune keeps: the newest N, the newest of each of the last N days, weeks
// or months that have one, and all made within a span before now. A copy kept by any rule stays.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace vok {

// A span back from now, counted on the calendar (a month back from 31 March is 3 March's
// normalised 31 February), so "6m" means what a person means by it.
struct KeepSpan {
    int years = 0, months = 0, days = 0, hours = 0;
    std::string text;  // as given, for the reasons
};

// "30d", "2w", "6m", "1y", "12h" or a run of them ("1y6m"); nothing for anything else.
std::optional<KeepSpan> ParseKeepSpan(const std::string& text);

struct KeepRules {
    int last = 0, daily = 0, weekly = 0, monthly = 0;
    std::optional<KeepSpan> within;
    bool Any() const { return last > 0 || daily > 0 || weekly > 0 || monthly > 0 || within.has_value(); }
};

// For each of times (local broken-down times, newest first), why it is kept, one reason per rule
// that keeps it ("last 1", "daily 2025-03-04", ...); an empty list means it goes.
std::vector<std::vector<std::string>> KeepReasons(const std::vector<std::tm>& times, const KeepRules& rules,
                                                  const std::tm& now);

}  // namespace vok
