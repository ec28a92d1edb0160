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

namespace db_client {

class SqliteConnection final : public EngineConnection, public CatalogueSteps {
 public:
  static Expected<std::unique_ptr<SqliteConnection>> open(const std::string& path);
  ~SqliteConnection() override;

  EngineKind kind() const override { return EngineKind::SQLite; }
  Expected<Catalog> load_catalog() override;
  Expected<Catalog> read_catalogue_names() override;
  Expected<void> read_catalogue_details(Catalog& catalog) override;
  Expected<TableStructure> read_relation_details(std::string_view schema, std::string_view name) override;
  Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point started,
                                RowsPastLimit past_limit) override;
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

  sqlite3* db_;
  std::optional<ResultBuilder::Clock::time_point> count_deadline_;  // while a row count runs
};

// The message for a text that holds more than one statement.
inline constexpr std::string_view kSqliteOneStatementMessage = "Only one SQL statement at a time is supported";

// A database file (created when missing; URI names accepted) and the in-memory sample.
Expected<std::unique_ptr<EngineConnection>> connect_sqlite_file(const std::string& path);
Expected<std::unique_ptr<EngineConnection>> connect_sqlite_sample();

}  // namespace db_client
