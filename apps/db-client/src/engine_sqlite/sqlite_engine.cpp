/*
 * Implements the SQLite engine connection: opening a file or the in-memory sample, running one
 * statement at a time, streaming a result that is larger than its first block, running cached
 * parameterised statements, and reading the catalogue through the sqlite_catalog functions. A
 * progress handler installed in the constructor serves both the cancel tickets and the row-count
 * deadline that the catalogue read sets through count_deadline_. At most one statement stays open
 * between calls, in open_. execute, execute_open, execute_params and load_catalog drop it through
 * close_result before they run anything, so a later read_block then reports that there is no open
 * result.
 */
#include "engine_sqlite/sqlite_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>

#include "engine_sqlite/sample_database.h"
#include "engine_sqlite/sqlite_catalog.h"
#include "engine/sql_text.h"
#include "vesk_base/utf8.h"

namespace db_client {

namespace {

// Interrupts the connection only while its ticket is open: retiring the ticket and closing the
// connection both wait for an interrupt under way, so it never reaches later work or a closed
// handle. A ticket fired before its statement's first step is seen by the progress handler.
class SqliteCancelTarget final : public CancelTarget {
 public:
  SqliteCancelTarget(std::shared_ptr<CancelTickets> tickets, std::uint64_t ticket, sqlite3* db)
      : tickets_(std::move(tickets)), ticket_(ticket), db_(db) {}
  void fire() override {
    // The interrupt runs inside send_while_open, only after mark has accepted the ticket, so
    // sqlite3_interrupt is not called for a ticket that is no longer open.
    if (tickets_->mark(ticket_)) tickets_->send_while_open(ticket_, [db = db_] { sqlite3_interrupt(db); });
  }

 private:
  std::shared_ptr<CancelTickets> tickets_;
  std::uint64_t ticket_;
  // Not owned: the connection closes this handle.
  sqlite3* db_;
};

}  // namespace

SqliteConnection::SqliteConnection(sqlite3* db) : EngineConnection(std::nullopt), db_(db) {
  // SQLite calls progress_check about every 1000 virtual-machine steps with this pointer; a
  // non-zero return aborts the running statement with SQLITE_INTERRUPT.
  sqlite3_progress_handler(db_, 1000, progress_check, this);
}

SqliteConnection::~SqliteConnection() {
  // Tickets are shut first so no interrupt can arrive while the handle is torn down. Both
  // statements are finalized before sqlite3_close_v2, which would otherwise leave the handle open
  // until they were.
  tickets()->shut();
  open_.reset();
  params_statement_.reset();
  sqlite3_close_v2(db_);
}

std::shared_ptr<CancelTarget> SqliteConnection::make_cancel_target(std::uint64_t ticket) {
  return std::make_shared<SqliteCancelTarget>(tickets(), ticket, db_);
}

Expected<std::unique_ptr<SqliteConnection>> SqliteConnection::open(const std::string& path, Missing missing) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is refused. SQLITE_OPEN_URI lets "file:" names
  // through. With NOMUTEX the handle must be used by one thread at a time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (missing == Missing::Create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still allocate a handle that carries the message; it is closed either way,
    // and sqlite3_close_v2 on a null handle does nothing.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    // SQLite's own "unable to open database file" does not say that nothing is there; a URI
    // name keeps SQLite's text (its path is not the file's).
    std::error_code ignored;
    // The mask reduces an extended code to its primary one. symlink_status counts a dangling link
    // as present, and the error_code overload keeps a stat failure from throwing.
    if (missing == Missing::Refuse && (rc & 0xff) == SQLITE_CANTOPEN && !path.starts_with("file:") &&
        !std::filesystem::exists(std::filesystem::symlink_status(path, ignored)))
      message = fmt::format(fmt::runtime(kSqliteNoSuchFile), path);
    return std::unexpected(EngineError(std::move(message), ErrorKind::Connection));
  }
  // Keeps result codes primary, so last_error can compare sqlite3_errcode directly with
  // SQLITE_INTERRUPT.
  sqlite3_extended_result_codes(db, 0);
  // SQLite leaves foreign keys unenforced unless each connection asks: declared keys hold here,
  // and ON DELETE CASCADE cascades, as in the desktop tools people compare with.
  if (char* error = nullptr; sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &error) != SQLITE_OK) {
    // exec's own message is preferred; it is allocated by SQLite and must be released with
    // sqlite3_free.
    std::string message = error != nullptr ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(message));
  }
  return std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
}

