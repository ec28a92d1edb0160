// PostgreSQL values against a real server: for each type, what psql prints for it and what the
// grid and a CSV export show. Every value is read in both result formats (alone, where its type
// may be read in binary, and beside a column that is only ever read as text) and both ways a row
// is read (streamed, and through the cursor a read that changes nothing goes through); all four
// must give the same cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_pg/pg_connection.h"
#include "session/csv.h"
#include "testing/require_server.h"

namespace db_client {
namespace {

using test_servers::ServerKind;

std::unique_ptr<EngineConnection> connect_pg(const test_servers::ServerTarget& s) {
  auto c = connect_postgres(test_servers::server_profile(s, ServerKind::PostgreSQL, s.database), s.password);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
  return c ? std::move(*c) : nullptr;
}

QueryResult run_ok(EngineConnection& c, const std::string& sql, RowsPastLimit past_limit = RowsPastLimit::Drain) {
  auto r = run_statement(c, sql, past_limit);
  EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error());
  return r ? *r : QueryResult{};
}

struct ValueRow {
  std::string sql;    // the expression selected
  std::string psql;   // what psql prints for it
  const char* grid;   // what the grid shows, when it differs from psql
  std::string csv;    // the CSV field
};

// The cell of `SELECT <sql>` read every way; all must agree. Returns the first.
CellValue read_every_way(EngineConnection& c, const std::string& sql) {
  std::vector<CellValue> cells;
  for (const auto past_limit : {RowsPastLimit::Drain, RowsPastLimit::Stop}) {
    for (const char* beside : {"", ", NULL::inet AS text_only"}) {
      const QueryResult r = run_ok(c, "SELECT " + sql + " AS v" + beside, past_limit);
      if (r.rows.size() != 1) {
        ADD_FAILURE() << sql << ": " << r.rows.size() << " rows";
        return {};
      }
      cells.push_back(r.rows[0].at(0));
    }
  }
  for (const CellValue& cell : cells) EXPECT_EQ(cell, cells.front()) << sql << ": the formats disagree";
  return cells.front();
}

TEST(PgValueTable, WhatPsqlPrintsTheGridAndCsvShow) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  auto c = connect_pg(server);
  ASSERT_TRUE(c);
  run_ok(*c, "SET TIME ZONE 'UTC'");
  run_ok(*c, "CREATE TYPE pg_temp.mood AS ENUM ('happy', 'sad')");
  run_ok(*c, "CREATE TYPE pg_temp.pair AS (n int4, s text)");
  const std::vector<ValueRow> table = {
      // Floats in their shortest exact form; float4 not widened; a whole float keeps ".0".
      {"3.141592653589793::float8", "3.141592653589793", nullptr, "\"3.141592653589793\""},
      {"1e-7::float8", "1e-07", nullptr, "\"1e-07\""},
      {"5e-324::float8", "5e-324", nullptr, "\"5e-324\""},
      {"0.1::float4", "0.1", nullptr, "\"0.1\""},
      {"100::float8", "100", "100.0", "\"100.0\""},
      {"'-Infinity'::float8", "-Infinity", "-inf", "\"-inf\""},
      // Integers and numerics exactly; no formula guard on a number.
      {"(-32768)::int2", "-32768", nullptr, "\"-32768\""},
      {"1234.5600::numeric", "1234.5600", nullptr, "\"1234.5600\""},
      {"'-0.50'::numeric", "-0.50", nullptr, "\"-0.50\""},
      {"'NaN'::numeric", "NaN", nullptr, "\"NaN\""},
      {"true", "t", "true", "\"true\""},
      // Dates and times as the server writes them, infinity and BC included.
      {"'infinity'::date", "infinity", nullptr, "\"infinity\""},
      {"'-infinity'::date", "-infinity", nullptr, "\"-infinity\""},
      {"'0044-03-15 BC'::date", "0044-03-15 BC", nullptr, "\"0044-03-15 BC\""},
      {"'10000-01-01'::date", "10000-01-01", nullptr, "\"10000-01-01\""},
      {"'2024-01-02 03:04:05.5+02'::timestamptz", "2024-01-02 01:04:05.5+00", nullptr, "\"2024-01-02 01:04:05.5+00\""},
      {"'infinity'::timestamptz", "infinity", nullptr, "\"infinity\""},
      {"'2024-01-02 03:04:05'::timestamp", "2024-01-02 03:04:05", nullptr, "\"2024-01-02 03:04:05\""},
      {"'13:14:15.5'::time", "13:14:15.5", nullptr, "\"13:14:15.5\""},
      {"'12:00+02'::timetz", "12:00:00+02", nullptr, "\"12:00:00+02\""},
      {"'1 year 2 mons 3 days 04:05:06'::interval", "1 year 2 mons 3 days 04:05:06", nullptr,
       "\"1 year 2 mons 3 days 04:05:06\""},
      {"'-1 day'::interval", "-1 days", nullptr, "\"-1 days\""},
      {"12.5::money", "$12.50", nullptr, "\"$12.50\""},
      // Types read in their text form.
      {"'192.168.0.1/24'::inet", "192.168.0.1/24", nullptr, "\"192.168.0.1/24\""},
      {"'10.0.0.0/8'::cidr", "10.0.0.0/8", nullptr, "\"10.0.0.0/8\""},
      {"'08:00:2b:01:02:03'::macaddr", "08:00:2b:01:02:03", nullptr, "\"08:00:2b:01:02:03\""},
      {"'[1,5)'::int4range", "[1,5)", nullptr, "\"[1,5)\""},
      {"B'101'::bit(3)", "101", nullptr, "\"101\""},
      {"B'1'::varbit", "1", nullptr, "\"1\""},
      {"'<a>x</a>'::xml", "<a>x</a>", nullptr, "\"<a>x</a>\""},
      {"'a fat cat'::tsvector", "'a' 'cat' 'fat'", nullptr, "\"'a' 'cat' 'fat'\""},
      {"'sad'::pg_temp.mood", "sad", nullptr, "\"sad\""},
      {"ROW(1, 'x')::pg_temp.pair", "(1,x)", nullptr, "\"(1,x)\""},
      {"ROW(1, 'x', NULL)", "(1,x,)", nullptr, "\"(1,x,)\""},
      {"'pg_class'::regclass", "pg_class", nullptr, "\"pg_class\""},
      {"26::oid", "26", nullptr, "\"26\""},
      {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", nullptr,
       "\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\""},
      // Arrays in their own syntax: NULL elements, other lower bounds, several dimensions.
      {"'{1,NULL,-3}'::int4[]", "{1,NULL,-3}", nullptr, "\"{1,NULL,-3}\""},
      {"'[0:1]={1,2}'::int4[]", "[0:1]={1,2}", nullptr, "\"[0:1]={1,2}\""},
      {"'{{1,2},{3,4}}'::int4[]", "{{1,2},{3,4}}", nullptr, "\"{{1,2},{3,4}}\""},
      {"ARRAY['a', 'b c', NULL, 'NULL', '']", "{a,\"b c\",NULL,\"NULL\",\"\"}", nullptr,
       "\"{a,\"\"b c\"\",NULL,\"\"NULL\"\",\"\"\"\"}\""},
      {"ARRAY['1 day'::interval]", "{\"1 day\"}", nullptr, "\"{\"\"1 day\"\"}\""},
      // JSON exactly as sent; jsonb as the server writes it.
      {"'[1e400, 1.50]'::json", "[1e400, 1.50]", nullptr, "\"[1e400, 1.50]\""},
      {"'{\"b\": 1, \"a\": 2.50}'::jsonb", "{\"a\": 2.50, \"b\": 1}", nullptr, "\"{\"\"a\"\": 2.50, \"\"b\"\": 1}\""},
      // Bytes as hex.
      {"'\\x4100ff'::bytea", "\\x4100ff", "0x4100ff", "\"0x4100ff\""},
      {"''::bytea", "\\x", "0x", "\"0x\""},
      // Text: NULL, "NULL" and "" differ in CSV; text that a spreadsheet reads as a formula is guarded.
      {"NULL::text", "", "NULL", ""},
      {"'NULL'::text", "NULL", nullptr, "\"NULL\""},
      {"''::text", "", nullptr, "\"\""},
      {"'-32768'::text", "-32768", nullptr, "\"'-32768\""},
      {"E'line\\nbreak'::varchar", "line\nbreak", nullptr, "\"line\nbreak\""},
  };
  for (const ValueRow& row : table) {
    const CellValue cell = read_every_way(*c, row.sql);
    EXPECT_EQ(cell.display_text(), row.grid != nullptr ? std::string(row.grid) : row.psql) << row.sql;
    EXPECT_EQ(csv_row_record({cell}), row.csv + "\n") << row.sql;
  }
}

