#include "engine_pg/pg_catalog.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/type_class.h"

namespace db_client::pg {
namespace {

// The per-relation details are read with one statement each for the whole database: the views
// behind them cost time in proportion to the whole catalogue on every call, so asking once per
// table made the load quadratic. Everything comes from pg_catalog, which answers in a fraction of
// the time of information_schema's views, and those views also show a table's constraints only
// to roles that may change the table, so a reader with SELECT rights alone saw no keys. The
// relations are the ones information_schema.tables lists (the same kinds, schemas and privilege
// test), in its order, and materialized views besides; the last field says whether the role may
// count the table's rows (SELECT on the table or on any of its columns).
// The names step reads the first three fields alone.
constexpr const char* kRelationsSql =
    "SELECT n.nspname, c.relname, c.relkind{sizing} FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('r', "
    "'v', 'f', 'p', 'm') AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND NOT "
    "pg_catalog.pg_is_other_temp_schema(n.oid) AND (pg_catalog.pg_has_role(c.relowner, 'USAGE') OR "
    "pg_catalog.has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER') OR "
    "pg_catalog.has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES')){only} ORDER BY n.nspname, "
    "c.relname";
constexpr const char* kSizingFields =
    ", {estimate}, pg_catalog.pg_stat_get_live_tuples(c.oid), pg_catalog.has_table_privilege(c.oid, 'SELECT') OR "
    "pg_catalog.has_any_column_privilege(c.oid, 'SELECT')";

// reltuples is -1 for a table never vacuumed or analysed from PostgreSQL 14 on; before that it
// was 0, as for an empty table, and only relpages 0 as well tells the two apart.
constexpr const char* kEstimateSince14 = "pg_catalog.round(c.reltuples)::bigint";
constexpr const char* kEstimateBefore14 =
    "CASE WHEN c.reltuples = 0 AND c.relpages = 0 THEN -1 ELSE pg_catalog.round(c.reltuples)::bigint END";

constexpr const char* kPrimaryKeysSql =
    "SELECT n.nspname, c.relname, a.attname FROM pg_catalog.pg_constraint k JOIN pg_catalog.pg_class c ON c.oid = "
    "k.conrelid JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace CROSS JOIN LATERAL "
    "pg_catalog.unnest(k.conkey) AS u(attnum) JOIN pg_catalog.pg_attribute a ON a.attrelid = k.conrelid AND a.attnum "
    "= u.attnum WHERE k.contype = 'p' AND n.nspname NOT IN ('pg_catalog', 'information_schema'){only}";

// The columns information_schema.columns shows (the same privilege test), with the type as the
// server writes it (length, precision, array brackets, the domain's or enum's own name: the type and
// its modifier here, written out by kTypeNamesSql), NOT NULL
// from the column or its domain, the default, and what makes the column generated: its identity
// kind ('a' always, 'd' by default) and {generated} ('s' for a stored expression, from
// PostgreSQL 12 on; the expression is then in pg_attrdef). The rows come in no particular order:
// sorting a hundred thousand of them by name took the server longer than reading them, so each
// table's columns are put in attnum order here.
constexpr const char* kColumnsSql =
    "SELECT n.nspname, c.relname, a.attname, a.atttypid, a.atttypmod, a.attnotnull OR (t.typtype = 'd' AND "
    "t.typnotnull), a.attidentity, {generated}, a.attnum, pg_catalog.pg_get_expr(d.adbin, d.adrelid) "
    "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid JOIN pg_catalog.pg_namespace "
    "n ON n.oid = c.relnamespace JOIN pg_catalog.pg_type t ON t.oid = a.atttypid LEFT JOIN pg_catalog.pg_attrdef d "
    "ON d.adrelid = a.attrelid AND d.adnum = a.attnum WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN "
    "('r', 'v', 'f', 'p', 'm') AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND NOT "
    "pg_catalog.pg_is_other_temp_schema(n.oid) AND (pg_catalog.pg_has_role(c.relowner, 'USAGE') OR "
    "pg_catalog.has_column_privilege(c.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES')){only}";
constexpr const char* kGeneratedSince12 = "a.attgenerated";
// A catalogue holds few distinct types however many columns it has: each (type, modifier) pair is
// written out once, in one more statement, rather than once per column.
constexpr const char* kTypeNamesSql =
    "SELECT pg_catalog.format_type(x.t, x.m) FROM ROWS FROM (pg_catalog.unnest($1::pg_catalog.oid[]), "
    "pg_catalog.unnest($2::pg_catalog.int4[])) WITH ORDINALITY AS x(t, m, i) ORDER BY x.i";
constexpr const char* kGeneratedBefore12 = "''::text";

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
    "WHERE k.contype = 'f' AND n.nspname NOT IN ('pg_catalog', 'information_schema'){only}{clones} ORDER BY n.nspname, "
    "c.relname, k.conname, k.oid, u.position";
constexpr const char* kNoForeignKeyClones =
    " AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_constraint p WHERE p.oid = k.conparentid AND p.conrelid = "
    "k.conrelid)";

// One row per index part, in the index's order: the column's name, or for an expression part the
// expression as the server prints it; whether the part is past the key ({key_parts}: INCLUDE
// columns, PostgreSQL 11 on); and the predicate of a partial index. A column named twice is two parts.
// Unsorted, like the columns: each table's parts are put in index name and part order here.
constexpr const char* kIndexesSql =
    "SELECT n.nspname, t.relname, i.relname, ix.indisunique, CASE WHEN k.attnum = 0 THEN "
    "pg_catalog.pg_get_indexdef(ix.indexrelid, k.pos::integer, true) ELSE a.attname::text END, k.pos > {key_parts}, "
    "k.pos, pg_catalog.pg_get_expr(ix.indpred, ix.indrelid, true) FROM pg_catalog.pg_index ix JOIN pg_catalog.pg_class t "
    "ON t.oid = ix.indrelid JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace JOIN pg_catalog.pg_class i ON "
    "i.oid = ix.indexrelid CROSS JOIN LATERAL pg_catalog.unnest(ix.indkey::pg_catalog.int2[]) WITH ORDINALITY AS "
    "k(attnum, pos) LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = ix.indrelid AND a.attnum = k.attnum WHERE "
    "n.nspname NOT IN ('pg_catalog', 'information_schema'){only}";

// Sizing a table: each statement runs in a transaction of its own that sets its lock and statement
// timeouts (the user's own settings stay as they are), and all of them together stop being sent
// once the budget is spent, so that no table, however big or however locked, holds up the load.
// Counting costs the server about half a millisecond a table however small the table (opening it
// and its indexes to plan the count), so the budget lets a few thousand tables be counted; on a
// bigger catalogue the tables past it show the statistics' estimate, marked as one.
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kSizingLockTimeout{100};
constexpr std::chrono::milliseconds kSizingStatementTimeout{1000};
constexpr std::chrono::milliseconds kSizingBudget{1000};

// Statements are sent in windows so that neither side's socket buffer can fill while the other
// waits, which would stall a blocking pipeline.
constexpr std::size_t kSizingWindow = 32;

// The most tables one counting statement reads: with a known estimate, and with none.
constexpr std::size_t kCountGroupTables = 100;
constexpr std::size_t kCountGroupUnknownTables = 25;
constexpr std::size_t kCountGroupWindow = 2;


struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

using RelationKey = std::pair<std::string, std::string>;

struct RawColumn {
  std::int64_t attnum = 0;
  std::string name;
  std::string data_type;
  bool not_null = false;
  std::optional<std::string> default_value;
  const std::pair<const std::pair<std::string, std::string>, std::string>* type = nullptr;  // its entry in the type names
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

// A boolean field in the text form ("t" or "f"); anything else is not what the load expects.
Expected<bool> boolean_field(const std::string& text, const char* field) {
  if (text == "t" || text == "f") return text == "t";
  return std::unexpected(fmt::format("PostgreSQL returned \"{}\" for the boolean catalogue field {}", text, field));
}

// What the catalogue shows in place of a default for a generated column: how it is generated.
std::optional<std::string> generation_or_default(const std::string& identity, const std::string& generated,
                                                 std::optional<std::string> expression) {
  if (identity == "a") return "generated always as identity";
  if (identity == "d") return "generated by default as identity";
  if (generated == "s") return "generated always as (" + expression.value_or("") + ") stored";
  return expression;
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

// One sizing statement and what it answered: its rows, absent when it failed (timed out, no right
// to read a table) or was never sent (the budget was spent).
struct Sized {
  std::string sql;
  Result rows;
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
    if (status == PGRES_FATAL_ERROR && PQstatus(conn) == CONNECTION_BAD) return false;
    if (syncs == 0 && statement++ == 3 && status == PGRES_TUPLES_OK && PQnfields(r.get()) >= 1) {
      item.rows = std::move(r);
    }
  }
  return true;
}

// The first field of the first row of an answered statement.
std::optional<std::string> first_value(const Sized& item) {
  if (!item.rows || PQntuples(item.rows.get()) < 1 || PQgetisnull(item.rows.get(), 0, 0)) return std::nullopt;
  return std::string(PQgetvalue(item.rows.get(), 0, 0), static_cast<std::size_t>(PQgetlength(item.rows.get(), 0, 0)));
}

// Runs the sizing statements pipelined, each in a transaction of its own with its timeouts and a
// sync point after it, so that one that fails affects nothing else; the transaction is ended in a
// second sync group, which commits it or, after a failure, rolls it back. Nothing more is sent
// once the deadline has passed or the ticket was fired; `window` statements are sent at a time.
Expected<void> run_sizing(PGconn* conn, std::vector<Sized>& work, Clock::time_point deadline,
                          const std::function<bool()>& cancelled, std::size_t window = kSizingWindow) {
  if (work.empty()) return {};
  if (PQenterPipelineMode(conn) != 1) return std::unexpected(connection_error(conn));
  auto send = [&](const std::string& sql) {
    return PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
  };
  for (std::size_t start = 0; start < work.size(); start += window) {
    const auto now = Clock::now();
    if (now >= deadline || cancelled()) break;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const std::string timeouts[] = {
        fmt::format("SET LOCAL lock_timeout = {}", kSizingLockTimeout.count()),
        fmt::format("SET LOCAL statement_timeout = {}",
                    std::max<std::int64_t>(1, std::min(kSizingStatementTimeout, remaining).count()))};
    const std::size_t end = std::min(work.size(), start + window);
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
  bool countable = true;                 // the role may count its rows
};

// One statement that counts every table of the group, each row tagged with the table's place in it.
std::string count_sql(const std::vector<Sizing*>& group) {
  std::string sql;
  for (std::size_t i = 0; i < group.size(); ++i) {
    sql += fmt::format("{}SELECT {}, pg_catalog.count(*) FROM {}", i == 0 ? "" : " UNION ALL ", i, group[i]->qualified);
  }
  return sql;
}

// Sets the counts that one group statement answered; false when it failed.
bool take_counts(const Sized& item, const std::vector<Sizing*>& group) {
  if (!item.rows) return false;
  const PGresult* r = item.rows.get();
  if (PQnfields(r) != 2) return false;
  for (int row = 0; row < PQntuples(r); ++row) {
    const auto place = parse_int64(PQgetvalue(r, row, 0));
    if (!place || *place < 0 || static_cast<std::size_t>(*place) >= group.size()) continue;
    group[static_cast<std::size_t>(*place)]->table->row_count = parse_int64(PQgetvalue(r, row, 1));
  }
  return true;
}

// Sets the row counts: the server's estimate for big tables and a bounded count for the others,
// many tables to a statement. A group holds, by the server's estimates, no more rows than one
// table below the exact-count bound, so that the statement timeout means for a group what it
// means for one table, and a bounded number of tables (each holds its lock until the group's
// transaction ends). Tables with no estimate are counted in small groups of their own; foreign
// tables (whose estimate says nothing of the remote table) alone. A group that fails (a locked
// table, one slower than the bound) is sized again table by table as before grouping: the
// planner's estimate first for a table without one, then a count if that is small; so one such
// table costs the others nothing but time. Tables the role may not read are not counted. The
// tables without statistics are counted first (nothing else gives them a figure); a table whose
// count failed or was not reached within the budget shows its estimate when it has one.
Expected<void> count_tables(PGconn* conn, std::vector<Sizing>& tables, const std::function<bool()>& cancelled);

Expected<void> size_tables(PGconn* conn, std::vector<Sizing>& tables, const std::function<bool()>& cancelled) {
  auto counted = count_tables(conn, tables, cancelled);
  for (Sizing& t : tables) {
    if (!t.table->row_count && t.estimate) {
      t.table->row_count = t.estimate;
      t.table->row_count_estimated = true;
    }
  }
  return counted;
}

Expected<void> count_tables(PGconn* conn, std::vector<Sizing>& tables, const std::function<bool()>& cancelled) {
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

  std::vector<std::vector<Sizing*>> groups;
  std::optional<std::size_t> known;    // the group open for tables with an estimate
  std::optional<std::size_t> unknown;  // the group open for tables without one
  std::int64_t known_rows = 0;
  for (Sizing& t : tables) {
    if (t.kind != 'f' && t.estimate && *t.estimate >= kExactCountBelow) {
      show_estimate(t);
      continue;
    }
    if (!t.countable) continue;
    if (t.kind == 'f') {
      groups.push_back({&t});
    } else if (!t.estimate) {
      if (!unknown || groups[*unknown].size() >= kCountGroupUnknownTables) {
        unknown = groups.size();
        groups.emplace_back();
      }
      groups[*unknown].push_back(&t);
    } else {
      if (!known || groups[*known].size() >= kCountGroupTables || known_rows + *t.estimate > kExactCountBelow) {
        known = groups.size();
        groups.emplace_back();
        known_rows = 0;
      }
      groups[*known].push_back(&t);
      known_rows += *t.estimate;
    }
  }
  std::ranges::stable_partition(groups, [](const std::vector<Sizing*>& g) { return !g.front()->estimate; });
  std::vector<Sized> counts;
  counts.reserve(groups.size());
  for (const auto& group : groups) counts.push_back({count_sql(group), nullptr});
  // A group statement costs the server tens of milliseconds, so few are sent at a time: the
  // budget is looked at before each window.
  if (auto ran = run_sizing(conn, counts, deadline, cancelled, kCountGroupWindow); !ran) return ran;

  std::vector<Sizing*> again;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (take_counts(counts[i], groups[i])) continue;
    if (groups[i].size() == 1 && (groups[i][0]->kind == 'f' || groups[i][0]->estimate)) continue;
    again.insert(again.end(), groups[i].begin(), groups[i].end());
  }
  if (again.empty()) return {};

  std::vector<Sizing*> planned;
  std::vector<Sized> plans;
  for (Sizing* t : again) {
    if (t->estimate) continue;
    planned.push_back(t);
    plans.push_back({"EXPLAIN (FORMAT JSON) SELECT 1 FROM " + t->qualified, nullptr});
  }
  if (auto ran = run_sizing(conn, plans, deadline, cancelled); !ran) return ran;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (auto plan = first_value(plans[i])) planned[i]->estimate = planned_rows(*plan);
  }
  std::vector<std::vector<Sizing*>> singles;
  for (Sizing* t : again) {
    if (!t->estimate) continue;  // no estimate even from the planner: left absent
    if (*t->estimate >= kExactCountBelow) {
      show_estimate(*t);
      continue;
    }
    singles.push_back({t});
  }
  std::vector<Sized> single_counts;
  for (const auto& single : singles) single_counts.push_back({count_sql(single), nullptr});
  if (auto ran = run_sizing(conn, single_counts, deadline, cancelled); !ran) return ran;
  for (std::size_t i = 0; i < singles.size(); ++i) take_counts(single_counts[i], singles[i]);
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

namespace {

// The statements of one load; `relation`, when given, is the (schema, name) pair as SQL literals
// that every statement is narrowed to.
CatalogStatements statements_for(int server_version,
                                 const std::optional<std::pair<std::string, std::string>>& relation) {
  const auto only = [&](std::string_view alias) {
    return relation ? fmt::format(" AND n.nspname = {} AND {}.relname = {}", relation->first, alias, relation->second)
                    : std::string();
  };
  CatalogStatements statements;
  statements.names = fmt::format(fmt::runtime(kRelationsSql), fmt::arg("sizing", ""), fmt::arg("only", only("c")));
  statements.relations = fmt::format(
      fmt::runtime(kRelationsSql),
      fmt::arg("sizing", fmt::format(fmt::runtime(kSizingFields),
                                     fmt::arg("estimate", server_version >= 140000 ? kEstimateSince14 : kEstimateBefore14))),
      fmt::arg("only", only("c")));
  statements.primary_keys = fmt::format(fmt::runtime(kPrimaryKeysSql), fmt::arg("only", only("c")));
  statements.columns =
      fmt::format(fmt::runtime(kColumnsSql),
                  fmt::arg("generated", server_version >= 120000 ? kGeneratedSince12 : kGeneratedBefore12),
                  fmt::arg("only", only("c")));
  statements.foreign_keys = fmt::format(fmt::runtime(kForeignKeysSql),
                                        fmt::arg("clones", server_version >= 110000 ? kNoForeignKeyClones : ""),
                                        fmt::arg("only", only("c")));
  statements.indexes = fmt::format(fmt::runtime(kIndexesSql),
                                   fmt::arg("key_parts", server_version >= 110000 ? "ix.indnkeyatts" : "ix.indnatts"),
                                   fmt::arg("only", only("t")));
  return statements;
}

std::optional<std::string> literal(PGconn* conn, std::string_view text) {
  std::unique_ptr<char, decltype(&PQfreemem)> quoted(PQescapeLiteral(conn, text.data(), text.size()), &PQfreemem);
  if (!quoted) return std::nullopt;
  return std::string(quoted.get());
}

// Fills the details of the catalogue's relations; answers how many of them the server still lists.
Expected<std::size_t> fill_details(PGconn* conn, const std::function<bool()>& cancelled, Catalog& catalog,
                                   const CatalogStatements& statements);

}  // namespace

CatalogStatements catalog_statements(int server_version) { return statements_for(server_version, std::nullopt); }

Expected<Catalog> load_catalog(PGconn* conn, const std::function<bool()>& cancelled) {
  return load_catalog(conn, cancelled, catalog_statements(PQserverVersion(conn)));
}

Expected<Catalog> load_catalog(PGconn* conn, const std::function<bool()>& cancelled,
                               const CatalogStatements& statements) {
  auto catalog = read_catalogue_names(conn, cancelled, statements);
  if (!catalog) return catalog;
  if (auto details = fill_details(conn, cancelled, *catalog, statements); !details) {
    return std::unexpected(details.error());
  }
  return catalog;
}

Expected<Catalog> read_catalogue_names(PGconn* conn, const std::function<bool()>& cancelled) {
  return read_catalogue_names(conn, cancelled, catalog_statements(PQserverVersion(conn)));
}

Expected<Catalog> read_catalogue_names(PGconn* conn, const std::function<bool()>& cancelled,
                                       const CatalogStatements& statements) {
  if (cancelled()) return std::unexpected(std::string(kCancelledBeforeSent));
  auto relations = run_query(conn, statements.names.c_str());
  if (!relations) return std::unexpected(relations.error());
  Catalog catalog;
  const PGresult* listed = relations->get();
  for (int row = 0; row < PQntuples(listed); ++row) {
    auto fields = required_fields<3>(listed, row);
    if (!fields) return std::unexpected(fields.error());
    auto& [schema, name, kind] = *fields;
    if (catalog.schemas.empty() || catalog.schemas.back().name != schema) {
      catalog.schemas.push_back(CatalogSchema{std::move(schema), {}});
    }
    TableStructure table;
    table.name = std::move(name);
    table.is_view = kind == "v" || kind == "m";
    catalog.schemas.back().tables.push_back(std::move(table));
  }
  return catalog;
}

Expected<void> read_catalogue_details(PGconn* conn, const std::function<bool()>& cancelled, Catalog& catalog) {
  auto found = fill_details(conn, cancelled, catalog, catalog_statements(PQserverVersion(conn)));
  if (!found) return std::unexpected(found.error());
  return {};
}

Expected<TableStructure> read_relation_details(PGconn* conn, const std::function<bool()>& cancelled,
                                               std::string_view schema, std::string_view name) {
  const auto schema_literal = literal(conn, schema);
  const auto name_literal = literal(conn, name);
  if (!schema_literal || !name_literal) return std::unexpected(connection_error(conn));
  Catalog one;
  one.schemas.push_back(CatalogSchema{std::string(schema), {}});
  one.schemas.back().tables.push_back(TableStructure{.name = std::string(name)});
  auto found = fill_details(conn, cancelled, one,
                            statements_for(PQserverVersion(conn), std::pair{*schema_literal, *name_literal}));
  if (!found) return std::unexpected(found.error());
  if (*found == 0) return std::unexpected(fmt::format("There is no relation {}.{} that this role may see", schema, name));
  return std::move(one.schemas.back().tables.back());
}

namespace {

Expected<std::size_t> fill_details(PGconn* conn, const std::function<bool()>& cancelled, Catalog& catalog,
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
  std::map<std::pair<std::string, std::string>, std::string> type_names;  // by type oid and modifier
  read = read_rows<9>(conn, statements.columns.c_str(), [&](Fields<9>& f, const PGresult* r, int row) -> Expected<void> {
    auto not_null = boolean_field(f[5], "attnotnull");
    if (!not_null) return std::unexpected(not_null.error());
    std::optional<std::string> expression;
    if (!PQgetisnull(r, row, 9)) expression = PQgetvalue(r, row, 9);
    auto type = type_names.try_emplace({std::move(f[3]), std::move(f[4])}).first;
    columns[{f[0], f[1]}].push_back(RawColumn{parse_int64(f[8]).value_or(0), std::move(f[2]), {}, *not_null,
                                              generation_or_default(f[6], f[7], std::move(expression)), &*type});
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (!type_names.empty()) {
    if (cancelled()) return stopped();
    std::string oids = "{", modifiers = "{";
    for (const auto& [key, name] : type_names) {
      oids += (oids.size() > 1 ? "," : "") + key.first;
      modifiers += (modifiers.size() > 1 ? "," : "") + key.second;
    }
    oids += "}";
    modifiers += "}";
    const char* params[] = {oids.c_str(), modifiers.c_str()};
    Result names(PQexecParams(conn, kTypeNamesSql, 2, nullptr, params, nullptr, nullptr, 0));
    if (!names || PQresultStatus(names.get()) != PGRES_TUPLES_OK) {
      return std::unexpected(result_error(conn, names.get()));
    }
    if (PQntuples(names.get()) != static_cast<int>(type_names.size())) {
      return std::unexpected(std::string("PostgreSQL returned a different number of type names than asked for"));
    }
    int row = 0;
    for (auto& [key, name] : type_names) {
      auto text = required_text(names.get(), row++, 0);
      if (!text) return std::unexpected(text.error());
      name = std::move(*text);
    }
  }
  for (auto& [key, list] : columns) {
    std::ranges::sort(list, {}, &RawColumn::attnum);
    for (RawColumn& c : list) c.data_type = c.type->second;
  }

  std::map<RelationKey, std::vector<ForeignKeyInfo>> foreign_keys;
  if (cancelled()) return stopped();
  read = read_rows<5>(conn, statements.foreign_keys.c_str(), [&](Fields<5>& f, const PGresult*, int) -> Expected<void> {
    foreign_keys[{f[0], f[1]}].push_back(ForeignKeyInfo{std::move(f[2]), std::move(f[3]), std::move(f[4])});
    return {};
  });
  if (!read) return std::unexpected(read.error());

  if (cancelled()) return stopped();
  struct RawIndexPart {
    std::string index;
    std::int64_t position = 0;
    bool unique = false;
    std::string part;
    bool included = false;
    std::optional<std::string> predicate;
  };
  std::map<RelationKey, std::vector<RawIndexPart>> index_parts;
  read = read_rows<7>(conn, statements.indexes.c_str(), [&](Fields<7>& f, const PGresult* r, int row) -> Expected<void> {
    auto unique = boolean_field(f[3], "indisunique");
    auto included = boolean_field(f[5], "indnkeyatts");
    if (!unique || !included) return std::unexpected(!unique ? unique.error() : included.error());
    RawIndexPart part{std::move(f[2]), parse_int64(f[6]).value_or(0), *unique, std::move(f[4]), *included, std::nullopt};
    if (!PQgetisnull(r, row, 7)) part.predicate = PQgetvalue(r, row, 7);
    index_parts[{f[0], f[1]}].push_back(std::move(part));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  std::map<RelationKey, std::vector<IndexInfo>> indexes;
  for (auto& [key, parts] : index_parts) {
    std::ranges::sort(parts, {}, [](const RawIndexPart& p) { return std::tie(p.index, p.position); });
    auto& list = indexes[key];
    for (RawIndexPart& p : parts) {
      if (list.empty() || list.back().name != p.index) {
        list.push_back(IndexInfo{std::move(p.index), {}, p.unique, {}, std::move(p.predicate)});
      }
      (p.included ? list.back().included : list.back().columns).push_back(std::move(p.part));
    }
  }

  // The relations of the catalogue by name; a relation the names step did not list (created
  // since) waits for the next reading, and one listed but gone since keeps its name alone.
  std::map<RelationKey, TableStructure*> listed;
  for (CatalogSchema& schema : catalog.schemas) {
    for (TableStructure& table : schema.tables) listed.emplace(RelationKey{schema.name, table.name}, &table);
  }
  const PGresult* rel = relations->get();
  std::vector<Sizing> sizings;
  std::size_t found = 0;
  for (int row = 0; row < PQntuples(rel); ++row) {
    auto fields = required_fields<6>(rel, row);
    if (!fields) return std::unexpected(fields.error());
    const std::string& schema = (*fields)[0];
    const std::string& name = (*fields)[1];
    const char kind = (*fields)[2].empty() ? 'r' : (*fields)[2][0];
    const RelationKey key{schema, name};
    const auto slot = listed.find(key);
    if (slot == listed.end()) continue;
    ++found;

    TableStructure& table = *slot->second;
    table.is_view = kind == 'v' || kind == 'm';
    table.columns.clear();
    const auto& pk = primary_keys[key];
    for (RawColumn& raw : columns[key]) {
      ColumnInfo c;
      c.primary_key = std::ranges::find(pk, raw.name) != pk.end();
      c.name = std::move(raw.name);
      c.type_class = classify_type(raw.data_type);
      c.data_type = std::move(raw.data_type);
      c.default_value = std::move(raw.default_value);
      c.not_null = raw.not_null;
      table.columns.push_back(std::move(c));
    }
    table.foreign_keys = std::move(foreign_keys[key]);
    table.indexes = std::move(indexes[key]);
    table.row_count.reset();
    table.row_count_estimated = false;
    if (table.is_view) continue;
    // The larger of the last analysis's figure and the live rows the statistics have counted
    // since: either alone lags behind a table that grew or was loaded since.
    Sizing sizing;
    sizing.table = &table;
    sizing.qualified = quote(schema) + "." + quote(name);
    sizing.kind = kind;
    auto countable = boolean_field((*fields)[5], "has_table_privilege");
    if (!countable) return std::unexpected(countable.error());
    sizing.countable = *countable;
    const auto analysed = parse_int64((*fields)[3]).value_or(-1);
    const auto live = parse_int64((*fields)[4]).value_or(0);
    if (analysed >= 0) {
      sizing.estimate = std::max(analysed, live);
    } else if (live > 0) {
      sizing.estimate = live;
    }
    sizings.push_back(std::move(sizing));
  }

  if (auto sized = size_tables(conn, sizings, cancelled); !sized) return std::unexpected(sized.error());
  if (cancelled()) return stopped();
  return found;
}

}  // namespace

}  // namespace db_client::pg
