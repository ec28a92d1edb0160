#include "engine_mysql/mysql_connection.h"

#include <mysqld_error.h>

#include <cctype>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/sql_text.h"

#include "engine_mysql/mysql_cancel.h"
#include "engine/catalogue_steps.h"
#include "engine_mysql/mysql_catalog.h"
#include "engine_mysql/mysql_session.h"
#include "engine_mysql/mysql_values.h"

namespace db_client {

namespace {

// Words that may stand before a parenthesis without calling anything.
bool opens_a_group(std::string_view word) {
  static const std::unordered_set<std::string_view> kWords = {
      "SELECT", "FROM", "JOIN",  "IN",   "EXISTS", "ALL",   "ANY",  "SOME",     "ON",   "USING", "AND",
      "OR",     "NOT",  "XOR",   "WHERE", "HAVING", "BY",   "WHEN", "THEN",     "ELSE", "CASE",  "UNION",
      "VALUES", "ROW",  "OVER",  "AS",   "DISTINCT", "LIKE", "IS",  "BETWEEN", "DIV",  "INTERVAL", "LATERAL",
      "EXCEPT", "INTERSECT", "ORDER", "PARTITION", "ESCAPE", "REGEXP", "RLIKE"};
  return kWords.contains(word);
}

// Built-in functions (and the type names CAST takes) that read their arguments and change
// nothing: no sleep, lock, random number, sequence or identifier generation.
bool changes_nothing(std::string_view function) {
  static const std::unordered_set<std::string_view> kFunctions = {
      "COUNT", "SUM", "MIN", "MAX", "AVG", "GROUP_CONCAT", "STD", "STDDEV", "STDDEV_POP", "STDDEV_SAMP",
      "VARIANCE", "VAR_POP", "VAR_SAMP", "BIT_AND", "BIT_OR", "BIT_XOR", "JSON_ARRAYAGG", "JSON_OBJECTAGG",
      "ROW_NUMBER", "RANK", "DENSE_RANK", "NTILE", "LAG", "LEAD", "FIRST_VALUE", "LAST_VALUE", "NTH_VALUE",
      "PERCENT_RANK", "CUME_DIST", "IF", "IFNULL", "NULLIF", "COALESCE", "GREATEST", "LEAST", "ISNULL", "CAST",
      "CONVERT", "CONCAT", "CONCAT_WS", "LENGTH", "CHAR_LENGTH", "CHARACTER_LENGTH", "OCTET_LENGTH", "BIT_LENGTH",
      "LOWER", "UPPER", "LCASE", "UCASE", "SUBSTRING", "SUBSTR", "MID", "LEFT", "RIGHT", "TRIM", "LTRIM", "RTRIM",
      "LPAD", "RPAD", "REPEAT", "REVERSE", "LOCATE", "INSTR", "POSITION", "HEX", "UNHEX", "FORMAT", "ASCII",
      "CHAR", "FIELD", "FIND_IN_SET", "ELT", "MD5", "SHA1", "SHA2", "QUOTE", "SPACE", "STRCMP", "ABS", "CEIL",
      "CEILING", "FLOOR", "ROUND", "MOD", "POW", "POWER", "SQRT", "EXP", "LN", "LOG", "LOG2", "LOG10", "SIGN",
      "PI", "SIN", "COS", "TAN", "NOW", "CURDATE", "CURTIME", "CURRENT_DATE", "CURRENT_TIME",
      "CURRENT_TIMESTAMP", "UTC_TIMESTAMP", "DATE", "TIME", "YEAR", "MONTH", "DAY", "DAYOFWEEK", "DAYOFMONTH",
      "DAYOFYEAR", "WEEK", "HOUR", "MINUTE", "SECOND", "DATE_FORMAT", "DATE_ADD", "DATE_SUB", "DATEDIFF",
      "TIMESTAMPDIFF", "UNIX_TIMESTAMP", "FROM_UNIXTIME", "STR_TO_DATE", "EXTRACT", "LAST_DAY", "JSON_EXTRACT",
      "JSON_UNQUOTE", "JSON_OBJECT", "JSON_ARRAY", "JSON_VALUE", "JSON_LENGTH", "JSON_CONTAINS", "DATABASE",
      "SCHEMA", "USER", "CURRENT_USER", "VERSION", "CONNECTION_ID", "DECIMAL", "NUMERIC", "BINARY", "DATETIME",
      "TIMESTAMP", "DOUBLE", "FLOAT", "SIGNED", "UNSIGNED", "VARCHAR"};
  return kFunctions.contains(function);
}

}  // namespace

// The rule, for the row limit and the stop after it: a statement is cut only when cutting it can
// change nothing but the rows shown. Reading the text as the server's lexer would, it must start
// as a query; must not write a file or variable (INTO, ":="), lock rows (FOR UPDATE / FOR SHARE,
// LOCK IN SHARE MODE) or name a PROCEDURE; and every call in it must be one of the built-ins above,
// unqualified, since any other function (a stored one, SLEEP, GET_LOCK, NEXTVAL, RAND...) may act
// on each row it is called for. What the text cannot prove runs in full.
bool mysql_plain_read(std::string_view sql) {
  const auto tokens = sql_tokens(sql, SqlDialect::MySQL);
  if (tokens.empty()) return false;
  const SqlToken& first = tokens.front();
  const bool query = (first.kind == SqlToken::Kind::Word &&
                      (first.text == "SELECT" || first.text == "VALUES" || first.text == "TABLE")) ||
                     (first.kind == SqlToken::Kind::Punct && first.text == "(");
  if (!query) return false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const SqlToken& token = tokens[i];
    if (token.kind == SqlToken::Kind::Punct && token.text == ":=") return false;
    if (token.kind != SqlToken::Kind::Word) continue;
    if (token.text == "INTO" || token.text == "FOR" || token.text == "LOCK" || token.text == "PROCEDURE") return false;
    const bool called = i + 1 < tokens.size() && tokens[i + 1].kind == SqlToken::Kind::Punct && tokens[i + 1].text == "(";
    if (!called || opens_a_group(token.text)) continue;
    const bool qualified = i > 0 && tokens[i - 1].kind == SqlToken::Kind::Punct && tokens[i - 1].text == ".";
    if (qualified || !changes_nothing(token.text)) return false;
  }
  return true;
}

