// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "fixtures/Rows.h"
#include "platform/Errors.h"
#include "restore/NameRules.h"
#include "restore/PathRules.h"

namespace vok {
namespace {

// The last two columns describe the normalised path, not the one given: "/srv/vok/data/" has the
// folder part "/srv/vok/" only because its final slash is gone by then.
struct PathRow {
    const char* path;
    const char* normalised;
    bool valid;
    const char* folderPart;
};

void CheckRows(PathStyle style, const std::vector<PathRow>& rows) {
    for (const auto& row : rows) {
        // Names the row in each failure below, since the checks print only the values they
        // compare.
        SCOPED_TRACE(row.path);
        // Normalising has to come first, because the other two calls take its result; one wrong
        // value here can make all three checks of a row fail.
        const std::string n = NormalisePath(row.path, style);
        EXPECT_EQ(n, row.normalised);
        EXPECT_EQ(IsValidDataPath(n, style), row.valid);
        EXPECT_EQ(FolderPart(n, style), row.folderPart);
    }
}

// Trailing backslashes go only while the path is longer than three characters, which keeps the
// root "C:\\" whole. By the same count "ABC\\" loses its backslash and "AB\\" does not. A colon
// ends a folder part just as a backslash does, so "D:DATA" gives "D:".
TEST(PathRules, WindowsStyle) {
    CheckRows(PathStyle::windows,
              {
                  {"C:\\APP\\DATA", "C:\\APP\\DATA", true, "C:\\APP\\"},
                  {"C:\\APP\\DATA\\", "C:\\APP\\DATA", true, "C:\\APP\\"},
                  {"C:\\APP\\DATA\\\\\\", "C:\\APP\\DATA", true, "C:\\APP\\"},
                  {"C:\\", "C:\\", false, "C:\\"},
                  {"C:\\\\\\", "C:\\", false, "C:\\"},
                  {"C:", "C:", false, "C:"},
                  {"\\", "\\", false, "\\"},
                  {"AB\\", "AB\\", false, "AB\\"},  // three characters: kept, and so rejected
                  {"ABC\\", "ABC", true, ""},
                  {"DATA", "DATA", true, ""},
                  {"AB", "AB", true, ""},
                  {"D:DATA", "D:DATA", true, "D:"},
                  {"\\\\server\\share\\data\\", "\\\\server\\share\\data", true, "\\\\server\\share\\"},
                  {"C:/APP/DATA/", "C:/APP/DATA/", true, "C:"},  // "/" is no separator in this style
                  {"", "", false, ""},
              });
}

// Here one character is the shortest a path is cut to, so "///" becomes "/" and is still no valid
// data path. A colon divides nothing in this style, which leaves the "C:" row without a folder
// part.
TEST(PathRules, PosixStyle) {
    CheckRows(PathStyle::posix,
              {
                  {"/srv/vok/data", "/srv/vok/data", true, "/srv/vok/"},
                  {"/srv/vok/data/", "/srv/vok/data", true, "/srv/vok/"},
                  {"/srv/vok/data///", "/srv/vok/data", true, "/srv/vok/"},
                  {"/", "/", false, "/"},
                  {"///", "/", false, "/"},
                  {"/data", "/data", true, "/"},
                  {"DATA", "DATA", true, ""},
                  {"DATA/NEW/", "DATA/NEW", true, "DATA/"},
                  {"AB", "AB", true, ""},
                  {"C:\\APP\\DATA\\", "C:\\APP\\DATA\\", true, ""},  // a backslash is an ordinary character here
                  {"", "", false, ""},
              });
}

// The stamp is month, day, two-digit year, hour, minute and second, two digits each: 06 19 24 14
// 05 09. With the month in front, the names do not sort by date across years. The data's own name
// is dropped and its folder part kept, so the saved copy lies beside the data.
TEST(PathRules, SavedDataNameIsFolderPartUdAndStamp) {
    std::tm t{};
    t.tm_year = 124;  // 2024
    t.tm_mon = 5;     // June
    t.tm_mday = 19;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    EXPECT_EQ(SavedDataName("C:\\APP\\DATA", t, PathStyle::windows), "C:\\APP\\UD061924140509");
    EXPECT_EQ(SavedDataName("DATA", t, PathStyle::windows), "UD061924140509");
    EXPECT_EQ(SavedDataName("/srv/vok/data", t, PathStyle::posix), "/srv/vok/UD061924140509");
    // tm_year 100 must come out as 00 and tm_mon 0 as 01, giving 01 01 00 and then six zeros.
    t.tm_year = 100;  // 2000: the year keeps its leading zero
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 0;
    EXPECT_EQ(SavedDataName("data", t, PathStyle::posix), "UD010100000000");
}

// An empty name still gets its separator, giving "/srv/vok/", and that does not count as inside
// "/srv/vok". An empty folder adds nothing in front, and a relative name counts as inside it.
struct JoinRow {
    PathStyle style;
    const char* folder;
    const char* name;
    const char* joined;
    bool inside;  // the joined path lies inside folder
};

class JoinPathTest : public ::testing::TestWithParam<JoinRow> {};

TEST_P(JoinPathTest, OneSeparatorBetweenFolderAndName) {
    const JoinRow& r = GetParam();
    const std::string joined = JoinPath(r.folder, r.name, r.style);
    EXPECT_EQ(joined, r.joined);
    EXPECT_EQ(IsInside(joined, r.folder, r.style), r.inside);
}

// With no name generator given, gtest numbers these cases by position, so a row put in the middle
// renames those after it. "D:" must get no backslash: "D:DATA" is relative to the drive's current
// folder, while "D:\\DATA" would start at its root.
INSTANTIATE_TEST_SUITE_P(Styles, JoinPathTest,
                         ::testing::Values(JoinRow{PathStyle::posix, "/srv/vok", "DATA", "/srv/vok/DATA", true},
                                           JoinRow{PathStyle::posix, "/", "DATA", "/DATA", true},
                                           JoinRow{PathStyle::posix, "/srv/", "DATA", "/srv/DATA", true},
                                           JoinRow{PathStyle::posix, "", "DATA", "DATA", true},
                                           JoinRow{PathStyle::posix, "/srv/vok", "", "/srv/vok/", false},
                                           JoinRow{PathStyle::windows, "C:\\APP", "DATA", "C:\\APP\\DATA", true},
                                           JoinRow{PathStyle::windows, "C:\\", "DATA", "C:\\DATA", true},
                                           JoinRow{PathStyle::windows, "D:", "DATA", "D:DATA", true}));

// Full is wider here than absolute: "\\b.zip" still depends on the current drive and "D:b.zip" on
// that drive's current folder, yet putting the current folder before either would make a wrong
// path. A drive needs a letter, so "1:b.zip" is an ordinary relative name.
TEST(PathRules, AFullPathIsOneTheCurrentFolderDoesNotGoBefore) {
    struct Row {
        PathStyle style;
        const char* path;
        bool full;
    };
    for (const Row& r :
         {Row{PathStyle::posix, "/srv/b.zip", true}, Row{PathStyle::posix, "b.zip", false},
          Row{PathStyle::posix, "C:\\b.zip", false}, Row{PathStyle::posix, "", false},
          Row{PathStyle::windows, "C:\\b.zip", true}, Row{PathStyle::windows, "c:/b.zip", true},
          Row{PathStyle::windows, "\\\\server\\share\\b.zip", true}, Row{PathStyle::windows, "\\b.zip", true},
          Row{PathStyle::windows, "D:b.zip", true}, Row{PathStyle::windows, "b.zip", false},
          Row{PathStyle::windows, "1:b.zip", false}, Row{PathStyle::windows, "backup\\b.zip", false}})
        EXPECT_EQ(IsFullPath(r.path, r.style), r.full) << r.path;
}

// A shared beginning is not enough: "/srv/DATA2/x" starts with "/srv/DATA", but the next character
// is no separator. A folder is not inside itself either.
TEST(PathRules, InsideIsByWholePartsOnly) {
    EXPECT_FALSE(IsInside("/srv/DATA2/x", "/srv/DATA", PathStyle::posix));
    EXPECT_FALSE(IsInside("/srv/DATA", "/srv/DATA", PathStyle::posix));
    EXPECT_TRUE(IsInside("/srv/DATA/x", "/srv/DATA", PathStyle::posix));
}

struct UnfitRow {
    // The test body never reads this; it only tells the rows apart.
    const char* name;
    PathStyle style;
    // The folder after links are followed. The path as the user gave it matters only to the
    // message, which RefuseUnfitDataFolder builds.
    const char* real;
    const char* home;
    const char* why;  // "" for a fit data folder
};

class UnfitDataFolderTest : public ::testing::TestWithParam<UnfitRow> {};

// System folders are matched exactly, so "/var" is refused and "/var/lib/vok" is fit. The home is
// refused along with any folder above it, by whole parts: "/home" holds "/home/ann", "/home/an"
// does not. With an empty home there is nothing to compare, and "/home/ann" passes.
TEST_P(UnfitDataFolderTest, RefusesWhatHoldsMoreThanTheData) {
    const UnfitRow& r = GetParam();
    EXPECT_EQ(UnfitDataFolder(r.real, r.home, r.style), r.why);
}

INSTANTIATE_TEST_SUITE_P(
    PathRules, UnfitDataFolderTest,
    ::testing::Values(
        UnfitRow{"home", PathStyle::posix, "/home/ann", "/home/ann", "your home folder"},
        UnfitRow{"home given with a slash", PathStyle::posix, "/home/ann", "/home/ann/", "your home folder"},
        UnfitRow{"folder of the homes", PathStyle::posix, "/home", "/home/ann", "a folder that holds your home folder"},
        UnfitRow{"home of a longer name", PathStyle::posix, "/home/an", "/home/ann", ""},
        UnfitRow{"inside the home", PathStyle::posix, "/home/ann/vokdata", "/home/ann", ""},
        UnfitRow{"etc", PathStyle::posix, "/etc", "/home/ann", "a system folder"},
        UnfitRow{"usr", PathStyle::posix, "/usr", "/home/ann", "a system folder"},
        UnfitRow{"var", PathStyle::posix, "/var", "/home/ann", "a system folder"},
        UnfitRow{"tmp", PathStyle::posix, "/tmp", "/home/ann", "a system folder"},
        UnfitRow{"boot", PathStyle::posix, "/boot", "/home/ann", "a system folder"},
        UnfitRow{"dev", PathStyle::posix, "/dev", "/home/ann", "a system folder"},
        UnfitRow{"proc", PathStyle::posix, "/proc", "/home/ann", "a system folder"},
        UnfitRow{"sys", PathStyle::posix, "/sys", "/home/ann", "a system folder"},
        UnfitRow{"run", PathStyle::posix, "/run", "/home/ann", "a system folder"},
        UnfitRow{"below a system folder", PathStyle::posix, "/var/lib/vok", "/home/ann", ""},
        UnfitRow{"home unknown", PathStyle::posix, "/home/ann", "", ""},
        UnfitRow{"root's home", PathStyle::posix, "/root", "/root", "your home folder"},
        UnfitRow{"windows home", PathStyle::windows, "C:\\Users\\ann", "C:\\Users\\ann", "your home folder"},
        UnfitRow{"windows users", PathStyle::windows, "C:\\Users", "C:\\Users\\ann",
                 "a folder that holds your home folder"},
        UnfitRow{"no posix folders on windows", PathStyle::windows, "/etc", "C:\\Users\\ann", ""}),
    test::kRowName);

TEST(PathRules, RefusalNamesTheAliasAndWhereALinkLed) {
    EXPECT_NO_THROW(RefuseUnfitDataFolder("/srv/DATA", "/srv/DATA", "/home/ann", PathStyle::posix));
    // Gives the refusal's text, or "no refusal" when nothing is thrown, so a missing exception
    // shows up as a plain mismatch. An exception of an unrelated type is not caught and fails the
    // test.
    const auto message = [](const std::string& given, const std::string& real) {
        try {
            RefuseUnfitDataFolder(given, real, "/home/ann", PathStyle::posix);
        } catch (const Exception& e) {
            return e.Message();
        }
        return std::string("no refusal");
    };
    EXPECT_EQ(message("/home/ann", "/home/ann"), "/home/ann is your home folder, not a valid path for UserData");
    EXPECT_EQ(message("/home/ann/", "/home/ann"), "/home/ann/ is your home folder, not a valid path for UserData");
    // The place a link leads to is added only when it differs from the given path by more than a
    // trailing slash; the "/home/ann/" case above goes without it.
    EXPECT_EQ(
        message("/srv/link", "/home"),
        "/srv/link (where it leads: /home) is a folder that holds your home folder, not a valid path for UserData");
}

// Which names reach one file: Windows folds the case of each UTF-16 unit, letters beyond
// ASCII included; posix keeps every byte, and nothing folds into a name that is not the same.
TEST(PathRules, NamesAreOneFileAsTheFileSystemComparesThem) {
    // The row "\xC3" against "\xC3\x83" guards against reading a stray byte as the character of
    // the same number: U+00C3 is written C3 83 in UTF-8, so the two would then wrongly match.
    const struct {
        // Bytes are spelt as hex escapes, and such an escape takes in every hex digit after it.
        // That is why the letter after \xFF is written \x61: a plain a there would become part of
        // the escape.
        const char* a;
        const char* b;
        bool windows, posix;
    } rows[] = {
        {"Data.db", "data.db", true, false},
        {"data.db", "data.db", true, true},
        {"Donn\xC3\xA9\xC3\xA9s.db", "DONN\xC3\x89\xC3\x89S.DB", true, false},  // é, É
        {"\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5", "\xD0\xB4\xD0\x90\xD0\x9D\xD0\x9D\xD0\xAB\xD0\x95", true,
         false},                                                               // Данные
        {"\xE6\x95\xB0\xE6\x8D\xAE", "\xE6\x95\xB0\xE6\x8D\xAE", true, true},  // 数据: no case
        {"a\xF0\x9F\x98\x80.txt", "A\xF0\x9F\x98\x80.TXT", true, false},       // an emoji beside
        {"data.db", "data.db ", false, false},
        {"data.db", "data.dc", false, false},
        {"\xFF\xFE", "\xFF\xFE", true, true},   // no UTF-8: compared as bytes
        {"\xFF\x61", "\xFF\x41", true, false},  // a, A after a stray byte
        {"\xC3", "\xC3\x83", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " / " + row.b);
        EXPECT_EQ(SameName(row.a, row.b, PathStyle::windows), row.windows);
        EXPECT_EQ(SameName(row.a, row.b, PathStyle::posix), row.posix);
        // On posix the key is the name itself, byte for byte, so equal keys mean equal names even
        // where the bytes are no UTF-8.
        EXPECT_EQ(NameKey(row.a, PathStyle::posix), row.a);
    }
}

}  // namespace
}  // namespace vok
