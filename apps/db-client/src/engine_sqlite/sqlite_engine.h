// The SQLite engine: database files and the in-memory sample. The connection belongs to the
// worker thread; only its interrupt handle may be used from another thread, and that handle
// does nothing once the connection has been closed.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <mutex>

#include "engine/engine.h"

namespace db_client {

// Shared between the connection and any cancel target taken from it. The mutex makes closing
// and interrupting exclusive, so an interrupt never reaches a closed handle.
class SqliteInterruptHandle final : public CancelTarget {
 public:
  explicit SqliteInterruptHandle(sqlite3* db) : db_(db) {}
  void fire() override;
  // Called by the connection just before it closes the database.
  void detach();

 private:
  std::mutex mutex_;
  sqlite3* db_;
};

class SqliteConnection final : public EngineConnection {
 public:
  static Expected<std::unique_ptr<SqliteConnection>> open(const std::string& path);
  ~SqliteConnection() override;

  EngineKind kind() const override { return EngineKind::SQLite; }
  Expected<Catalog> load_catalog() override;
  Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point started) override;
  std::shared_ptr<CancelTarget> cancel_target() override { return interrupt_; }

  // Runs a script of several statements (the sample's set-up).
  Expected<void> exec_script(std::string_view script);
  sqlite3* handle() const { return db_; }

 private:
  explicit SqliteConnection(sqlite3* db);
  std::string last_error() const;

  sqlite3* db_;
  std::shared_ptr<SqliteInterruptHandle> interrupt_;
};

// The message for a text that holds more than one statement.
inline constexpr std::string_view kSqliteOneStatementMessage = "Only one SQL statement at a time is supported";

}  // namespace db_client
