// The engine-independent rules: cell display, text cutting, type classes, quoting, browse SQL,
// the location text and engine identifiers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/engine.h"

namespace db_client {
namespace {

TEST(CellDisplay, FloatRule) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {3, "3.0"},         {-42, "-42.0"},
      {-0.0, "-0.0"},     {0.25, "0.25"},
      {0.1, "0.1"},       {2.5, "2.5"},
      {1e15, "1000000000000000"},
      {999999999999999.0, "999999999999999.0"},
      {1e20, "100000000000000000000"},
      {2.5e-7, "0"},      {1e-7, "0"},
      {0.99, "0.99"},     {1.0 / 3.0, "0.333333"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(CellValue::real(c.value).display_text(), c.text) << c.value;
}

TEST(CellDisplay, VariantsAndBudget) {
  EXPECT_EQ(CellValue::null().display_text(), "NULL");
  EXPECT_EQ(CellValue::integer(-17).display_text(), "-17");
  EXPECT_EQ(CellValue::integer(std::numeric_limits<std::int64_t>::min()).display_text(), "-9223372036854775808");
  EXPECT_EQ(CellValue::bytes(3).display_text(), "«3 bytes»");
  EXPECT_EQ(CellValue::text("héllo").display_text(), "héllo");

  EXPECT_EQ(CellValue::null().budget_bytes(), 0u);
  EXPECT_EQ(CellValue::integer(1).budget_bytes(), 8u);
  EXPECT_EQ(CellValue::real(1).budget_bytes(), 8u);
  EXPECT_EQ(CellValue::text("héllo").budget_bytes(), 6u);
  EXPECT_EQ(CellValue::bytes(1000).budget_bytes(), 0u);
}

TEST(TextCutting, CutsAtCharacterBoundary) {
  EXPECT_EQ(cut_text(std::string(kTextCellLimit, 'a')), std::string(kTextCellLimit, 'a'));

  std::string ascii(20000, 'x');
  EXPECT_EQ(cut_text(ascii), std::string(kTextCellLimit, 'x') + "… [truncated]");

  // "é" is two bytes; the limit's last byte falls inside the last one that would fit.
  std::string accented = std::string(kTextCellLimit - 1, 'a') + "é" + "tail";
  EXPECT_EQ(cut_text(accented), std::string(kTextCellLimit - 1, 'a') + "… [truncated]");

  // A four-byte character straddling the limit.
  std::string emoji = std::string(kTextCellLimit - 2, 'a') + "\xF0\x9F\x98\x80" + "b";
  EXPECT_EQ(cut_text(emoji), std::string(kTextCellLimit - 2, 'a') + "… [truncated]");
}

TEST(Trim, UnicodeWhitespace) {
  EXPECT_EQ(trim_unicode_whitespace("  \n\tSELECT 1 \r\n"), "SELECT 1");
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0\xE3\x80\x80SELECT\xE2\x80\xA8"), "SELECT");
  EXPECT_EQ(trim_unicode_whitespace(" \n \n "), "");
  EXPECT_EQ(trim_unicode_whitespace("é"), "é");
}

TEST(TypeClass, Classification) {
  struct Case {
    std::vector<const char*> types;
    TypeClass cls;
  };
  const Case cases[] = {
      {{"integer", "bigint", "smallint", "int unsigned", "tinyint(1)", "BIGINT UNSIGNED", "interval", "point"},
       TypeClass::Integer},
      {{"boolean", "BOOLEAN"}, TypeClass::Boolean},
      {{"character varying", "character varying(255)", "varchar(255)", "text", "TINYTEXT", "char(3)"}, TypeClass::Text},
      {{"blob", "longblob", ""}, TypeClass::Blob},
      {{"real", "double precision", "float", "FLOAT(7,2)"}, TypeClass::Real},
      {{"date", "time", "timestamp with time zone", "DATETIME", "datetime"}, TypeClass::DateTime},
      {{"numeric", "NUMERIC(10,2)", "decimal(12,4)", "money"}, TypeClass::Numeric},
      {{"bytea", "json", "jsonb", "uuid", "enum('a','b')", "year", "bit(1)", "varbinary(16)", "integer[]",
        "character varying(20)[]"},
       TypeClass::Other},
  };
  for (const auto& c : cases)
    for (const char* type : c.types) EXPECT_EQ(classify_type(type), c.cls) << type;
  // Only ASCII letters fold: a dotless capital I does not make "INT".
  EXPECT_EQ(classify_type("\xC4\xB1nt"), TypeClass::Other);
  EXPECT_EQ(type_class_glyph(TypeClass::Other), "•");
  EXPECT_EQ(type_class_glyph(TypeClass::Numeric), "$");
}

TEST(Quoting, DoublesTheQuoteCharacterOnly) {
  EXPECT_EQ(quote_identifier("plain", '"'), "\"plain\"");
  EXPECT_EQ(quote_identifier("we\"ird", '"'), "\"we\"\"ird\"");
  EXPECT_EQ(quote_identifier("back`tick", '`'), "`back``tick`");
  EXPECT_EQ(quote_identifier("keeps ` and '", '"'), "\"keeps ` and '\"");
  EXPECT_EQ(browse_sql(EngineKind::PostgreSQL, "public", "a\"b", 100, 0),
            "SELECT * FROM \"public\".\"a\"\"b\" LIMIT 100 OFFSET 0");
  EXPECT_EQ(browse_sql(EngineKind::MySQL, "shop", "x`y", 50, 200), "SELECT * FROM `shop`.`x``y` LIMIT 50 OFFSET 200");
  EXPECT_EQ(browse_sql(EngineKind::SQLite, "main", "tracks", 100, 0),
            "SELECT * FROM \"main\".\"tracks\" LIMIT 100 OFFSET 0");
}

TEST(Profiles, EngineIdsAndLocation) {
  EXPECT_EQ(parse_engine_id("sqlite"), EngineKind::SQLite);
  EXPECT_EQ(parse_engine_id("mysql"), EngineKind::MySQL);
  for (const char* other : {"postgres", "postgresql", "", "SQLite"})
    EXPECT_EQ(parse_engine_id(other), EngineKind::PostgreSQL) << other;
  EXPECT_EQ(engine_default_port(EngineKind::MySQL), 3306);

  ConnectionProfile p;
  p.engine = EngineKind::SQLite;
  p.file_path = ":memory:";
  EXPECT_EQ(location_text(p), "in-memory");
  p.file_path = "/data/app.db";
  EXPECT_EQ(location_text(p), "/data/app.db");
  p.file_path = "";
  EXPECT_EQ(location_text(p), "no file");
  p.engine = EngineKind::PostgreSQL;
  p.host = "db.internal";
  p.port = 5433;
  p.database = "shop";
  EXPECT_EQ(location_text(p), "db.internal:5433/shop");
  p.host = "";
  p.port = 0;
  EXPECT_EQ(location_text(p), ":0/shop");
}

TEST(Uuid, RoundTripAndVersion) {
  Uuid id = Uuid::random_v4();
  EXPECT_EQ((id.bytes[6] >> 4), 4);
  EXPECT_EQ((id.bytes[8] & 0xC0), 0x80);
  auto text = id.to_string();
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(Uuid::parse(text), id);
  EXPECT_FALSE(Uuid::parse("not-a-uuid"));
  EXPECT_FALSE(Uuid::parse("123e4567e89b12d3a456426614174000abcd"));
  EXPECT_NE(Uuid::random_v4(), Uuid::random_v4());
}

TEST(ResultBuilder, RowAndByteLimits) {
  auto start = ResultBuilder::Clock::now();
  {
    ResultBuilder b({"n"}, start);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(b.room_for_row());
      ASSERT_TRUE(b.add_row({CellValue::integer(i)}));
    }
    EXPECT_FALSE(b.room_for_row());
    auto r = b.finish();
    EXPECT_EQ(r.rows.size(), 1000u);
    EXPECT_TRUE(r.truncated);
  }
  {
    // 16384-byte cells: 512 fit the 8 MiB budget exactly, the 513th does not.
    ResultBuilder b({"t"}, start);
    std::string big(kTextCellLimit, 'x');
    int kept = 0;
    while (b.room_for_row() && b.add_row({CellValue::text(big)})) ++kept;
    auto r = b.finish();
    EXPECT_EQ(kept, 512);
    EXPECT_TRUE(r.truncated);
    EXPECT_TRUE(r.has_result_set);
  }
  {
    // The cell limit: 101 columns per row stops before 1000 rows.
    ResultBuilder b(std::vector<std::string>(101, "c"), start);
    int kept = 0;
    while (b.room_for_row() && b.add_row(std::vector<CellValue>(101, CellValue::null()))) ++kept;
    EXPECT_EQ(kept, 100000 / 101);
    EXPECT_TRUE(b.finish().truncated);
  }
}

TEST(IndexFolding, KeepsFirstAppearanceOrder) {
  std::vector<IndexInfo> indexes;
  fold_index_row(indexes, "b_idx", "x", false);
  fold_index_row(indexes, "a_idx", "y", true);
  fold_index_row(indexes, "b_idx", "z", true);  // uniqueness comes from the first row
  ASSERT_EQ(indexes.size(), 2u);
  EXPECT_EQ(indexes[0], (IndexInfo{"b_idx", {"x", "z"}, false}));
  EXPECT_EQ(indexes[1], (IndexInfo{"a_idx", {"y"}, true}));
}

}  // namespace
}  // namespace db_client
