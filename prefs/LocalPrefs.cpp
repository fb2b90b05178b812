// SPDX-License-Identifier: MIT
#include "prefs/LocalPrefs.h"

#include <sqlite3.h>

#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/Errors.h"
#include "platform/Signals.h"
#include "platform/SystemText.h"
#include "platform/UserFolders.h"

namespace fs = std::filesystem;

namespace vok {

namespace {

constexpr const char* kClosedDataset = "Cannot perform this operation on a closed dataset";
constexpr const char* kFieldName = "ZipFile";
// Long enough to outlast another program's short write, short enough that a stuck
// writer is reported before the user gives up on the window.
constexpr int kBusyTimeoutMs = 2000;

// SQLite's own reason, caught by the caller and worded with what was being done.
struct SqliteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Db = std::unique_ptr<sqlite3, SqliteCloser>;

// Short-lived RAII wrapper around sqlite3_stmt.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
            throw SqliteError(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int index, const std::optional<std::string>& text) {
        const int rc =
            text ? sqlite3_bind_text64(stmt_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8)
                 : sqlite3_bind_null(stmt_, index);
        if (rc != SQLITE_OK) throw SqliteError(sqlite3_errmsg(db_));
    }
    void Bind(int index, std::int64_t value) {
        if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) throw SqliteError(sqlite3_errmsg(db_));
    }
    // True while there is a row.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw SqliteError(sqlite3_errmsg(db_));
    }
    std::int64_t Int64(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::optional<std::string> Text(int column) const {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

Db OpenDb(const fs::path& file, int flags) {
    sqlite3* raw = nullptr;
    // SQLite takes UTF-8 names on every system; Windows' paths hold UTF-16.
    const std::u8string name = file.u8string();
    const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &raw, flags, nullptr);
    Db db(raw);  // a failed open may still hand back a handle that needs closing
    if (rc != SQLITE_OK) throw SqliteError(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return db;
}

// Identifiers cannot be bound; quoting keeps a table name from ever reading as SQL.
std::string QuoteName(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

bool SameTextAscii(const std::string& a, const std::string& b) { return UpperAscii(a) == UpperAscii(b); }

// SQLite's column affinity rules, in their order: "INT" makes it an integer column even
// in "CHARINT"; only then do CHAR, CLOB and TEXT make it a text column.
bool HasTextAffinity(const std::string& declaredType) {
    const std::string t = UpperAscii(declaredType);
    if (t.find("INT") != std::string::npos) return false;
    return t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
           t.find("TEXT") != std::string::npos;
}

FileIdentity PlainTable(const fs::path& file, const std::string& where) {
    try {
        return PlainFileIdentity(file);
    } catch (const NotPlainFile&) {
        throw EDBEngineError(where + " is not a plain file (a device, a FIFO or a socket), so it is no table");
    } catch (const std::system_error& e) {
        throw EDBEngineError(where + " cannot be opened: " + e.code().message());
    }
}

// Another program's write holds the table for a moment; the wait ends early at a stop signal,
// which the caller then reports as a stop.
int WaitWhileBusy(void*, int calls) {
    constexpr int kStepMs = 10;
    if (StopSignalsNoted::Noted() != 0 || calls * kStepMs >= kBusyTimeoutMs) return 0;
    sqlite3_sleep(kStepMs);
    return 1;
}

// The table inside the file is named after the file without its extension.
std::string InnerTableName(const std::string& tableName) { return TextOfPath(PathOfText(tableName).stem()); }

}  // namespace

void SqliteCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

TTable::TTable(const IAliasRegistry& aliases, const IFileSystem& files, std::string databaseName, std::string tableName)
    : aliases_(aliases), files_(files), databaseName_(std::move(databaseName)), tableName_(std::move(tableName)) {}

// No notification here: the box listening may already be half torn down.
TTable::~TTable() { Discard(); }

void TTable::Notify() {
    if (source_ && source_->OnDataChange) source_->OnDataChange();
}

void TTable::Discard() noexcept {
    db_.reset();
    state_ = DataSetState::inactive;
    rowid_.reset();
    value_.reset();
    sqlTable_.clear();
    sqlField_.clear();
}

void TTable::Open() {
    if (Active()) return;

    const std::string path = ParamValue(aliases_.GetAliasParams(databaseName_), "PATH");
    if (path.empty()) throw EDBEngineError("Alias " + databaseName_ + " has no PATH");
    const fs::path folder = PathOfText(path);
    if (!files_.IsDirectory(TextOfPath(folder)))
        throw EDBEngineError("Folder " + TextOfPath(folder) + " of database " + databaseName_ +
                             " not found; create it, " + "and " + TextOfPath(folder / PathOfText(tableName_)) +
                             " is made in it at the next start");
    const fs::path file = folder / PathOfText(tableName_);
    // Whatever a link leads to counts; a folder of that name is SQLite's to refuse.
    if (!files_.IsFile(TextOfPath(file)) && !files_.IsDirectory(TextOfPath(file)))
        throw EDBEngineError("Table " + tableName_ + " not found in " + TextOfPath(folder));
    const std::string where = "Table " + tableName_ + " in " + TextOfPath(folder);

    // Never SQLITE_OPEN_CREATE: a missing table is the user's to fix, not ours to invent.
    Db db;
    std::string table, field;
    try {
        // SQLite would wait on a FIFO for ever and read a device without end. Looked at
        // before and after SQLite opens the name, so a file swapped for another in between is
        // refused too; one swapped and back again meets SQLite's own reads, which fail on a
        // FIFO (no seeking) rather than wait.
        const FileIdentity before = PlainTable(file, where);
        db = OpenDb(file, SQLITE_OPEN_READWRITE);
        if (PlainTable(file, where) != before) throw EDBEngineError(where + " was replaced while it was opened");
        sqlite3_busy_handler(db.get(), &WaitWhileBusy, nullptr);

        Statement findTable(db.get(), "SELECT name FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE");
        findTable.Bind(1, std::optional<std::string>(InnerTableName(tableName_)));
        if (!findTable.Step()) throw EDBEngineError(where + " holds no table " + InnerTableName(tableName_));
        table = *findTable.Text(0);

        Statement columns(db.get(), "SELECT name, type FROM pragma_table_info(?)");
        columns.Bind(1, std::optional<std::string>(table));
        std::optional<std::string> declared;
        while (columns.Step()) {
            const auto name = columns.Text(0);
            if (name && SameTextAscii(*name, kFieldName)) {
                field = *name;
                declared = columns.Text(1).value_or("");
                break;
            }
        }
        if (!declared) throw EDBEngineError(where + " has no field " + kFieldName);
        if (!HasTextAffinity(*declared))
            throw EDBEngineError("Field " + std::string(kFieldName) + " of table " + tableName_ + " in " +
                                 TextOfPath(folder) + " is not a text field (declared \"" + *declared + "\")");
    } catch (const SqliteError& e) {
        throw EDBEngineError("Cannot open table " + tableName_ + " in " + TextOfPath(folder) + ": " + e.what());
    }

    db_ = std::move(db);
    sqlTable_ = QuoteName(table);
    sqlField_ = QuoteName(field);
    folder_ = folder;
    try {
        LoadFirst();
    } catch (const SqliteError& e) {
        Discard();
        throw EDBEngineError("Cannot read table " + tableName_ + " in " + TextOfPath(folder) + ": " + e.what());
    }
    state_ = DataSetState::browse;
    Notify();
}

void TTable::LoadFirst() {
    Statement first(db_.get(), "SELECT rowid, " + sqlField_ + " FROM " + sqlTable_ + " ORDER BY rowid LIMIT 1");
    if (first.Step()) {
        rowid_ = first.Int64(0);
        value_ = first.Text(1);
    } else {
        rowid_.reset();
        value_.reset();
    }
}

void TTable::Edit() {
    if (!Active()) throw EDBEngineError(kClosedDataset);
    if (Editing()) return;
    if (rowid_) {
        state_ = DataSetState::edit;
    } else {
        state_ = DataSetState::insert;
        value_.reset();
    }
    Notify();
}

void TTable::SetZipFile(const std::string& text) {
    if (!Active()) throw EDBEngineError(kClosedDataset);
    if (!Editing()) throw EDBEngineError("Dataset not in edit or insert mode");
    value_ = CutToCharacters(text, ZipFileSize);
    Notify();
}

std::string TTable::GetZipFile() const {
    if (!Active() || !value_) return {};
    return *value_;
}

void TTable::PostIfEditing(const std::function<void(const std::function<void()>& write)>& commit) {
    if (!Editing()) return;
    if (source_ && source_->OnUpdateData) source_->OnUpdateData();
    if (!Editing()) return;  // the box's handler may have posted or closed already

    const std::string failed = "Cannot post to table " + tableName_ + " in " + TextOfPath(folder_) + ": ";
    const auto write = [&] {
        try {
            if (state_ == DataSetState::edit) {
                Statement update(db_.get(), "UPDATE " + sqlTable_ + " SET " + sqlField_ + "=? WHERE rowid=?");
                update.Bind(1, value_);
                update.Bind(2, *rowid_);
                update.Step();
                if (sqlite3_changes(db_.get()) == 0) throw EDBEngineError(failed + "the record is no longer there");
            } else {
                // Left unset, the field takes its column default like every other field.
                Statement insert(db_.get(), value_ ? "INSERT INTO " + sqlTable_ + "(" + sqlField_ + ") VALUES(?)"
                                                   : "INSERT INTO " + sqlTable_ + " DEFAULT VALUES");
                if (value_) insert.Bind(1, value_);
                insert.Step();
                rowid_ = sqlite3_last_insert_rowid(db_.get());
            }
        } catch (const SqliteError& e) {
            throw EDBEngineError(failed + e.what());
        }
    };
    if (commit)
        commit(write);
    else
        write();
    state_ = DataSetState::browse;
    Notify();
}

void TTable::First() {
    if (!Active()) throw EDBEngineError(kClosedDataset);
    PostIfEditing();
    try {
        LoadFirst();
    } catch (const SqliteError& e) {
        throw EDBEngineError("Cannot read table " + tableName_ + " in " + TextOfPath(folder_) + ": " + e.what());
    }
    state_ = DataSetState::browse;
    Notify();
}

void TTable::Close() noexcept {
    if (!Active()) return;
    Discard();
    try {
        Notify();
    } catch (...) {
        // Closing must complete; a failing listener cannot reopen the table.
    }
}

TDataSource::TDataSource(TTable& table) : table_(table) { table_.source_ = this; }

TDataSource::~TDataSource() {
    if (table_.source_ == this) table_.source_ = nullptr;
}

bool TDataSource::Edit() {
    if (!table_.Active()) return false;
    if (!table_.Editing() && AutoEdit) table_.Edit();
    return table_.Editing();
}

std::string CutToCharacters(const std::string& text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) belong to the character before them.
        const bool starts = i == 0 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (!starts) continue;
        if (characters == count) return text.substr(0, i);
        ++characters;
    }
    return text;
}