TEST(PgValueTable, SessionSettingsShowAsPsqlShowsThem) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  auto c = connect_pg(server);
  ASSERT_TRUE(c);
  // timestamptz in the session's time zone.
  run_ok(*c, "SET TIME ZONE 'Asia/Kolkata'");
  EXPECT_EQ(read_every_way(*c, "'2024-01-02 03:04:05+00'::timestamptz").display_text(), "2024-01-02 08:34:05+05:30");
  // Bytes that are not valid in the connection's encoding show as escapes; the statement stands.
  run_ok(*c, "SET client_encoding = 'LATIN1'");
  const QueryResult latin = run_ok(*c, "SELECT 'caf' || chr(233) AS t, 1 AS n");
  ASSERT_EQ(latin.rows.size(), 1u);
  EXPECT_EQ(latin.rows[0][0].display_text(), "caf\\xe9");
  EXPECT_EQ(latin.rows[0][1], CellValue::integer(1));
}

TEST(PgValueTable, OneUnusualValueNeverFailsABrowse) {
  DBC_REQUIRE_SERVER(server, ServerKind::PostgreSQL);
  auto c = connect_pg(server);
  ASSERT_TRUE(c);
  run_ok(*c, "SET TIME ZONE 'UTC'");
  run_ok(*c,
         "CREATE TEMP TABLE roles_seen (name text, valid_until timestamptz, born date, doc json, "
         "n int4, picture bytea)");
  run_ok(*c,
         "INSERT INTO roles_seen VALUES ('a', '2030-01-01', '2000-01-01', '[1]', 1, '\\x00'), "
         "('b', 'infinity', '-infinity', '[1e400]', 2, decode(repeat('41', 1048577), 'hex'))");
  auto browsed = browse_table(*c, "pg_temp", "roles_seen", 100, 0);
  ASSERT_TRUE(browsed.has_value()) << browsed.error();
  ASSERT_EQ(browsed->rows.size(), 2u);
  const auto& b = browsed->rows[1];
  EXPECT_EQ(b[1].display_text(), "infinity");
  EXPECT_EQ(b[2].display_text(), "-infinity");
  EXPECT_EQ(b[3].display_text(), "[1e400]");
  EXPECT_EQ(b[4], CellValue::integer(2));
  // A long value keeps a mebibyte and knows its whole size.
  EXPECT_TRUE(b[5].is_cut());
  EXPECT_EQ(b[5].full_size(), 1048577u);
  EXPECT_EQ(b[5].as_text(), std::string(kCellValueLimit, 'A'));
  // The same value in the text form (beside a type only read as text) is cut the same way.
  const QueryResult text_form = run_ok(*c, "SELECT picture, NULL::inet FROM roles_seen WHERE name = 'b'");
  ASSERT_EQ(text_form.rows.size(), 1u);
  EXPECT_EQ(text_form.rows[0][0], b[5]);
}

}  // namespace
}  // namespace db_client
