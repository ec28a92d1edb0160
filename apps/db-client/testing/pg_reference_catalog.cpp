#include "testing/pg_reference_catalog.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/type_class.h"

namespace db_client::test_servers {
namespace {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string text(const Result& r, int row, int col) { return PQgetvalue(r.get(), row, col); }

}  // namespace

Expected<Catalog> pg_reference_catalog(PGconn* conn) {
  auto query = [&](const char* sql, const std::string& schema, const std::string& table) -> Expected<Result> {
    const char* params[] = {schema.c_str(), table.c_str()};
    Result r(PQexecParams(conn, sql, 2, nullptr, params, nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return std::unexpected(std::string(PQresultErrorMessage(r.get())));
    return r;
  };
  Result rel(PQexec(conn,
                    "SELECT table_schema, table_name, table_type FROM information_schema.tables WHERE table_schema NOT IN "
                    "('pg_catalog', 'information_schema') ORDER BY table_schema, table_name"));
  if (PQresultStatus(rel.get()) != PGRES_TUPLES_OK) return std::unexpected(std::string(PQresultErrorMessage(rel.get())));

  Catalog catalog;
  for (int i = 0; i < PQntuples(rel.get()); ++i) {
    const std::string schema = text(rel, i, 0), name = text(rel, i, 1);
    TableStructure t;
    t.name = name;
    t.is_view = text(rel, i, 2) == "VIEW";

    auto r = query(
        "SELECT a.attname FROM pg_constraint k CROSS JOIN LATERAL unnest(k.conkey) AS u(attnum) JOIN pg_attribute a "
        "ON a.attrelid = k.conrelid AND a.attnum = u.attnum WHERE k.contype = 'p' AND k.conrelid = "
        "(quote_ident($1) || '.' || quote_ident($2))::regclass",
        schema, name);
    if (!r) return std::unexpected(r.error());
    std::vector<std::string> pk;
    for (int k = 0; k < PQntuples(r->get()); ++k) pk.push_back(text(*r, k, 0));

    r = query(
        "SELECT column_name, data_type, is_nullable, column_default FROM information_schema.columns WHERE "
        "table_schema = $1 AND table_name = $2 ORDER BY ordinal_position",
        schema, name);
    if (!r) return std::unexpected(r.error());
    for (int k = 0; k < PQntuples(r->get()); ++k) {
      ColumnInfo col;
      col.name = text(*r, k, 0);
      col.data_type = text(*r, k, 1);
      col.not_null = text(*r, k, 2) == "NO";
      if (!PQgetisnull(r->get(), k, 3)) col.default_value = text(*r, k, 3);
      col.primary_key = std::ranges::find(pk, col.name) != pk.end();
      col.type_class = classify_type(col.data_type);
      t.columns.push_back(std::move(col));
    }

    r = query(
        "SELECT a.attname, r.relname, ra.attname FROM pg_constraint k JOIN pg_class r ON r.oid = k.confrelid CROSS "
        "JOIN LATERAL ROWS FROM (unnest(k.conkey), unnest(k.confkey)) WITH ORDINALITY AS u(attnum, refnum, position) JOIN pg_attribute a "
        "ON a.attrelid = k.conrelid AND a.attnum = u.attnum JOIN pg_attribute ra ON ra.attrelid = k.confrelid AND "
        "ra.attnum = u.refnum WHERE k.contype = 'f' AND k.conrelid = (quote_ident($1) || '.' || quote_ident($2))::regclass "
        "AND NOT EXISTS (SELECT 1 FROM pg_constraint p WHERE p.oid = k.conparentid AND p.conrelid = k.conrelid) "
        "ORDER BY k.conname, k.oid, u.position",
        schema, name);
    if (!r) return std::unexpected(r.error());
    for (int k = 0; k < PQntuples(r->get()); ++k) t.foreign_keys.push_back({text(*r, k, 0), text(*r, k, 1), text(*r, k, 2)});

    r = query(
        "SELECT i.relname, ix.indisunique, a.attname FROM pg_class t JOIN pg_namespace n ON n.oid = t.relnamespace "
        "JOIN pg_index ix ON t.oid = ix.indrelid JOIN pg_class i ON i.oid = ix.indexrelid JOIN pg_attribute a ON "
        "a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) WHERE n.nspname = $1 AND t.relname = $2 ORDER BY "
        "i.relname, array_position(ix.indkey, a.attnum)",
        schema, name);
    if (!r) return std::unexpected(r.error());
    for (int k = 0; k < PQntuples(r->get()); ++k) {
      fold_index_row(t.indexes, text(*r, k, 0), text(*r, k, 2), text(*r, k, 1) == "t");
    }

    if (!t.is_view) {
      const std::string sql = "SELECT COUNT(*) FROM " + quote_identifier(schema, '"') + "." + quote_identifier(name, '"');
      Result count(PQexec(conn, sql.c_str()));
      if (PQresultStatus(count.get()) == PGRES_TUPLES_OK) t.row_count = std::stoll(text(count, 0, 0));
    }
    if (catalog.schemas.empty() || catalog.schemas.back().name != schema) catalog.schemas.push_back({schema, {}});
    catalog.schemas.back().tables.push_back(std::move(t));
  }
  return catalog;
}

}  // namespace db_client::test_servers
