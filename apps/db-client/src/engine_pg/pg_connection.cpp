// The PostgreSQL engine: one blocking libpq session owned by the "db-worker" thread. Statements are
// prepared, described and run in single-row mode, with binary results when every column has a
// binary decoder and text results otherwise; the cancel target is the
// only piece another thread may touch.
#include "engine_pg/pg_connection.h"

#include <sys/socket.h>

#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "engine/catalogue_steps.h"
#include "engine/tls_library.h"
#include "engine_pg/pg_catalog.h"
#include "engine_pg/pg_decode.h"
#include "engine/sql_text.h"
#include "engine_pg/pg_values.h"
#include "vesk_base/utf8.h"

namespace db_client {
namespace {

Expected<std::unique_ptr<EngineConnection>> open_connection(const char* const* keys, const char* const* values);

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Sends the protocol's cancel request for one ticket, from a thread of its own. Owns its copy of
// the backend key, so firing after the connection has closed only sends a request the server
// ignores; the request is sent only while the ticket is open, and again until the work ends,
// because one that reaches the server before the statement does is dropped there.
class PgCancelTarget final : public CancelTarget {
 public:
  PgCancelTarget(std::shared_ptr<CancelTickets> tickets, std::uint64_t ticket, std::shared_ptr<PGcancel> cancel,
                 int socket)
      : tickets_(std::move(tickets)), ticket_(ticket), cancel_(std::move(cancel)), socket_(socket) {}

  // While the ticket is open the connection, and so its socket, is alive.
  void sever() override {
    if (socket_ >= 0) tickets_->send_while_open(ticket_, [fd = socket_] { ::shutdown(fd, SHUT_RD); });
  }

  void fire() override {
    if (!cancel_ || !tickets_->mark(ticket_)) return;
    try {
      std::thread([tickets = tickets_, ticket = ticket_, cancel = cancel_] {
        pthread_setname_np(pthread_self(), "db-pg-cancel");
        tickets->send_until_retired(ticket, [&] {
          char error[256];
          PQcancel(cancel.get(), error, sizeof error);  // the outcome is not reported anywhere
        });
      }).detach();
    } catch (...) {
      // A thread that cannot start means no cancel; the statement runs to its end.
    }
  }

 private:
  std::shared_ptr<CancelTickets> tickets_;
  std::uint64_t ticket_;
  std::shared_ptr<PGcancel> cancel_;
  int socket_ = -1;
};

// What the connection keeps of a type it looked up in pg_type.
struct TypeInfo {
  std::string name;
  char category = 'X';
};

// The kind of a server error from its SQLSTATE; a result the library made itself (a lost
// connection) has none.
ErrorKind kind_of(const PGconn* conn, const PGresult* r) {
  const char* state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  if (state == nullptr || PQstatus(conn) == CONNECTION_BAD) {
    return PQstatus(conn) == CONNECTION_BAD ? ErrorKind::Connection : ErrorKind::Statement;
  }
  const std::string_view code(state);
  if (code == "57014") return ErrorKind::Cancelled;  // query_canceled
  if (code.starts_with("08") || code == "57P01" || code == "57P02" || code == "57P03") return ErrorKind::Connection;
  if (code.starts_with("28")) return ErrorKind::Authentication;
  return ErrorKind::Statement;
}

EngineError server_error(const PGconn* conn, const PGresult* r) {
  return EngineError(pg::result_error(conn, r), kind_of(conn, r));
}

EngineError lost_connection(const PGconn* conn) {
  return EngineError(pg::connection_error(conn),
                     PQstatus(conn) == CONNECTION_BAD ? ErrorKind::Connection : ErrorKind::Statement);
}

std::uint64_t affected_count(const PGresult* r) {
  const char* text = PQcmdTuples(const_cast<PGresult*>(r));
  std::uint64_t n = 0;
  std::from_chars(text, text + std::strlen(text), n);
  return n;
}

class PgConnection final : public EngineConnection, public CatalogueSteps {
 public:
  explicit PgConnection(PGconn* conn)
      : EngineConnection(kNetworkCancelBound), conn_(conn), cancel_(PQgetCancel(conn), PQfreeCancel) {}
  ~PgConnection() override {
    tickets()->shut();
    PQfinish(conn_);
  }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  EngineKind kind() const override { return EngineKind::PostgreSQL; }

