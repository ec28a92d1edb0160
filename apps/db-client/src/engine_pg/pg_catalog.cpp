#include "engine_pg/pg_catalog.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/type_class.h"

namespace db_client::pg {
namespace {

// The per-relation details are read with one statement each for the whole database: the views
// behind them cost time in proportion to the whole catalogue on every call, so asking once per
// table made the load quadratic. Relations, keys and indexes come from pg_catalog: the
// information_schema views show a table's constraints only to roles that may change the table,
// so a reader with SELECT rights alone saw no keys. The relations are the ones
// information_schema.tables lists (the same kinds, schemas and privilege test), in its order.
constexpr const char* kRelationsSql =
    "SELECT n.nspname, c.relname, c.relkind, {estimate}, pg_catalog.pg_stat_get_live_tuples(c.oid) "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('r', "
    "'v', 'f', 'p') AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND NOT "
    "pg_catalog.pg_is_other_temp_schema(n.oid) AND (pg_catalog.pg_has_role(c.relowner, 'USAGE') OR "
    "pg_catalog.has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER') OR "
    "pg_catalog.has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES')) ORDER BY n.nspname, c.relname";

// reltuples is -1 for a table never vacuumed or analysed from PostgreSQL 14 on; before that it
// was 0, as for an empty table, and only relpages 0 as well tells the two apart.
constexpr const char* kEstimateSince14 = "pg_catalog.round(c.reltuples)::bigint";
constexpr const char* kEstimateBefore14 =
    "CASE WHEN c.reltuples = 0 AND c.relpages = 0 THEN -1 ELSE pg_catalog.round(c.reltuples)::bigint END";

constexpr const char* kPrimaryKeysSql =
    "SELECT n.nspname, c.relname, a.attname FROM pg_catalog.pg_constraint k JOIN pg_catalog.pg_class c ON c.oid = "
    "k.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace CROSS JOIN LATERAL "
    "pg_catalog.unnest(k.conkey) AS u(attnum) JOIN pg_catalog.pg_attribute a ON a.attrelid = k.conrelid AND a.attnum "
    "= u.attnum WHERE k.contype = 'p' AND n.nspname NOT IN ('pg_catalog', 'information_schema')";

constexpr const char* kColumnsSql =
    "SELECT table_schema, table_name, column_name, data_type, is_nullable, column_default FROM "
    "information_schema.columns WHERE table_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY "
    "table_schema, table_name, ordinal_position";

// Each key column is paired with the referenced column at the same position, per constraint (two
// tables may each have a constraint of the same name). {clones} leaves out the copies that
// PostgreSQL 11 and later keep of a key that references a partitioned table, one per partition of
// it, which belong to the key on the same table they were copied from.
constexpr const char* kForeignKeysSql =
    "SELECT n.nspname, c.relname, a.attname, r.relname, ra.attname FROM pg_catalog.pg_constraint k JOIN "
    "pg_catalog.pg_class c ON c.oid = k.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN "
    "pg_catalog.pg_class r ON r.oid = k.confrelid CROSS JOIN LATERAL ROWS FROM (pg_catalog.unnest(k.conkey), "
    "pg_catalog.unnest(k.confkey)) WITH ORDINALITY AS u(attnum, refnum, position) JOIN pg_catalog.pg_attribute a "
    "ON a.attrelid = k.conrelid AND a.attnum = u.attnum JOIN pg_catalog.pg_attribute ra ON ra.attrelid = "
    "k.confrelid AND ra.attnum = u.refnum "
    "WHERE k.contype = 'f' AND n.nspname NOT IN ('pg_catalog', 'information_schema'){clones} ORDER BY n.nspname, "
    "c.relname, k.conname, k.oid, u.position";
constexpr const char* kNoForeignKeyClones =
    " AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint p WHERE p.oid = k.conparentid AND p.conrelid = "
    "k.conrelid)";

constexpr const char* kIndexesSql =
    "SELECT n.nspname, t.relname, i.relname, ix.indisunique, a.attname FROM pg_catalog.pg_class t JOIN "
    "pg_catalog.pg_namespace n ON n.oid = t.relnamespace JOIN pg_catalog.pg_index ix ON t.oid = ix.indrelid JOIN "
    "pg_catalog.pg_class i ON i.oid = ix.indexrelid JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND "
    "a.attnum = ANY(ix.indkey) WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') ORDER BY n.nspname, "
    "t.relname, i.relname, pg_catalog.array_position(ix.indkey, a.attnum)";

// Sizing a table: each statement runs in a transaction of its own that sets its lock and statement
// timeouts (the user's own settings stay as they are), and all of them together stop being sent
// once the budget is spent, so that no table, however big or however locked, holds up the load.
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSizingLockTimeout{100};
constexpr std::chrono::milliseconds kSizingStatementTimeout{1000};
constexpr std::chrono::milliseconds kSizingBudget{3000};

// Statements are sent in windows so that neither side's socket buffer can fill while the other
// waits, which would stall a blocking pipeline.
constexpr std::size_t kSizingWindow = 32;


struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

using RelationKey = std::pair<std::string, std::string>;

struct RawColumn {
  std::string name;
  std::string data_type;
  std::string is_nullable;
  std::optional<std::string> default_value;
};

Expected<Result> run_query(PGconn* conn, const char* sql) {
  Result result(PQexecParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0));
  if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    return std::unexpected(result_error(conn, result.get()));
  }
  return result;
}

// Reads a field the catalogue cannot do without; NULL there means the server's answer is not
// what the load expects.
Expected<std::string> required_text(const PGresult* r, int row, int col) {
  if (PQgetisnull(r, row, col)) {
    return std::unexpected(fmt::format("PostgreSQL returned NULL for the catalogue field {}", PQfname(r, col)));
  }
  return std::string(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
}

template <std::size_t N>
using Fields = std::array<std::string, N>;

// The first N fields of a row, all required; the first NULL among them is the error.
template <std::size_t N>
Expected<Fields<N>> required_fields(const PGresult* r, int row) {
  Fields<N> fields;
  for (std::size_t i = 0; i < N; ++i) {
    auto text = required_text(r, row, static_cast<int>(i));
    if (!text) return std::unexpected(text.error());
    fields[i] = std::move(*text);
  }
  return fields;
}

// Runs one detail statement and hands each row's first N fields to `take` (with the result and
// row, for a nullable field past them); the first error, the server's or `take`'s, ends the read.
template <std::size_t N, typename Take>
Expected<void> read_rows(PGconn* conn, const char* sql, Take&& take) {
  auto r = run_query(conn, sql);
  if (!r) return std::unexpected(r.error());
  for (int row = 0; row < PQntuples(r->get()); ++row) {
    auto fields = required_fields<N>(r->get(), row);
    if (!fields) return std::unexpected(fields.error());
    if (auto taken = take(*fields, r->get(), row); !taken) return taken;
  }
  return {};
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string quote(std::string_view name) { return quote_identifier(name, '"'); }

std::optional<std::int64_t> parse_int64(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The planner's row estimate from the text of EXPLAIN (FORMAT JSON); it sizes a table from its
// current number of pages even when the table was never analysed.
std::optional<std::int64_t> planned_rows(const std::string& json) {
  auto plan = nlohmann::json::parse(json, nullptr, false);
  if (plan.is_discarded() || !plan.is_array() || plan.empty()) return std::nullopt;
  const auto& top = plan[0];
  if (!top.is_object() || !top.contains("Plan") || !top["Plan"].is_object()) return std::nullopt;
  const auto& rows = top["Plan"]["Plan Rows"];
  if (!rows.is_number()) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(rows.get<double>()));
}

// One sizing statement and what it answered: the first field of its first row, absent when it
// failed (timed out, no right to read the table) or was never sent (the budget was spent).
struct Sized {
  std::string sql;
  std::optional<std::string> value;
};

// Reads the two sync groups of one sizing statement; false when the connection broke.
bool read_sized(PGconn* conn, Sized& item) {
  int syncs = 0;
  int nulls = 0;
  int statement = 0;  // BEGIN, SET LOCAL, SET LOCAL, the statement itself
  while (syncs < 2) {
    Result r(PQgetResult(conn));
    if (!r) {
      if (PQstatus(conn) == CONNECTION_BAD || ++nulls > 1) return false;
      continue;
    }
    nulls = 0;
    const ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_PIPELINE_SYNC) {
      ++syncs;
      continue;
    }
    if (syncs == 0 && statement++ == 3 && status == PGRES_TUPLES_OK && PQntuples(r.get()) >= 1 &&
        PQnfields(r.get()) >= 1 && !PQgetisnull(r.get(), 0, 0)) {
      item.value.emplace(PQgetvalue(r.get(), 0, 0), static_cast<std::size_t>(PQgetlength(r.get(), 0, 0)));
    }
    if (status == PGRES_FATAL_ERROR && PQstatus(conn) == CONNECTION_BAD) return false;
  }
  return true;
}

// Runs the sizing statements pipelined, each in a transaction of its own with its timeouts and a
// sync point after it, so that one that fails affects nothing else; the transaction is ended in a
// second sync group, which commits it or, after a failure, rolls it back. Nothing more is sent
// once the deadline has passed or the ticket was fired.
Expected<void> run_sizing(PGconn* conn, std::vector<Sized>& work, Clock::time_point deadline,
                          const std::function<bool()>& cancelled) {
  if (work.empty()) return {};
  if (PQenterPipelineMode(conn) != 1) return std::unexpected(connection_error(conn));
  auto send = [&](const std::string& sql) {
    return PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  };
  for (std::size_t start = 0; start < work.size(); start += kSizingWindow) {
    const auto now = Clock::now();
    if (now >= deadline || cancelled()) break;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const std::string timeouts[] = {
        fmt::format("SET LOCAL lock_timeout = {}", kSizingLockTimeout.count()),
        fmt::format("SET LOCAL statement_timeout = {}",
                    std::max<std::int64_t>(1, std::min(kSizingStatementTimeout, remaining).count()))};
    const std::size_t end = std::min(work.size(), start + kSizingWindow);
    for (std::size_t i = start; i < end; ++i) {
      if (!send("BEGIN") || !send(timeouts[0]) || !send(timeouts[1]) || !send(work[i].sql) ||
          PQpipelineSync(conn) != 1 || !send("COMMIT") || PQpipelineSync(conn) != 1) {
        return std::unexpected(connection_error(conn));
      }
    }
    for (std::size_t i = start; i < end; ++i) {
      if (!read_sized(conn, work[i])) return std::unexpected(connection_error(conn));
    }
  }
  if (PQexitPipelineMode(conn) != 1) return std::unexpected(connection_error(conn));
  return {};
}

// A table and what sizing it needs.
struct Sizing {
  TableStructure* table = nullptr;
  std::string qualified;                 // quoted schema and name
  char kind = 'r';                       // pg_class.relkind
  std::optional<std::int64_t> estimate;  // none when the server has none
};

// Sets the row counts: the server's estimate for big tables, a bounded count for small ones and
// for foreign tables (whose estimate says nothing of the remote table), and the planner's
// estimate first for tables the server has no figure for.
Expected<void> size_tables(PGconn* conn, std::vector<Sizing>& tables, const std::function<bool()>& cancelled) {
  auto show_estimate = [](Sizing& t) {
    t.table->row_count = t.estimate;
    t.table->row_count_estimated = true;
  };
  if (PQtransactionStatus(conn) != PQTRANS_IDLE) {
    for (Sizing& t : tables) {
      if (t.estimate) show_estimate(t);
    }
    return {};
  }
  const auto deadline = Clock::now() + kSizingBudget;

  std::vector<Sizing*> unknown;
  std::vector<Sized> plans;
  for (Sizing& t : tables) {
    if (t.kind == 'f' || t.estimate) continue;
    unknown.push_back(&t);
    plans.push_back({"EXPLAIN (FORMAT JSON) SELECT 1 FROM " + t.qualified, std::nullopt});
  }
  if (auto ran = run_sizing(conn, plans, deadline, cancelled); !ran) return ran;
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    if (plans[i].value) unknown[i]->estimate = planned_rows(*plans[i].value);
  }

  std::vector<Sizing*> counted;
  std::vector<Sized> counts;
  for (Sizing& t : tables) {
    if (t.kind != 'f' && !t.estimate) continue;  // no estimate even from the planner: left absent
    if (t.kind != 'f' && *t.estimate >= kExactCountBelow) {
      show_estimate(t);
      continue;
    }
    counted.push_back(&t);
    counts.push_back({"SELECT COUNT(*) FROM " + t.qualified, std::nullopt});
  }
  if (auto ran = run_sizing(conn, counts, deadline, cancelled); !ran) return ran;
  for (std::size_t i = 0; i < counted.size(); ++i) {
    if (counts[i].value) counted[i]->table->row_count = parse_int64(*counts[i].value);
  }
  return {};
}

}  // namespace

