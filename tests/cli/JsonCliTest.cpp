// SPDX-License-Identifier: MIT
// Every command's --json against the shape docs/json.md gives, over names made to break a
// careless writer: quotes, backslashes, control characters, bytes that are not UTF-8.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/Origins.h"
#include "fixtures/TracedRun.h"
#include "fixtures/UserWorld.h"
#include "fixtures/ZipBuilder.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace vok {
namespace {

enum class Kind { string, number, boolean, array, object, stringOrNull, time };

// A command's own fields, in the order they stand between "exitCode" and "warnings".
using Fields = std::vector<std::pair<const char*, Kind>>;

bool IsTime(const Json& v) {
    static const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
    return v.is_string() && std::regex_match(v.get<std::string>(), rfc3339);
}

bool Fits(const Json& v, Kind k) {
    switch (k) {
        case Kind::string: return v.is_string();
        case Kind::number: return v.is_number_unsigned();
        case Kind::boolean: return v.is_boolean();
        case Kind::array: return v.is_array();
        case Kind::object: return v.is_object();
        case Kind::stringOrNull: return v.is_string() || v.is_null();
        case Kind::time: return IsTime(v);
    }
    return false;
}

// The frame every command shares, then the command's fields in order, then warnings; a
// failure has only the frame and "error".
void ExpectShape(const Json& j, const std::string& command, int code, const Fields& fields) {
    ASSERT_TRUE(j.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    const bool ok = code == 0 || code == 3;
    std::vector<std::string> want{"version", "command", "ok", "exitCode"};
    if (ok)
        for (const auto& [name, kind] : fields) want.emplace_back(name);
    want.emplace_back("warnings");
    if (!ok) want.emplace_back("error");
    EXPECT_EQ(keys, want) << j.dump(2);
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(j["command"], command);
    EXPECT_EQ(j["ok"], ok);
    EXPECT_EQ(j["exitCode"], code);
    if (ok)
        for (const auto& [name, kind] : fields) EXPECT_TRUE(Fits(j[name], kind)) << name << ": " << j[name];
    else
        EXPECT_TRUE(j["error"].is_string());
    ASSERT_TRUE(j["warnings"].is_array());
    for (const auto& w : j["warnings"]) {
        std::vector<std::string> wkeys;
        for (const auto& [key, value] : w.items()) wkeys.push_back(key);
        EXPECT_EQ(wkeys, (std::vector<std::string>{"code", "member", "written", "text"})) << w;
        EXPECT_TRUE(w["code"].is_string());
        EXPECT_TRUE(w["member"].is_string() || w["member"].is_null());
        EXPECT_TRUE(w["written"].is_string() || w["written"].is_null());
        EXPECT_TRUE(w["text"].is_string());
    }
}

const Fields kTestFields = {
    {"archive", Kind::string}, {"files", Kind::number}, {"bytes", Kind::number}, {"damaged", Kind::array}};
const Fields kListFields = {
    {"archive", Kind::string}, {"files", Kind::number}, {"bytes", Kind::number}, {"members", Kind::array}};
const Fields kDryRunFields = {{"archive", Kind::string},  {"dataFolder", Kind::string},    {"exists", Kind::boolean},
                              {"save", Kind::boolean},    {"savedTo", Kind::stringOrNull}, {"files", Kind::number},
                              {"bytes", Kind::number},    {"replaced", Kind::array},       {"added", Kind::array},
                              {"removed", Kind::array},   {"bytesFree", Kind::number},     {"tested", Kind::boolean},
                              {"subfolders", Kind::array}};
const Fields kRestoreFields = {{"archive", Kind::string},
                               {"dataFolder", Kind::string},
                               {"files", Kind::number},
                               {"bytes", Kind::number},
                               {"savedTo", Kind::stringOrNull}};
const Fields kSavedFields = {{"dataFolder", Kind::string}, {"copies", Kind::array}};
const Fields kPutBackFields = {
    {"dataFolder", Kind::string}, {"putBack", Kind::string}, {"savedTo", Kind::stringOrNull}};
const Fields kPruneFields = {{"dataFolder", Kind::string},  {"dryRun", Kind::boolean}, {"stopped", Kind::boolean},
                             {"removed", Kind::array},      {"stayed", Kind::array},   {"kept", Kind::array},
                             {"unknownOrigin", Kind::array}};

struct JsonRow {
    const char* label;
    const char* args;  // after --json, from the world's root folder
    const char* command;
    int code;
    const Fields* fields;
};

const JsonRow kJsonRows[] = {
    {"Test", "--test hostile.zip", "test", 0, &kTestFields},
    {"TestOfAMissingArchive", "--test gone.zip", "test", 1, &kTestFields},
    {"List", "--list hostile.zip", "list", 0, &kListFields},
    {"DryRun", "--dry-run hostile.zip", "dry-run", 0, &kDryRunFields},
    {"Restore", "hostile.zip", "restore", 3, &kRestoreFields},
    {"RestoreOfAMissingArchive", "gone.zip", "restore", 1, &kRestoreFields},
    {"Saved", "--saved", "saved", 0, &kSavedFields},
    {"PutBack", "--put-back", "put-back", 0, &kPutBackFields},
    {"PutBackOfNoSuchCopy", "--put-back UD010100000000", "put-back", 1, &kPutBackFields},
    {"PrunePlan", "--prune --keep 1 --dry-run", "prune", 0, &kPruneFields},
    {"Prune", "--prune --keep 1", "prune", 0, &kPruneFields},
};

void PrintTo(const JsonRow& r, std::ostream* os) { *os << r.label; }

class JsonCli : public ::testing::TestWithParam<JsonRow> {};

TEST_P(JsonCli, EveryCommandPrintsTheDocumentedObject) {
    const JsonRow& row = GetParam();
    test::UserWorld world;
    fs::create_directories(world.data());
    test::WriteFile(world.data() / "a \"quoted\" name", "old");
    test::WriteFile(world.data() / "not-utf8-\xff\xfe", "old");  // the dry run lists it as removed
    const std::string hostile[] = {"x/quote\".txt", "back\\slash.txt", "tab\there.txt", "new\nline.txt"};
    test::ZipBuilder zip;
    for (const auto& name : hostile) zip.Add(name, "data of " + name);
    zip.Add("y/quote\".txt", "a duplicate: skipped, with a warning record");
    zip.Write(world.root() / "hostile.zip");
    for (const char* name : {"UD061824090000", "UD061924080000"}) {
        fs::create_directories(world.app() / name);
        test::WriteFile(world.app() / name / "f\"\x01", name);
        test::RecordCopies(world.data(), {name});
    }

    test::Launch l = world.Cli({});
    l.args = {"/bin/sh", "-c", std::string("exec \"$0\" --json ") + row.args, VOK_CLI_PATH};
    const test::Exit e = test::Run(l);

    ASSERT_FALSE(e.signaled);
    EXPECT_EQ(e.code, row.code) << e.err;
    Json j;
    ASSERT_NO_THROW(j = Json::parse(e.out)) << e.out;
    ExpectShape(j, row.command, row.code, *row.fields);
    // Times are RFC 3339 with the zone, wherever they stand.
    for (const char* list : {"members", "copies", "kept"})
        if (j.contains(list))
            for (const auto& item : j[list]) {
                const char* key = item.contains("modified") ? "modified" : "time";
                EXPECT_TRUE(IsTime(item[key])) << item;
            }
    // The duplicate is the module's record, never a line taken apart.
    if (row.code == 0 || row.code == 3)
        if (std::string(row.command) == "test" || std::string(row.command) == "list" ||
            std::string(row.command) == "dry-run" || std::string(row.command) == "restore") {
            ASSERT_EQ(j["warnings"].size(), 1u) << j["warnings"];
            EXPECT_EQ(j["warnings"][0]["code"], "duplicate");
            EXPECT_EQ(j["warnings"][0]["member"], "y/quote\".txt");
            EXPECT_TRUE(j["warnings"][0]["written"].is_null());
        }
}

INSTANTIATE_TEST_SUITE_P(Cli, JsonCli, ::testing::ValuesIn(kJsonRows),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vok
