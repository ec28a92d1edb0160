// The pending changes to one table's rows (cells changed, rows added, rows deleted), the exact
// statements that will apply them, and applying them in one transaction. Nothing reaches the
// server until apply_edits; every identifier is quoted for the engine and every value is sent
// as a parameter. A row is named by its primary key (on SQLite, a rowid table without one by its
// rowid); a table without either cannot be edited. The model is a value kept by its owner (the
// window, on the UI thread); the statements are applied on the worker thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine.h"

namespace db_client {

// A value for a cell: NULL, the column's default, text the server parses by the column's type,
// or bytes.
struct EditValue {
  enum class Kind { Null, Default, Text, Bytes };
  Kind kind = Kind::Null;
  std::string data;
  static EditValue null() { return {}; }
  static EditValue column_default() { return {Kind::Default, {}}; }
  static EditValue text(std::string v) { return {Kind::Text, std::move(v)}; }
  static EditValue bytes(std::string v) { return {Kind::Bytes, std::move(v)}; }
  bool operator==(const EditValue&) const = default;
};

// The primary key's values of a row, in key order, as they were read.
using RowKey = std::vector<CellValue>;

// What the table's rows are named and typed by: from the catalogue's structure.
struct EditTarget {
  EngineKind kind = EngineKind::SQLite;
  std::string schema;
  std::string table;
  std::vector<ColumnInfo> columns;
  std::vector<std::string> key;  // the columns naming a row
  // Why the rows cannot be edited ("a view", "no primary key"); empty when they can.
  std::string read_only_reason;
};

EditTarget edit_target(EngineKind kind, std::string schema, const TableStructure& relation);

class TableEdits {
 public:
  struct CellChange {
    CellValue original;  // as read: the row must still hold it when the change is applied
    EditValue value;
  };
  struct NewRow {
    std::map<std::string, EditValue> values;  // a column left out takes its default
  };

  // Changes a cell of the row named by `key`; a change back to the value read reverts it.
  void set_cell(const RowKey& key, const std::string& column, const CellValue& original, EditValue value);
  void revert_cell(const RowKey& key, const std::string& column);
  // Adds an empty row at the end (every column its default); its index among the new rows.
  std::size_t add_row();
  void set_new_cell(std::size_t row, const std::string& column, EditValue value);
  void remove_new_row(std::size_t row);
  // Marks a row for deletion; its cell changes are dropped.
  void delete_row(const RowKey& key);
  void undelete_row(const RowKey& key);

  // Cell changes, new rows and deleted rows: "3 changes".
  std::size_t count() const;
  bool empty() const { return count() == 0; }
  void clear();

  using RowChanges = std::pair<RowKey, std::map<std::string, CellChange>>;
  // The changed rows in the order they were first changed.
  const std::vector<RowChanges>& changes() const { return changes_; }
  const std::vector<NewRow>& new_rows() const { return new_rows_; }
  const std::vector<RowKey>& deleted() const { return deleted_; }
  bool is_deleted(const RowKey& key) const;

 private:
  std::vector<RowChanges>::iterator find_row(const RowKey& key);
  std::vector<RowChanges> changes_;
  std::vector<NewRow> new_rows_;
  std::vector<RowKey> deleted_;
};

// One statement of the review, as it will be sent: its text with placeholders and its values.
struct EditStatement {
  enum class Kind { Update, Insert, Delete };
  Kind kind = Kind::Update;
  std::string sql;
  std::vector<SqlParam> params;
  std::string row;  // the row it touches, as the person reads it: "id = 5", "new row 2"
};

// The statements in the order they run: updates, then deletes, then inserts. An UPDATE names its
// row by the key and by the value each changed cell held when it was read, so that a row another
// session changed meanwhile matches nothing.
Expected<std::vector<EditStatement>> edit_statements(const EditTarget& target, const TableEdits& edits);

// The review text: each statement and, under it, its values.
std::string review_text(const std::vector<EditStatement>& statements);

struct ApplyOutcome {
  bool inside_user_transaction = false;  // ran inside the transaction the user opened (a savepoint)
  std::size_t statements = 0;
};

// Runs the statements in one transaction of their own, or, when the user's transaction is open,
// inside it under a savepoint. A statement that fails, or an UPDATE or DELETE that matches a number
// of rows other than one, rolls every change back (back to the savepoint inside the user's
// transaction, which stays open) and the error names the row.
Expected<ApplyOutcome> apply_edits(EngineConnection& connection, const std::vector<EditStatement>& statements);

}  // namespace db_client