namespace {

struct ResultCloser {
  void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using ResultHandle = std::unique_ptr<MYSQL_RES, ResultCloser>;

class MysqlConnection final : public EngineConnection, public CatalogueSteps {
 public:
  MysqlConnection(MysqlHandle mysql, std::shared_ptr<const MysqlOptions> options)
      : EngineConnection(kNetworkCancelBound),
        mysql_(std::move(mysql)),
        options_(options),
        killer_(std::make_shared<MysqlKiller>(std::move(options),
                                              static_cast<std::uint32_t>(mysql_thread_id(mysql_.get())))) {}

  // The server may give the connection's id to another connection once this one is closed: no
  // kill may be sent after that.
  ~MysqlConnection() override {
    (void)close_result();
    tickets()->shut();
  }

  EngineKind kind() const override { return EngineKind::MySQL; }

  Expected<Catalog> load_catalog() override {
    if (auto closed = close_result(); !closed) return std::unexpected(std::move(closed.error()));
    return load_mysql_catalog(mysql_.get(), [this] { return cancel_fired(); });
  }
  Expected<Catalog> read_catalogue_names() override {
    return read_mysql_catalogue_names(mysql_.get(), [this] { return cancel_fired(); });
  }
  Expected<void> read_catalogue_details(Catalog& catalog) override {
    return read_mysql_catalogue_details(mysql_.get(), [this] { return cancel_fired(); }, catalog);
  }
  Expected<TableStructure> read_relation_details(std::string_view schema, std::string_view name) override {
    return read_mysql_relation_details(mysql_.get(), [this] { return cancel_fired(); }, schema, name);
  }

