// SPDX-License-Identifier: MIT
#pragma once
// The local preferences record: one text field, ZipFile, on the first record of the table
// LocalPrefs.DB of the database LOCALDATA. The table behaves as a dataset (inactive, browse,
// edit, insert) over SQLite; the data source is what a data-aware edit box listens to.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/AliasRegistry.h"
#include "platform/FileSystem.h"

struct sqlite3;

namespace vok {

enum class DataSetState { inactive, browse, edit, insert };

class TDataSource;

// Owns a connection: closes it with sqlite3_close_v2.
struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept;
};

class TTable {
public:
    static constexpr std::size_t ZipFileSize = 255;  // characters, not bytes

    // The database name is an alias whose PATH is the folder holding tableName; files answers
    // whether the folder and the table are there (SQLite opens the table itself).
    TTable(const IAliasRegistry& aliases, const IFileSystem& files, std::string databaseName = "LOCALDATA",
           std::string tableName = "LocalPrefs.DB");
    ~TTable();
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;

    DataSetState State() const { return state_; }
    bool Active() const { return state_ != DataSetState::inactive; }
    bool Editing() const { return state_ == DataSetState::edit || state_ == DataSetState::insert; }

    // All of these throw EDBEngineError; on a closed table the text is
    // "Cannot perform this operation on a closed dataset".
    void Open();
    void Edit();                               // insert on an empty table; nothing when already editing
    void SetZipFile(const std::string& text);  // cut to 255 characters; needs edit or insert
    std::string GetZipFile() const;            // "" when closed, unset or without a record
    // Asks the data source's OnUpdateData for the box's pending text first. A failed post
    // leaves the record in edit or insert mode with its pending value. commit, when given,
    // is handed the write to the file, which waits on the disk, to run as it likes (on
    // another thread, say); the box is asked and told on this one.
    void PostIfEditing(const std::function<void(const std::function<void()>& write)>& commit = {});
    void First();
    void Close() noexcept;  // discards an unposted change

    TDataSource* DataSource() const { return source_; }

private:
    friend class TDataSource;
    void Notify();
    void LoadFirst();
    void Discard() noexcept;  // drops connection, record and pending change, without notifying

    const IAliasRegistry& aliases_;
    const IFileSystem& files_;
    std::string databaseName_, tableName_;
    std::unique_ptr<sqlite3, SqliteCloser> db_;
    std::string sqlTable_, sqlField_;  // the names as the file spells them, quoted for SQL
    std::filesystem::path folder_;     // for messages
    DataSetState state_ = DataSetState::inactive;
    std::optional<std::int64_t> rowid_;  // the current record, when there is one
    std::optional<std::string> value_;   // ZipFile of the current record (pending while editing)
    TDataSource* source_ = nullptr;
};

// The ZipFile field component; a write goes to the table's current record.
class TStringField {
public:
    explicit TStringField(TTable& table) : table_(table) {}
    void SetAsString(const std::string& text) { table_.SetZipFile(text); }

private:
    TTable& table_;
};

// Joins the table to an edit box. AutoEdit puts the record into edit mode when the box asks.
class TDataSource {
public:
    explicit TDataSource(TTable& table);
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TTable& DataSet() const { return table_; }
    bool AutoEdit = true;

    // The box is told when the record, its value or the table's state changed.
    std::function<void()> OnDataChange;
    // Called before a post so the box can store its pending text into the field.
    std::function<void()> OnUpdateData;

    // For the box: an editing key was pressed. Puts the record into edit (or insert) mode
    // when AutoEdit is on; returns whether the box may now change its text.
    bool Edit();

private:
    friend class TTable;
    TTable& table_;
};

// Cuts text to at most count characters (code points), never inside a UTF-8 sequence.
std::string CutToCharacters(const std::string& text, std::size_t count);

// Makes an empty LocalPrefs.DB (table LocalPrefs, text column ZipFile) in folder when there
// is none yet; used for the embedded default registry.
void CreatePrefsTableIfMissing(IFileSystem& files, const std::filesystem::path& folder,
                               const std::string& tableName = "LocalPrefs.DB");

}  // namespace vok
