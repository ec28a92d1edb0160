// The engine layer: the only code that talks to database servers and files. Four operations,
// all called on the worker thread and blocking until done; the only object another thread may
// use is a connection's CancelTarget (and the tickets behind it).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cancel_ticket.h"
#include "engine/engine_error.h"
#include "engine/profile.h"
#include "engine/result.h"

namespace db_client {

// Engine work's outcome: the value, or the failure with its kind (see EngineError).
template <typename T>
using Expected = std::expected<T, EngineError>;

// Reaches the work of one cancel ticket from another thread (see CancelTickets). Firing after the
// ticket was retired, or after the connection has gone, reaches nothing. PostgreSQL and MySQL
// send their cancel from a detached thread of their own; SQLite interrupts on the calling thread.
class CancelTarget {
 public:
  virtual ~CancelTarget() = default;
  virtual void fire() = 0;
  // Ends the connection under the work from outside (its socket shut down for reading: a write
  // afterwards, such as the library's goodbye, must not raise SIGPIPE), for a server that does
  // not answer the cancel: the blocked call returns with a lost connection. Does nothing
  // once the work is over; nothing to do for a local database, whose interrupt always lands.
  virtual void sever() {}
};

// What may happen to the rows of a result beyond the kept ones. A statement that changes nothing
// may be stopped there; any other is read to its end, so that its outcome (an error raised by a
// later row, a change made while producing it) is the server's.
enum class RowsPastLimit { Drain, Stop };

// Starts the error of a text that holds several statements, each engine running only one.
inline constexpr std::string_view kOneStatementPrefix = "Only one SQL statement at a time is supported: ";

// The error of work whose ticket was fired before it reached the database.
inline constexpr std::string_view kCancelledBeforeSent = "Cancelled before it reached the database";

// A value sent to the server apart from the statement's text, in the place of a placeholder
// ($1 on PostgreSQL, ? on MySQL and SQLite): no quote, backslash or semicolon in it is ever read
// as SQL. Text is the value as the user typed it, for the server to parse by the column's type.
struct SqlParam {
  enum class Kind { Null, Int, Text, Bytes };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  std::string data;  // Text and Bytes

  static SqlParam null() { return {}; }
  static SqlParam int64(std::int64_t v) { return {Kind::Int, v, {}}; }
  static SqlParam text(std::string v) { return {Kind::Text, 0, std::move(v)}; }
  static SqlParam bytes(std::string v) { return {Kind::Bytes, 0, std::move(v)}; }
  bool operator==(const SqlParam&) const = default;
};

// Rows read from a result kept open (see EngineConnection::execute_open).
struct RowBlock {
  std::vector<std::vector<CellValue>> rows;
  bool end = false;     // the result has no more rows; it is closed
  bool capped = false;  // the result reached the cap and was closed before its end
  bool operator==(const RowBlock&) const = default;
};

// The most one open result gives, over all its blocks: past either, the read stops and says so.
inline constexpr std::uint64_t kOpenResultRowCap = 1000000;
inline constexpr std::uint64_t kOpenResultByteCap = 512ULL * 1024 * 1024;

inline constexpr std::string_view kNoOpenResult = "No result is open on this connection";
inline constexpr std::string_view kOpenResultCapped =
    "Stopped reading at 1,000,000 rows or 512 MB: run the statement with a LIMIT, or export it, to reach the rest";

// What one open result may give before its read stops.
struct OpenResultCap {
  std::uint64_t rows = kOpenResultRowCap;
  std::uint64_t bytes = kOpenResultByteCap;
};

// Counts what an open result has given against its cap, and fills a block under its own limit.
class OpenResultBudget {
 public:
  explicit OpenResultBudget(OpenResultCap cap = {}) : cap_(cap) {}
  // True when the row may be added to the block (always the first of a block); false when the
  // block is full, the row then being carried to the next block, or when the cap is reached
  // (`capped()`).
  bool take(const std::vector<CellValue>& row, std::size_t block_rows, std::size_t max_rows);
  void start_block() { block_bytes_ = 0; }
  bool capped() const { return capped_; }
  void count_first_block(const QueryResult& first);

