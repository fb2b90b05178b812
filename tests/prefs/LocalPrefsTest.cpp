// SPDX-License-Identifier: MIT
#include "prefs/LocalPrefs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "fixtures/Expect.h"
#include "fixtures/FaultyFileSystem.h"
#include "fixtures/Rows.h"
#include "fixtures/UserWorld.h"
#include "platform/Errors.h"

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace vok {
namespace {

using State = DataSetState;
constexpr const char* kClosed = "Cannot perform this operation on a closed dataset";

using test::Sql;

class Prefs : public testing::Test {
protected:
    Prefs() : registry_(world_.Aliases()) {}
    // Makes LocalPrefs.DB with the given schema and rows.
    void MakeDb(const std::string& sql) { Sql(file_).Exec(sql); }
    std::string Rows(const std::string& columns = "rowid, ZipFile") {
        return Sql(file_).Dump("SELECT " + columns + " FROM LocalPrefs ORDER BY rowid");
    }

    const test::UserWorld world_{{.prefsTable = false}};
    const fs::path folder_ = world_.local();
    const fs::path file_ = world_.prefsFile();
    AliasRegistry registry_;
    test::FaultyFileSystem files_;
};

template <typename F>
std::string ErrorOf(F&& f) {
    return test::MessageOf<EDBEngineError>(std::forward<F>(f));
}

constexpr const char* kTwoRecords =
    "CREATE TABLE LocalPrefs(ZipFile TEXT);"
    "INSERT INTO LocalPrefs(rowid, ZipFile) VALUES(5, '/later.zip'), (2, '/first.zip');";
constexpr const char* kEmpty = "CREATE TABLE LocalPrefs(ZipFile TEXT);";

struct StateRow {
    const char* name;
    const char* schema;
    std::function<void(TTable&, const fs::path& file)> act;  // after Open
    State state;
    const char* value;
    const char* rows;  // what another connection then reads
};
void PrintTo(const StateRow& row, std::ostream* os) { *os << row.name; }

const StateRow kStateRows[] = {
    {"open: lowest rowid is the first record", kTwoRecords, [](TTable&, const fs::path&) {}, State::browse,
     "/first.zip", "2,/first.zip|5,/later.zip|"},
    {"open: empty table", kEmpty, [](TTable&, const fs::path&) {}, State::browse, "", ""},
    {"open: unset field reads empty", "CREATE TABLE LocalPrefs(ZipFile TEXT); INSERT INTO LocalPrefs VALUES(NULL);",
     [](TTable&, const fs::path&) {}, State::browse, "", "1,~|"},
    {"edit on a record", kTwoRecords, [](TTable& t, const fs::path&) { t.Edit(); }, State::edit, "/first.zip",
     "2,/first.zip|5,/later.zip|"},
    {"edit on an empty table inserts", kEmpty, [](TTable& t, const fs::path&) { t.Edit(); }, State::insert, "", ""},
    {"edit again keeps the pending value", kTwoRecords,
     [](TTable& t, const fs::path&) {
         t.Edit();
         t.SetZipFile("/pending.zip");
         t.Edit();
     },
     State::edit, "/pending.zip", "2,/first.zip|5,/later.zip|"},
    {"set is not written before the post", kTwoRecords,
     [](TTable& t, const fs::path&) {
         t.Edit();
         t.SetZipFile("/new.zip");
     },
     State::edit, "/new.zip", "2,/first.zip|5,/later.zip|"},
    {"post updates the first record only", kTwoRecords,
     [](TTable& t, const fs::path&) {
         t.Edit();
         t.SetZipFile("/new.zip");
         t.PostIfEditing();
     },
     State::browse, "/new.zip", "2,/new.zip|5,/later.zip|"},
    {"insert then post creates the first record", kEmpty,
     [](TTable& t, const fs::path&) {
         t.Edit();
         t.SetZipFile("/made.zip");
         t.PostIfEditing();
         t.First();
     },
     State::browse, "/made.zip", "1,/made.zip|"},
    {"posted insert is the record edited next", kEmpty,
     [](TTable& t, const fs::path&) {
         t.Edit();
         t.SetZipFile("/one.zip");
         t.PostIfEditing();
         t.Edit();
         t.SetZipFile("/two.zip");
         t.PostIfEditing();
     },
     State::browse, "/two.zip", "1,/two.zip|"},
    {"post while browsing writes nothing", kTwoRecords, [](TTable& t, const fs::path&) { t.PostIfEditing(); },
     State::browse, "/first.zip", "2,/first.zip|5,/later.zip|"},
    {"unchanged edit posts the same value", kTwoRecords,
     [](TTable& t, const fs::path&) {
         t.Edit();
         t.PostIfEditing();
     },
     State::browse, "/first.zip", "2,/first.zip|5,/later.zip|"},
    {"first posts a pending edit", kTwoRecords,
     [](TTable& t, const fs::path&) {
         t.Edit();
         t.SetZipFile("/via-first.zip");
         t.First();
     },
     State::browse, "/via-first.zip", "2,/via-first.zip|5,/later.zip|"},
    {"first re-reads a record changed elsewhere", kTwoRecords,
     [](TTable& t, const fs::path& file) {
         Sql(file).Exec("UPDATE LocalPrefs SET ZipFile='/outside.zip' WHERE rowid=2");
         t.First();
     },
     State::browse, "/outside.zip", "2,/outside.zip|5,/later.zip|"},
    {"close discards the change", kTwoRecords,
     [](TTable& t, const fs::path&) {
         t.Edit();
         t.SetZipFile("/dropped.zip");
         t.Close();
     },
     State::inactive, "", "2,/first.zip|5,/later.zip|"},
    {"close discards an insert", kEmpty,
     [](TTable& t, const fs::path&) {
         t.Edit();
         t.SetZipFile("/dropped.zip");
         t.Close();
         t.Open();
     },
     State::browse, "", ""},
    {"posted value survives a reopen", kTwoRecords,
     [](TTable& t, const fs::path&) {
         t.Edit();
         t.SetZipFile("/kept.zip");
         t.PostIfEditing();
         t.Close();
         t.Open();
     },
     State::browse, "/kept.zip", "2,/kept.zip|5,/later.zip|"},
};

class StatesAndOperations : public Prefs, public testing::WithParamInterface<StateRow> {};

TEST_P(StatesAndOperations, LeaveTheStateTheValueAndTheFileAsTheRowSays) {
    const StateRow& row = GetParam();
    MakeDb(row.schema);
    TTable table(registry_, files_);
    EXPECT_EQ(table.State(), State::inactive);
    table.Open();
    row.act(table, file_);
    EXPECT_EQ(table.State(), row.state);
    EXPECT_EQ(table.GetZipFile(), row.value);
    EXPECT_EQ(Rows(), row.rows);
}

INSTANTIATE_TEST_SUITE_P(Prefs, StatesAndOperations, testing::ValuesIn(kStateRows), test::kRowName);

TEST_F(Prefs, OtherColumnsAreNeverWritten) {
    MakeDb(
        "CREATE TABLE LocalPrefs(Id INTEGER PRIMARY KEY, Note TEXT DEFAULT 'note', ZipFile VARCHAR(255),"
        " Counter INT DEFAULT 7, Stamp TEXT);");
    const std::string columns = "Id, Note, ZipFile, Counter, Stamp";
    {
        TTable table(registry_, files_);
        table.Open();
        table.Edit();
        ASSERT_EQ(table.State(), State::insert);
        table.SetZipFile("/a.zip");
        table.PostIfEditing();
    }
    EXPECT_EQ(Rows(columns), "1,note,/a.zip,7,~|");

    Sql(file_).Exec("UPDATE LocalPrefs SET Note='mine', Counter=42, Stamp='2024-01-02'");
    TTable table(registry_, files_);
    table.Open();
    table.Edit();
    table.SetZipFile("/b.zip");
    table.PostIfEditing();
    table.Edit();
    table.PostIfEditing();
    EXPECT_EQ(Rows(columns), "1,mine,/b.zip,42,2024-01-02|");
}

TEST_F(Prefs, InsertLeftUnsetTakesTheColumnDefault) {
    MakeDb("CREATE TABLE LocalPrefs(ZipFile TEXT DEFAULT '/default.zip', Other INT DEFAULT 3);");
    TTable table(registry_, files_);
    table.Open();
    table.Edit();
    table.PostIfEditing();
    EXPECT_EQ(Rows("ZipFile, Other"), "/default.zip,3|");
}

TEST_F(Prefs, ZipFileIsCutTo255Characters) {
    const std::string a254(254, 'a');
    std::string euro255;
    for (int i = 0; i < 255; ++i) euro255 += "\xE2\x82\xAC";  // U+20AC, 3 bytes
    struct Row {
        const char* name;
        std::string input, expected;
    } rows[] = {
        {"short text kept", "/x.zip", "/x.zip"},
        {"exactly 255 kept", std::string(255, 'b'), std::string(255, 'b')},
        {"ASCII cut at 255", std::string(300, 'c'), std::string(255, 'c')},
        {"two-byte character is the 255th", a254 + "\xC3\xA9" + "zzz", a254 + "\xC3\xA9"},
        {"two-byte character would be the 256th", a254 + "z" + "\xC3\xA9", a254 + "z"},
        {"four-byte character is the 255th", a254 + "\xF0\x9F\x98\x80" + "z", a254 + "\xF0\x9F\x98\x80"},
        {"255 three-byte characters kept whole", euro255 + "\xE2\x82\xAC" + "tail", euro255},
    };
    MakeDb(kEmpty);
    TTable table(registry_, files_);
    table.Open();
    table.Edit();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        table.SetZipFile(row.input);
        EXPECT_EQ(table.GetZipFile(), row.expected);
    }
    table.SetZipFile(std::string(250, 'a') + euro255);
    table.PostIfEditing();
    // SQLite counts characters of valid UTF-8: a cut inside a sequence would show here.
    EXPECT_EQ(Rows("length(ZipFile), length(CAST(ZipFile AS BLOB))"), "255,265|");
}

struct CutRow {
    const char* name;
    std::string text;
    std::size_t count;
    std::string expected;
};
void PrintTo(const CutRow& row, std::ostream* os) { *os << row.name; }

class CutToCharacters : public testing::TestWithParam<CutRow> {};

TEST_P(CutToCharacters, NeverSplitsASequence) {
    EXPECT_EQ(vok::CutToCharacters(GetParam().text, GetParam().count), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Prefs, CutToCharacters,
                         testing::Values(CutRow{"zero", "abc", 0, ""}, CutRow{"empty", "", 3, ""},
                                         CutRow{"exact", "ab\xC3\xA9", 3, "ab\xC3\xA9"},
                                         CutRow{"before a multi-byte character", "ab\xC3\xA9", 2, "ab"},
                                         CutRow{"three-byte kept whole", "\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},
                                         CutRow{"stray continuation bytes stay with their lead",
                                                "a\x80\x80"
                                                "b",
                                                1, "a\x80\x80"}),
                         test::kRowName);

struct ClosedRow {
    const char* name;
    std::function<void(TTable&)> act;
};
void PrintTo(const ClosedRow& row, std::ostream* os) { *os << row.name; }

class ClosedTable : public Prefs, public testing::WithParamInterface<ClosedRow> {};

TEST_P(ClosedTable, RefusesTheOperationAndStaysClosed) {
    MakeDb(kTwoRecords);
    TTable never(registry_, files_);
    EXPECT_EQ(ErrorOf([&] { GetParam().act(never); }), kClosed);
    TTable closed(registry_, files_);
    closed.Open();
    closed.Close();
    EXPECT_EQ(ErrorOf([&] { GetParam().act(closed); }), kClosed);
    EXPECT_EQ(closed.State(), State::inactive);
    EXPECT_EQ(Rows(), "2,/first.zip|5,/later.zip|");
}

INSTANTIATE_TEST_SUITE_P(Prefs, ClosedTable,
                         testing::Values(ClosedRow{"Edit", [](TTable& t) { t.Edit(); }},
                                         ClosedRow{"SetZipFile", [](TTable& t) { t.SetZipFile("/x.zip"); }},
                                         ClosedRow{"First", [](TTable& t) { t.First(); }}),
                         test::kRowName);

TEST_F(Prefs, ClosedTableIsNotEditingAndClosesAgain) {
    MakeDb(kTwoRecords);
    TTable table(registry_, files_);
    EXPECT_NO_THROW(table.PostIfEditing());  // closed is not editing
    EXPECT_EQ(table.GetZipFile(), "");
    EXPECT_NO_THROW(table.Close());
    EXPECT_EQ(Rows(), "2,/first.zip|5,/later.zip|");
}

TEST_F(Prefs, SetNeedsEditMode) {
    MakeDb(kTwoRecords);
    TTable table(registry_, files_);
    table.Open();
    EXPECT_EQ(ErrorOf([&] { table.SetZipFile("/x.zip"); }), "Dataset not in edit or insert mode");
    EXPECT_EQ(table.State(), State::browse);
    EXPECT_EQ(table.GetZipFile(), "/first.zip");
    table.Edit();
    table.PostIfEditing();
    EXPECT_EQ(ErrorOf([&] { table.SetZipFile("/x.zip"); }), "Dataset not in edit or insert mode");
}

TEST_F(Prefs, OpenFailuresNameWhatIsMissing) {
    const std::string folder = folder_.string();
    struct Row {
        const char* name;
        std::function<void()> setup;
        std::string aliases;  // empty: the fixture's registry
        std::vector<std::string> message;
    } rows[] = {
        {"alias missing", [] {}, "[UserData]\nPATH=/x\n", {"Alias LOCALDATA not found"}},
        {"alias without PATH", [] {}, "[LOCALDATA]\nTYPE=STANDARD\n", {"LOCALDATA", "PATH"}},
        {"folder missing", [this] { fs::remove_all(folder_); }, "", {"Folder " + folder, "not found"}},
        {"folder is a file",
         [this] { fs::remove_all(folder_), test::WriteFile(folder_, "x"); },
         "",
         {"Folder " + folder, "not found"}},
        {"file missing", [] {}, "", {"Table LocalPrefs.DB not found in " + folder}},
        {"not a database",
         [this] { test::WriteFile(file_, "This is a Paradox table, honestly. " + std::string(200, '#')); },
         "",
         {"LocalPrefs.DB", folder, "file is not a database"}},
        {"no table LocalPrefs",
         [this] { MakeDb("CREATE TABLE Other(ZipFile TEXT);"); },
         "",
         {"LocalPrefs.DB", folder, "no table LocalPrefs"}},
        {"a view is not the table",
         [this] { MakeDb("CREATE TABLE T(ZipFile TEXT); CREATE VIEW LocalPrefs AS SELECT * FROM T;"); },
         "",
         {"no table LocalPrefs"}},
        {"no field ZipFile",
         [this] { MakeDb("CREATE TABLE LocalPrefs(ZipName TEXT, Zip TEXT);"); },
         "",
         {"LocalPrefs.DB", "no field ZipFile"}},
        {"ZipFile is an integer",
         [this] { MakeDb("CREATE TABLE LocalPrefs(ZipFile INTEGER);"); },
         "",
         {"ZipFile", "not a text field"}},
        {"INT before CHAR makes an integer",
         [this] { MakeDb("CREATE TABLE LocalPrefs(ZipFile CHARINT);"); },
         "",
         {"not a text field"}},
        {"untyped column has no text affinity",
         [this] { MakeDb("CREATE TABLE LocalPrefs(ZipFile);"); },
         "",
         {"not a text field"}},
        {"BLOB column",
         [this] { MakeDb("CREATE TABLE LocalPrefs(Other TEXT, ZipFile BLOB);"); },
         "",
         {"not a text field"}},
        {"table without rowid",
         [this] { MakeDb("CREATE TABLE LocalPrefs(ZipFile TEXT PRIMARY KEY) WITHOUT ROWID;"); },
         "",
         {"LocalPrefs.DB", "rowid"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        row.setup();
        const auto before = test::Snapshot(world_.root());
        const AliasRegistry aliases = row.aliases.empty() ? registry_ : AliasRegistry::FromText(row.aliases);
        TTable table(aliases, files_);
        const std::string message = ErrorOf([&] { table.Open(); });
        for (const auto& part : row.message) EXPECT_THAT(message, HasSubstr(part));
        EXPECT_EQ(table.State(), State::inactive);
        EXPECT_EQ(table.GetZipFile(), "");
        EXPECT_EQ(ErrorOf([&] { table.Edit(); }), kClosed);
        EXPECT_EQ(test::Snapshot(world_.root()), before);  // nothing created, nothing changed
    }
}

class TextFields : public Prefs, public testing::WithParamInterface<const char*> {};

TEST_P(TextFields, AreKnownByTheirAffinityAndNamesIgnoringCase) {
    MakeDb(std::string("CREATE TABLE localprefs(zipfile ") + GetParam() +
           "); INSERT INTO localprefs VALUES('/v.zip');");
    TTable table(registry_, files_);
    table.Open();
    EXPECT_EQ(table.GetZipFile(), "/v.zip");
    table.Edit();
    table.SetZipFile("/w.zip");
    table.PostIfEditing();
    EXPECT_EQ(Rows(), "1,/w.zip|");
}

INSTANTIATE_TEST_SUITE_P(Prefs, TextFields,
                         testing::Values("TEXT", "VARCHAR(255)", "NATIVE CHARACTER(70)", "CLOB", "text"),
                         [](const auto& info) { return test::RowName(info.param) + std::to_string(info.index); });

struct FailedPostRow {
    const char* name;
    const char* schema;
    bool set;
    State editing;
};
void PrintTo(const FailedPostRow& row, std::ostream* os) { *os << row.name; }

const FailedPostRow kFailedPostRows[] = {
    {"update refused",
     "CREATE TABLE LocalPrefs(ZipFile TEXT); INSERT INTO LocalPrefs VALUES('/old.zip');"
     "CREATE TRIGGER no BEFORE UPDATE ON LocalPrefs BEGIN SELECT RAISE(ABORT, 'refused'); END;",
     true, State::edit},
    {"insert refused",
     "CREATE TABLE LocalPrefs(ZipFile TEXT);"
     "CREATE TRIGGER no BEFORE INSERT ON LocalPrefs BEGIN SELECT RAISE(ABORT, 'refused'); END;",
     true, State::insert},
    // Left unset, the insert names no column and the NOT NULL field has no default.
    {"NOT NULL violated on insert", "CREATE TABLE LocalPrefs(ZipFile TEXT NOT NULL);", false, State::insert},
};

class FailedPost : public Prefs, public testing::WithParamInterface<FailedPostRow> {};

TEST_P(FailedPost, KeepsTheEditAndTheFile) {
    const FailedPostRow& row = GetParam();
    MakeDb(row.schema);
    const std::string bytes = test::ReadFile(file_);
    const std::string content = Rows();
    TTable table(registry_, files_);
    table.Open();
    table.Edit();
    if (row.set) table.SetZipFile("/new.zip");
    const std::string message = ErrorOf([&] { table.PostIfEditing(); });
    EXPECT_THAT(message, HasSubstr("LocalPrefs.DB"));
    EXPECT_THAT(message, testing::AnyOf(HasSubstr("refused"), HasSubstr("NOT NULL")));
    EXPECT_EQ(table.State(), row.editing);
    EXPECT_EQ(test::ReadFile(file_), bytes);
    // First posts before it moves, so it fails the same way and stays put.
    EXPECT_THAT(ErrorOf([&] { table.First(); }), HasSubstr("LocalPrefs.DB"));
    EXPECT_EQ(table.State(), row.editing);
    table.Close();
    EXPECT_EQ(table.State(), State::inactive);
    EXPECT_EQ(Rows(), content);
    EXPECT_EQ(test::ReadFile(file_), bytes);
}

INSTANTIATE_TEST_SUITE_P(Prefs, FailedPost, testing::ValuesIn(kFailedPostRows), test::kRowName);

// A restore hands the write, which waits on the disk, to a thread of its own while it keeps
// reporting; the box is still asked and told on the caller's thread, and a refused write
// still keeps the edit.
TEST_F(Prefs, ACommitHandedTheWriteRunsItElsewhereAndTheBoxStaysOnThisThread) {
    MakeDb(kTwoRecords);
    TTable table(registry_, files_);
    TDataSource source(table);
    const std::thread::id here = std::this_thread::get_id();
    std::vector<std::thread::id> box;
    source.OnUpdateData = [&] { box.push_back(std::this_thread::get_id()); };
    source.OnDataChange = [&] { box.push_back(std::this_thread::get_id()); };
    std::thread::id wrote;
    const auto elsewhere = [&](const std::function<void()>& write) {
        std::exception_ptr failed;
        std::thread([&] {
            wrote = std::this_thread::get_id();
            try {
                write();
            } catch (...) {
                failed = std::current_exception();
            }
        }).join();
        if (failed) std::rethrow_exception(failed);
    };
    table.Open();
    table.Edit();
    table.SetZipFile("/elsewhere.zip");
    box.clear();
    table.PostIfEditing(elsewhere);
    EXPECT_NE(wrote, here);
    EXPECT_EQ(box, (std::vector<std::thread::id>{here, here})) << "asked, then told";
    EXPECT_EQ(table.State(), State::browse);
    EXPECT_EQ(Rows(), "2,/elsewhere.zip|5,/later.zip|");

    Sql(file_, false).Exec("CREATE TRIGGER no BEFORE UPDATE ON LocalPrefs BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    table.Edit();
    table.SetZipFile("/refused.zip");
    EXPECT_THAT(ErrorOf([&] { table.PostIfEditing(elsewhere); }), HasSubstr("refused"));
    EXPECT_EQ(table.State(), State::edit);
    EXPECT_EQ(Rows(), "2,/elsewhere.zip|5,/later.zip|");
    table.Close();
}

TEST_F(Prefs, WriterHoldingTheLockIsWaitedForThenReported) {
    MakeDb(kTwoRecords);
    TTable table(registry_, files_);
    table.Open();
    table.Edit();
    table.SetZipFile("/new.zip");

    {
        Sql other(file_);
        other.Exec("BEGIN IMMEDIATE");
        const std::string bytes = test::ReadFile(file_);
        EXPECT_THAT(ErrorOf([&] { table.PostIfEditing(); }), HasSubstr("database is locked"));
        EXPECT_EQ(table.State(), State::edit);
        EXPECT_EQ(table.GetZipFile(), "/new.zip");
        EXPECT_EQ(test::ReadFile(file_), bytes);
    }  // the other writer is gone

    // A writer that lets go within the wait does not fail the post.
    Sql other(file_);
    other.Exec("BEGIN IMMEDIATE");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.Exec("COMMIT");
    });
    table.SetZipFile("/after-wait.zip");
    const std::string message = ErrorOf([&] { table.PostIfEditing(); });
    release.join();
    EXPECT_EQ(message, test::kNoFailure);
    EXPECT_EQ(table.State(), State::browse);
    EXPECT_EQ(Rows(), "2,/after-wait.zip|5,/later.zip|");
}

TEST_F(Prefs, DataSourceNotifiesAndStoresThePendingText) {
    MakeDb(kTwoRecords);
    TTable table(registry_, files_);
    std::vector<std::string> seen;
    std::string boxText;
    int updates = 0;
    {
        TDataSource source(table);
        EXPECT_EQ(table.DataSource(), &source);
        source.OnDataChange = [&] {
            static const char* names[] = {"inactive", "browse", "edit", "insert"};
            seen.push_back(std::string(names[static_cast<int>(table.State())]) + ":" + table.GetZipFile());
        };
        // The box stores its text while the record is still being edited.
        source.OnUpdateData = [&] {
            ++updates;
            EXPECT_TRUE(table.Editing());
            if (!boxText.empty()) table.SetZipFile(boxText);
        };

        table.Open();
        table.Edit();
        table.SetZipFile("/dialog.zip");
        boxText = "/typed.zip";
        table.PostIfEditing();
        table.PostIfEditing();  // browsing: the box is not asked
        table.First();
        table.Close();
        EXPECT_EQ(updates, 1);
        EXPECT_THAT(seen,
                    testing::ElementsAre("browse:/first.zip", "edit:/first.zip", "edit:/dialog.zip", "edit:/typed.zip",
                                         "browse:/typed.zip", "browse:/typed.zip", "inactive:"));
        EXPECT_EQ(Rows(), "2,/typed.zip|5,/later.zip|");
    }
    EXPECT_EQ(table.DataSource(), nullptr);
    table.Open();  // nobody listening any more
    EXPECT_EQ(seen.size(), 7u);
}

struct EditRow {
    const char* name;
    const char* schema;
    bool open;
    bool autoEdit;
    bool editFirst;
    bool allowed;
    State state;
};
void PrintTo(const EditRow& row, std::ostream* os) { *os << row.name; }

const EditRow kEditRows[] = {
    {"closed table: no change, no error", kTwoRecords, false, true, false, false, State::inactive},
    {"auto edit on a record", kTwoRecords, true, true, false, true, State::edit},
    {"auto edit on an empty table inserts", kEmpty, true, true, false, true, State::insert},
    {"auto edit off", kTwoRecords, true, false, false, false, State::browse},
    {"auto edit off but already editing", kTwoRecords, true, false, true, true, State::edit},
};

class DataSourceEdit : public Prefs, public testing::WithParamInterface<EditRow> {};

TEST_P(DataSourceEdit, ForTheBoxAsTheRowSays) {
    const EditRow& row = GetParam();
    MakeDb(row.schema);
    TTable table(registry_, files_);
    TDataSource source(table);
    source.AutoEdit = row.autoEdit;
    if (row.open) table.Open();
    if (row.editFirst) table.Edit();
    EXPECT_EQ(source.Edit(), row.allowed);
    EXPECT_EQ(table.State(), row.state);
}

INSTANTIATE_TEST_SUITE_P(Prefs, DataSourceEdit, testing::ValuesIn(kEditRows), test::kRowName);

TEST_F(Prefs, CreatePrefsTableIfMissing) {
    const fs::path nested = world_.root() / "new/deeper/LocalData";
    CreatePrefsTableIfMissing(files_, nested);
    EXPECT_EQ(test::Snapshot(nested).size(), 1u);  // no leftover beside LocalPrefs.DB
    const AliasRegistry aliases = AliasRegistry::FromText("[LOCALDATA]\nPATH=" + nested.string());
    TTable created(aliases, files_);
    created.Open();
    EXPECT_EQ(created.GetZipFile(), "");
    created.Edit();
    EXPECT_EQ(created.State(), State::insert);
    created.SetZipFile("/first.zip");
    created.PostIfEditing();
    created.Close();
    EXPECT_EQ(Sql(nested / "LocalPrefs.DB").Dump("SELECT rowid, ZipFile FROM LocalPrefs"), "1,/first.zip|");

    // An existing file, even one that is no database, is left exactly as it is.
    const auto before = test::Snapshot(nested);
    CreatePrefsTableIfMissing(files_, nested);
    EXPECT_EQ(test::Snapshot(nested), before);
    test::WriteFile(file_, "not a database");
    CreatePrefsTableIfMissing(files_, folder_);
    EXPECT_EQ(test::ReadFile(file_), "not a database");
}

// A first start whose new table cannot be linked into place, or that meets another start
// making one at the same moment.
struct CreateRow {
    const char* name;
    std::map<std::string, int> faults;  // errno by call name
    const char* competeAt;              // another start's LocalPrefs.DB appears just before this call
    const char* error;                  // the message up to the folder; "" when the start succeeds
    int reason;
};

void PrintTo(const CreateRow& row, std::ostream* os) { *os << row.name; }

class CreateTable : public Prefs, public testing::WithParamInterface<CreateRow> {};

TEST_P(CreateTable, LeavesAWorkingTableOrNothing) {
    const CreateRow& row = GetParam();
    const fs::path fresh = world_.root() / "fresh";
    files_.failWith = [&](const std::string& call, const std::string&) {
        if (row.competeAt && call == row.competeAt) test::WriteFile(fresh / "LocalPrefs.DB", "another start's");
        const auto fault = row.faults.find(call);
        return fault == row.faults.end() ? 0 : fault->second;
    };
    const std::string message = ErrorOf([&] { CreatePrefsTableIfMissing(files_, fresh); });
    files_.failWith = nullptr;

    if (*row.error) {
        EXPECT_EQ(message, row.error + fresh.string() + ": " + std::strerror(row.reason));
        // No half-made table and no temporary file left behind.
        EXPECT_TRUE(!fs::exists(fresh) || test::Snapshot(fresh).empty()) << test::Snapshot(fresh).size();
        return;
    }
    EXPECT_EQ(message, test::kNoFailure);
    const auto left = test::Snapshot(fresh);
    ASSERT_EQ(left.size(), 1u);
    if (row.competeAt) {
        EXPECT_EQ(left.at("LocalPrefs.DB"), "another start's") << "the other start's table is kept";
        return;
    }
    const AliasRegistry aliases = AliasRegistry::FromText("[LOCALDATA]\nPATH=" + fresh.string());
    TTable table(aliases, files_);
    ASSERT_NO_THROW(table.Open());
    EXPECT_EQ(table.GetZipFile(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Prefs, CreateTable,
    testing::Values(CreateRow{"NoHardLinksSoRenamed", {{"link", EPERM}}, nullptr, "", 0},
                    CreateRow{"NeitherLinkNorRename",
                              {{"link", EPERM}, {"rename", EACCES}},
                              nullptr,
                              "Cannot create table LocalPrefs.DB in ",
                              EACCES},
                    CreateRow{"FolderRefused", {{"mkdirs", EACCES}}, nullptr, "Cannot create folder ", EACCES},
                    CreateRow{"AnotherStartLinksFirst", {}, "link", "", 0},
                    CreateRow{"AnotherStartRenamesFirst", {{"link", EPERM}}, "rename", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vok