  bool in_transaction() const override {
    unsigned int status = 0;
    if (mariadb_get_infov(mysql_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
    return (status & SERVER_STATUS_IN_TRANS) != 0;
  }

  std::string transport_security() const override { return mysql_transport_security(mysql_.get()); }

  Expected<std::unique_ptr<EngineConnection>> open_second() override {
    auto mysql = open_mysql(*options_);
    if (!mysql) return std::unexpected(std::move(mysql.error()));
    return std::unique_ptr<EngineConnection>(std::make_unique<MysqlConnection>(std::move(*mysql), options_));
  }

  // A query is sent as written and read with mysql_use_result: the rows past the first block stay
  // with the server and the connection, which hold back while they are not read.
  Expected<QueryResult> execute_open(std::string_view sql, ResultBuilder::Clock::time_point started,
                                     RowsPastLimit past_limit) override {
    if (!reads_as_query(sql, SqlDialect::MySQL)) return execute(sql, started, past_limit);
    if (auto closed = close_result(); !closed) return std::unexpected(std::move(closed.error()));
    MYSQL* mysql = mysql_.get();
    if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) return std::unexpected(mysql_error_text(mysql));
    ResultHandle result(mysql_use_result(mysql));
    if (!result) {
      if (mysql_field_count(mysql) != 0) return std::unexpected(mysql_error_text(mysql));
      const my_ulonglong affected = mysql_affected_rows(mysql);
      auto rest = discard_remaining_results(mysql);
      if (!rest) return std::unexpected(rest.error());
      return affected_result(affected == static_cast<my_ulonglong>(-1) ? 0 : affected, started);
    }
    OpenResult open;
    open.count = mysql_num_fields(result.get());
    open.fields = mysql_fetch_fields(result.get());
    std::vector<std::string> columns;
    for (unsigned int i = 0; i < open.count; ++i) columns.emplace_back(open.fields[i].name, open.fields[i].name_length);
    ResultBuilder builder(std::move(columns), started);
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
      auto cells = cells_of(result.get(), open, row);
      if (!builder.room_for_row() || !builder.add_row(cells)) {
        QueryResult first = builder.finish();
        first.open = true;
        open.result = std::move(result);
        open.may_stop = past_limit == RowsPastLimit::Stop && mysql_plain_read(sql);
        open.budget = OpenResultBudget(open_result_cap());
        open.budget.count_first_block(first);
        open.carried = std::move(cells);
        open_ = std::move(open);
        return first;
      }
    }
    if (mysql_errno(mysql) != 0) return std::unexpected(mysql_error_text(mysql));
    result.reset();
    auto rest = discard_remaining_results(mysql);
    if (!rest) return std::unexpected(rest.error());
    return builder.finish();
  }

  bool result_open() const override { return open_.has_value(); }

  // A prepared statement with its values bound. The count is of the rows the statement matched,
  // as the server reports it in the statement's info ("Rows matched: 1  Changed: 0"), not only
  // of those it changed: an UPDATE that writes a value a row already holds still found its row.
  Expected<std::uint64_t> execute_params(std::string_view sql, const std::vector<SqlParam>& params) override {
    if (auto closed = close_result(); !closed) return std::unexpected(std::move(closed.error()));
    MYSQL* mysql = mysql_.get();
    // The statement of the last call is kept prepared for the next one of the same text (a review
    // applies many statements of one text); any failure drops it.
    auto stmt_error = [&](MYSQL_STMT* stmt) {
      const unsigned int number = mysql_stmt_errno(stmt);
      EngineError error(fmt::format("ERROR {} ({}): {}", number, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt)),
                        mysql_error_kind(number));
      params_statement_.reset();
      params_sql_.clear();
      return error;
    };
    if (!params_statement_ || params_sql_ != sql) {
      params_sql_.clear();
      params_statement_.reset(mysql_stmt_init(mysql));
      if (!params_statement_) return std::unexpected(mysql_error_text(mysql));
      if (mysql_stmt_prepare(params_statement_.get(), sql.data(), sql.size()) != 0) {
        return std::unexpected(stmt_error(params_statement_.get()));
      }
      params_sql_ = std::string(sql);
    }
    MYSQL_STMT* stmt_handle = params_statement_.get();
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<my_bool> nulls(params.size(), 0);
    std::vector<long long> integers(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      const SqlParam& p = params[i];
      switch (p.kind) {
        case SqlParam::Kind::Null:
          b.buffer_type = MYSQL_TYPE_NULL;
          nulls[i] = 1;
          b.is_null = &nulls[i];
          break;
        case SqlParam::Kind::Int:
          integers[i] = p.integer;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &integers[i];
          break;
        case SqlParam::Kind::Text:
        case SqlParam::Kind::Bytes:
          b.buffer_type = p.kind == SqlParam::Kind::Text ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
          b.buffer = const_cast<char*>(p.data.data());
          b.buffer_length = static_cast<unsigned long>(p.data.size());
          break;
      }
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt_handle, binds.data()) != 0) return std::unexpected(stmt_error(stmt_handle));
    if (mysql_stmt_execute(stmt_handle) != 0) return std::unexpected(stmt_error(stmt_handle));
    std::uint64_t count = mysql_stmt_affected_rows(stmt_handle);
    if (const char* info = mysql_info(mysql); info != nullptr) {
      const std::string_view text(info);
      constexpr std::string_view kMatched = "Rows matched: ";
      if (const auto at = text.find(kMatched); at != std::string_view::npos) {
        std::uint64_t matched = 0;
        const char* begin = text.data() + at + kMatched.size();
        if (std::from_chars(begin, text.data() + text.size(), matched).ec == std::errc()) count = matched;
      }
    }
    return count;
  }

