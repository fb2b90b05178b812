// SPDX-License-Identifier: MIT
#include "restore/KeepPolicy.h"

#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdio>

namespace vok {

namespace {

// Local times are compared as they are written: the names carry no zone, and a copy's time and
// the clock's are both this machine's local time.
std::time_t Seconds(std::tm t) {
    t.tm_isdst = 0;
    return SecondsOfUtc(t);
}

std::tm Normalised(std::tm t) { return UtcTimeOf(Seconds(t)); }

std::string Format(const std::tm& t, const char* format) {
    char text[32];
    const std::tm n = Normalised(t);
    std::strftime(text, sizeof text, format, &n);
    return text;
}

std::string Day(const std::tm& t) { return Format(t, "%Y-%m-%d"); }
std::string Month(const std::tm& t) { return Format(t, "%Y-%m"); }

// The ISO week, so a week runs Monday to Sunday and belongs to the year of its Thursday.
// Counted here rather than by strftime's %G and %V, which Windows' C library lacks.
std::string IsoWeek(const std::tm& t) {
    const std::tm n = Normalised(t);
    const int fromMonday = (n.tm_wday + 6) % 7;
    const std::tm thursday = UtcTimeOf(Seconds(n) + static_cast<std::time_t>(3 - fromMonday) * 86400);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-W%02d", thursday.tm_year + 1900, thursday.tm_yday / 7 + 1);
    return text;
}

struct BucketRule {
    const char* name;
    int KeepRules::*count;
    std::string (*bucket)(const std::tm&);  // the bucket a time falls in
};

const BucketRule kBucketRules[] = {
    {"daily", &KeepRules::daily, Day},
    {"weekly", &KeepRules::weekly, IsoWeek},
    {"monthly", &KeepRules::monthly, Month},
};

}  // namespace

std::optional<KeepSpan> ParseKeepSpan(const std::string& text) {
    KeepSpan span;
    span.text = text;
    std::size_t i = 0;
    if (text.empty()) return std::nullopt;
    while (i < text.size()) {
        std::size_t digits = i;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits == i || digits - i > 6 || digits == text.size()) return std::nullopt;
        const int n = std::stoi(text.substr(i, digits - i));
        switch (text[digits]) {
            case 'y': span.years += n; break;
            case 'm': span.months += n; break;
            case 'w': span.days += 7 * n; break;
            case 'd': span.days += n; break;
            case 'h': span.hours += n; break;
            default: return std::nullopt;
        }
        i = digits + 1;
    }
    return span;
}

std::vector<std::vector<std::string>> KeepReasons(const std::vector<std::tm>& times, const KeepRules& rules,
                                                  const std::tm& now) {
    std::vector<std::vector<std::string>> reasons(times.size());
    for (std::size_t i = 0; i < times.size() && i < static_cast<std::size_t>(std::max(rules.last, 0)); ++i)
        reasons[i].push_back("last " + std::to_string(rules.last));
    // Newest first, so the first copy seen in a bucket is the one that bucket keeps.
    for (const BucketRule& rule : kBucketRules) {
        int left = rules.*rule.count;
        std::string previous;
        for (std::size_t i = 0; i < times.size() && left > 0; ++i) {
            const std::string bucket = rule.bucket(times[i]);
            if (bucket == previous) continue;
            previous = bucket;
            reasons[i].push_back(std::string(rule.name) + " " + bucket);
            --left;
        }
    }
    if (rules.within) {
        std::tm from = now;
        from.tm_year -= rules.within->years;
        from.tm_mon -= rules.within->months;
        from.tm_mday -= rules.within->days;
        from.tm_hour -= rules.within->hours;
        const std::time_t since = Seconds(from);
        for (std::size_t i = 0; i < times.size(); ++i)
            if (Seconds(times[i]) >= since) reasons[i].push_back("within " + rules.within->text);
    }
    return reasons;
}

}  // namespace vok
