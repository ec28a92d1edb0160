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
  r.rows.push_back({CellValue::integer(1), CellValue::text("a\"b"), CellValue::real(3), CellValue::bytes(3)});
  r.rows.push_back({CellValue::null(), CellValue::text(""), CellValue::real(0.25), CellValue::null()});
  EXPECT_EQ(csv_document(r),
            "\"id\",\"'=name\",\"price\",\"blob\"\n"
            "\"1\",\"a\"\"b\",\"3.0\",\"«3 bytes»\"\n"
            "\"NULL\",\"\",\"0.25\",\"NULL\"\n");

  QueryResult empty;
  empty.has_result_set = true;
  empty.columns = {"only"};
  EXPECT_EQ(csv_document(empty), "\"only\"\n");
}

}  // namespace
}  // namespace db_client
