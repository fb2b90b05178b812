// SPDX-License-Identifier: MIT
// The keep rules over copies spread across days, weeks, months and a year: which stay and why.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "restore/KeepPolicy.h"

namespace vok {
namespace {

// Gives a time on the hour, turning a calendar year and a month from 1 to 12 into the std::tm
// fields, which count years from 1900 and months from 0. tm_wday and tm_yday stay 0 whatever the
// date, so the week names expected below can only come out if the weekday is worked out from year,
// month and day.
std::tm At(int year, int month, int day, int hour) {
    std::tm t{};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = hour;
    return t;
}

// Newest first, as the copies are listed. The clock reads Thursday 2025-03-20 12:00.
const struct {
    // Stands for the copy in the expected strings. The second test picks copies by position
    // instead, with A at 0, D at 3 and G at 6, so an entry added in the middle shifts its indexes.
    char id;
    std::tm time;
} kCopies[] = {
    {'A', At(2025, 3, 20, 9)},                                // Thursday, ISO week 12
    {'B', At(2025, 3, 19, 18)},                               // two on one day: the later one is the day's
    {'C', At(2025, 3, 19, 8)},   {'D', At(2025, 3, 17, 10)},  // Monday of A's week
    {'E', At(2025, 3, 16, 10)},                               // Sunday: week 11
    {'F', At(2025, 3, 2, 10)},                                // week 9, as is G in another month
    {'G', At(2025, 2, 28, 10)},  {'H', At(2025, 2, 10, 10)},  // week 7
    {'I', At(2025, 1, 5, 10)},                                // week 1 of 2025 ...
    {'J', At(2024, 12, 30, 10)},                              // ... which began in December 2024
    {'K', At(2024, 3, 21, 10)},                               // just within a year
    {'L', At(2024, 3, 20, 11)},                               // just outside it
};
// Noon sets the edges of the within rows: 3d reaches back to 2025-03-17 12:00, so D at 10:00 that
// day is out by two hours; 1y reaches back to 2024-03-20 12:00, so L at 11:00 is out by one.
const std::tm kNow = At(2025, 3, 20, 12);

// A count of 0 turns its rule off, and a null within leaves r.within as KeepRules makes it, so a
// row can try one rule alone.
KeepRules Rules(int last, int daily, int weekly, int monthly, const char* within = nullptr) {
    KeepRules r;
    r.last = last, r.daily = daily, r.weekly = weekly, r.monthly = monthly;
    if (within) r.within = ParseKeepSpan(within);
    return r;
}

TEST(KeepPolicy, EachRuleAndTheirUnionKeepTheRightCopies) {
    const struct {
        const char* what;
        KeepRules rules;
        std::string stay;
    } rows[] = {
        {"last 1", Rules(1, 0, 0, 0), "A"},
        {"last 3 counts copies, not days", Rules(3, 0, 0, 0), "ABC"},
        {"last more than there are", Rules(20, 0, 0, 0), "ABCDEFGHIJKL"},
        {"daily 3: the newest of each of the last three days with a copy", Rules(0, 3, 0, 0), "ABD"},
        {"daily for every day", Rules(0, 100, 0, 0), "ABDEFGHIJKL"},
        {"weekly 3: Monday to Sunday", Rules(0, 0, 3, 0), "AEF"},
        {"weekly 5: an ISO week across the new year is one week", Rules(0, 0, 5, 0), "AEFHI"},
        {"monthly 3", Rules(0, 0, 0, 3), "AGI"},
        {"monthly 4: the week's December copy is its month's", Rules(0, 0, 0, 4), "AGIJ"},
        {"within 12h", Rules(0, 0, 0, 0, "12h"), "A"},
        {"within 2w", Rules(0, 0, 0, 0, "2w"), "ABCDE"},
        {"within 1m, on the calendar", Rules(0, 0, 0, 0, "1m"), "ABCDEFG"},
        {"within 1y, to the hour", Rules(0, 0, 0, 0, "1y"), "ABCDEFGHIJK"},
        {"within 3d", Rules(0, 0, 0, 0, "3d"), "ABC"},
        {"a copy kept by any rule stays", Rules(1, 0, 0, 2, "3d"), "ABCG"},
        {"overlapping rules keep no more", Rules(1, 1, 1, 1), "A"},
    };
    std::vector<std::tm> times;
    for (const auto& c : kCopies) times.push_back(c.time);
    for (const auto& row : rows) {
        const auto reasons = KeepReasons(times, row.rules, kNow);
        // Reasons are matched to copies by index, so a differing count has to end the test before
        // the loop below could read past kCopies.
        ASSERT_EQ(reasons.size(), times.size()) << row.what;
        // A copy with no reasons is one the rules let go and adds no letter; the rest line up
        // newest first, as in the expected strings.
        std::string stay;
        for (std::size_t i = 0; i < reasons.size(); ++i)
            if (!reasons[i].empty()) stay += kCopies[i].id;
        EXPECT_EQ(stay, row.stay) << row.what;
    }
}

TEST(KeepPolicy, EachKeptCopyNamesEveryRuleThatKeepsIt) {
    std::vector<std::tm> times;
    for (const auto& c : kCopies) times.push_back(c.time);
    const auto reasons = KeepReasons(times, Rules(1, 2, 0, 2, "3d"), kNow);
    EXPECT_EQ(reasons[0], (std::vector<std::string>{"last 1", "daily 2025-03-20", "monthly 2025-03", "within 3d"}));
    EXPECT_EQ(reasons[1], (std::vector<std::string>{"daily 2025-03-19", "within 3d"}));
    // C shares its day with the newer B, which takes the daily place, so only the span keeps C.
    EXPECT_EQ(reasons[2], (std::vector<std::string>{"within 3d"}));
    EXPECT_EQ(reasons[6], (std::vector<std::string>{"monthly 2025-02"}));
    // D's day is the third with a copy, one more than daily 2 takes, and the copy is two hours too
    // old for 3d.
    EXPECT_TRUE(reasons[3].empty());
}

// An ISO week belongs to the year its Thursday falls in. Sunday 2021-01-03 ends the week of
// Thursday 2020-12-31, hence 2020-W53; Monday 2012-12-31 opens the week of Thursday 2013-01-03,
// hence 2013-W01.
TEST(KeepPolicy, AWeekIsNamedByItsIsoYearAndNumberAroundEveryNewYear) {
    // Counted by the program itself, so the names are the same where the C library has no %G.
    const struct {
        std::tm time;
        const char* week;
    } kDays[] = {
        {At(2024, 12, 30, 10), "2025-W01"}, {At(2021, 1, 3, 10), "2020-W53"},  {At(2026, 1, 1, 10), "2026-W01"},
        {At(2027, 1, 1, 10), "2026-W53"},   {At(2010, 1, 3, 10), "2009-W53"},  {At(2008, 12, 29, 10), "2009-W01"},
        {At(2025, 12, 28, 23), "2025-W52"}, {At(2020, 12, 31, 0), "2020-W53"}, {At(2012, 12, 31, 10), "2013-W01"},
        {At(2023, 1, 1, 10), "2022-W52"},   {At(2025, 3, 17, 0), "2025-W12"},
    };
    for (const auto& d : kDays) {
        // A lone copy is the newest of its week, so weekly 1 keeps it and its one reason spells
        // out the week's name. The clock is set later than every date in the table.
        const auto reasons = KeepReasons({d.time}, Rules(0, 0, 1, 0), At(2028, 1, 1, 0));
        EXPECT_EQ(reasons[0], (std::vector<std::string>{std::string("weekly ") + d.week})) << d.week;
    }
}

TEST(KeepSpan, TheUnitsAndWhatIsNoSpan) {
    const struct {
        const char* text;
        // Where this is false the four numbers after it are never compared.
        bool ok;
        int years, months, days, hours;
    } rows[] = {
        {"30d", true, 0, 0, 30, 0}, {"2w", true, 0, 0, 14, 0},  {"6m", true, 0, 6, 0, 0},
        {"1y", true, 1, 0, 0, 0},   {"12h", true, 0, 0, 0, 12}, {"1y6m", true, 1, 6, 0, 0},
        {"", false, 0, 0, 0, 0},    {"d", false, 0, 0, 0, 0},   {"30", false, 0, 0, 0, 0},
        {"3x", false, 0, 0, 0, 0},  {"-1d", false, 0, 0, 0, 0}, {"1.5d", false, 0, 0, 0, 0},
        {"30D", false, 0, 0, 0, 0}, {"1y6", false, 0, 0, 0, 0}, {"9999999d", false, 0, 0, 0, 0},
    };
    for (const auto& row : rows) {
        const auto span = ParseKeepSpan(row.text);
        ASSERT_EQ(span.has_value(), row.ok) << row.text;
        // The assertion above has matched this case to a row that expects no span; reading the
        // fields of an empty optional would be undefined.
        if (!span) continue;
        EXPECT_EQ(span->years, row.years) << row.text;
        EXPECT_EQ(span->months, row.months) << row.text;
        EXPECT_EQ(span->days, row.days) << row.text;
        EXPECT_EQ(span->hours, row.hours) << row.text;
    }
}

}  // namespace
}  // namespace vok
