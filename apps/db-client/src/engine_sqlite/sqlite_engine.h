// The SQLite engine: database files and the in-memory sample. The connection belongs to the
// worker thread; only its cancel targets may be used from another thread: they interrupt the
// statement of their own ticket and do nothing once it is over or the connection has closed.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/catalogue_steps.h"
#include "engine/engine.h"
#include "engine_sqlite/sqlite_catalog.h"

namespace db_client {

class SqliteConnection final : public EngineConnection, public CatalogueSteps {
 public:
  enum class Missing { Create, Refuse };
  // `Refuse`: a plain path that does not exist is an error naming it (kSqliteNoSuchFile).
  static Expected<std::unique_ptr<SqliteConnection>> open(const std::string& path, Missing missing = Missing::Create);
  ~SqliteConnection() override;

  EngineKind kind() const override { return EngineKind::SQLite; }
  Expected<Catalog> load_catalog() override;
  Expected<Catalog> read_catalogue_names() override;
  Expected<void> read_catalogue_details(Catalog& catalog) override;
  Expected<TableStructure> read_relation_details(std::string_view schema, std::string_view name) override;
  Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point started,
                                RowsPastLimit past_limit) override;
  Expected<QueryResult> execute_open(std::string_view sql, ResultBuilder::Clock::time_point started,
                                     RowsPastLimit past_limit) override;
  Expected<RowBlock> read_block(std::size_t max_rows) override;
  Expected<void> close_result() override;
  Expected<std::uint64_t> execute_params(std::string_view sql, const std::vector<SqlParam>& params) override;
  bool result_open() const override { return open_ != nullptr; }
  bool in_transaction() const override { return sqlite3_get_autocommit(db_) == 0; }

  // Runs a script of several statements (the sample's set-up).
  Expected<void> exec_script(std::string_view script);
  sqlite3* handle() const { return db_; }

 private:
  explicit SqliteConnection(sqlite3* db);
  std::shared_ptr<CancelTarget> make_cancel_target(std::uint64_t ticket) override;
  // The connection's last error; an interrupt is the cancel's.
  EngineError last_error() const;
  // Runs every thousand virtual machine steps: ends the work once its ticket was fired (which also
  // covers a cancel that came before the statement had started) or a row count ran out of time.
  static int progress_check(void* connection);

  // Prepares one statement: an error for a text of several; a null statement for comments only.
  Expected<void> prepare_one(std::string_view sql, sqlite3_stmt** stmt);
  // Reads the rows of a statement with result columns into the first block; `pending` is set when
  // the statement stands on a row that did not fit.
  Expected<QueryResult> read_first_block(sqlite3_stmt* stmt, ResultBuilder::Clock::time_point started, bool& pending);

  sqlite3* db_;
  // The statement of the result kept open, standing on an unread row when open_row_pending_.
  std::unique_ptr<SqliteStatement> open_;
  // The statement execute_params ran last, kept prepared for the next one of the same text (a
  // review applies many statements of one text).
  std::unique_ptr<SqliteStatement> params_statement_;
  std::string params_sql_;
  bool open_row_pending_ = false;
  OpenResultBudget open_budget_;
  std::optional<ResultBuilder::Clock::time_point> count_deadline_;  // while a row count runs
};

// The message for a text that holds more than one statement.
inline constexpr std::string_view kSqliteOneStatementMessage = "Only one SQL statement at a time is supported";

// "No such file: PATH — choose Create to make a new database".
inline constexpr std::string_view kSqliteNoSuchFile = "No such file: {} — choose Create to make a new database";

// A database file (URI names accepted), created when missing only if `create` says so; and the
// in-memory sample.
Expected<std::unique_ptr<EngineConnection>> connect_sqlite_file(const std::string& path, bool create);
Expected<std::unique_ptr<EngineConnection>> connect_sqlite_sample();

}  // namespace db_client
