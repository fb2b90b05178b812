// SPDX-License-Identifier: MIT
#include "platform/AliasRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "fixtures/Expect.h"
#include "fixtures/Process.h"
#include "fixtures/Rows.h"
#include "fixtures/TempDir.h"
#include "platform/Errors.h"

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace vok {
namespace {

// One hand-written file exercising every rule at once; each row asks it one question.
const char* const kIni =
    "\xEF\xBB\xBF"
    "PATH=/before/any/section\n"
    "[UserData]\n"
    "; PATH=/commented/semicolon\n"
    "# PATH=/commented/hash\n"
    "\n"
    "   \n"
    "not a parameter line\n"
    "PATH=C:\\APP\\DATA\n"
    "path=/second/path/loses\n"
    "OPTIONS=a=b=c\n"
    "  SPACED   =   padded value  \n"
    "EMPTY=\n"
    "UNC=\\\\server\\share\\\n"
    "[ Windows ]\r\n"
    "PATH=D:\\Data\\New\r\n"
    "Tabbed\t=\tx\\ty\t\r\n"
    "[userdata]\n"
    "PATH=/duplicate/section/loses\n"
    "EXTRA=only/in/duplicate\n";

// An expected "" stands for two cases that ParamValue doesn't tell apart: a parameter present with
// an empty value, as EMPTY, and one that isn't in the section, as NOSUCH.
struct LookupRow {
    const char* name;
    const char* alias;
    const char* param;
    const char* expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the row type's own
// namespace. Without it a failing row would be shown as the raw bytes of its pointers.
void PrintTo(const LookupRow& row, std::ostream* os) { *os << row.name; }

class LookUp : public testing::TestWithParam<LookupRow> {};

TEST_P(LookUp, FollowsTheFileRules) {
    const AliasRegistry registry = AliasRegistry::FromText(kIni);
    EXPECT_EQ(ParamValue(registry.GetAliasParams(GetParam().alias), GetParam().param), GetParam().expected);
}

// PATH of UserData shows the rules together: the line before any section and the two commented
// ones are passed over, C:\APP\DATA is taken, and path=/second/path/loses comes too late. EXTRA
// stands only in the later [userdata], so its empty result shows that sections of one name aren't
// merged; merging would give only/in/duplicate.
const LookupRow kLookups[] = {
    {"first line after the comments wins, backslashes literal", "UserData", "PATH", "C:\\APP\\DATA"},
    {"alias and parameter ignore case", "USERDATA", "Path", "C:\\APP\\DATA"},
    {"value is after the first equals sign", "UserData", "OPTIONS", "a=b=c"},
    {"blanks around name and value trimmed", "userdata", "spaced", "padded value"},
    {"empty value", "UserData", "EMPTY", ""},
    {"trailing backslash kept", "UserData", "UNC", "\\\\server\\share\\"},
    {"missing parameter is empty", "UserData", "NOSUCH", ""},
    {"CRLF lines, blanks in the section header", "windows", "PATH", "D:\\Data\\New"},
    {"tabs trimmed, backslash-t stays as written", "Windows", "TABBED", "x\\ty"},
    {"first section of a name wins", "UserData", "EXTRA", ""},
};
INSTANTIATE_TEST_SUITE_P(AliasRegistryParse, LookUp, testing::ValuesIn(kLookups), test::kRowName);

// The list keeps file order, the case of each name and both PATH lines, since choosing among
// duplicates is left to ParamValue. Blanks are already gone from around the equals sign: "  SPACED
// =   padded value  " is listed as "SPACED=padded value".
TEST(AliasRegistryParse, ListsOnlyTheParameterLinesOfTheFirstSection) {
    const AliasRegistry registry = AliasRegistry::FromText(kIni);
    // Comments, blank lines, text without "=" and lines before any section are not parameters.
    EXPECT_THAT(registry.GetAliasParams("UserData"),
                testing::ElementsAre("PATH=C:\\APP\\DATA", "path=/second/path/loses", "OPTIONS=a=b=c",
                                     "SPACED=padded value", "EMPTY=", "UNC=\\\\server\\share\\"));
    EXPECT_FALSE(registry.IsEmbeddedDefault());
}

// The lists are written by hand so that ParamValue is tested apart from the parser, with entries
// the parser would drop, such as a bare "PATH".
struct ParamRow {
    const char* name;
    AliasParams params;
    const char* param;
    const char* expected;
};
void PrintTo(const ParamRow& row, std::ostream* os) { *os << row.name; }

class ParamValueOnAnyList : public testing::TestWithParam<ParamRow> {};

TEST_P(ParamValueOnAnyList, FindsTheFirstMatchingName) {
    EXPECT_EQ(ParamValue(GetParam().params, GetParam().param), GetParam().expected);
}

// In {"PATH", "PATH=after"} the first entry has no equals sign, so it is skipped rather than taken
// as an empty value, and "after" is found. "A==b" splits into the name A and the value "=b". PATHS
// and PAT, one letter longer and one shorter than PATH, show that the whole name must match.
INSTANTIATE_TEST_SUITE_P(
    AliasRegistryParse, ParamValueOnAnyList,
    testing::Values(ParamRow{"first match wins across case", {"Path=one", "PATH=two"}, "path", "one"},
                    ParamRow{"line without equals is no name", {"PATH", "PATH=after"}, "PATH", "after"},
                    ParamRow{"prefix is not a match", {"PATHS=x", "PAT=y"}, "PATH", ""},
                    ParamRow{"only the first equals splits", {"A==b"}, "A", "=b"},
                    ParamRow{"empty list", {}, "PATH", ""}),
    test::kRowName);

TEST(AliasRegistryParse, UnknownAliasNamesItAndTheSource) {
    test::TempDir dir;
    test::WriteFile(dir / "aliases.ini", "[UserData]\nPATH=/x\n");
    // Loading succeeds although LOCALDATA isn't there; the error comes only when the alias is
    // asked for, and it must still know the file by then.
    const AliasRegistry fromFile = AliasRegistry::FromFile(dir / "aliases.ini");
    EXPECT_EQ(test::MessageOf<EDBEngineError>([&] { fromFile.GetAliasParams("LOCALDATA"); }),
              "Alias LOCALDATA not found in " + (dir / "aliases.ini").string());
    // UserDataX begins with the wanted name, so comparing prefixes would find it. Only the start
    // of the message is checked here, as this registry has no file to name.
    EXPECT_THAT(test::MessageOf<EDBEngineError>(
                    [] { AliasRegistry::FromText("[UserDataX]\nPATH=/x\n").GetAliasParams("UserData"); }),
                HasSubstr("Alias UserData not found"));
}

TEST(AliasRegistryParse, UnreadableFileNamesIt) {
    test::TempDir dir;
    fs::create_directory(dir / "folder.ini");
    // A folder exists and on Linux can even be opened for reading, failing only at the read, so
    // testing for existence or a successful open wouldn't be enough to report it.
    for (const fs::path& file : {dir / "missing.ini", dir / "folder.ini"}) {
        SCOPED_TRACE(file.string());
        EXPECT_THAT(test::MessageOf<EDBEngineError>([&] { AliasRegistry::FromFile(file); }), HasSubstr(file.string()));
    }
}

// The variables the registry reads, unset or set by the test, and put back after it.
class AliasEnvironment : public testing::Test {
protected:
    // The old value isn't kept here. Putting it back rests on the EnvironmentVariable members
    // below, so a test that sets a further variable needs a member for it too.
    static void Set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
    fs::path Ini(const fs::path& file, const std::string& path) {
        fs::create_directories(file.parent_path());
        test::WriteFile(file, "[UserData]\nPATH=" + path + "\n");
        return file;
    }
    static std::string UserDataPath(const AliasRegistry& r) { return ParamValue(r.GetAliasParams("UserData"), "PATH"); }

    // dir_ must stay declared before home_, whose initialiser uses it: members are built in order
    // of declaration. They are destroyed in reverse, so the variables are put back before the
    // folder goes. With HOME inside dir_ and the others unset, the alias files of whoever runs the
    // tests can't answer.
    test::TempDir dir_;
    const test::EnvironmentVariable aliases_{"VOK_ALIASES", std::nullopt}, configHome_{"XDG_CONFIG_HOME", std::nullopt},
        dataHome_{"XDG_DATA_HOME", std::nullopt}, home_{"HOME", (dir_ / "home").string()};
};

// Both files exist and hold different paths, so the value read shows which one was used.
TEST_F(AliasEnvironment, VokAliasesWinsOverTheDefaultFile) {
    Set("XDG_CONFIG_HOME", (dir_ / "config").string());
    Ini(dir_ / "config/vok/aliases.ini", "/from/default");
    const fs::path named = Ini(dir_ / "named.ini", "/from/named");
    Set("VOK_ALIASES", named.string());

    const AliasRegistry r = AliasRegistry::FromEnvironment();
    EXPECT_EQ(UserDataPath(r), "/from/named");
    EXPECT_EQ(r.Source(), named);
    EXPECT_FALSE(r.IsEmbeddedDefault());
}

// Only a leading "~/" of a PATH is the home folder; any other "~" is a name like another.
TEST_F(AliasEnvironment, PathStartingWithTildeSlashIsTheHomeFolder) {
    const std::string home = (dir_ / "home").string();
    // The lower-case "path" with blanks around its equals sign shows that the name is matched
    // without case and the value trimmed before the "~/" is looked for. NOTE starts with "~/" as
    // well but keeps it, since it isn't a PATH.
    const AliasRegistry r = AliasRegistry::FromText(
        "[UserData]\npath = ~/vokdata\n[LOCALDATA]\nPATH=~user/x\n[Other]\nPATH=/a/~/b\nNOTE=~/kept\n");
    EXPECT_EQ(UserDataPath(r), home + "/vokdata");
    EXPECT_EQ(ParamValue(r.GetAliasParams("LOCALDATA"), "PATH"), "~user/x");
    EXPECT_EQ(ParamValue(r.GetAliasParams("Other"), "PATH"), "/a/~/b");
    EXPECT_EQ(ParamValue(r.GetAliasParams("Other"), "NOTE"), "~/kept");
}

// No alias file exists under HOME either, so falling back would give the built-in aliases without
// any error, and a mistyped file name would go unnoticed.
TEST_F(AliasEnvironment, MissingVokAliasesFileIsAnErrorNotTheDefault) {
    Set("VOK_ALIASES", (dir_ / "gone.ini").string());
    EXPECT_THAT(test::MessageOf<EDBEngineError>([] { AliasRegistry::FromEnvironment(); }),
                HasSubstr((dir_ / "gone.ini").string()));
}

TEST_F(AliasEnvironment, DefaultFileLocation) {
    struct Row {
        const char* name;
        // nullopt leaves the variable unset, while "" sets it to nothing; both must lead to HOME.
        std::optional<std::string> configHome;  // relative to the temporary folder
        const char* expectedFile;
    } rows[] = {
        {"XDG_CONFIG_HOME", "config", "config/vok/aliases.ini"},
        {"unset: under HOME", std::nullopt, "home/.config/vok/aliases.ini"},
        {"empty: under HOME", "", "home/.config/vok/aliases.ini"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir fresh;  // a tree per row, so an earlier row's file cannot answer
        Set("HOME", (fresh / "home").string());
        // The empty value is passed on as it is: joined to fresh it would become an absolute path,
        // and the row would no longer test an empty variable.
        if (row.configHome)
            Set("XDG_CONFIG_HOME", row.configHome->empty() ? "" : (fresh / *row.configHome).string());
        else
            unsetenv("XDG_CONFIG_HOME");
        const fs::path expected = fresh / row.expectedFile;
        // Asked before the file is written, so the location can't depend on the file being there.
        EXPECT_EQ(DefaultAliasFile(), expected);
        Ini(expected, "/found");
        const AliasRegistry r = AliasRegistry::FromEnvironment();
        EXPECT_EQ(UserDataPath(r), "/found");
        EXPECT_EQ(r.Source(), expected);
    }
    // A relative value is not a valid XDG folder and must not depend on the current folder.
    Set("HOME", (dir_ / "home").string());
    Set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(DefaultAliasFile(), dir_ / "home/.config/vok/aliases.ini");
}

TEST_F(AliasEnvironment, EmbeddedDefaultWhenNoFile) {
    // This folder is never given an alias file during the loop, and VOK_ALIASES is unset, so each
    // row reaches the built-in aliases.
    Set("XDG_CONFIG_HOME", (dir_ / "config").string());
    struct Row {
        const char* name;
        std::optional<std::string> dataHome;
        fs::path base;
    } rows[] = {
        {"XDG_DATA_HOME", (dir_ / "data").string(), dir_ / "data/vok"},
        {"unset: under HOME", std::nullopt, dir_ / "home/.local/share/vok"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.dataHome)
            Set("XDG_DATA_HOME", *row.dataHome);
        else
            unsetenv("XDG_DATA_HOME");
        const AliasRegistry r = AliasRegistry::FromEnvironment();
        EXPECT_TRUE(r.IsEmbeddedDefault());
        EXPECT_TRUE(r.Source().empty());
        EXPECT_EQ(DefaultDataHome(), row.base);
        // With XDG_DATA_HOME at dir_/data the base is dir_/data/vok and the PATH
        // dir_/data/vok/UserData. The look-up of "localdata" below shows that built-in aliases
        // ignore case as well.
        EXPECT_EQ(UserDataPath(r), (row.base / "UserData").string());
        EXPECT_EQ(ParamValue(r.GetAliasParams("localdata"), "PATH"), (row.base / "LocalData").string());
        EXPECT_EQ(test::MessageOf<EDBEngineError>([&] { r.GetAliasParams("Other"); }),
                  "Alias Other not found in the built-in aliases");
    }
    // Only a missing file brings the default: an existing one is taken as it stands.
    fs::create_directories(dir_ / "config/vok");
    test::WriteFile(dir_ / "config/vok/aliases.ini", "");
    const AliasRegistry r = AliasRegistry::FromEnvironment();
    EXPECT_FALSE(r.IsEmbeddedDefault());
    // An empty file loads as a registry without aliases, so the error comes from the look-up and
    // not from FromEnvironment.
    EXPECT_THROW(r.GetAliasParams("UserData"), EDBEngineError);
}

}  // namespace
}  // namespace vok
