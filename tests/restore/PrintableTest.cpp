// SPDX-License-Identifier: MIT
// What reaches a terminal of a name: every byte that could act on it is shown as an escape.

#include <gtest/gtest.h>

#include "fixtures/Rows.h"
#include "restore/Printable.h"

namespace vok {
namespace {

struct EscapeRow {
    const char* name;
    std::string given, shown;
};

class PrintableTest : public ::testing::TestWithParam<EscapeRow> {};

TEST_P(PrintableTest, ShowsWhatCouldActOnTheTerminalAsEscapes) {
    EXPECT_EQ(Printable(GetParam().given), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Printable, PrintableTest,
    ::testing::Values(EscapeRow{"plain text", "backup 2024.zip", "backup 2024.zip"},
                      EscapeRow{"newline return tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
                      EscapeRow{"escape and delete", "\x1b[2J\x7f", "\\x1b[2J\\x7f"},
                      EscapeRow{"utf-8 letters stay", "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5 \xf0\x9f\x98\x80",
                                "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5 \xf0\x9f\x98\x80"},
                      EscapeRow{"utf-8 c1 control",
                                "a\xc2\x9b"
                                "2Jb",
                                "a\\xc2\\x9b2Jb"},
                      EscapeRow{"utf-8 nbsp stays",
                                "a\xc2\xa0"
                                "b",
                                "a\xc2\xa0"
                                "b"},
                      EscapeRow{"raw csi byte",
                                "a\x9b"
                                "2Jb",
                                "a\\x9b2Jb"},
                      EscapeRow{"raw c1 range ends", "\x80\x9f\xa0", "\\x80\\x9f\xa0"},
                      EscapeRow{"latin-1 letter stays", "caf\xe9", "caf\xe9"},
                      EscapeRow{"continuation after a cut lead", "\xe6\x97", "\xe6\\x97"},
                      EscapeRow{"lead at the end", "\xc3", "\xc3"},
                      EscapeRow{"overlong form of csi", "\xe0\x82\x9b", "\xe0\\x82\\x9b"},
                      EscapeRow{"surrogate", "\xed\xa0\x80", "\xed\xa0\\x80"},
                      EscapeRow{"past the last code point", "\xf4\x90\x80\x80", "\xf4\\x90\\x80\\x80"},
                      EscapeRow{"nul", std::string("a\0b", 3), "a\\x00b"}),
    test::kRowName);

TEST(PrintableJson, WritesC1AsUnicodeEscapesAndLeavesTheRest) {
    EXPECT_EQ(PrintableJson("{\"name\": \"a\xc2\x9b"
                            "2J\xc3\xbc\\n\"}"),
              "{\"name\": \"a\\u009b2J\xc3\xbc\\n\"}");
    EXPECT_EQ(PrintableJson("\xc2\x80\xc2\x9f\xc2\xa0"), "\\u0080\\u009f\xc2\xa0");
}

}  // namespace
}  // namespace vok

namespace vok {
namespace {

// A name as long as a zip allows keeps its start and end with its length, so the reason after
// it stays within a message; a cut never splits a character.
TEST(ShownName, KeepsShortNamesAndCutsLongOnesInTheMiddleOnCharacterStarts) {
    EXPECT_EQ(ShownName("users.db"), "users.db");
    EXPECT_EQ(ShownName(std::string(320, 'a')), std::string(320, 'a'));

    const std::string longName = std::string(32763, 'n') + ".txt";
    const std::string shown = ShownName(longName);
    EXPECT_EQ(shown, std::string(160, 'n') + "\u2026(32767 bytes)\u2026" + std::string(60, 'n') + ".txt");

    // Each of these is three bytes: neither cut may fall inside one.
    std::string cjk;
    for (int i = 0; i < 120; ++i) cjk += "\xe6\x97\xa5";
    const std::string cut = ShownName(cjk);
    EXPECT_EQ(cut, cjk.substr(0, 159) + "\u2026(360 bytes)\u2026" + cjk.substr(360 - 66));
}

}  // namespace
}  // namespace vok