EngineError SqliteConnection::last_error() const {
  // SQLITE_INTERRUPT comes both from a fired cancel and from progress_check's row-count deadline,
  // and both are reported as Cancelled.
  return EngineError(sqlite3_errmsg(db_), sqlite3_errcode(db_) == SQLITE_INTERRUPT ? ErrorKind::Cancelled
                                                                                   : ErrorKind::Statement);
}

Expected<void> SqliteConnection::exec_script(std::string_view script) {
  // Copied because sqlite3_exec needs NUL-terminated text, which a string_view need not be.
  // sqlite3_exec then runs the script's statements in order and stops at the first that fails.
  std::string text(script);
  char* error = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : last_error();
    sqlite3_free(error);
    return std::unexpected(std::move(message));
  }
  return {};
}

namespace {

using Statement = SqliteStatement;

// True when the text holds nothing but whitespace and comments.
bool only_whitespace_and_comments(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (text.substr(i, 2) == "--") {
      std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(i, 2) == "/*") {
      std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}


CellValue read_cell(sqlite3_stmt* stmt, int col) {
  // Chooses by the value's storage class, not the declared column type: a NUMERIC column holding
  // 0.99 is read as a real.
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER: return CellValue::integer(sqlite3_column_int64(stmt, col));
    case SQLITE_FLOAT: return CellValue::real(sqlite3_column_double(stmt, col));
    case SQLITE_TEXT: {
      const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
      // The size is asked for after sqlite3_column_text, so it is the byte length of that UTF-8
      // text. Empty text may come back as a null pointer, which is read as "" with size 0.
      int size = sqlite3_column_bytes(stmt, col);
      return CellValue::server_text(std::string_view(data == nullptr ? "" : data, static_cast<std::size_t>(size)));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, col));
      int size = sqlite3_column_bytes(stmt, col);
      return CellValue::bytes(std::string_view(data == nullptr ? "" : data, static_cast<std::size_t>(size)));
    }
    default: return CellValue::null();
  }
}

}  // namespace

Expected<void> SqliteConnection::prepare_one(std::string_view sql, sqlite3_stmt** stmt) {
  const char* tail = nullptr;
  // Accepts exactly one statement: tail points just past the first one. "SELECT 1; -- done"
  // passes, while "SELECT 1; SELECT 2" leaves " SELECT 2" and is refused. Text with nothing but
  // comments prepares to a null statement with SQLITE_OK.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), stmt, &tail) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (!only_whitespace_and_comments(rest)) return std::unexpected(std::string(kSqliteOneStatementMessage));
  return {};
}

Expected<QueryResult> SqliteConnection::read_first_block(sqlite3_stmt* stmt, ResultBuilder::Clock::time_point started,
                                                         bool& pending) {
  const int column_count = sqlite3_column_count(stmt);
  std::vector<std::string> columns;
  columns.reserve(static_cast<std::size_t>(column_count));
  for (int i = 0; i < column_count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    // A null name only appears when SQLite runs out of memory; it becomes an empty heading.
    columns.emplace_back(name == nullptr ? "" : name);
  }
  ResultBuilder builder(std::move(columns), started);
  pending = false;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(last_error());
    if (!builder.room_for_row()) {
      // pending leaves the statement on a row that has been stepped to but not stored: here its
      // cells were not read, and at add_row they were read but refused. read_block stores that row
      // next, without stepping.
      pending = true;
      break;
    }
    std::vector<CellValue> row;
    row.reserve(static_cast<std::size_t>(column_count));
    for (int i = 0; i < column_count; ++i) row.push_back(read_cell(stmt, i));
    if (!builder.add_row(std::move(row))) {
      pending = true;
      break;
    }
  }
  return builder.finish();
}