  Expected<Catalog> load_catalog() override {
    if (auto closed = close_result(); !closed) return std::unexpected(std::move(closed.error()));
    return pg::load_catalog(conn_, [this] { return cancel_fired(); });
  }
  Expected<Catalog> read_catalogue_names() override {
    return pg::read_catalogue_names(conn_, [this] { return cancel_fired(); });
  }
  Expected<void> read_catalogue_details(Catalog& catalog) override {
    return pg::read_catalogue_details(conn_, [this] { return cancel_fired(); }, catalog);
  }
  Expected<TableStructure> read_relation_details(std::string_view schema, std::string_view name) override {
    return pg::read_relation_details(conn_, [this] { return cancel_fired(); }, schema, name);
  }

  bool in_transaction() const override { return PQtransactionStatus(conn_) != PQTRANS_IDLE; }

  std::string transport_security() const override {
    if (PQsslInUse(conn_) == 0) return "not encrypted";
    // libpq says "TLSv1.3"; people read "TLS 1.3".
    std::string protocol = PQsslAttribute(conn_, "protocol") ? PQsslAttribute(conn_, "protocol") : "TLS";
    if (protocol.starts_with("TLSv")) protocol = "TLS " + protocol.substr(4);
    return protocol;
  }

  // The same options as this connection was made with, as libpq reports them.
  Expected<std::unique_ptr<EngineConnection>> open_second() override {
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfo(conn_), PQconninfoFree);
    if (!options) return std::unexpected(std::string("out of memory"));
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
      if (o->val == nullptr) continue;
      keys.push_back(o->keyword);
      values.push_back(o->val);
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    return open_connection(keys.data(), values.data());
  }

  Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point started,
                                RowsPastLimit past_limit) override {
    return run(sql, started, past_limit, false);
  }

  Expected<QueryResult> execute_open(std::string_view sql, ResultBuilder::Clock::time_point started,
                                     RowsPastLimit past_limit) override {
    return run(sql, started, past_limit, reads_as_query(sql, SqlDialect::PostgreSQL));
  }

  bool result_open() const override { return open_.has_value(); }

