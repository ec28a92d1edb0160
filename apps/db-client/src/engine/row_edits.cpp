/*
 * Holds a table's pending edits in TableEdits, turns them into parameterised UPDATE, DELETE and
 * INSERT statements, and applies those statements as one unit. edit_target derives the key columns
 * and any read-only reason from the catalogue. edit_statements refuses read-only targets and uses
 * the file-local Builder, which quotes identifiers and numbers each value's placeholder.
 * review_text renders the same statements for checking. apply_edits runs them inside a transaction
 * or savepoint and rolls back unless each UPDATE and DELETE matches exactly one row.
 */
#include "engine/row_edits.h"

#include <fmt/format.h>

#include <algorithm>

namespace db_client {

namespace {

// PostgreSQL numbers its placeholders by position from 1 and the others use "?", so values must be
// added in the order their placeholders appear in the text: the third add gives "$3".
std::string placeholder(EngineKind kind, std::size_t number) {
  return kind == EngineKind::PostgreSQL ? fmt::format("${}", number) : std::string("?");
}

// Equal, with NULL equal to NULL.
const char* same_as(EngineKind kind) {
  // A plain "=" is never true when either side is NULL, so each engine's NULL-safe operator is
  // used instead.
  switch (kind) {
    case EngineKind::PostgreSQL: return " IS NOT DISTINCT FROM ";
    case EngineKind::MySQL: return " <=> ";
    case EngineKind::SQLite: break;
  }
  return " IS ";
}

SqlParam param_of(const EditValue& value) {
  switch (value.kind) {
    case EditValue::Kind::Text: return SqlParam::text(value.data);
    case EditValue::Kind::Bytes: return SqlParam::bytes(value.data);
    default: return SqlParam::null();
  }
}

// A value as read, sent back to name its row. Nothing for a value that cannot be sent back
// exactly: one that was cut, or a float, whose shortest text a server may read as a neighbour
// of the value it holds.
std::optional<SqlParam> param_of(const CellValue& value) {
  if (value.is_cut()) return std::nullopt;
  switch (value.kind()) {
    case CellValue::Kind::Null: return SqlParam::null();
    case CellValue::Kind::Int: return SqlParam::int64(value.as_int());
    case CellValue::Kind::Text: return SqlParam::text(value.as_text());
    case CellValue::Kind::Bytes: return SqlParam::bytes(value.as_text());
    case CellValue::Kind::Float: break;
  }
  return std::nullopt;
}

const ColumnInfo* find_column(const EditTarget& target, const std::string& name) {
  auto it = std::find_if(target.columns.begin(), target.columns.end(), [&](const ColumnInfo& c) { return c.name == name; });
  return it == target.columns.end() ? nullptr : &*it;
}

std::string row_name(const EditTarget& target, const RowKey& key) {
  std::string out;
  // Stops at the shorter of the two lists, so a key of the wrong length still gets a name; key id
  // with value 5 gives "id = 5".
  for (std::size_t i = 0; i < target.key.size() && i < key.size(); ++i) {
    if (i > 0) out += ", ";
    out += target.key[i] + " = " + key[i].display_text();
  }
  return out;
}

class Builder {
 public:
  explicit Builder(const EditTarget& target) : target_(target), q_(identifier_quote(target.kind)) {}

