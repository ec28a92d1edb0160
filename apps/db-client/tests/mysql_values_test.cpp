#include "engine_mysql/mysql_values.h"

#include <gtest/gtest.h>

#include <string>

#include "mysql_test_server.h"

namespace db_client {
namespace {

struct ValueCase {
  const char* label;
  enum_field_types type;
  std::string bytes;
  CellValue expected;
};

TEST(MysqlValues, ByteStringsBecomeCellsByColumnType) {
  const ValueCase cases[] = {
      {"bigint fits", MYSQL_TYPE_LONGLONG, "42", CellValue::integer(42)},
      {"bigint unsigned max", MYSQL_TYPE_LONGLONG, "18446744073709551615", CellValue::text("18446744073709551615")},
      {"just above int64", MYSQL_TYPE_LONGLONG, "9223372036854775808", CellValue::text("9223372036854775808")},
      {"int64 min", MYSQL_TYPE_LONGLONG, "-9223372036854775808", CellValue::integer(INT64_MIN)},
      {"below int64 min", MYSQL_TYPE_LONGLONG, "-9223372036854775809", CellValue::text("-9223372036854775809")},
      {"leading plus", MYSQL_TYPE_TINY, "+5", CellValue::integer(5)},
      {"two signs", MYSQL_TYPE_LONG, "+-5", CellValue::text("+-5")},
      {"sign alone", MYSQL_TYPE_SHORT, "-", CellValue::text("-")},
      {"empty", MYSQL_TYPE_INT24, "", CellValue::text("")},
      {"space", MYSQL_TYPE_LONG, " 7", CellValue::text(" 7")},
      {"year", MYSQL_TYPE_YEAR, "2024", CellValue::integer(2024)},
      {"decimal stays text", MYSQL_TYPE_NEWDECIMAL, "1.50", CellValue::text("1.50")},
      {"double", MYSQL_TYPE_DOUBLE, "1.5", CellValue::real(1.5)},
      {"whole double", MYSQL_TYPE_DOUBLE, "2", CellValue::real(2.0)},
      {"float exponent", MYSQL_TYPE_FLOAT, "1e-7", CellValue::real(1e-7)},
      {"double with tail", MYSQL_TYPE_DOUBLE, "1.5x", CellValue::text("1.5x")},
      {"double out of range", MYSQL_TYPE_DOUBLE, "1e400", CellValue::text("1e400")},
      {"ascii blob", MYSQL_TYPE_BLOB, "plain", CellValue::text("plain")},
      {"binary blob", MYSQL_TYPE_BLOB, std::string("\xff\x00\xfe", 3), CellValue::bytes(3)},
      {"invalid utf-8 before integer", MYSQL_TYPE_LONG, "\xff", CellValue::bytes(1)},
      {"utf-8 text", MYSQL_TYPE_VAR_STRING, "h\xc3\xa9", CellValue::text("h\xc3\xa9")},
      {"negative time", MYSQL_TYPE_TIME, "-838:59:59", CellValue::text("-838:59:59")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mysql_cell(c.type, c.bytes.data(), c.bytes.size()), c.expected) << c.label;
  }
}

TEST(MysqlValues, NullAndLongText) {
  EXPECT_TRUE(mysql_cell(MYSQL_TYPE_LONG, nullptr, 0).is_null());
  const std::string long_text(20000, 'a');
  const CellValue cell = mysql_cell(MYSQL_TYPE_BLOB, long_text.data(), long_text.size());
  EXPECT_EQ(cell, CellValue::text(cut_text(long_text)));
  EXPECT_LT(cell.as_text().size(), long_text.size());
  EXPECT_EQ(mysql_cell(MYSQL_TYPE_DOUBLE, "2", 1).display_text(), "2.0");
}

}  // namespace
}  // namespace db_client