  // Text values go in the server's text form for it to parse by the column's type (left for the
  // server to infer); byte strings in binary form, exactly as they are.
  Expected<std::uint64_t> execute_params(std::string_view sql, const std::vector<SqlParam>& params) override {
    if (auto closed = close_result(); !closed) return std::unexpected(std::move(closed.error()));
    if (cancel_fired()) return std::unexpected(EngineError(kCancelledBeforeSent, ErrorKind::Cancelled));
    const std::string text(sql);
    std::vector<std::string> integers(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    std::vector<int> lengths(params.size(), 0);
    std::vector<int> formats(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const SqlParam& p = params[i];
      switch (p.kind) {
        case SqlParam::Kind::Null: break;
        case SqlParam::Kind::Int:
          integers[i] = std::to_string(p.integer);
          values[i] = integers[i].c_str();
          break;
        case SqlParam::Kind::Text: values[i] = p.data.c_str(); break;
        case SqlParam::Kind::Bytes:
          values[i] = p.data.data();
          lengths[i] = static_cast<int>(p.data.size());
          formats[i] = 1;
          break;
      }
    }
    Result r(PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                          formats.data(), 0));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) return std::unexpected(server_error(conn_, r.get()));
    return affected_count(r.get());
  }

  // The rest of the open result comes one row at a time, as the server sends it; what the
  // connection holds stays one row, whatever the result's size.
  Expected<RowBlock> read_block(std::size_t max_rows) override {
    if (!open_) return std::unexpected(EngineError(std::string(kNoOpenResult)));
    RowBlock block;
    open_->budget.start_block();
    for (;;) {
      std::vector<CellValue> row;
      if (open_->carried) {
        row = std::move(*open_->carried);
        open_->carried.reset();
      } else {
        Result r(PQgetResult(conn_));
        if (!r) {
          block.end = true;
          break;
        }
        const ExecStatusType status = PQresultStatus(r.get());
        if (status == PGRES_TUPLES_OK) continue;  // the end of the rows; the null result follows
        if (status != PGRES_SINGLE_TUPLE) {
          EngineError error = server_error(conn_, r.get());
          r.reset();
          open_.reset();
          (void)read_results([](const PGresult*) -> Expected<void> { return {}; });
          return std::unexpected(std::move(error));
        }
        auto decoded = decode_row(r.get(), 0, open_->decoders, open_->binary);
        if (!decoded) {
          open_.reset();
          (void)read_results([](const PGresult*) -> Expected<void> { return {}; });
          return std::unexpected(std::move(decoded.error()));
        }
        row = std::move(*decoded);
      }
      if (!open_->budget.take(row, block.rows.size(), max_rows)) {
        if (open_->budget.capped()) {
          block.capped = true;
          if (auto closed = close_result(); !closed) return std::unexpected(std::move(closed.error()));
          return block;
        }
        open_->carried = std::move(row);
        break;
      }
      block.rows.push_back(std::move(row));
    }
    if (block.end) open_.reset();
    return block;
  }

  // A statement the caller let stop early, outside a transaction of the user's, is cancelled (its
  // rows already on their way are dropped with the cancel's error); any other is read to its end,
  // so that a change it makes happens and a transaction of the user's is never aborted by a cancel.
  Expected<void> close_result() override {
    if (!open_) return {};
    const bool stop = open_->may_stop && !open_->in_user_transaction;
    open_.reset();
    if (stop && cancel_) {
      char error[256];
      PQcancel(cancel_.get(), error, sizeof error);
      (void)read_results([](const PGresult*) -> Expected<void> { return {}; });
      return {};
    }
    if (auto failure = read_results([](const PGresult*) -> Expected<void> { return {}; })) {
      return std::unexpected(std::move(*failure));
    }
    return {};
  }

 private:
  // A result kept open after its first block: how its rows are decoded, what it has given, and a
  // row read from the server that did not fit the last block.
  struct OpenResult {
    std::vector<pg::ColumnDecoder> decoders;
    bool binary = false;
    bool may_stop = false;
    bool in_user_transaction = false;
    OpenResultBudget budget;
    std::optional<std::vector<CellValue>> carried;
  };

  Expected<QueryResult> run(std::string_view sql, ResultBuilder::Clock::time_point started, RowsPastLimit past_limit,
                            bool keep_open) {
    if (auto closed = close_result(); !closed) return std::unexpected(std::move(closed.error()));
    in_transaction_before_ = PQtransactionStatus(conn_) != PQTRANS_IDLE;
    const std::string text(sql);
    // Only a query that changes nothing, outside a transaction (where a cursor of its own would
    // not be), is read through a cursor that stops at the limit.
    const bool may_stop = past_limit == RowsPastLimit::Stop && PQtransactionStatus(conn_) == PQTRANS_IDLE;
    // A cancel fired between two round trips would reach an idle server and be dropped there, so
    // each round trip first looks at the ticket.
    const auto cancelled = [&]() -> std::optional<EngineError> {
      if (!cancel_fired()) return std::nullopt;
      return EngineError(kCancelledBeforeSent, ErrorKind::Cancelled);
    };
    if (auto refused = refuse_copy(text)) return std::unexpected(std::move(*refused));
    {
      Result prepared(PQprepare(conn_, "", text.c_str(), 0, nullptr));
      if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
        EngineError error = server_error(conn_, prepared.get());
        // The server refuses several statements in one prepare with a syntax error of its own,
        // which says nothing of what the user can do about it.
        if (holds_several_statements(text, SqlDialect::PostgreSQL))
          error = EngineError(std::string(kOneStatementPrefix) + error, error.kind());
        return std::unexpected(std::move(error));
      }
    }
    if (auto stop = cancelled()) return std::unexpected(std::move(*stop));
    Result described(PQdescribePrepared(conn_, ""));
    if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
      return std::unexpected(server_error(conn_, described.get()));
    }
    const int column_count = PQnfields(described.get());
    if (column_count == 0) {
      if (auto stop = cancelled()) return std::unexpected(std::move(*stop));
      return execute_command(text, started);
    }

    std::vector<std::string> columns;
    std::vector<Oid> types;
    for (int c = 0; c < column_count; ++c) {
      columns.emplace_back(PQfname(described.get(), c));
      types.push_back(PQftype(described.get(), c));
    }
    described.reset();

    // Looking types up runs a query of its own, which replaces the unnamed prepared statement;
    // the statement is then sent again with its text.
    bool statement_replaced = false;
    if (auto stop = cancelled()) return std::unexpected(std::move(*stop));
    if (auto looked_up = look_up_types(types, statement_replaced); !looked_up) return std::unexpected(looked_up.error());
    std::vector<pg::ColumnDecoder> decoders;
    decoders.reserve(types.size());
    for (Oid type : types) decoders.push_back(decoder_for(type));
    // One format for the whole result (libpq asks for one): binary when every column has a binary
    // decoder, otherwise the server's text form, which every column can read.
    const bool binary = std::all_of(decoders.begin(), decoders.end(), pg::decodes_in_binary);

    if (auto stop = cancelled()) return std::unexpected(std::move(*stop));
    if (may_stop && !keep_open && reads_like_a_query(text)) {
      if (auto cut = read_through_cursor(text, columns, decoders, binary, started)) return std::move(*cut);
      statement_replaced = true;
      if (auto stop = cancelled()) return std::unexpected(std::move(*stop));
    }
    const int sent = statement_replaced
                         ? PQsendQueryParams(conn_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, binary)
                         : PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, binary);
    if (sent != 1) return std::unexpected(lost_connection(conn_));
    PQsetSingleRowMode(conn_);

    if (keep_open) {
      return read_first_block(std::move(columns), std::move(decoders), binary, started,
                              past_limit == RowsPastLimit::Stop);
    }

    ResultBuilder builder(std::move(columns), started);
    std::optional<QueryResult> kept;
    auto stop = [&] {
      if (!kept) kept = builder.finish();
    };
    // Rows past the limits are read and dropped. An error the server reports after the kept rows
    // still fails the statement: its changes did not happen.
    std::optional<EngineError> failure = read_results([&](const PGresult* r) -> Expected<void> {
      if (PQresultStatus(r) != PGRES_SINGLE_TUPLE || kept) return {};
      if (!builder.room_for_row()) {
        stop();
        return {};
      }
      auto row = decode_row(r, 0, decoders, binary);
      if (!row) return std::unexpected(std::move(row.error()));
      if (!builder.add_row(std::move(*row))) stop();
      return {};
    });
    if (failure) return std::unexpected(std::move(*failure));
    stop();
    return std::move(*kept);
  }

  // Reads the first block of a statement sent in single-row mode; when rows remain, the result
  // stays open with the row that did not fit carried to the next block.
  Expected<QueryResult> read_first_block(std::vector<std::string> columns, std::vector<pg::ColumnDecoder> decoders,
                                         bool binary, ResultBuilder::Clock::time_point started, bool may_stop) {
    const bool in_user_transaction = in_transaction_before_;
    ResultBuilder builder(std::move(columns), started);
    while (PGresult* next = PQgetResult(conn_)) {
      Result r(next);
      const ExecStatusType status = PQresultStatus(r.get());
      if (status == PGRES_TUPLES_OK) continue;
      if (status != PGRES_SINGLE_TUPLE) {
        EngineError error = server_error(conn_, r.get());
        r.reset();
        (void)read_results([](const PGresult*) -> Expected<void> { return {}; });
        return std::unexpected(std::move(error));
      }
      auto row = decode_row(r.get(), 0, decoders, binary);
      if (!row) {
        r.reset();
        (void)read_results([](const PGresult*) -> Expected<void> { return {}; });
        return std::unexpected(std::move(row.error()));
      }
      if (!builder.room_for_row() || !builder.add_row(*row)) {
        QueryResult first = builder.finish();
        first.open = true;
        open_.emplace();
        open_->decoders = std::move(decoders);
        open_->binary = binary;
        open_->may_stop = may_stop;
        open_->in_user_transaction = in_user_transaction;
        open_->budget = OpenResultBudget(open_result_cap());
        open_->budget.count_first_block(first);
        open_->carried = std::move(*row);
        return first;
      }
    }
    return builder.finish();
  }

 private:
  std::shared_ptr<CancelTarget> make_cancel_target(std::uint64_t ticket) override {
    return std::make_shared<PgCancelTarget>(tickets(), ticket, cancel_, PQsocket(conn_));
  }

  static Expected<std::vector<CellValue>> decode_row(const PGresult* r, int row_index,
                                                    const std::vector<pg::ColumnDecoder>& decoders, bool binary) {
    const int column_count = static_cast<int>(decoders.size());
    if (PQnfields(r) < column_count) return std::unexpected(std::string("PostgreSQL returned a row with a missing column"));
    std::vector<CellValue> row;
    row.reserve(decoders.size());
    for (int c = 0; c < column_count; ++c) {
      if (PQgetisnull(r, row_index, c)) {
        row.emplace_back();
        continue;
      }
      const std::string_view raw(PQgetvalue(r, row_index, c), static_cast<std::size_t>(PQgetlength(r, row_index, c)));
      row.push_back(pg::decode_cell(decoders[static_cast<std::size_t>(c)], raw, binary));
    }
    return row;
  }

  // Reads a statement that changes nothing through a cursor of its own, fetching one row more than
  // are kept, all in one round trip: the server neither computes nor sends the rest. The cursor's
  // transaction is committed in a second sync group (rolled back there after an error), so the
  // connection is idle again afterwards. Nothing when the statement cannot be a cursor's query;
  // the caller then runs it as usual.
  std::optional<Expected<QueryResult>> read_through_cursor(const std::string& text,
                                                           const std::vector<std::string>& columns,
                                                           const std::vector<pg::ColumnDecoder>& decoders, bool binary,
                                                           ResultBuilder::Clock::time_point started) {
    if (PQenterPipelineMode(conn_) != 1) return std::nullopt;
    // The line break ends a trailing line comment of the statement's own.
    const std::string declare = "DECLARE dbc_rows NO SCROLL CURSOR FOR " + text + "\n";
    const std::string fetch = fmt::format("FETCH FORWARD {} FROM dbc_rows", kResultRowLimit + 1);
    auto send = [&](const std::string& sql, int format) {
      return PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, format) == 1;
    };
    if (!send("BEGIN", 0) || !send(declare, 0) || !send(fetch, binary) || PQpipelineSync(conn_) != 1 || !send("COMMIT", 0) ||
        PQpipelineSync(conn_) != 1) {
      return Expected<QueryResult>(std::unexpected(lost_connection(conn_)));
    }

    ResultBuilder builder(columns, started);
    std::optional<QueryResult> kept;
    std::optional<EngineError> failure;
    bool declared = false;
    bool single_rows = false;
    int statement = 0;  // BEGIN, DECLARE, FETCH, COMMIT
    int syncs = 0;
    int nulls = 0;
    auto take_rows = [&](const PGresult* r) {
      for (int row = 0; row < PQntuples(r) && !kept && !failure; ++row) {
        if (!builder.room_for_row()) {
          kept = builder.finish();
          break;
        }
        auto cells = decode_row(r, row, decoders, binary);
        if (!cells) {
          failure = std::move(cells.error());
          break;
        }
        if (!builder.add_row(std::move(*cells))) kept = builder.finish();
      }
    };
    while (syncs < 2) {
      PGresult* next = PQgetResult(conn_);
      if (next == nullptr) {
        if (PQstatus(conn_) == CONNECTION_BAD || ++nulls > 1) {
          return Expected<QueryResult>(std::unexpected(lost_connection(conn_)));
        }
        // Between DECLARE and FETCH: the FETCH's rows come one at a time.
        if (statement == 2 && !single_rows) single_rows = PQsetSingleRowMode(conn_) == 1;
        continue;
      }
      nulls = 0;
      Result r(next);
      switch (PQresultStatus(r.get())) {
        case PGRES_PIPELINE_SYNC: ++syncs; break;
        case PGRES_SINGLE_TUPLE: take_rows(r.get()); break;
        case PGRES_TUPLES_OK:
          if (statement == 2) take_rows(r.get());
          ++statement;
          break;
        case PGRES_COMMAND_OK:
          if (statement == 1) declared = true;
          ++statement;
          break;
        case PGRES_FATAL_ERROR:
          if (statement == 2 && !failure) failure = server_error(conn_, r.get());
          ++statement;
          break;
        default: ++statement; break;
      }
    }
    if (PQexitPipelineMode(conn_) != 1) return Expected<QueryResult>(std::unexpected(lost_connection(conn_)));
    if (!declared) return std::nullopt;
    if (failure) return Expected<QueryResult>(std::unexpected(std::move(*failure)));
    if (!kept) kept = builder.finish();
    return Expected<QueryResult>(std::move(*kept));
  }

  // COPY to or from the client needs a data stream this client neither sends nor shows: the
  // statement is refused before it runs, rather than its rows read and dropped.
  static std::optional<EngineError> refuse_copy(std::string_view text) {
    const auto tokens = sql_tokens(text, SqlDialect::PostgreSQL);
    if (tokens.empty() || tokens.front().text != "COPY") return std::nullopt;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (tokens[i].kind != SqlToken::Kind::Word || tokens[i + 1].kind != SqlToken::Kind::Word) continue;
      if (tokens[i].text == "FROM" && tokens[i + 1].text == "STDIN") return EngineError(kCopyFromStdinRefused);
      if (tokens[i].text == "TO" && tokens[i + 1].text == "STDOUT") return EngineError(kCopyToStdoutRefused);
    }
    return std::nullopt;
  }

  // The statement is a query a cursor can hold: SELECT, VALUES or TABLE, possibly in
  // parentheses, after any leading comments. (A query starting with WITH is never stopped.)
  static bool reads_like_a_query(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++i;
      } else if (text.substr(i, 2) == "--") {
        const std::size_t end = text.find('\n', i);
        i = end == std::string_view::npos ? text.size() : end + 1;
      } else if (text.substr(i, 2) == "/*") {
        const std::size_t end = text.find("*/", i + 2);
        i = end == std::string_view::npos ? text.size() : end + 2;
      } else {
        break;
      }
    }
    if (i < text.size() && text[i] == '(') return true;
    std::string word;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
      word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++]))));
    }
    return word == "SELECT" || word == "VALUES" || word == "TABLE";
  }

  Expected<QueryResult> execute_command(const std::string& text, ResultBuilder::Clock::time_point started) {
    if (PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, 0) != 1) {
      return std::unexpected(lost_connection(conn_));
    }
    std::uint64_t affected = 0;
    std::string tag;
    std::optional<EngineError> failure = read_results([&](const PGresult* r) -> Expected<void> {
      affected = affected_count(r);
      tag = PQcmdStatus(const_cast<PGresult*>(r));
      return {};
    });
    if (failure) return std::unexpected(std::move(*failure));
    QueryResult result = affected_result(affected, started);
    // The command tag is what the server did: COMMIT (or END, or PREPARE TRANSACTION) in a
    // transaction that an earlier error aborted answers "ROLLBACK", and the work is gone.
    if (tag == "ROLLBACK") {
      const std::string keyword = leading_keyword(text, SqlDialect::PostgreSQL);
      if (keyword != "ROLLBACK" && keyword != "ABORT") result.failure_notice = std::string(kRolledBackNotice);
    }
    return result;
  }

  // Reads every result of the statement sent last to its end, so that the connection is ready for
  // the next one; COPY is ended at once, since this client neither sends nor keeps COPY data.
  // `take` sees the rows and completions until something fails; the first failure, the server's
  // or `take`'s, is returned.
  template <typename Take>
  std::optional<EngineError> read_results(Take&& take) {
    std::optional<EngineError> failure;
    while (PGresult* next = PQgetResult(conn_)) {
      Result r(next);
      switch (PQresultStatus(r.get())) {
        case PGRES_SINGLE_TUPLE:
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:  // a text of comments only: nothing ran, like SQLite's answer
          if (failure) break;
          if (auto taken = take(r.get()); !taken) failure = std::move(taken.error());
          break;
        case PGRES_COPY_OUT: drain_copy_out(); break;
        case PGRES_COPY_IN: PQputCopyEnd(conn_, "this client sends no COPY data"); break;
        default:
          if (!failure) failure = server_error(conn_, r.get());
          break;
      }
    }
    return failure;
  }

  void drain_copy_out() {
    char* buffer = nullptr;
    while (PQgetCopyData(conn_, &buffer, 0) > 0) {
      PQfreemem(buffer);
      buffer = nullptr;
    }
  }

  // Names and categories of the types this connection has not met yet, read from
  // pg_type once and kept, so that a value that cannot be read is shown with its type's name.
  Expected<void> look_up_types(const std::vector<Oid>& types, bool& statement_replaced) {
    std::string missing;
    for (Oid type : types) {
      if (pg::builtin_decoder(type) || types_.contains(type)) continue;
      if (!missing.empty()) missing += ',';
      missing += std::to_string(type);
    }
    if (missing.empty()) return {};
    const std::string sql =
        "SELECT t.oid, t.typname, t.typcategory FROM pg_catalog.pg_type t WHERE t.oid IN (" + missing + ")";
    statement_replaced = true;
    Result r(PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) return std::unexpected(server_error(conn_, r.get()));
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      Oid type = 0;
      const char* oid_text = PQgetvalue(r.get(), row, 0);
      std::from_chars(oid_text, oid_text + std::strlen(oid_text), type);
      types_.insert_or_assign(type, TypeInfo{PQgetvalue(r.get(), row, 1), PQgetvalue(r.get(), row, 2)[0]});
    }
    // A type dropped meanwhile is still shown, by its number.
    for (Oid type : types) {
      if (!pg::builtin_decoder(type) && !types_.contains(type)) types_.emplace(type, TypeInfo{std::to_string(type), 'X'});
    }
    return {};
  }

  pg::ColumnDecoder decoder_for(Oid type) const {
    if (auto builtin = pg::builtin_decoder(type)) return std::move(*builtin);
    const TypeInfo& info = types_.at(type);
    return pg::catalogue_decoder(info.name, info.category);
  }

  PGconn* conn_;
  std::shared_ptr<PGcancel> cancel_;
  std::unordered_map<Oid, TypeInfo> types_;
  std::optional<OpenResult> open_;
  bool in_transaction_before_ = false;  // a transaction was open when the statement was sent
};

