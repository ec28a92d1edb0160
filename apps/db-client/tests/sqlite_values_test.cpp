// SQLite values: for each storage class, what the sqlite3 shell prints and what the grid and a
// CSV export show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engines/connect.h"
#include "session/csv.h"

namespace db_client {
namespace {

// Each row is selected on its own from an in-memory SQLite database, and the one cell it returns
// is checked twice: its grid text and its CSV record. The shell's output is only printed when a
// check fails, so the shell column itself is never asserted.
TEST(SqliteValueTable, WhatTheShellPrintsTheGridAndCsvShow) {
  ConnectionProfile profile;
  profile.engine = EngineKind::SQLite;
  profile.file_path = ":memory:";
  auto c = connect(profile, "");
  // connect returns an expected-style value, and on failure its error is streamed into the
  // assertion message.
  ASSERT_TRUE(c.has_value()) << c.error();
  struct Row {
    std::string sql;
    std::string shell;  // what sqlite3 prints
    std::string grid;
    std::string csv;
  };
  // The grid shows more digits than the shell does: 3.141592653589793 where the shell prints
  // 3.14159265358979, and 5e-324 where it prints 4.94065645841247e-324. A blob shows as 0x and
  // hex, and the invalid byte of a cast blob shows as \xff. In CSV every non-NULL value is quoted
  // and NULL is an empty field, so NULL and '' differ only by their quotes. The text '-32768' gets
  // a leading apostrophe in CSV, while the integer -32768 does not.
  const std::vector<Row> table = {
      {"3.141592653589793", "3.14159265358979", "3.141592653589793", "\"3.141592653589793\""},
      {"1e-7", "1.0e-07", "1e-07", "\"1e-07\""},
      {"5e-324", "4.94065645841247e-324", "5e-324", "\"5e-324\""},
      {"1e20", "1.0e+20", "1e+20", "\"1e+20\""},
      {"0.1", "0.1", "0.1", "\"0.1\""},
      {"100.0", "100.0", "100.0", "\"100.0\""},
      {"-32768", "-32768", "-32768", "\"-32768\""},
      {"'-32768'", "-32768", "-32768", "\"'-32768\""},
      {"x'4100ff'", "A", "0x4100ff", "\"0x4100ff\""},
      {"CAST(x'61ff62' AS TEXT)", "a\xff" "b", "a\\xffb", "\"a\\xffb\""},
      {"NULL", "", "NULL", ""},
      {"'NULL'", "NULL", "NULL", "\"NULL\""},
      {"''", "", "", "\"\""},
  };
  for (const Row& row : table) {
    auto r = run_statement(**c, "SELECT " + row.sql);
    ASSERT_TRUE(r.has_value()) << row.sql << ": " << r.error();
    ASSERT_EQ(r->rows.size(), 1u) << row.sql;
    // at(0) is used so that a row with no cells throws instead of reading past the end.
    const CellValue& cell = r->rows[0].at(0);
    EXPECT_EQ(cell.display_text(), row.grid) << row.sql << " (sqlite3 prints " << row.shell << ")";
    // csv_row_record ends a record with a newline, so each expected field gets "\n" appended
    // before the compare.
    EXPECT_EQ(csv_row_record({cell}), row.csv + "\n") << row.sql;
  }
}

}  // namespace
}  // namespace db_client