  std::string name(const std::string& identifier) const { return quote_identifier(identifier, q_); }
  std::string relation() const { return name(target_.schema) + "." + name(target_.table); }
  std::string add(SqlParam param) {
    params_.push_back(std::move(param));
    return placeholder(target_.kind, params_.size());
  }
  // SQLite's UPDATE has no DEFAULT: there the column's declared default (or NULL) is written.
  std::string value(const std::string& column, const EditValue& value) {
    if (value.kind != EditValue::Kind::Default) return add(param_of(value));
    if (target_.kind != EngineKind::SQLite) return "DEFAULT";
    const ColumnInfo* info = find_column(target_, column);
    // On SQLite the declared default's text is put into the statement itself, in parentheses: a
    // default of 0 gives "(0)". A column with no declared default, or one not found, gives NULL.
    return info != nullptr && info->default_value ? "(" + *info->default_value + ")" : "NULL";
  }
  Expected<std::string> key_condition(const RowKey& key) {
    if (key.size() != target_.key.size()) return std::unexpected(EngineError("A row's key does not match the table's key"));
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
      auto param = param_of(key[i]);
      // A NULL key value never equals anything under "=", and a cut or float value cannot be sent
      // back exactly, so either one refuses the row.
      if (!param || key[i].is_null()) {
        return std::unexpected(EngineError(fmt::format("The row {} cannot be named exactly", row_name(target_, key))));
      }
      if (i > 0) out += " AND ";
      out += name(target_.key[i]) + " = " + add(std::move(*param));
    }
    return out;
  }
  EditStatement finish(EditStatement::Kind kind, std::string sql, std::string row) {
    EditStatement statement{kind, std::move(sql), std::move(params_), std::move(row)};
    // A moved-from vector is valid but unspecified; clearing it makes the next statement's
    // placeholders start again at 1.
    params_.clear();
    return statement;
  }

 private:
  const EditTarget& target_;
  char q_;
  std::vector<SqlParam> params_;
};

}  // namespace

EditTarget edit_target(EngineKind kind, std::string schema, const TableStructure& relation) {
  EditTarget target;
  target.kind = kind;
  target.schema = std::move(schema);
  target.table = relation.name;
  target.columns = relation.columns;
  // Key columns follow the catalogue's column order, which is the order a RowKey's values are
  // matched against in key_condition.
  for (const auto& column : relation.columns) {
    if (column.primary_key) target.key.push_back(column.name);
  }
  // A view is tested first, so a view with key columns is still read only.
  if (relation.is_view) {
    target.read_only_reason = "A view's rows are read only here: edit the tables it reads";
  } else if (target.key.empty()) {
    target.read_only_reason = "This table has no primary key, so a row cannot be named exactly: its rows are read only";
  }
  return target;
}

std::vector<TableEdits::RowChanges>::iterator TableEdits::find_row(const RowKey& key) {
  return std::find_if(changes_.begin(), changes_.end(), [&](const RowChanges& r) { return r.first == key; });
}

void TableEdits::set_cell(const RowKey& key, const std::string& column, const CellValue& original, EditValue value) {
  auto at = find_row(key);
  // The row's entry is created before the comparison; if the value proves unchanged, revert_cell
  // removes it again once it holds no cells.
  if (at == changes_.end()) at = changes_.insert(changes_.end(), RowChanges{key, {}});
  auto& row = at->second;
  auto found = row.find(column);
  // A cell changed before keeps its first original, so editing "a" to "b" and then back to "a"
  // compares with "a" and reverts.
  const CellValue& read = found != row.end() ? found->second.original : original;
  // Default never counts as unchanged, and a cut value never equals typed text or bytes.
  const bool unchanged = (value.kind == EditValue::Kind::Null && read.is_null()) ||
                         (value.kind == EditValue::Kind::Text && read.kind() == CellValue::Kind::Text &&
                          !read.is_cut() && read.as_text() == value.data) ||
                         (value.kind == EditValue::Kind::Bytes && read.kind() == CellValue::Kind::Bytes &&
                          !read.is_cut() && read.as_text() == value.data);
  if (unchanged) {
    revert_cell(key, column);
    return;
  }
  row.insert_or_assign(column, CellChange{read, std::move(value)});
}

void TableEdits::revert_cell(const RowKey& key, const std::string& column) {
  auto row = find_row(key);
  if (row == changes_.end()) return;
  row->second.erase(column);
  if (row->second.empty()) changes_.erase(row);
}

std::size_t TableEdits::add_row() {
  new_rows_.emplace_back();
  return new_rows_.size() - 1;
}