void ignore_notice(void*, const char*) {}

// How long one connection attempt may take; libpq leaves the bound to a caller that polls.
constexpr std::chrono::seconds kConnectTimeout{10};

// Connects by polling so that errors are worded in libpq's verbose form while connecting: only
// that form carries the server's SQLSTATE of a refused login (see pg_connect_error).
Expected<std::unique_ptr<EngineConnection>> open_connection(const char* const* keys, const char* const* values) {
  keep_tls_library_until_exit();
  // expand_dbname 0: a database name is only ever a name, never a connection string.
  PGconn* conn = PQconnectStartParams(keys, values, 0);
  if (conn == nullptr) return std::unexpected(EngineError("out of memory", ErrorKind::Connection));
  PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
  const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
  bool timed_out = false;
  // In prefer mode libpq tries TLS first and, when the server refuses that login, tries again
  // without TLS, where a password method sends the password in clear. Once TLS was up, a
  // connection that drops it is given up before the server can ask for anything.
  bool tls_seen = false;
  bool tls_dropped = false;
  PostgresPollingStatusType polled = PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (polled != PGRES_POLLING_OK && polled != PGRES_POLLING_FAILED) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd wait{PQsocket(conn), static_cast<short>(polled == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) polled = PQconnectPoll(conn);
    if (PQsslInUse(conn) != 0) {
      tls_seen = true;
    } else if (tls_seen && polled != PGRES_POLLING_OK) {
      tls_dropped = true;
      break;
    }
  }
  if (polled != PGRES_POLLING_OK) {
    EngineError error = timed_out ? EngineError("timeout expired", ErrorKind::Connection)
                                  : pg_connect_error(PQerrorMessage(conn), PQconnectionNeedsPassword(conn) != 0);
    if (tls_dropped) {
      // The text so far is the refusal over TLS; libpq may already have begun its second attempt.
      std::string text = error.message();
      error = EngineError(text.empty() ? "the server refused the login over TLS" : text,
                          error.kind() == ErrorKind::Authentication ? ErrorKind::Authentication : ErrorKind::Connection);
    }
    PQfinish(conn);
    return std::unexpected(std::move(error));
  }
  PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  return std::make_unique<PgConnection>(conn);
}

}  // namespace