  Expected<RowBlock> read_block(std::size_t max_rows) override {
    if (!open_) return std::unexpected(EngineError(std::string(kNoOpenResult)));
    MYSQL* mysql = mysql_.get();
    RowBlock block;
    open_->budget.start_block();
    for (;;) {
      std::vector<CellValue> row;
      if (open_->carried) {
        row = std::move(*open_->carried);
        open_->carried.reset();
      } else {
        MYSQL_ROW next = mysql_fetch_row(open_->result.get());
        if (next == nullptr) {
          // A null row is either the end or a failure (a killed statement, a lost connection).
          std::optional<EngineError> failure;
          if (mysql_errno(mysql) != 0) failure = mysql_error_text(mysql);
          open_.reset();
          auto rest = discard_remaining_results(mysql);
          if (failure) return std::unexpected(std::move(*failure));
          if (!rest) return std::unexpected(rest.error());
          block.end = true;
          return block;
        }
        row = cells_of(open_->result.get(), *open_, next);
      }
      if (!open_->budget.take(row, block.rows.size(), max_rows)) {
        if (open_->budget.capped()) {
          block.capped = true;
          if (auto closed = close_result(); !closed) return std::unexpected(std::move(closed.error()));
          return block;
        }
        open_->carried = std::move(row);
        return block;
      }
      block.rows.push_back(std::move(row));
    }
  }

