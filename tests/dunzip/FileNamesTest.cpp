// SPDX-License-Identifier: MIT
// Which flat names a system's file systems take, and which two are one file: Windows' rules
// are pure, so they are held here on Linux too, and a real archive is planned by them.
#include "dunzip/extract/Rules.h"
#include "dunzip/format/ZipReader.h"
#include "dunzip/os/FileNames.h"
#include "fixtures/RawZip.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vok {
namespace {

using dunzip_internal::NameKey;
using dunzip_internal::NameStyle;
using dunzip_internal::UnfitName;

// Holds the name rules to literal tables first, then to a whole plan. The style is an argument
// throughout, so one run checks both sets of rules on whichever system it runs on. In the last
// test an archive written to a temporary folder goes through PlanAs once per style, and the kept
// names and the warnings are compared as whole lists, order included. The reason texts that
// UnfitName returns reappear there after "Skipped" and the member's path, so a change of wording
// has to be made in both places.
struct UnfitRow {
    const char* name;
    // Only the Windows answer varies by row: the loop expects posix to take each name, so a name
    // that posix refuses too cannot be added here.
    bool unfitOnWindows;
};

TEST(FileNames, WindowsRefusesDevicesStreamsAndWhatItWouldStripWhereLinuxTakesThemAll) {
    // The device rows fix how much of a name counts: the part before the first dot, in any case
    // and without trailing spaces, so "Nul.tar.gz" and "AUX .db" are refused. That part must match
    // whole, which is why "COM10", "CONSOLE.db" and "xNUL" pass.
    for (const UnfitRow& r : {
             UnfitRow{"users.db", false},     UnfitRow{"CON", true},
             UnfitRow{"con.txt", true},       UnfitRow{"Nul.tar.gz", true},
             UnfitRow{"COM1", true},          UnfitRow{"lpt9.db", true},
             UnfitRow{"COM\xC2\xB9", true},  // COM¹
             UnfitRow{"AUX .db", true},       UnfitRow{"CONOUT$", true},
             UnfitRow{"COM10", false},        UnfitRow{"CONSOLE.db", false},
             UnfitRow{"xNUL", false},         UnfitRow{"a:b", true},  // an alternate data stream of a
             UnfitRow{"what?.db", true},      UnfitRow{"star*.db", true},
             UnfitRow{"\"quoted\".db", true}, UnfitRow{"<tag>", true},
             UnfitRow{"pipe|db", true},       UnfitRow{"tab\there", true},
             UnfitRow{"ends.", true},         UnfitRow{"ends ", true},
             UnfitRow{".hidden", false},      UnfitRow{"t\xC3\xA9l\xC3\xA9.db", false},  // télé.db
         }) {
        // UnfitName returns the reason, empty for a name that fits, so this compares only whether
        // there is one; the wording is held below the loop.
        EXPECT_EQ(!UnfitName(NameStyle::windows, r.name).empty(), r.unfitOnWindows) << r.name;
        EXPECT_EQ(UnfitName(NameStyle::posix, r.name), "") << r.name;
    }
    EXPECT_EQ(UnfitName(NameStyle::windows, "a:b"), "its name holds \":\", which Windows does not take in a file name");
    EXPECT_EQ(UnfitName(NameStyle::windows, "con.txt"), "its name is a device's name on Windows");
}

TEST(FileNames, WindowsTakesNamesThatDifferOnlyInCaseForOneFile) {
    struct Row {
        const char* a;
        const char* b;
        // Speaks for Windows alone. Posix keys must differ in every row, so a row of two identical
        // names would fail.
        bool same;
    };
    // The literal with ß is split because a hex escape takes in every hex digit after it, and the
    // "e" would become part of it.
    for (const Row& r : {
             Row{"Readme.TXT", "README.txt", true},
             Row{"\xC3\xBCnicode.db", "\xC3\x9CNICODE.DB", true},  // ünicode, ÜNICODE
             Row{"\xCE\xB1.db", "\xCE\x91.DB", true},              // α, Α
             Row{"\xD0\xB4.db", "\xD0\x94.db", true},              // д, Д
             Row{"a.db", "b.db", false},
             Row{"stra\xC3\x9F"
                 "e",
                 "STRASSE", false},                               // ß has no simple upper case
             Row{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", false},  // beyond the first plane
         }) {
        EXPECT_EQ(NameKey(NameStyle::windows, r.a) == NameKey(NameStyle::windows, r.b), r.same) << r.a << " " << r.b;
        EXPECT_NE(NameKey(NameStyle::posix, r.a), NameKey(NameStyle::posix, r.b)) << r.a;
    }
}

// Where a path's last name starts, for the names of a split archive's other parts beside it.
TEST(FileNames, APathsLastNameStartsAfterEachStylesSeparators) {
    struct Row {
        const char* path;
        // Byte offsets into the path. One that ends in a separator gives its own length, as "dir/"
        // gives 4: the last name is empty.
        std::size_t posix, windows;
    };
    for (const Row& r : {
             Row{"backup.zip", 0, 0},
             Row{"/srv/in/backup.zip", 8, 8},
             Row{"C:\\Backups\\backup.zip", 0, 11},
             Row{"D:backup.zip", 0, 2},
             Row{"in\\odd/name.zip", 7, 7},
             Row{"dir/", 4, 4},
         }) {
        EXPECT_EQ(dunzip_internal::FileNameStart(NameStyle::posix, r.path), r.posix) << r.path;
        // "C:\Backups\backup.zip" gives 11, just past the second backslash, and "D:backup.zip"
        // gives 2, since a drive's colon separates as well. To posix both are ordinary characters,
        // hence 0.
        EXPECT_EQ(dunzip_internal::FileNameStart(NameStyle::windows, r.path), r.windows) << r.path;
    }
}

// The plan of a real archive, as each style judges its names.
struct Planned {
    std::vector<std::string> names;
    std::vector<dunzip_internal::Warning> warnings;
};

Planned PlanAs(NameStyle style, const std::filesystem::path& archive) {
    auto& system = dunzip_internal::NativeSystem();
    std::error_code error;
    const auto file = system.OpenArchive(archive.string(), error);
    EXPECT_TRUE(file) << error.message();
    dunzip_internal::ZipReader reader(*file, system);
    Planned out;
    // The spec "*.*" also takes names without a dot: "a:b" is in the posix plan below.
    const auto plan = dunzip_internal::MakePlan(
        reader, "*.*", [&](const dunzip_internal::Warning& w) { out.warnings.push_back(w); }, style);
    for (const auto& m : plan.members) out.names.push_back(m.name);
    return out;
}

TEST(FileNames, OnWindowsTheFirstOfACaseWinsAndUnfitNamesAreSkippedNamingEach) {
    test::TempDir dir;
    const auto archive = dir / "b.zip";
    // The order of entries decides the result: with the first two swapped, README.TXT would be
    // kept and Readme.txt skipped. They collide only because the plan drops the folder "docs/".
    test::WriteRawZip(archive, {{"Readme.txt", "first"},
                                {"docs/README.TXT", "second"},
                                {"CON.txt", "device"},
                                {"data/a:b", "stream"},
                                {"notes.", "dot"},
                                {"users.db", "kept"}});
    const Planned windows = PlanAs(NameStyle::windows, archive);
    EXPECT_EQ(windows.names, (std::vector<std::string>{"Readme.txt", "users.db"}));
    std::vector<std::string> texts;
    for (const auto& w : windows.warnings) {
        EXPECT_EQ(w.written, "") << w.text;
        texts.push_back(w.text);
    }
    // Warnings come in the archive's order and give the skipped member's path with its folder,
    // while the plan's names have none.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Skipped docs/README.TXT: a member named Readme.txt, the same file here, was restored first",
                         "Skipped CON.txt: its name is a device's name on Windows",
                         "Skipped data/a:b: its name holds \":\", which Windows does not take in a file name",
                         "Skipped notes.: its name ends in a dot or a space, which Windows drops from a file name",
                     }));
    EXPECT_EQ(windows.warnings[0].reason, dunzip_internal::WarningReason::duplicate);
    EXPECT_EQ(windows.warnings[1].reason, dunzip_internal::WarningReason::unfitName);

    const Planned posix = PlanAs(NameStyle::posix, archive);
    EXPECT_EQ(posix.names,
              (std::vector<std::string>{"Readme.txt", "README.TXT", "CON.txt", "a:b", "notes.", "users.db"}));
    EXPECT_TRUE(posix.warnings.empty());
}

}  // namespace
}  // namespace vok
