/*
 * Reads a PostgreSQL catalogue relation by relation. One query lists every table, view and
 * materialized view outside the system schemas in schema-then-name order. Four parameterised
 * queries per relation then fetch its primary key, columns, foreign keys and index parts, and a
 * COUNT(*) counts each non-view. Results are folded into TableStructure records, and a new schema
 * entry opens whenever the schema name changes, which relies on that ordering keeping each
 * schema's relations together.
 */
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

// PQgetvalue gives "" for NULL, so callers check PQgetisnull where NULL must differ from empty.
std::string text(const Result& r, int row, int col) { return PQgetvalue(r.get(), row, col); }

// Used on identity_generation, so "BY DEFAULT" becomes "by default"; only ASCII letters change.
std::string lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

}  // namespace

Expected<Catalog> pg_reference_catalog(PGconn* conn) {
  // Every detail query takes the schema as $1 and the relation as $2 as text parameters; any
  // status other than rows becomes the server's error text.
  auto query = [&](const char* sql, const std::string& schema, const std::string& table) -> Expected<Result> {
    const char* params[] = {schema.c_str(), table.c_str()};
    Result r(PQexecParams(conn, sql, 2, nullptr, params, nullptr, nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return std::unexpected(std::string(PQresultErrorMessage(r.get())));
    return r;
  };
  // information_schema.tables leaves materialized views out; they are listed as views.
  Result rel(PQexec(conn,
                    "SELECT table_schema::name, table_name::name, table_type FROM information_schema.tables WHERE "
                    "table_schema NOT IN ('pg_catalog', 'information_schema') UNION ALL SELECT n.nspname, c.relname, "
                    "'VIEW' FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind = 'm' AND "
                    "(pg_has_role(c.relowner, 'USAGE') OR has_table_privilege(c.oid, 'SELECT, INSERT, UPDATE, DELETE, "
                    "TRUNCATE, REFERENCES, TRIGGER')) ORDER BY 1, 2"));
  if (PQresultStatus(rel.get()) != PGRES_TUPLES_OK) return std::unexpected(std::string(PQresultErrorMessage(rel.get())));

  Catalog catalog;
  for (int i = 0; i < PQntuples(rel.get()); ++i) {
    const std::string schema = text(rel, i, 0), name = text(rel, i, 1);
    TableStructure t;
    t.name = name;
    t.is_view = text(rel, i, 2) == "VIEW";

    // The regclass built from quote_ident of both names resolves the exact relation even when a
    // name needs quoting or mixes case.
    auto r = query(
        "SELECT a.attname FROM pg_constraint k CROSS JOIN LATERAL unnest(k.conkey) AS u(attnum) JOIN pg_attribute a "
        "ON a.attrelid = k.conrelid AND a.attnum = u.attnum WHERE k.contype = 'p' AND k.conrelid = "
        "(quote_ident($1) || '.' || quote_ident($2))::regclass",
        schema, name);
    if (!r) return std::unexpected(r.error());
    std::vector<std::string> pk;
    // Each column below is marked primary by membership in this list; an empty list means no
    // primary key.
    for (int k = 0; k < PQntuples(r->get()); ++k) pk.push_back(text(*r, k, 0));

    // The type as the server writes it; the rest as information_schema.columns has it (a
    // materialized view's columns are not there: nullable, without defaults).
    r = query(
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), coalesce(c.is_nullable, 'YES'), c.column_default, "
        "c.identity_generation, c.generation_expression FROM pg_attribute a JOIN pg_class t ON t.oid = a.attrelid "
        "LEFT JOIN information_schema.columns c ON c.table_schema = $1 AND c.table_name = $2 AND c.column_name = "
        "a.attname WHERE a.attrelid = (quote_ident($1) || '.' || quote_ident($2))::regclass AND a.attnum > 0 AND NOT "
        "a.attisdropped AND (c.column_name IS NOT NULL OR t.relkind = 'm') ORDER BY a.attnum",
        schema, name);
    if (!r) return std::unexpected(r.error());
    for (int k = 0; k < PQntuples(r->get()); ++k) {
      ColumnInfo col;
      col.name = text(*r, k, 0);
      col.data_type = text(*r, k, 1);
      col.not_null = text(*r, k, 2) == "NO";
      // Applied in this order so an identity or a generated expression replaces a plain default:
      // an identity column ends up as "generated by default as identity" or "generated always as
      // identity".
      if (!PQgetisnull(r->get(), k, 3)) col.default_value = text(*r, k, 3);
      if (!PQgetisnull(r->get(), k, 4)) col.default_value = "generated " + lower(text(*r, k, 4)) + " as identity";
      if (!PQgetisnull(r->get(), k, 5)) col.default_value = "generated always as (" + text(*r, k, 5) + ") stored";
      col.primary_key = std::ranges::find(pk, col.name) != pk.end();
      col.type_class = classify_type(col.data_type);
      t.columns.push_back(std::move(col));
    }

    // ROWS FROM pairs each key column with the referenced column at the same position, ordering
    // keeps a composite key's columns together and in order, and a constraint whose parent
    // constraint is on the same relation is left out.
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

    // One row per index part: the column, or the expression's text; INCLUDE columns past the key.
    r = query(
        "SELECT i.relname, ix.indisunique, k.pos, CASE WHEN ix.indkey[k.pos - 1] = 0 THEN pg_get_indexdef(i.oid, "
        "k.pos, true) ELSE (SELECT attname FROM pg_attribute WHERE attrelid = t.oid AND attnum = ix.indkey[k.pos - "
        "1]) END, k.pos > ix.indnkeyatts, pg_get_expr(ix.indpred, ix.indrelid, true) FROM pg_class t JOIN pg_namespace "
        "n ON n.oid = t.relnamespace JOIN pg_index ix ON t.oid = ix.indrelid JOIN pg_class i ON i.oid = ix.indexrelid "
        "CROSS JOIN generate_series(1, ix.indnatts) AS k(pos) WHERE n.nspname = $1 AND t.relname = $2 ORDER BY "
        "i.relname, k.pos",
        schema, name);
    if (!r) return std::unexpected(r.error());
    for (int k = 0; k < PQntuples(r->get()); ++k) {
      // Rows come ordered by index name then position, so a new index starts exactly when the name
      // changes; its uniqueness and predicate come from that first row.
      if (t.indexes.empty() || t.indexes.back().name != text(*r, k, 0)) {
        IndexInfo index{text(*r, k, 0), {}, text(*r, k, 1) == "t"};
        if (!PQgetisnull(r->get(), k, 5)) index.predicate = text(*r, k, 5);
        t.indexes.push_back(std::move(index));
      }
      (text(*r, k, 4) == "t" ? t.indexes.back().included : t.indexes.back().columns).push_back(text(*r, k, 3));
    }

    if (!t.is_view) {
      // Names are quoted with double quotes since identifiers cannot be bound; a table that cannot
      // be read fails this query and keeps row_count absent.
      const std::string sql = "SELECT COUNT(*) FROM " + quote_identifier(schema, '"') + "." + quote_identifier(name, '"');
      Result count(PQexec(conn, sql.c_str()));
      if (PQresultStatus(count.get()) == PGRES_TUPLES_OK) t.row_count = std::stoll(text(count, 0, 0));
    }
    // Opens a schema entry whenever the name differs from the previous relation's.
    if (catalog.schemas.empty() || catalog.schemas.back().name != schema) catalog.schemas.push_back({schema, {}});
    catalog.schemas.back().tables.push_back(std::move(t));
  }
  return catalog;
}

}  // namespace db_client::test_servers