std::string connection_error(const PGconn* conn) {
  std::string text = conn ? PQerrorMessage(conn) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string result_error(const PGconn* conn, const PGresult* result) {
  std::string text = result ? PQresultErrorMessage(result) : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? connection_error(conn) : text;
}

CatalogStatements catalog_statements(int server_version) {
  CatalogStatements statements;
  statements.relations =
      fmt::format(fmt::runtime(kRelationsSql),
                  fmt::arg("estimate", server_version >= 140000 ? kEstimateSince14 : kEstimateBefore14));
  statements.primary_keys = kPrimaryKeysSql;
  statements.columns = kColumnsSql;
  statements.foreign_keys = fmt::format(fmt::runtime(kForeignKeysSql),
                                        fmt::arg("clones", server_version >= 110000 ? kNoForeignKeyClones : ""));
  statements.indexes = kIndexesSql;
  return statements;
}

Expected<Catalog> load_catalog(PGconn* conn, const std::function<bool()>& cancelled) {
  return load_catalog(conn, cancelled, catalog_statements(PQserverVersion(conn)));
}

Expected<Catalog> load_catalog(PGconn* conn, const std::function<bool()>& cancelled,
                               const CatalogStatements& statements) {
  const auto stopped = [] { return std::unexpected(std::string(kCancelledBeforeSent)); };
  if (cancelled()) return stopped();
  auto relations = run_query(conn, statements.relations.c_str());
  if (!relations) return std::unexpected(relations.error());

  std::map<RelationKey, std::vector<std::string>> primary_keys;
  if (cancelled()) return stopped();
  auto read = read_rows<3>(conn, statements.primary_keys.c_str(), [&](Fields<3>& f, const PGresult*, int) -> Expected<void> {
    primary_keys[{f[0], f[1]}].push_back(std::move(f[2]));
    return {};
  });
  if (!read) return std::unexpected(read.error());

  std::map<RelationKey, std::vector<RawColumn>> columns;
  if (cancelled()) return stopped();
  read = read_rows<5>(conn, statements.columns.c_str(), [&](Fields<5>& f, const PGresult* r, int row) -> Expected<void> {
    RawColumn c{std::move(f[2]), std::move(f[3]), std::move(f[4]), std::nullopt};
    if (!PQgetisnull(r, row, 5)) c.default_value = PQgetvalue(r, row, 5);
    columns[{f[0], f[1]}].push_back(std::move(c));
    return {};
  });
  if (!read) return std::unexpected(read.error());

  std::map<RelationKey, std::vector<ForeignKeyInfo>> foreign_keys;
  if (cancelled()) return stopped();
  read = read_rows<5>(conn, statements.foreign_keys.c_str(), [&](Fields<5>& f, const PGresult*, int) -> Expected<void> {
    foreign_keys[{f[0], f[1]}].push_back(ForeignKeyInfo{std::move(f[2]), std::move(f[3]), std::move(f[4])});
    return {};
  });
  if (!read) return std::unexpected(read.error());

  std::map<RelationKey, std::vector<IndexInfo>> indexes;
  if (cancelled()) return stopped();
  read = read_rows<5>(conn, statements.indexes.c_str(), [&](Fields<5>& f, const PGresult*, int) -> Expected<void> {
    if (f[3] != "t" && f[3] != "f") {
      return std::unexpected(fmt::format("PostgreSQL returned \"{}\" for the boolean catalogue field indisunique", f[3]));
    }
    fold_index_row(indexes[{f[0], f[1]}], f[2], f[4], f[3] == "t");
    return {};
  });
  if (!read) return std::unexpected(read.error());

  Catalog catalog;
  const PGresult* rel = relations->get();
  struct Slot {
    std::size_t schema;
    std::size_t table;
    Sizing sizing;
  };
  std::vector<Slot> slots;
  for (int row = 0; row < PQntuples(rel); ++row) {
    auto fields = required_fields<5>(rel, row);
    if (!fields) return std::unexpected(fields.error());
    const std::string& schema = (*fields)[0];
    const std::string& name = (*fields)[1];
    const char kind = (*fields)[2].empty() ? 'r' : (*fields)[2][0];
    const RelationKey key{schema, name};

    TableStructure table;
    table.name = name;
    table.is_view = kind == 'v';
    const auto& pk = primary_keys[key];
    for (RawColumn& raw : columns[key]) {
      ColumnInfo c;
      c.primary_key = std::ranges::find(pk, raw.name) != pk.end();
      c.name = std::move(raw.name);
      c.type_class = classify_type(raw.data_type);
      c.data_type = std::move(raw.data_type);
      c.default_value = std::move(raw.default_value);
      c.not_null = equals_ignoring_ascii_case(raw.is_nullable, "NO");
      table.columns.push_back(std::move(c));
    }
    table.foreign_keys = std::move(foreign_keys[key]);
    table.indexes = std::move(indexes[key]);

    auto schema_it = std::ranges::find_if(catalog.schemas, [&](const CatalogSchema& s) { return s.name == schema; });
    if (schema_it == catalog.schemas.end()) {
      catalog.schemas.push_back(CatalogSchema{schema, {}});
      schema_it = std::prev(catalog.schemas.end());
    }
    schema_it->tables.push_back(std::move(table));
    if (kind == 'v') continue;
    // The larger of the last analysis's figure and the live rows the statistics have counted
    // since: either alone lags behind a table that grew or was loaded since.
    Sizing sizing;
    sizing.qualified = quote(schema) + "." + quote(name);
    sizing.kind = kind;
    const auto analysed = parse_int64((*fields)[3]).value_or(-1);
    const auto live = parse_int64((*fields)[4]).value_or(0);
    if (analysed >= 0) {
      sizing.estimate = std::max(analysed, live);
    } else if (live > 0) {
      sizing.estimate = live;
    }
    slots.push_back(Slot{static_cast<std::size_t>(schema_it - catalog.schemas.begin()), schema_it->tables.size() - 1,
                         std::move(sizing)});
  }

  std::vector<Sizing> sizings;
  sizings.reserve(slots.size());
  for (Slot& slot : slots) {
    slot.sizing.table = &catalog.schemas[slot.schema].tables[slot.table];
    sizings.push_back(std::move(slot.sizing));
  }
  if (auto sized = size_tables(conn, sizings, cancelled); !sized) return std::unexpected(sized.error());
  if (cancelled()) return stopped();
  return catalog;
}

}  // namespace db_client::pg