void TableEdits::set_new_cell(std::size_t row, const std::string& column, EditValue value) {
  if (row >= new_rows_.size()) return;
  // Setting Default removes the entry, since a left-out column takes its default.
  if (value.kind == EditValue::Kind::Default) {
    new_rows_[row].values.erase(column);
  } else {
    new_rows_[row].values.insert_or_assign(column, std::move(value));
  }
}

void TableEdits::remove_new_row(std::size_t row) {
  // Later new rows shift down by one, so indexes add_row handed out after this row change.
  if (row < new_rows_.size()) new_rows_.erase(new_rows_.begin() + static_cast<std::ptrdiff_t>(row));
}

void TableEdits::delete_row(const RowKey& key) {
  // Cell changes dropped here are not restored by undelete_row; deleting twice lists the row once.
  if (auto row = find_row(key); row != changes_.end()) changes_.erase(row);
  if (!is_deleted(key)) deleted_.push_back(key);
}

void TableEdits::undelete_row(const RowKey& key) { std::erase(deleted_, key); }

bool TableEdits::is_deleted(const RowKey& key) const {
  return std::find(deleted_.begin(), deleted_.end(), key) != deleted_.end();
}

std::size_t TableEdits::count() const {
  std::size_t n = new_rows_.size() + deleted_.size();
  // Each changed cell counts, not each row: two cells in one row, one new row and one deleted row
  // give 4.
  for (const auto& [key, cells] : changes_) n += cells.size();
  return n;
}

void TableEdits::clear() {
  changes_.clear();
  new_rows_.clear();
  deleted_.clear();
}

Expected<std::vector<EditStatement>> edit_statements(const EditTarget& target, const TableEdits& edits) {
  if (!target.read_only_reason.empty()) return std::unexpected(EngineError(target.read_only_reason));
  Builder b(target);
  std::vector<EditStatement> out;
  // There is one UPDATE per changed row, with cells in column-name order from the map. If name
  // changed from "a" to "b" in the row with id 5, PostgreSQL gets SET name = $1 WHERE id = $2 AND
  // name IS NOT DISTINCT FROM $3, with its values added in that order.
  for (const auto& [key, cells] : edits.changes()) {
    std::string set;
    std::vector<std::pair<std::string, SqlParam>> originals;
    for (const auto& [column, change] : cells) {
      if (find_column(target, column) == nullptr) {
        return std::unexpected(EngineError(fmt::format("{} has no column {}", target.table, column)));
      }
      if (!set.empty()) set += ", ";
      set += b.name(column) + " = " + b.value(column, change.value);
      // An original that cannot be sent back exactly, a cut value or a float, is left out of the
      // WHERE, so that cell is not checked for changes made since it was read.
      if (auto original = param_of(change.original)) originals.emplace_back(column, std::move(*original));
    }
    // The key condition is built after the SET values, so its placeholders number after theirs.
    auto where = b.key_condition(key);
    if (!where) return std::unexpected(std::move(where.error()));
    // The NULL-safe operator lets an original NULL still match.
    for (auto& [column, original] : originals) *where += " AND " + b.name(column) + same_as(target.kind) + b.add(std::move(original));
    out.push_back(b.finish(EditStatement::Kind::Update,
                           "UPDATE " + b.relation() + " SET " + set + " WHERE " + *where, row_name(target, key)));
  }
  for (const auto& key : edits.deleted()) {
    auto where = b.key_condition(key);
    if (!where) return std::unexpected(std::move(where.error()));
    out.push_back(b.finish(EditStatement::Kind::Delete, "DELETE FROM " + b.relation() + " WHERE " + *where,
                           row_name(target, key)));
  }
  for (std::size_t i = 0; i < edits.new_rows().size(); ++i) {
    const auto& row = edits.new_rows()[i];
    std::string columns;
    std::string values;
    for (const auto& [column, value] : row.values) {
      if (find_column(target, column) == nullptr) {
        return std::unexpected(EngineError(fmt::format("{} has no column {}", target.table, column)));
      }
      if (!columns.empty()) {
        columns += ", ";
        values += ", ";
      }
      columns += b.name(column);
      values += b.value(column, value);
    }
    std::string sql = "INSERT INTO " + b.relation();
    // An INSERT of only defaults: MySQL takes "() VALUES ()", the others DEFAULT VALUES.
    if (columns.empty()) {
      sql += target.kind == EngineKind::MySQL ? " () VALUES ()" : " DEFAULT VALUES";
    } else {
      sql += " (" + columns + ") VALUES (" + values + ")";
    }
    out.push_back(b.finish(EditStatement::Kind::Insert, std::move(sql), fmt::format("new row {}", i + 1)));
  }
  return out;
}