 private:
  OpenResultCap cap_;
  std::uint64_t rows_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t block_bytes_ = 0;
  bool capped_ = false;
};

// A live connection, owned by the worker thread and never shared.
class EngineConnection {
 public:
  virtual ~EngineConnection() = default;
  virtual EngineKind kind() const = 0;
  virtual Expected<Catalog> load_catalog() = 0;
  // Runs one statement whose text is already trimmed and not empty; `started` is when the
  // statement is sent, for elapsed_ms.
  virtual Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point started,
                                        RowsPastLimit past_limit) = 0;
  // Runs a statement like execute(), and when the first block leaves rows unread, keeps the
  // statement's result open on the connection so that read_block() reads on from where it ended,
  // without running the statement again (QueryResult::open says so). Only a query (a SELECT,
  // VALUES, TABLE or WITH) is kept open; any other statement runs as execute() runs it. Engines
  // that cannot keep a result open run execute().
  virtual Expected<QueryResult> execute_open(std::string_view sql, ResultBuilder::Clock::time_point started,
                                             RowsPastLimit past_limit) {
    return execute(sql, started, past_limit);
  }
  // The next rows of the open result: at most `max_rows`, and at most the result byte limit's worth
  // (a block holds at least one row). At its end, or once the result has given kOpenResultRowCap rows
  // or kOpenResultByteCap bytes, the result is closed and the block says which.
  virtual Expected<RowBlock> read_block(std::size_t max_rows) {
    (void)max_rows;
    return std::unexpected(EngineError(std::string(kNoOpenResult)));
  }
  // Ends the open result. A statement the caller allowed to stop early (RowsPastLimit::Stop) is
  // stopped at the server; any other is read to its end, so its outcome is the server's. Every
  // other call on the connection (a statement, the catalogue) closes an open result first.
  virtual Expected<void> close_result() { return {}; }
  virtual bool result_open() const { return false; }
  // Runs one statement that returns no rows (an INSERT, UPDATE or DELETE) with its values sent as
  // parameters; the number of rows it matched. An open result is closed first.
  virtual Expected<std::uint64_t> execute_params(std::string_view sql, const std::vector<SqlParam>& params) {
    (void)sql;
    (void)params;
    return std::unexpected(EngineError("This connection cannot send values as parameters"));
  }
  // The cap of the results kept open from now on. A reader that keeps no rows (the companion,
  // which prints each block and drops it) may lift it.
  void set_open_result_cap(OpenResultCap cap) { open_cap_ = cap; }
  OpenResultCap open_result_cap() const { return open_cap_; }
  // A transaction is open on the connection (the catalogue is not read inside the user's).
  virtual bool in_transaction() const = 0;
  // How the connection travels, for the window's status: "TLS 1.3" (the protocol in use) or
  // "not encrypted" for a server connection; empty for a local database.
  virtual std::string transport_security() const { return {}; }
  // Opens a second connection to the same database as the same user, for the reads the user did
  // not type (browsing a table) while their transaction is open: on a server, such a read inside
  // it would take its snapshot and locks and, on PostgreSQL, abort it on any error. Nothing (a
  // null connection) where reads cannot change the transaction, as with SQLite, whose failed
  // SELECT leaves the transaction as it was.
  virtual Expected<std::unique_ptr<EngineConnection>> open_second() { return std::unique_ptr<EngineConnection>(); }

  // Opens the cancel ticket of the next piece of work (a statement and the catalogue reload that
  // follows it) and returns the target that reaches it; the work under it stops before its next
  // round trip once the target fires. Work done while no ticket is open cannot be cancelled.
  std::shared_ptr<CancelTarget> cancel_target() { return make_cancel_target(tickets_->open()); }
  // Ends the open ticket; a target fired later reaches nothing. Waits (bounded) while a cancel is
  // being sent for it, so that the cancel cannot arrive during the next piece of work.
  void retire_cancel_target() { tickets_->retire(); }
  // The open ticket was fired.
  bool cancel_fired() const { return tickets_->fired(); }

 protected:
  explicit EngineConnection(std::optional<std::chrono::milliseconds> cancel_send_bound)
      : tickets_(std::make_shared<CancelTickets>(cancel_send_bound)) {}
  virtual std::shared_ptr<CancelTarget> make_cancel_target(std::uint64_t ticket) = 0;
  const std::shared_ptr<CancelTickets>& tickets() const { return tickets_; }

 private:
  std::shared_ptr<CancelTickets> tickets_;
  OpenResultCap open_cap_;
};

// How long retiring a ticket waits for a network cancel in flight: a cancel connection that
// takes longer than this is treated as lost.
inline constexpr std::chrono::milliseconds kNetworkCancelBound{5000};

Expected<Catalog> load_catalog(EngineConnection& connection);
// Trims the text; an empty statement returns an empty result without contacting the database.
Expected<QueryResult> run_statement(EngineConnection& connection, std::string_view sql,
                                    RowsPastLimit past_limit = RowsPastLimit::Drain);
// run_statement, keeping a query's result open past its first block (EngineConnection::execute_open).
Expected<QueryResult> run_statement_open(EngineConnection& connection, std::string_view sql,
                                         RowsPastLimit past_limit = RowsPastLimit::Drain);
Expected<QueryResult> browse_table(EngineConnection& connection, std::string_view schema, std::string_view table,
                                   std::uint64_t limit, std::uint64_t offset);

// Wraps the name in the quote character and doubles that character inside it.
std::string quote_identifier(std::string_view name, char quote);
char identifier_quote(EngineKind kind);
std::string browse_sql(EngineKind kind, std::string_view schema, std::string_view table, std::uint64_t limit,
                       std::uint64_t offset);

}  // namespace db_client
