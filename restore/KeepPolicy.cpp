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

struct BucketRule {
    const char* name;
    int KeepRules::*count;
    const char* format;  // the bucket a time falls in; ISO weeks so a week runs Monday to Sunday
};

const BucketRule kBucketRules[] = {
    {"daily", &KeepRules::daily, "%Y-%m-%d"},
    {"weekly", &KeepRules::weekly, "%G-W%V"},
    {"monthly", &KeepRules::monthly, "%Y-%m"},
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
            const std::string bucket = Format(times[i], rule.format);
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