std::string review_text(const std::vector<EditStatement>& statements) {
  std::string out;
  for (const auto& s : statements) {
    out += s.sql + ";\n";
    for (std::size_t i = 0; i < s.params.size(); ++i) {
      const SqlParam& p = s.params[i];
      std::string shown;
      switch (p.kind) {
        case SqlParam::Kind::Null: shown = "NULL"; break;
        case SqlParam::Kind::Int: shown = std::to_string(p.integer); break;
        case SqlParam::Kind::Text: shown = CellValue::server_text(p.data).display_text(); break;
        case SqlParam::Kind::Bytes: shown = CellValue::bytes(p.data).display_text(); break;
      }
      out += fmt::format("  -- {}: {}\n", i + 1, shown);
    }
  }
  return out;
}

Expected<ApplyOutcome> apply_edits(EngineConnection& connection, const std::vector<EditStatement>& statements) {
  ApplyOutcome outcome;
  outcome.inside_user_transaction = connection.in_transaction();
  const bool mysql = connection.kind() == EngineKind::MySQL;
  // With the user's transaction open, a savepoint is used, so a rollback undoes only these edits;
  // MySQL opens its own transaction with START TRANSACTION.
  const std::string begin = outcome.inside_user_transaction ? "SAVEPOINT dbc_apply" : (mysql ? "START TRANSACTION" : "BEGIN");
  if (auto started = run_statement(connection, begin); !started) return std::unexpected(std::move(started.error()));
  // Failures of the rollback statements are ignored: the error returned is the one that caused the
  // rollback.
  auto roll_back = [&](EngineError error) -> Expected<ApplyOutcome> {
    if (outcome.inside_user_transaction) {
      (void)run_statement(connection, "ROLLBACK TO SAVEPOINT dbc_apply");
      (void)run_statement(connection, "RELEASE SAVEPOINT dbc_apply");
    } else {
      (void)run_statement(connection, "ROLLBACK");
    }
    return std::unexpected(std::move(error));
  };
  for (const auto& s : statements) {
    auto matched = connection.execute_params(s.sql, s.params);
    if (!matched) {
      return roll_back(EngineError(fmt::format("{} ({}). Nothing was applied.", std::string(matched.error()), s.row),
                                   matched.error().kind()));
    }
    // Inserts are not counted. An UPDATE or DELETE that matches 0 rows means the row was removed
    // or a read value changed. Matching more than one row also stops the run.
    if (s.kind != EditStatement::Kind::Insert && *matched != 1) {
      return roll_back(EngineError(fmt::format("The row {} was changed or removed since it was read: the {} matched {} "
                                               "rows. Nothing was applied.",
                                               s.row, s.kind == EditStatement::Kind::Update ? "UPDATE" : "DELETE",
                                               *matched)));
    }
    ++outcome.statements;
  }
  auto ended = run_statement(connection, outcome.inside_user_transaction ? "RELEASE SAVEPOINT dbc_apply" : "COMMIT");
  // If COMMIT or RELEASE itself fails, the changes are rolled back as for a failed statement.
  if (!ended) return roll_back(std::move(ended.error()));
  // A COMMIT that the server answered by rolling back returns its notice as the error; no rollback
  // is sent here.
  if (ended->failure_notice) return std::unexpected(EngineError(*ended->failure_notice));
  return outcome;
}

}  // namespace db_client
