// The texts a result's selection is copied as, per format and per engine.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "formats/copy_formats.h"

namespace db_client {
namespace {

QueryResult sample() {
  QueryResult r;
  r.has_result_set = true;
  r.columns = {"id", "name", "note"};
  r.rows = {
      {CellValue::integer(1), CellValue::text("Ann"), CellValue::null()},
      {CellValue::integer(2), CellValue::text("a\tb \"q\"|x\ny"), CellValue::text("NULL")},
      {CellValue::integer(-3), CellValue::text(""), CellValue::literal("12.50")},
  };
  return r;
}

TEST(CopyFormatsTest, TabSeparatedAsSpreadsheetsPasteIt) {
  const QueryResult r = sample();
  const struct {
    const char* name;
    CopyRange range;
    std::string expected;
  } cases[] = {
      {"one cell", {0, 1, 1, 2, false}, "Ann"},
      {"NULL is an empty field, the text NULL is not", {0, 2, 2, 3, false}, "\nNULL"},
      {"a rectangle", {1, 3, 0, 2, false}, "2\t\"a\tb \"\"q\"\"|x\ny\"\n-3\t"},
      {"whole rows carry the header", {0, 1, 0, 3, true}, "id\tname\tnote\n1\tAnn\t"},
      {"ends past the result are clamped", {2, 9, 2, 9, false}, "12.50"},
      {"nothing selected", {1, 1, 0, 3, false}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(copy_tsv(r, c.range), c.expected) << c.name;
  EXPECT_EQ(copy_tsv(r, CopyRange::whole(r)),
            "id\tname\tnote\n1\tAnn\t\n2\t\"a\tb \"\"q\"\"|x\ny\"\tNULL\n-3\t\t12.50");
}

TEST(CopyFormatsTest, CsvIsTheExportsOwnRecords) {
  const QueryResult r = sample();
  EXPECT_EQ(copy_csv(r, {0, 1, 0, 3, true}), "\"id\",\"name\",\"note\"\n\"1\",\"Ann\",\n");
  QueryResult formula;
  formula.columns = {"f"};
  formula.rows = {{CellValue::text("=1+1")}};
  EXPECT_EQ(copy_csv(formula, {0, 1, 0, 1, false}), "\"'=1+1\"\n");
}

TEST(CopyFormatsTest, JsonKeepsNullsAndOnlyExactNumbers) {
  QueryResult r;
  r.columns = {"v"};
  const struct {
    CellValue cell;
    std::string json;
  } cases[] = {
      {CellValue::null(), "null"},
      {CellValue::integer(42), "42"},
      {CellValue::integer(9007199254740992), "9007199254740992"},
      {CellValue::integer(9007199254740993), "\"9007199254740993\""},
      {CellValue::integer(std::numeric_limits<std::int64_t>::min()), "\"-9223372036854775808\""},
      {CellValue::real(0.1), "0.1"},
      {CellValue::real(1e20), "1e+20"},
      {CellValue::real(std::numeric_limits<double>::quiet_NaN()), "\"NaN\""},
      {CellValue::real(-std::numeric_limits<double>::infinity()), "\"-inf\""},
      {CellValue::literal("12.50"), "12.50"},
      {CellValue::literal("-0.000000000000001"), "-0.000000000000001"},
      {CellValue::literal("1234567890.123456"), "\"1234567890.123456\""},  // 16 digits
      {CellValue::literal("NaN"), "\"NaN\""},
      {CellValue::literal("2024-01-02"), "\"2024-01-02\""},
      {CellValue::literal("007"), "\"007\""},
      {CellValue::literal(".5"), "\".5\""},
      {CellValue::text("42"), "\"42\""},  // text stays text
      {CellValue::text("a\"b\n"), "\"a\\\"b\\n\""},
      {CellValue::bytes(std::string("\x01\xff", 2)), "\"0x01ff\""},
  };
  for (const auto& c : cases) {
    r.rows = {{c.cell}};
    EXPECT_EQ(copy_json(r, CopyRange::whole(r)), "[\n  {\"v\": " + c.json + "}\n]\n") << c.json;
  }
  const QueryResult s = sample();
  EXPECT_EQ(copy_json(s, {0, 2, 0, 2, false}),
            "[\n  {\"id\": 1, \"name\": \"Ann\"},\n  {\"id\": 2, \"name\": \"a\\tb \\\"q\\\"|x\\ny\"}\n]\n");
  EXPECT_EQ(copy_json(s, {0, 0, 0, 3, false}), "[]\n");
}

TEST(CopyFormatsTest, SqlInsertQuotedForEachEngine) {
  QueryResult r;
  r.columns = {"id", "na\"me`", "data"};
  r.rows = {{CellValue::integer(7), CellValue::text("it's a \\ back"), CellValue::bytes(std::string("\x00\xab", 2))},
            {CellValue::literal("-1.5e3"), CellValue::null(), CellValue::bytes("")},
            {CellValue::literal("2024-01-02 10:00:00"), CellValue::real(std::numeric_limits<double>::infinity()),
             CellValue::real(2.5)}};
  const struct {
    EngineKind engine;
    std::string expected;
  } cases[] = {
      {EngineKind::PostgreSQL,
       "INSERT INTO \"public\".\"t\" (\"id\", \"na\"\"me`\", \"data\") VALUES (7, 'it''s a \\ back', '\\x00ab'::bytea);\n"
       "INSERT INTO \"public\".\"t\" (\"id\", \"na\"\"me`\", \"data\") VALUES (-1.5e3, NULL, '\\x'::bytea);\n"
       "INSERT INTO \"public\".\"t\" (\"id\", \"na\"\"me`\", \"data\") VALUES ('2024-01-02 10:00:00', 'Infinity', 2.5);\n"},
      {EngineKind::MySQL,
       "INSERT INTO `public`.`t` (`id`, `na\"me```, `data`) VALUES (7, 'it''s a \\\\ back', X'00ab');\n"
       "INSERT INTO `public`.`t` (`id`, `na\"me```, `data`) VALUES (-1.5e3, NULL, X'');\n"
       "INSERT INTO `public`.`t` (`id`, `na\"me```, `data`) VALUES ('2024-01-02 10:00:00', 'Infinity', 2.5);\n"},
      {EngineKind::SQLite,
       "INSERT INTO \"public\".\"t\" (\"id\", \"na\"\"me`\", \"data\") VALUES (7, 'it''s a \\ back', X'00ab');\n"
       "INSERT INTO \"public\".\"t\" (\"id\", \"na\"\"me`\", \"data\") VALUES (-1.5e3, NULL, X'');\n"
       "INSERT INTO \"public\".\"t\" (\"id\", \"na\"\"me`\", \"data\") VALUES ('2024-01-02 10:00:00', 9e999, 2.5);\n"},
  };
  for (const auto& c : cases) {
    auto text = copy_sql_insert(r, CopyRange::whole(r), {c.engine, "public", "t"});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.expected) << engine_id(c.engine);
  }
  EXPECT_EQ(quote_string(std::string("a\0b", 3), EngineKind::MySQL), "'a\\0b'");
  EXPECT_EQ(*copy_sql_insert(r, {0, 1, 0, 1, false}, {EngineKind::SQLite, "", "t"}), "INSERT INTO \"t\" (\"id\") VALUES (7);\n");
}

TEST(CopyFormatsTest, ACutValueIsNeverCopiedAsData) {
  QueryResult r;
  r.columns = {"id", "body"};
  r.rows = {{CellValue::integer(1), CellValue::text(std::string(kCellValueLimit + 10, 'x'))}};
  ASSERT_TRUE(r.rows[0][1].is_cut());
  const std::string why = "row 1, column body: the value is longer than 1 MiB and was not read whole";
  EXPECT_EQ(copy_json(r, CopyRange::whole(r)).error(), why);
  EXPECT_EQ(copy_sql_insert(r, CopyRange::whole(r), {EngineKind::PostgreSQL, "", "t"}).error(), why);
  EXPECT_TRUE(copy_sql_insert(r, {0, 1, 0, 1, false}, {EngineKind::PostgreSQL, "", "t"})) << "the cut cell not selected";
  EXPECT_TRUE(copy_tsv(r, CopyRange::whole(r)).ends_with("[cut: 1048586 bytes]")) << "text forms say it was cut";
}

TEST(CopyFormatsTest, MarkdownEscapesPipesAndLineBreaks) {
  const QueryResult r = sample();
  EXPECT_EQ(copy_markdown(r, {0, 2, 1, 3, false}),
            "| name | note |\n| --- | --- |\n| Ann |  |\n| a\tb \"q\"\\|x<br>y | NULL |\n");
  EXPECT_EQ(copy_as(CopyFormat::Markdown, r, {0, 0, 0, 1, false}), "| id |\n| --- |\n");
}

}  // namespace
}  // namespace db_client