Expected<QueryResult> SqliteConnection::execute(std::string_view sql, ResultBuilder::Clock::time_point started,
                                                RowsPastLimit) {
  // RowsPastLimit is unused here. The statement is finalized on return, so any rows past the first
  // block are discarded without being computed.
  if (auto closed = close_result(); !closed) return std::unexpected(std::move(closed.error()));
  // Rows past the limit are never produced: SQLite computes a row only when it is stepped to.
  Statement st;
  if (auto prepared = prepare_one(sql, &st.stmt); !prepared) return std::unexpected(std::move(prepared.error()));
  // The caller's text held only comments, so there is nothing to run.
  if (st.stmt == nullptr) return affected_result(0, started);  // nothing but comments

  int column_count = sqlite3_column_count(st.stmt);
  if (column_count == 0) {
    // sqlite3_changes64 keeps the count of the last data change, so a statement that changed
    // nothing (DDL, for one) is recognised by the total not moving.
    sqlite3_int64 total_before = sqlite3_total_changes64(db_);
    int rc = sqlite3_step(st.stmt);
    if (rc == SQLITE_ROW) return std::unexpected("statement without result columns returned a row");
    if (rc != SQLITE_DONE) return std::unexpected(last_error());
    // For example, if an earlier INSERT changed 3 rows and this is a CREATE TABLE,
    // sqlite3_changes64 still says 3 but the total has not moved, so 0 is reported.
    sqlite3_int64 changed = sqlite3_total_changes64(db_) == total_before ? 0 : sqlite3_changes64(db_);
    return affected_result(static_cast<std::uint64_t>(changed), started);
  }
  bool pending = false;
  return read_first_block(st.stmt, started, pending);
}

Expected<QueryResult> SqliteConnection::execute_open(std::string_view sql, ResultBuilder::Clock::time_point started,
                                                     RowsPastLimit past_limit) {
  // Text that reads_as_query does not accept never leaves an open statement.
  if (!reads_as_query(sql, SqlDialect::SQLite)) return execute(sql, started, past_limit);
  if (auto closed = close_result(); !closed) return std::unexpected(std::move(closed.error()));
  auto st = std::make_unique<Statement>();
  if (auto prepared = prepare_one(sql, &st->stmt); !prepared) return std::unexpected(std::move(prepared.error()));
  // The statement just prepared is dropped and execute prepares the text again.
  if (st->stmt == nullptr || sqlite3_column_count(st->stmt) == 0) return execute(sql, started, past_limit);
  bool pending = false;
  auto first = read_first_block(st->stmt, started, pending);
  if (first && pending) {
    // The statement stays where it stopped; nothing past it is computed until it is read.
    first->open = true;
    // Ownership moves to open_ only when rows remain. Otherwise st is finalized when this returns.
    open_ = std::move(st);
    open_row_pending_ = true;
    open_budget_ = OpenResultBudget(open_result_cap());
    open_budget_.count_first_block(*first);
  }
  return first;
}

Expected<RowBlock> SqliteConnection::read_block(std::size_t max_rows) {
  if (!open_) return std::unexpected(EngineError(std::string(kNoOpenResult)));
  sqlite3_stmt* stmt = open_->stmt;
  const int column_count = sqlite3_column_count(stmt);
  RowBlock block;
  open_budget_.start_block();
  for (;;) {
    // The row where the last block stopped is still the current one, so it is stored before any
    // further step.
    if (!open_row_pending_) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) {
        block.end = true;
        break;
      }
      if (rc != SQLITE_ROW) {
        EngineError error = last_error();
        // A failed step ends the open result, so a later read_block reports that there is none.
        open_.reset();
        return std::unexpected(std::move(error));
      }
    }
    open_row_pending_ = false;
    std::vector<CellValue> row;
    row.reserve(static_cast<std::size_t>(column_count));
    for (int i = 0; i < column_count; ++i) row.push_back(read_cell(stmt, i));
    if (!open_budget_.take(row, block.rows.size(), max_rows)) {
      block.capped = open_budget_.capped();
      // When the budget is exhausted (capped) the result ends. When only max_rows is reached, the
      // row just read stays current for the next call.
      open_row_pending_ = !block.capped;
      break;
    }
    block.rows.push_back(std::move(row));
  }
  if (block.end || block.capped) open_.reset();
  return block;
}