void CreatePrefsTableIfMissing(IFileSystem& files, const fs::path& folder, const std::string& tableName) {
    try {
        files.CreateDirectories(TextOfPath(folder));
    } catch (const std::system_error& e) {
        throw EDBEngineError("Cannot create folder " + TextOfPath(folder) + ": " + e.code().message());
    }
    const fs::path file = folder / PathOfText(tableName);
    if (files.Exists(TextOfPath(file))) return;

    // Built under another name and linked into place: an interrupted start never leaves a
    // LocalPrefs.DB without its table, and one made meanwhile by another start is kept.
    std::random_device random;
    const fs::path temp =
        folder / PathOfText(tableName + ".new-" + std::to_string(random()) + std::to_string(random()));
    const auto removeTemp = [&] {
        try {
            files.RemoveFile(TextOfPath(temp));
        } catch (const std::system_error&) {
            // Gone already once renamed into place.
        }
    };
    const auto failed = [&](const std::string& reason) {
        return EDBEngineError("Cannot create table " + tableName + " in " + TextOfPath(folder) + ": " + reason);
    };
    try {
        {
            Db db = OpenDb(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            Statement create(db.get(),
                             "CREATE TABLE " + QuoteName(InnerTableName(tableName)) + "(" + kFieldName + " TEXT)");
            create.Step();
        }
        try {
            files.CreateHardLink(TextOfPath(temp), TextOfPath(file));
        } catch (const std::system_error& link) {
            // A file system without hard links: a rename that never replaces is the next best thing.
            if (link.code() != std::errc::file_exists) {
                try {
                    files.RenameNoReplace(TextOfPath(temp), TextOfPath(file));
                } catch (const std::system_error& rename) {
                    if (rename.code() != std::errc::file_exists) throw failed(rename.code().message());
                }
            }
        }
    } catch (const SqliteError& e) {
        removeTemp();
        throw failed(e.what());
    } catch (...) {
        removeTemp();
        throw;
    }
    removeTemp();
}

}  // namespace vok
