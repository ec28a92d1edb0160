// The CSV file format of exported results.
#include <gtest/gtest.h>

#include "session/csv.h"

namespace db_client {
namespace {

TEST(CsvField, QuotingAndFormulaGuard) {
  struct Case {
    const char* text;
    const char* field;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"12.5", "\"12.5\""},
      {"", "\"\""},
      {"=SUM(A1:A2)", "\"'=SUM(A1:A2)\""},
      {" +1", "\"' +1\""},
      {"\t@cmd", "\"'\t@cmd\""},
      {"-3", "\"'-3\""},
      {"\x7f=x", "\"'\x7f=x\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a,b", "\"a,b\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"=\"q\"", "\"'=\"\"q\"\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_field(c.text), c.field) << c.text;
}

TEST(CsvDocument, HeaderRowsAndDisplayText) {
  QueryResult r;
  r.has_result_set = true;
  r.columns = {"id", "=name", "price", "blob"};
  r.rows.push_back({CellValue::integer(1), CellValue::text("a\"b"), CellValue::real(3), CellValue::bytes("\x01\x02")});
  r.rows.push_back({CellValue::null(), CellValue::text(""), CellValue::real(0.25), CellValue::null()});
  EXPECT_EQ(csv_document(r),
            "\"id\",\"'=name\",\"price\",\"blob\"\n"
            "\"1\",\"a\"\"b\",\"3.0\",\"0x0102\"\n"
            ",\"\",\"0.25\",\n");

  QueryResult empty;
  empty.has_result_set = true;
  empty.columns = {"only"};
  EXPECT_EQ(csv_document(empty), "\"only\"\n");
}

// NULL, the text "NULL" and the empty text are three different fields; the formula guard is for
// text a spreadsheet could take for a formula, never for numbers, dates or times.
TEST(CsvRow, NullEmptyAndGuardByKind) {
  const std::vector<CellValue> row = {
      CellValue::null(),         CellValue::text("NULL"),         CellValue::text(""),
      CellValue::integer(-32768), CellValue::real(-1.5),          CellValue::literal("-0.50"),
      CellValue::literal("-infinity"), CellValue::literal("-838:59:59"), CellValue::text("-32768"),
      CellValue::text("=1+1"),
  };
  EXPECT_EQ(csv_row_record(row),
            ",\"NULL\",\"\",\"-32768\",\"-1.5\",\"-0.50\",\"-infinity\",\"-838:59:59\",\"'-32768\",\"'=1+1\"\n");
}

}  // namespace
}  // namespace db_client
