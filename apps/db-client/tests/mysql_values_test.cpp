/*
 * Checks how mysql_cell turns the bytes of one result field into a CellValue, choosing the kind
 * from the column's type, charset, flags and length. The first two tests use hand-built
 * MysqlColumn values and need no server. The third runs on the MySQL test server through
 * ServerTest, in a database of its own. It fills a table with one column of each kind and compares
 * each selected value's grid text and one-field CSV record.
 */
#include "engine_mysql/mysql_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/csv.h"

#include "mysql_test_server.h"

namespace db_client {
namespace {

// Only columns given this charset are read as text; under the binary charset, which col uses by
// default, string and blob columns become bytes.
constexpr unsigned kUtf8 = 45;  // utf8mb4_general_ci

// One conversion: the column description, the bytes as the server sends them, and the cell they
// must become; label names the case in failure output.
struct ValueCase {
  const char* label;
  MysqlColumn column;
  std::string bytes;
  CellValue expected;
};

// Fields follow MysqlColumn's aggregate order: type, charset, flags, display length; the BIT cases
// pass their bit count as the length.
MysqlColumn col(enum_field_types type, unsigned charset = kBinaryCharset, unsigned flags = 0, unsigned long length = 0) {
  return {type, charset, flags, length};
}

TEST(MysqlValues, ByteStringsBecomeCellsByColumnTypeCharsetAndFlags) {
  // Integers become int cells only inside int64, so BIGINT UNSIGNED's maximum and
  // 9223372036854775808 stay literal text. ZEROFILL, YEAR, DECIMAL, TIME and zero dates keep the
  // server's exact text. FLOAT stays single precision, and a number with a trailing character
  // falls back to a literal. BIT bytes read big-endian: 0x02 0x05 is 0000001000000101, whose low
  // 10 bits print as b'1000000101'.
  const ValueCase cases[] = {
      {"bigint fits", col(MYSQL_TYPE_LONGLONG), "42", CellValue::integer(42)},
      {"bigint unsigned max", col(MYSQL_TYPE_LONGLONG), "18446744073709551615", CellValue::literal("18446744073709551615")},
      {"just above int64", col(MYSQL_TYPE_LONGLONG), "9223372036854775808", CellValue::literal("9223372036854775808")},
      {"int64 min", col(MYSQL_TYPE_LONGLONG), "-9223372036854775808", CellValue::integer(INT64_MIN)},
      {"below int64 min", col(MYSQL_TYPE_LONGLONG), "-9223372036854775809", CellValue::literal("-9223372036854775809")},
      {"leading plus", col(MYSQL_TYPE_TINY), "+5", CellValue::integer(5)},
      {"zerofill keeps its padding", col(MYSQL_TYPE_LONG, kBinaryCharset, ZEROFILL_FLAG | UNSIGNED_FLAG, 5), "00042",
       CellValue::literal("00042")},
      {"year", col(MYSQL_TYPE_YEAR), "2024", CellValue::literal("2024")},
      {"year zero", col(MYSQL_TYPE_YEAR), "0000", CellValue::literal("0000")},
      {"decimal as sent", col(MYSQL_TYPE_NEWDECIMAL), "-1.50", CellValue::literal("-1.50")},
      {"double", col(MYSQL_TYPE_DOUBLE), "1.5", CellValue::real(1.5)},
      {"float stays single", col(MYSQL_TYPE_FLOAT), "0.1", CellValue::real4(0.1f)},
      {"float exponent", col(MYSQL_TYPE_FLOAT), "1e-7", CellValue::real4(1e-7f)},
      {"double with tail", col(MYSQL_TYPE_DOUBLE), "1.5x", CellValue::literal("1.5x")},
      {"text blob", col(MYSQL_TYPE_BLOB, kUtf8), "plain", CellValue::text("plain")},
      {"binary blob", col(MYSQL_TYPE_BLOB), std::string("A\0\xfe", 3), CellValue::bytes(std::string("A\0\xfe", 3))},
      {"binary(4) of text", col(MYSQL_TYPE_STRING), std::string("ab\0\0", 4), CellValue::bytes(std::string("ab\0\0", 4))},
      {"geometry", col(MYSQL_TYPE_GEOMETRY), std::string("\0\0\0\0\x01", 5), CellValue::bytes(std::string("\0\0\0\0\x01", 5))},
      {"bit(10)", col(MYSQL_TYPE_BIT, kBinaryCharset, UNSIGNED_FLAG, 10), std::string("\x02\x05", 2), CellValue::literal("b'1000000101'")},
      {"bit(1)", col(MYSQL_TYPE_BIT, kBinaryCharset, UNSIGNED_FLAG, 1), std::string("\x01", 1), CellValue::literal("b'1'")},
      {"invalid utf-8 in text", col(MYSQL_TYPE_VAR_STRING, kUtf8), "caf\xe9", CellValue::text("caf\\xe9")},
      {"utf-8 text", col(MYSQL_TYPE_VAR_STRING, kUtf8), "h\xc3\xa9", CellValue::text("h\xc3\xa9")},
      {"negative time", col(MYSQL_TYPE_TIME), "-838:59:59", CellValue::literal("-838:59:59")},
      {"zero date", col(MYSQL_TYPE_DATE), "0000-00-00", CellValue::literal("0000-00-00")},
  };
  for (const auto& c : cases) {
    // The size is passed explicitly, so cases with embedded zero bytes reach mysql_cell whole.
    EXPECT_EQ(mysql_cell(c.column, c.bytes.data(), c.bytes.size()), c.expected) << c.label;
  }
}

TEST(MysqlValues, NullAndLongText) {
  EXPECT_TRUE(mysql_cell(col(MYSQL_TYPE_LONG), nullptr, 0).is_null());
  // One byte over kCellValueLimit is enough to cut: the cell keeps exactly the limit of text, is
  // marked cut, and full_size still reports kCellValueLimit + 1.
  const std::string long_text(kCellValueLimit + 1, 'a');
  const CellValue cell = mysql_cell(col(MYSQL_TYPE_BLOB, kUtf8), long_text.data(), long_text.size());
  EXPECT_TRUE(cell.is_cut());
  EXPECT_EQ(cell.as_text().size(), kCellValueLimit);
  EXPECT_EQ(cell.full_size(), long_text.size());
}

// Against the server: for each type, what the mariadb client prints and what the grid and a CSV
// export show.
class MysqlValueTable : public mysql_test::ServerTest {};

TEST_F(MysqlValueTable, WhatTheClientPrintsTheGridAndCsvShow) {
  // The connection goes to this test's own database, so the table name vt cannot collide with
  // other tests sharing the server.
  auto c = connect_scratch();
  ASSERT_TRUE(c);
  mysql_test::run_ok(*c,
                     "CREATE TABLE vt (id INT, d DOUBLE, f FLOAT, dec_v DECIMAL(10,2), si SMALLINT, z INT(5) ZEROFILL, "
                     "y YEAR, bits BIT(10), bin BINARY(4), vb VARBINARY(8), bl BLOB, t TEXT, tm TIME, dt DATETIME(3), "
                     "dd DATE, g GEOMETRY, j JSON, e ENUM('a','b'), u BIGINT UNSIGNED)");
  mysql_test::run_ok(*c,
                     "INSERT INTO vt VALUES (1, 3.141592653589793, 0.1, -1.50, -32768, 42, 0, b'1000000101', 'ab', "
                     "x'4100ff', x'00ff', 'caf\xC3\xA9', '-838:59:59', '2024-01-02 03:04:05.500', '0000-00-00', "
                     "ST_GeomFromText('POINT(1 2)'), '{\"a\": 1e400}', 'b', 18446744073709551615)");
  // Rows 2 and 3 set only id, d, f and t and leave every other column NULL. Row 2 stores the text
  // 'NULL', so a real NULL (dec_v) can be told apart from it, and row 3 holds the extremes 5e-324
  // and 3.4e38.
  mysql_test::run_ok(*c, "INSERT INTO vt (id, d, f, t) VALUES (2, 1e-7, 1e-7, 'NULL'), (3, 5e-324, 3.4e38, '')");
  // client appears only in failure messages; the checks compare grid and csv.
  struct Row {
    std::string select;  // column and row
    std::string client;  // what the mariadb client prints (its raw bytes for binary values)
    std::string grid;
    std::string csv;
  };
  // Every non-NULL value, numbers included, is quoted in CSV with inner quotes doubled, as in the
  // JSON row, while a NULL gives an empty unquoted field. Binary values show as 0x plus lowercase
  // hex, so BINARY(4) 'ab', padded with two zero bytes, becomes 0x61620000. Text starting with '-'
  // gains a leading apostrophe in CSV; the SMALLINT -32768 does not.
  const std::vector<Row> table = {
      {"d FROM vt WHERE id = 1", "3.141592653589793", "3.141592653589793", "\"3.141592653589793\""},
      {"f FROM vt WHERE id = 1", "0.1", "0.1", "\"0.1\""},
      {"d FROM vt WHERE id = 2", "0.0000001", "1e-07", "\"1e-07\""},
      {"f FROM vt WHERE id = 2", "0.0000001", "1e-07", "\"1e-07\""},
      {"d FROM vt WHERE id = 3", "5e-324", "5e-324", "\"5e-324\""},
      {"f FROM vt WHERE id = 3", "3.4e38", "3.4e+38", "\"3.4e+38\""},
      {"dec_v FROM vt WHERE id = 1", "-1.50", "-1.50", "\"-1.50\""},
      {"si FROM vt WHERE id = 1", "-32768", "-32768", "\"-32768\""},
      {"z FROM vt WHERE id = 1", "00042", "00042", "\"00042\""},
      {"y FROM vt WHERE id = 1", "0000", "0000", "\"0000\""},
      {"bits FROM vt WHERE id = 1", "\x02\x05", "b'1000000101'", "\"b'1000000101'\""},
      {"bin FROM vt WHERE id = 1", std::string("ab\0\0", 4), "0x61620000", "\"0x61620000\""},
      {"vb FROM vt WHERE id = 1", std::string("A\0\xff", 3), "0x4100ff", "\"0x4100ff\""},
      {"bl FROM vt WHERE id = 1", std::string("\0\xff", 2), "0x00ff", "\"0x00ff\""},
      {"t FROM vt WHERE id = 1", "caf\xC3\xA9", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"t FROM vt WHERE id = 2", "NULL", "NULL", "\"NULL\""},
      {"t FROM vt WHERE id = 3", "", "", "\"\""},
      {"dec_v FROM vt WHERE id = 2", "NULL", "NULL", ""},
      {"tm FROM vt WHERE id = 1", "-838:59:59", "-838:59:59", "\"-838:59:59\""},
      {"dt FROM vt WHERE id = 1", "2024-01-02 03:04:05.500", "2024-01-02 03:04:05.500", "\"2024-01-02 03:04:05.500\""},
      {"dd FROM vt WHERE id = 1", "0000-00-00", "0000-00-00", "\"0000-00-00\""},
      {"g FROM vt WHERE id = 1", "(SRID and WKB bytes)", "0x000000000101000000000000000000f03f0000000000000040",
       "\"0x000000000101000000000000000000f03f0000000000000040\""},
      {"j FROM vt WHERE id = 1", "{\"a\": 1e400}", "{\"a\": 1e400}", "\"{\"\"a\"\": 1e400}\""},
      {"e FROM vt WHERE id = 1", "b", "b", "\"b\""},
      {"u FROM vt WHERE id = 1", "18446744073709551615", "18446744073709551615", "\"18446744073709551615\""},
      {"x'4100' AS lit", "A\\0", "0x4100", "\"0x4100\""},
      {"'-32768' AS lit", "-32768", "-32768", "\"'-32768\""},
  };
  for (const Row& row : table) {
    const QueryResult r = mysql_test::run_ok(*c, "SELECT " + row.select);
    ASSERT_EQ(r.rows.size(), 1u) << row.select;
    const CellValue& cell = r.rows[0].at(0);
    EXPECT_EQ(cell.display_text(), row.grid) << row.select << " (the client prints " << row.client << ")";
    EXPECT_EQ(csv_row_record({cell}), row.csv + "\n") << row.select;
  }

  // Bytes not valid in the connection's character set show as escapes; the statement stands.
  mysql_test::run_ok(*c, "SET NAMES latin1");
  const QueryResult latin = mysql_test::run_ok(*c, "SELECT t, id FROM vt WHERE id = 1");
  ASSERT_EQ(latin.rows.size(), 1u);
  // With latin1 results the server sends the stored é as the single byte 0xE9, which is not valid
  // UTF-8 and is escaped as in the hand-made case, while the id in the same row still decodes as
  // an integer.
  EXPECT_EQ(latin.rows[0][0].display_text(), "caf\\xe9");
  EXPECT_EQ(latin.rows[0][1], CellValue::integer(1));
}

}  // namespace
}  // namespace db_client