EngineError pg_connect_error(std::string_view verbose, bool password_needed) {
  // The server's part reads "SEVERITY:  CODE: message" (the severity in the server's language),
  // followed by "LOCATION:  function, file:line" on a line of its own.
  auto is_code = [](std::string_view code) {
    return code.size() == 5 && std::all_of(code.begin(), code.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
  };
  std::string text(verbose);
  std::string code;
  for (std::size_t at = text.find(":  "); at != std::string::npos; at = text.find(":  ", at + 1)) {
    const std::size_t start = at + 3;
    if (start + 7 <= text.size() && is_code(std::string_view(text).substr(start, 5)) &&
        text.compare(start + 5, 2, ": ") == 0) {
      code = text.substr(start, 5);
      text.erase(start, 7);
      break;
    }
  }
  if (!code.empty()) {
    for (std::size_t line = text.find('\n'); line != std::string::npos; line = text.find('\n', line + 1)) {
      if (text.compare(line + 1, 11, "LOCATION:  ") != 0) continue;
      const std::size_t end = text.find('\n', line + 1);
      text.erase(line, end == std::string::npos ? std::string::npos : end - line);
      break;
    }
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Class 28 is a refused authorization (28P01 a wrong password); a password the server asked
  // for and did not get ("no password supplied") is libpq's own refusal, without a code.
  const bool refused = code.starts_with("28") || (code.empty() && password_needed);
  return EngineError(std::move(text), refused ? ErrorKind::Authentication : ErrorKind::Connection);
}

Expected<std::unique_ptr<EngineConnection>> connect_postgres(const ConnectionProfile& profile,
                                                             const std::string& password) {
  const std::string host = profile.host.empty() ? "localhost" : profile.host;
  const std::string port = std::to_string(profile.port == 0 ? 5432 : profile.port);
  std::vector<const char*> keys;
  std::vector<const char*> values;
  auto add = [&](const char* key, const std::string& value) {
    keys.push_back(key);
    values.push_back(value.c_str());
  };
  add("host", host);
  add("port", port);
  if (!profile.user.empty()) add("user", profile.user);
  if (!password.empty()) add("password", password);
  if (!profile.database.empty()) add("dbname", profile.database);
  static const std::string kTimeout = "10", kApplication = "vesk-db-client", kEncoding = "UTF8";
  add("connect_timeout", kTimeout);
  add("application_name", kApplication);
  // Prefer: TLS whenever the server offers it, a plain connection only when it offers none (and
  // never a plain second try after a refusal over TLS: see open_connection).
  const std::string ssl_mode(tls_mode_id(profile.tls_mode));
  add("sslmode", ssl_mode);
  if (!profile.tls_ca_file.empty()) add("sslrootcert", profile.tls_ca_file);
  if (!profile.tls_cert_file.empty()) add("sslcert", profile.tls_cert_file);
  if (!profile.tls_key_file.empty()) add("sslkey", profile.tls_key_file);
  // A dead path (a server gone, a cable out) is noticed within about a minute, and data sent
  // without an acknowledgement for 30 s ends the connection, instead of a wait of hours.
  static const std::string kOn = "1", kIdle = "30", kInterval = "10", kCount = "3", kUserTimeout = "30000";
  add("keepalives", kOn);
  add("keepalives_idle", kIdle);
  add("keepalives_interval", kInterval);
  add("keepalives_count", kCount);
  add("tcp_user_timeout", kUserTimeout);
  // Text values become UTF-8 cells whatever the database's own encoding.
  add("client_encoding", kEncoding);
  keys.push_back(nullptr);
  values.push_back(nullptr);
  return open_connection(keys.data(), values.data());
}

}  // namespace db_client