  // A plain read the caller let stop early is killed at the server (what was already on its way is
  // dropped with the result); any other is read to its end, its error being the statement's.
  Expected<void> close_result() override {
    if (!open_) return {};
    MYSQL* mysql = mysql_.get();
    OpenResult open = std::move(*open_);
    open_.reset();
    std::optional<EngineError> failure;
    if (open.may_stop) {
      killer_->kill_query();
    } else {
      while (mysql_fetch_row(open.result.get()) != nullptr) {
      }
      if (mysql_errno(mysql) != 0) failure = mysql_error_text(mysql);
    }
    open.result.reset();
    auto rest = discard_remaining_results(mysql);
    if (failure) return std::unexpected(std::move(*failure));
    if (!open.may_stop && !rest) return std::unexpected(rest.error());
    return {};
  }

  Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point started,
                                RowsPastLimit past_limit) override {
    if (auto closed = close_result(); !closed) return std::unexpected(std::move(closed.error()));
    MYSQL* mysql = mysql_.get();
    {
      // The library never sends local files (see open_mysql); say so before the server asks.
      const auto tokens = sql_tokens(sql, SqlDialect::MySQL);
      if (tokens.size() >= 3 && tokens[0].text == "LOAD" && tokens[1].text == "DATA" && tokens[2].text == "LOCAL") {
        return std::unexpected(EngineError(kLoadDataLocalRefused));
      }
    }
    // Only a plain read may stop early (see mysql_plain_read): a SELECT that writes a file,
    // locks rows or calls a function with effects runs to its end whatever its caller allows.
    if (past_limit == RowsPastLimit::Stop && !mysql_plain_read(sql)) past_limit = RowsPastLimit::Drain;
    // A query that changes nothing is asked for one row more than are kept, so that the server
    // neither produces nor sends the rest; should the server not take the limit that way, the
    // statement runs as written.
    const std::string limited = past_limit == RowsPastLimit::Stop ? with_row_limit(mysql, sql) : std::string();
    bool sent = false;
    if (!limited.empty()) {
      sent = mysql_real_query(mysql, limited.data(), limited.size()) == 0;
      const unsigned int error = sent ? 0 : mysql_errno(mysql);
      if (!sent && error != ER_PARSE_ERROR && error != ER_SET_STATEMENT_NOT_SUPPORTED) {
        return std::unexpected(mysql_error_text(mysql));
      }
    }
    if (!sent && mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
      // A text of comments only: nothing ran, which SQLite and PostgreSQL answer with no rows.
      if (mysql_errno(mysql) == ER_EMPTY_QUERY) return affected_result(0, started);
      return std::unexpected(mysql_error_text(mysql));
    }
    auto result = read_first_result(mysql, started, past_limit);
    // Further results of the same text (a procedure's result sets) are kept after the first, each
    // under the same limits; an error of a later result is the statement's error. After a
    // failure, what is left must still leave the wire before the next statement.
    if (result) {
      while (mysql_more_results(mysql)) {
        const int status = mysql_next_result(mysql);
        if (status > 0) {
          result = std::unexpected(mysql_error_text(mysql));
          break;
        }
        if (status < 0) break;
        auto next = read_first_result(mysql, started, RowsPastLimit::Drain);
        if (!next) {
          result = std::move(next);
          break;
        }
        // A procedure's last result is the CALL's own status, which says nothing the sets did not.
        if (next->has_result_set) result->further.push_back(std::move(*next));
      }
    }
    auto rest = discard_remaining_results(mysql);
    if (!result) return result;
    if (!rest) return std::unexpected(rest.error());
    return result;
  }

 private:
  // A result kept open after its first block (see execute_open).
  struct OpenResult {
    ResultHandle result;
    unsigned int count = 0;
    const MYSQL_FIELD* fields = nullptr;
    bool may_stop = false;
    OpenResultBudget budget;
    std::optional<std::vector<CellValue>> carried;
  };

  static std::vector<CellValue> cells_of(MYSQL_RES* result, const OpenResult& open, MYSQL_ROW row) {
    const unsigned long* lengths = mysql_fetch_lengths(result);
    std::vector<CellValue> cells;
    cells.reserve(open.count);
    for (unsigned int i = 0; i < open.count; ++i) cells.push_back(mysql_cell(MysqlColumn::of(open.fields[i]), row[i], lengths[i]));
    return cells;
  }

  std::shared_ptr<CancelTarget> make_cancel_target(std::uint64_t ticket) override {
    return std::make_shared<MysqlCancelTarget>(tickets(), ticket, killer_, static_cast<int>(mysql_get_socket(mysql_.get())));
  }

  // The statement with the server's row limit for SELECT set to one row past the kept ones, or
  // nothing when it is not a query (SELECT, VALUES, TABLE or a parenthesised one) or the server
  // has no way to set it for one statement: MariaDB takes a statement option, MySQL 8 an
  // optimiser hint after SELECT.
  static std::string with_row_limit(MYSQL* mysql, std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size()) {
      const char c = sql[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++i;
      } else if (sql.substr(i, 2) == "/*" && sql.substr(i, 3) != "/*!" && sql.substr(i, 3) != "/*+") {
        const std::size_t end = sql.find("*/", i + 2);
        if (end == std::string_view::npos) return {};
        i = end + 2;
      } else if (sql.substr(i, 3) == "-- " || c == '#') {
        const std::size_t end = sql.find('\n', i);
        if (end == std::string_view::npos) return {};
        i = end + 1;
      } else {
        break;
      }
    }
    std::string word;
    std::size_t end = i;
    while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) {
      word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[end++]))));
    }
    const bool query = word == "SELECT" || word == "VALUES" || word == "TABLE" || (i < sql.size() && sql[i] == '(');
    if (!query) return {};
    const std::string limit = std::to_string(kResultRowLimit + 1);
    const char* info = mysql_get_server_info(mysql);
    if (info != nullptr && std::string_view(info).find("MariaDB") != std::string_view::npos) {
      return "SET STATEMENT sql_select_limit = " + limit + " FOR " + std::string(sql);
    }
    if (word != "SELECT" || mysql_get_server_version(mysql) < 80000) return {};
    return std::string(sql.substr(0, end)) + " /*+ SET_VAR(sql_select_limit = " + limit + ") */" +
           std::string(sql.substr(end));
  }

  Expected<QueryResult> read_first_result(MYSQL* mysql, ResultBuilder::Clock::time_point started,
                                          RowsPastLimit past_limit) {
    ResultHandle result(mysql_use_result(mysql));
    if (!result) {
      if (mysql_field_count(mysql) != 0) return std::unexpected(mysql_error_text(mysql));
      const my_ulonglong affected = mysql_affected_rows(mysql);
      return affected_result(affected == static_cast<my_ulonglong>(-1) ? 0 : affected, started);
    }
    const unsigned int count = mysql_num_fields(result.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
    std::vector<std::string> columns;
    columns.reserve(count);
    for (unsigned int i = 0; i < count; ++i) columns.emplace_back(fields[i].name, fields[i].name_length);

    ResultBuilder builder(std::move(columns), started);
    bool full = false;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
      if (!builder.room_for_row()) {
        full = true;
        break;
      }
      const unsigned long* lengths = mysql_fetch_lengths(result.get());
      std::vector<CellValue> cells;
      cells.reserve(count);
      for (unsigned int i = 0; i < count; ++i) cells.push_back(mysql_cell(MysqlColumn::of(fields[i]), row[i], lengths[i]));
      if (!builder.add_row(std::move(cells))) {
        full = true;
        break;
      }
    }
    // A null row is either the end or a failure (a killed statement, a lost connection).
    if (!full && mysql_errno(mysql) != 0) return std::unexpected(mysql_error_text(mysql));
    QueryResult finished = builder.finish();
    if (!full) return finished;
    if (past_limit == RowsPastLimit::Stop) {
      // Nothing past the kept rows matters for a statement that changes nothing: the server stops
      // producing them, and what was already on its way is dropped with the result (the error the
      // kill causes included). A kill that cannot be sent leaves the rows to be read and dropped.
      killer_->kill_query();
      result.reset();
      return finished;
    }
    // Rows past the limits are read and dropped; an error among them is the statement's outcome.
    while (mysql_fetch_row(result.get()) != nullptr) {
    }
    if (mysql_errno(mysql) != 0) return std::unexpected(mysql_error_text(mysql));
    return finished;
  }

  static Expected<void> discard_remaining_results(MYSQL* mysql) {
    while (mysql_more_results(mysql)) {
      const int status = mysql_next_result(mysql);
      if (status > 0) return std::unexpected(mysql_error_text(mysql));
      if (status < 0) break;
      ResultHandle ignored(mysql_use_result(mysql));
    }
    return {};
  }

  // Declared last, so that an open result is freed before its connection closes.
  MysqlHandle mysql_;
  std::shared_ptr<const MysqlOptions> options_;
  std::shared_ptr<MysqlKiller> killer_;
  std::optional<OpenResult> open_;
  struct StmtCloser {
    void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
  };
  std::unique_ptr<MYSQL_STMT, StmtCloser> params_statement_;
  std::string params_sql_;
};

}  // namespace

Expected<std::unique_ptr<EngineConnection>> connect_mysql(const ConnectionProfile& profile,
                                                          const std::string& password) {
  auto options = std::make_shared<const MysqlOptions>(mysql_options_from(profile, password));
  auto mysql = open_mysql(*options);
  if (!mysql) return std::unexpected(std::move(mysql.error()));
  return std::make_unique<MysqlConnection>(std::move(*mysql), std::move(options));
}

}  // namespace db_client
