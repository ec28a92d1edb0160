#include "engine_pg/pg_catalog.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/type_class.h"

namespace db_client::pg {
namespace {

// The per-relation details are read with one statement each for the whole database: the views
// behind them cost time in proportion to the whole catalogue on every call, so asking once per
// table made the load quadratic. The views, joins and conditions are the ones a per-table lookup
// would use, with the schema and table name selected instead of filtered on.
constexpr const char* kRelationsSql =
    "SELECT table_schema, table_name, table_type FROM information_schema.tables WHERE table_schema NOT IN "
    "('pg_catalog', 'information_schema') ORDER BY table_schema, table_name";

constexpr const char* kPrimaryKeysSql =
    "SELECT tc.table_schema, tc.table_name, kcu.column_name FROM information_schema.table_constraints tc JOIN "
    "information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name AND tc.constraint_schema = "
    "kcu.constraint_schema WHERE tc.constraint_type = 'PRIMARY KEY' AND tc.table_schema NOT IN ('pg_catalog', "
    "'information_schema')";

constexpr const char* kColumnsSql =
    "SELECT table_schema, table_name, column_name, data_type, is_nullable, column_default FROM "
    "information_schema.columns WHERE table_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY "
    "table_schema, table_name, ordinal_position";

// The views are materialised first: joined directly, the planner nests the expensive
// constraint_column_usage inside a loop over every constraint, which made this one statement take
// 22 s for 1000 tables; materialised, the same joins run as hash joins in well under a second.
constexpr const char* kForeignKeysSql =
    "WITH tc AS MATERIALIZED (SELECT constraint_schema, constraint_name, table_schema, table_name FROM "
    "information_schema.table_constraints WHERE constraint_type = 'FOREIGN KEY' AND table_schema NOT IN "
    "('pg_catalog', 'information_schema')), kcu AS MATERIALIZED (SELECT constraint_schema, constraint_name, "
    "column_name, ordinal_position FROM information_schema.key_column_usage), ccu AS MATERIALIZED (SELECT "
    "constraint_schema, constraint_name, table_name, column_name FROM information_schema.constraint_column_usage) "
    "SELECT tc.table_schema, tc.table_name, kcu.column_name, ccu.table_name, ccu.column_name FROM tc JOIN kcu ON "
    "tc.constraint_name = kcu.constraint_name AND tc.constraint_schema = kcu.constraint_schema JOIN ccu ON "
    "ccu.constraint_name = tc.constraint_name AND ccu.constraint_schema = tc.constraint_schema ORDER BY "
    "tc.table_schema, tc.table_name, tc.constraint_name, kcu.ordinal_position, ccu.column_name";

constexpr const char* kIndexesSql =
    "SELECT n.nspname, t.relname, i.relname, ix.indisunique, a.attname FROM pg_class t JOIN pg_namespace n ON "
    "n.oid = t.relnamespace JOIN pg_index ix ON t.oid = ix.indrelid JOIN pg_class i ON i.oid = ix.indexrelid JOIN "
    "pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) WHERE n.nspname NOT IN ('pg_catalog', "
    "'information_schema') ORDER BY n.nspname, t.relname, i.relname, array_position(ix.indkey, a.attnum)";

// Counts are sent in windows so that neither side's socket buffer can fill while the other
// waits, which would stall a blocking pipeline.
constexpr std::size_t kCountWindow = 64;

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

// Reads the results of one count up to its sync point; false when the connection broke.
bool read_count(PGconn* conn, std::optional<std::int64_t>& count) {
  int nulls = 0;
  while (true) {
    Result r(PQgetResult(conn));
    if (!r) {
      if (PQstatus(conn) == CONNECTION_BAD || ++nulls > 1) return false;
      continue;
    }
    nulls = 0;
    const ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_PIPELINE_SYNC) return true;
    if (status == PGRES_TUPLES_OK && PQntuples(r.get()) == 1 && PQnfields(r.get()) == 1 && !PQgetisnull(r.get(), 0, 0)) {
      const char* text = PQgetvalue(r.get(), 0, 0);
      const char* end = text + PQgetlength(r.get(), 0, 0);
      std::int64_t value = 0;
      auto [ptr, ec] = std::from_chars(text, end, value);
      if (ec == std::errc() && ptr == end) count = value;
    }
    if (status == PGRES_FATAL_ERROR && PQstatus(conn) == CONNECTION_BAD) return false;
  }
}

// Counts every table in a pipeline with a sync point after each count, so that a count that
// fails (no SELECT right, an unreachable foreign server) leaves only its own row count absent.
Expected<void> count_rows(PGconn* conn, std::vector<TableStructure*>& tables,
                          const std::vector<std::pair<std::string, std::string>>& names) {
  if (tables.empty()) return {};
  if (PQenterPipelineMode(conn) != 1) return std::unexpected(connection_error(conn));
  for (std::size_t start = 0; start < tables.size(); start += kCountWindow) {
    const std::size_t end = std::min(tables.size(), start + kCountWindow);
    for (std::size_t i = start; i < end; ++i) {
      const std::string sql = fmt::format("SELECT COUNT(*) FROM {}.{}", quote(names[i].first), quote(names[i].second));
      if (PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) != 1 ||
          PQpipelineSync(conn) != 1) {
        return std::unexpected(connection_error(conn));
      }
    }
    for (std::size_t i = start; i < end; ++i) {
      if (!read_count(conn, tables[i]->row_count)) return std::unexpected(connection_error(conn));
    }
  }
  if (PQexitPipelineMode(conn) != 1) return std::unexpected(connection_error(conn));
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

Expected<Catalog> load_catalog(PGconn* conn, const std::function<bool()>& cancelled) {
  if (cancelled()) return std::unexpected(std::string(kCancelledBeforeSent));
  auto relations = run_query(conn, kRelationsSql);
  if (!relations) return std::unexpected(relations.error());

  std::map<RelationKey, std::vector<std::string>> primary_keys;
  auto read = read_rows<3>(conn, kPrimaryKeysSql, [&](Fields<3>& f, const PGresult*, int) -> Expected<void> {
    primary_keys[{f[0], f[1]}].push_back(std::move(f[2]));
    return {};
  });
  if (!read) return std::unexpected(read.error());

  std::map<RelationKey, std::vector<RawColumn>> columns;
  read = read_rows<5>(conn, kColumnsSql, [&](Fields<5>& f, const PGresult* r, int row) -> Expected<void> {
    RawColumn c{std::move(f[2]), std::move(f[3]), std::move(f[4]), std::nullopt};
    if (!PQgetisnull(r, row, 5)) c.default_value = PQgetvalue(r, row, 5);
    columns[{f[0], f[1]}].push_back(std::move(c));
    return {};
  });
  if (!read) return std::unexpected(read.error());

  std::map<RelationKey, std::vector<ForeignKeyInfo>> foreign_keys;
  read = read_rows<5>(conn, kForeignKeysSql, [&](Fields<5>& f, const PGresult*, int) -> Expected<void> {
    foreign_keys[{f[0], f[1]}].push_back(ForeignKeyInfo{std::move(f[2]), std::move(f[3]), std::move(f[4])});
    return {};
  });
  if (!read) return std::unexpected(read.error());

  std::map<RelationKey, std::vector<IndexInfo>> indexes;
  read = read_rows<5>(conn, kIndexesSql, [&](Fields<5>& f, const PGresult*, int) -> Expected<void> {
    if (f[3] != "t" && f[3] != "f") {
      return std::unexpected(fmt::format("PostgreSQL returned \"{}\" for the boolean catalogue field indisunique", f[3]));
    }
    fold_index_row(indexes[{f[0], f[1]}], f[2], f[4], f[3] == "t");
    return {};
  });
  if (!read) return std::unexpected(read.error());

  Catalog catalog;
  const PGresult* rel = relations->get();
  std::vector<std::pair<std::size_t, std::size_t>> table_slots;  // (schema index, table index)
  std::vector<std::pair<std::string, std::string>> table_names;
  for (int row = 0; row < PQntuples(rel); ++row) {
    auto fields = required_fields<3>(rel, row);
    if (!fields) return std::unexpected(fields.error());
    const std::string& schema = (*fields)[0];
    const std::string& name = (*fields)[1];
    const std::string& type = (*fields)[2];
    const RelationKey key{schema, name};

    TableStructure table;
    table.name = name;
    table.is_view = equals_ignoring_ascii_case(type, "VIEW");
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
    const bool is_view = table.is_view;
    schema_it->tables.push_back(std::move(table));
    if (!is_view) {
      table_slots.emplace_back(static_cast<std::size_t>(schema_it - catalog.schemas.begin()), schema_it->tables.size() - 1);
      table_names.emplace_back(schema, name);
    }
  }

  // Inside the user's open transaction a failing count would abort that transaction and every
  // count would hold a lock on its table until the user ends it, so counts wait for a load
  // outside a transaction.
  if (PQtransactionStatus(conn) == PQTRANS_IDLE) {
    std::vector<TableStructure*> tables;
    tables.reserve(table_slots.size());
    for (auto [s, t] : table_slots) tables.push_back(&catalog.schemas[s].tables[t]);
    auto counted = count_rows(conn, tables, table_names);
    if (!counted) return std::unexpected(counted.error());
  }
  return catalog;
}

}  // namespace db_client::pg
