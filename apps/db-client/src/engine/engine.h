// The engine layer: the only code that talks to database servers and files. Four operations,
// all called on the worker thread and blocking until done; the only object another thread may
// use is a connection's CancelTarget.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "engine/profile.h"
#include "engine/result.h"

namespace db_client {

template <typename T>
using Expected = std::expected<T, std::string>;

// Reaches the statement a connection is running from another thread. Firing after the
// connection has gone does nothing harmful. PostgreSQL and MySQL fire on a detached thread of
// their own; SQLite interrupts on the calling thread.
class CancelTarget {
 public:
  virtual ~CancelTarget() = default;
  virtual void fire() = 0;
};

// A live connection, owned by the worker thread and never shared.
class EngineConnection {
 public:
  virtual ~EngineConnection() = default;
  virtual EngineKind kind() const = 0;
  virtual Expected<Catalog> load_catalog() = 0;
  // Runs one statement whose text is already trimmed and not empty; `started` is when the
  // statement is sent, for elapsed_ms.
  virtual Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point started) = 0;
  virtual std::shared_ptr<CancelTarget> cancel_target() = 0;
};

Expected<Catalog> load_catalog(EngineConnection& connection);
// Trims the text; an empty statement returns an empty result without contacting the database.
Expected<QueryResult> run_statement(EngineConnection& connection, std::string_view sql);
Expected<QueryResult> browse_table(EngineConnection& connection, std::string_view schema, std::string_view table,
                                   std::uint64_t limit, std::uint64_t offset);

// Wraps the name in the quote character and doubles that character inside it.
std::string quote_identifier(std::string_view name, char quote);
char identifier_quote(EngineKind kind);
std::string browse_sql(EngineKind kind, std::string_view schema, std::string_view table, std::uint64_t limit,
                       std::uint64_t offset);

}  // namespace db_client