Expected<std::uint64_t> SqliteConnection::execute_params(std::string_view sql, const std::vector<SqlParam>& params) {
  if (auto closed = close_result(); !closed) return std::unexpected(std::move(closed.error()));
  // Only the last SQL text keeps a prepared statement: repeated calls with the same text rebind
  // it, and a different text replaces it. Text with nothing but comments returns 0 and is not
  // cached.
  if (!params_statement_ || params_sql_ != sql) {
    params_statement_.reset();
    params_sql_.clear();
    auto prepared = std::make_unique<Statement>();
    if (auto done = prepare_one(sql, &prepared->stmt); !done) return std::unexpected(std::move(done.error()));
    if (prepared->stmt == nullptr) return 0;
    params_statement_ = std::move(prepared);
    params_sql_ = std::string(sql);
  }
  Statement& st = *params_statement_;
  // A parameter that was bound earlier but is not given now becomes NULL: for example, three
  // values last time and two now leaves ?3 NULL.
  sqlite3_clear_bindings(st.stmt);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    const SqlParam& p = params[i];
    int rc = SQLITE_OK;
    switch (p.kind) {
      case SqlParam::Kind::Null: rc = sqlite3_bind_null(st.stmt, at); break;
      case SqlParam::Kind::Int: rc = sqlite3_bind_int64(st.stmt, at, p.integer); break;
      case SqlParam::Kind::Text:
        // SQLITE_STATIC makes SQLite use the caller's bytes without copying them, so they are read
        // only during the step below. The next call clears the bindings before it steps again.
        rc = sqlite3_bind_text64(st.stmt, at, p.data.data(), p.data.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      case SqlParam::Kind::Bytes: rc = sqlite3_bind_blob64(st.stmt, at, p.data.data(), p.data.size(), SQLITE_STATIC); break;
    }
    if (rc != SQLITE_OK) return std::unexpected(last_error());
  }
  const int rc = sqlite3_step(st.stmt);
  // Read before the reset, while it still describes this step.
  const std::uint64_t changed = static_cast<std::uint64_t>(sqlite3_changes64(db_));
  std::optional<EngineError> failure;
  if (rc == SQLITE_ROW) failure = EngineError("The statement returned rows");
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) failure = last_error();
  // The statement is reset on every path, failure included, so it can be stepped again on the next
  // call.
  sqlite3_reset(st.stmt);
  if (failure) return std::unexpected(std::move(*failure));
  return changed;
}

Expected<void> SqliteConnection::close_result() {
  open_.reset();
  open_row_pending_ = false;
  return {};
}

// Returning 1 aborts the statement. count_deadline_ is set only while the catalogue read counts a
// table's rows, and it is reset afterwards, so the deadline applies to nothing else.
int SqliteConnection::progress_check(void* connection) {
  const auto* self = static_cast<const SqliteConnection*>(connection);
  if (self->cancel_fired()) return 1;
  return self->count_deadline_ && ResultBuilder::Clock::now() > *self->count_deadline_ ? 1 : 0;
}

Expected<Catalog> SqliteConnection::load_catalog() {
  (void)close_result();
  // The context carries the address of count_deadline_, which lets the catalogue code set the
  // deadline that progress_check reads.
  return read_sqlite_catalog({db_, [this] { return cancel_fired(); }, &count_deadline_});
}

Expected<Catalog> SqliteConnection::read_catalogue_names() {
  return read_sqlite_catalogue_names({db_, [this] { return cancel_fired(); }, &count_deadline_});
}

Expected<void> SqliteConnection::read_catalogue_details(Catalog& catalog) {
  return read_sqlite_catalogue_details({db_, [this] { return cancel_fired(); }, &count_deadline_}, catalog);
}

// The file's catalogue has the one schema "main".
Expected<TableStructure> SqliteConnection::read_relation_details(std::string_view schema, std::string_view name) {
  // Any other schema name, "temp" for one, is an error.
  if (schema != "main") return std::unexpected(fmt::format("There is no schema {} in this database", schema));
  return read_sqlite_relation_details({db_, [this] { return cancel_fired(); }, &count_deadline_}, name);
}

Expected<std::unique_ptr<EngineConnection>> connect_sqlite_file(const std::string& path, bool create) {
  auto connection =
      SqliteConnection::open(path, create ? SqliteConnection::Missing::Create : SqliteConnection::Missing::Refuse);
  if (!connection) return std::unexpected(connection.error());
  return std::unique_ptr<EngineConnection>(std::move(*connection));
}

Expected<std::unique_ptr<EngineConnection>> connect_sqlite_sample() {
  // Each ":memory:" open makes a new, empty database. Because open switches on foreign keys, the
  // data script is checked against the schema just created.
  auto connection = SqliteConnection::open(":memory:");
  if (!connection) return std::unexpected(connection.error());
  if (auto r = (*connection)->exec_script(kSampleSchemaScript); !r) return std::unexpected(r.error());
  if (auto r = (*connection)->exec_script(kSampleDataScript); !r) return std::unexpected(r.error());
  return std::unique_ptr<EngineConnection>(std::move(*connection));
}

}  // namespace db_client
