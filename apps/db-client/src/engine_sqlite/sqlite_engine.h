// The SQLite engine: database files and the in-memory sample. The connection belongs to the
// worker thread; only its interrupt handle may be used from another thread, and that handle
// does nothing once the connection has been closed.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/engine.h"

namespace db_client {

// Shared between the connection and the cancel targets taken from it. Each statement gets its own
// ticket: a target fires only while its ticket is the newest, so a late cancel never reaches a
// later statement, and a cancel that lands before the statement's first step is still seen (the
// statement checks the flag before it starts and from a progress handler while it runs). The
// mutex makes closing and interrupting exclusive, so an interrupt never reaches a closed handle.
struct SqliteInterruptState {
  std::mutex mutex;
  sqlite3* db = nullptr;
  std::atomic<std::uint64_t> current_ticket{1};  // the ticket of the next or running statement
  std::atomic<std::uint64_t> running_ticket{0};  // 0 while no statement runs
  std::atomic<std::uint64_t> cancelled_ticket{0};

  bool running_cancelled() const {
    std::uint64_t running = running_ticket.load();
    return running != 0 && cancelled_ticket.load() == running;
  }
};

class SqliteCancelTarget final : public CancelTarget {
 public:
  SqliteCancelTarget(std::shared_ptr<SqliteInterruptState> state, std::uint64_t ticket)
      : state_(std::move(state)), ticket_(ticket) {}
  void fire() override;

 private:
  std::shared_ptr<SqliteInterruptState> state_;
  std::uint64_t ticket_;
};

class SqliteConnection final : public EngineConnection {
 public:
  static Expected<std::unique_ptr<SqliteConnection>> open(const std::string& path);
  ~SqliteConnection() override;

  EngineKind kind() const override { return EngineKind::SQLite; }
  Expected<Catalog> load_catalog() override;
  Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point started) override;
  // A target for the statement that runs next on this connection.
  std::shared_ptr<CancelTarget> cancel_target() override;

  // Runs a script of several statements (the sample's set-up).
  Expected<void> exec_script(std::string_view script);
  sqlite3* handle() const { return db_; }

 private:
  explicit SqliteConnection(sqlite3* db);
  std::string last_error() const;

  sqlite3* db_;
  std::shared_ptr<SqliteInterruptState> interrupt_;
};

// The message for a text that holds more than one statement.
inline constexpr std::string_view kSqliteOneStatementMessage = "Only one SQL statement at a time is supported";

// A database file (created when missing; URI names accepted) and the in-memory sample.
Expected<std::unique_ptr<EngineConnection>> connect_sqlite_file(const std::string& path);
Expected<std::unique_ptr<EngineConnection>> connect_sqlite_sample();

}  // namespace db_client
