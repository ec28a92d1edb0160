// The engine-independent rules: cell display, text cutting, type classes, quoting, browse SQL,
// the location text and engine identifiers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/cell_prefix.h"
#include "engine/engine.h"

namespace db_client {
namespace {

// Each case gives the value, whether it is stored as single precision, and the exact text
// expected. The table pins shortest round-trip digits and where exponent form starts.
// 999999999999999.0 stays fixed but 1e15 becomes "1e+15", and 0.0001 stays fixed but 1e-7 becomes
// "1e-07". NaN and the infinities have their own spellings.
TEST(CellDisplay, FloatsInTheirShortestExactForm) {
  struct Case {
    double value;
    bool single;
    const char* text;
  };
  const Case cases[] = {
      {3, false, "3.0"},
      {-42, false, "-42.0"},
      {-0.0, false, "-0.0"},
      {0.1, false, "0.1"},
      {3.141592653589793, false, "3.141592653589793"},
      {1.0 / 3.0, false, "0.3333333333333333"},
      {0.0001, false, "0.0001"},
      {1e-7, false, "1e-07"},
      {2.5e-7, false, "2.5e-07"},
      {5e-324, false, "5e-324"},
      {999999999999999.0, false, "999999999999999.0"},
      {1e15, false, "1e+15"},
      {1e20, false, "1e+20"},
      {std::numeric_limits<double>::max(), false, "1.7976931348623157e+308"},
      // Single precision: the digits a float needs, never the widened double's.
      {static_cast<double>(0.1f), true, "0.1"},
      {static_cast<double>(3.4028235e38f), true, "3.4028235e+38"},
      {static_cast<double>(123456.0f), true, "123456.0"},
      {static_cast<double>(1234567.0f), true, "1.234567e+06"},
      {std::numeric_limits<double>::quiet_NaN(), false, "NaN"},
      {std::numeric_limits<double>::infinity(), false, "inf"},
      {-std::numeric_limits<double>::infinity(), true, "-inf"},
  };
  for (const auto& c : cases) {
    // Single-precision cases are narrowed back to float so real4 gets the float the literal came
    // from. For 0.1f the widened double is 0.100000001490116…, yet the expected text is "0.1".
    const CellValue cell = c.single ? CellValue::real4(static_cast<float>(c.value)) : CellValue::real(c.value);
    // Streaming the value into the failure message names the case that failed.
    EXPECT_EQ(cell.display_text(), c.text) << c.value;
  }
}

TEST(CellDisplay, VariantsAndBudget) {
  EXPECT_EQ(CellValue::null().display_text(), "NULL");
  EXPECT_EQ(CellValue::integer(-17).display_text(), "-17");
  EXPECT_EQ(CellValue::integer(std::numeric_limits<std::int64_t>::min()).display_text(), "-9223372036854775808");
  // The length argument 4 keeps the embedded NUL, which the plain char* constructor would stop at.
  // Each byte then shows as two lowercase hex digits after "0x".
  EXPECT_EQ(CellValue::bytes(std::string("A\0\x7f\xff", 4)).display_text(), "0x41007fff");
  EXPECT_EQ(CellValue::bytes("").display_text(), "0x");
  EXPECT_EQ(CellValue::text("héllo").display_text(), "héllo");

  // budget_bytes is the stored size: 0 for NULL, 8 for an integer or real, and the UTF-8 byte
  // length for text. So "héllo" counts 6, because é takes two bytes.
  EXPECT_EQ(CellValue::null().budget_bytes(), 0u);
  EXPECT_EQ(CellValue::integer(1).budget_bytes(), 8u);
  EXPECT_EQ(CellValue::real(1).budget_bytes(), 8u);
  EXPECT_EQ(CellValue::text("héllo").budget_bytes(), 6u);
  EXPECT_EQ(CellValue::bytes(std::string(1000, 'b')).budget_bytes(), 1000u);
}

TEST(CellDisplay, InvalidUtf8ShowsAsEscapesAndTheRestReads) {
  // server_text keeps valid UTF-8 and writes each byte that is not part of a valid sequence as a
  // \xNN escape. A lone 0xE9 lead byte without its continuation bytes becomes "\xe9".
  EXPECT_EQ(CellValue::server_text("caf\xe9 ok").display_text(), "caf\\xe9 ok");
  EXPECT_EQ(CellValue::server_text("a\xc3").display_text(), "a\\xc3");                  // cut sequence
  EXPECT_EQ(CellValue::server_text("\xed\xa0\x80!").display_text(), "\\xed\\xa0\\x80!");  // surrogate
  // Valid text containing a literal backslash comes through equal to the same text built with
  // CellValue::text, so backslashes are not doubled.
  EXPECT_EQ(CellValue::server_text("back\\slash é"), CellValue::text("back\\slash é"));
}

// The marker on the cut value below shows kCellValueLimit is 1048576 bytes: 1048576 + 10 =
// 1048586.
TEST(CellValueLimit, LongValuesKeepAMebibyteAndTheirSize) {
  const CellValue whole = CellValue::text(std::string(kCellValueLimit, 'a'));
  // A value of exactly the limit is kept whole; only longer values are cut.
  EXPECT_FALSE(whole.is_cut());
  EXPECT_EQ(whole.display_text().size(), kCellValueLimit);

  const CellValue ascii = CellValue::text(std::string(kCellValueLimit + 10, 'x'));
  EXPECT_TRUE(ascii.is_cut());
  EXPECT_EQ(ascii.as_text(), std::string(kCellValueLimit, 'x'));
  EXPECT_EQ(ascii.full_size(), kCellValueLimit + 10);
  // The cut display is the kept text, an ellipsis and the original byte count.
  EXPECT_EQ(ascii.display_text(), std::string(kCellValueLimit, 'x') + "… [cut: 1048586 bytes]");

  // "é" is two bytes; the limit's last byte falls inside it, so the cut comes before it.
  const CellValue accented = CellValue::text(std::string(kCellValueLimit - 1, 'a') + "é" + "tail");
  EXPECT_EQ(accented.as_text(), std::string(kCellValueLimit - 1, 'a'));

  // Bytes are cut by raw byte count, with no character boundary to respect. Limit + 1 bytes keep
  // exactly the limit, and the display ends with the last kept hex digits and the 1048577-byte
  // marker.
  const CellValue blob = CellValue::bytes(std::string(kCellValueLimit + 1, '\x01'));
  EXPECT_TRUE(blob.is_cut());
  EXPECT_EQ(blob.as_text().size(), kCellValueLimit);
  EXPECT_TRUE(blob.display_text().ends_with("0101… [cut: 1048577 bytes]"));
}

// The drawn prefix is exactly the start of the display text, whole characters only.
TEST(CellDisplay, PrefixIsTheStartOfTheDisplayText) {
  // The cells mix two-byte and four-byte UTF-8 characters, hex bytes, values cut at the limit and
  // short scalars, so the prefix is checked against every display form.
  const std::vector<CellValue> cells = {
      CellValue::text("h\xC3\xA9llo w\xF0\x9F\x98\x80rld"), CellValue::bytes(std::string("A\0\xff", 3)),
      CellValue::text(std::string(kCellValueLimit + 5, 'x')), CellValue::bytes(std::string(kCellValueLimit + 1, '\x01')),
      CellValue::real(0.1), CellValue::null(), CellValue::integer(-12345),
  };
  for (const CellValue& cell : cells) {
    const std::string whole = cell.display_text();
    // Limits run from 0, through ones that land inside multi-byte characters, up to 4000000. That
    // is past the longest display text, where the prefix must equal the whole text.
    for (std::size_t limit : {0, 1, 2, 3, 5, 8, 244, 4000000}) {
      EXPECT_EQ(display_prefix(cell, limit), whole.substr(0, utf8_prefix_length(whole, limit)))
          << whole.substr(0, 20) << " at " << limit;
    }
  }
}

TEST(Trim, UnicodeWhitespace) {
  // Whitespace goes from both ends, including the multi-byte Unicode space characters of the next
  // case.
  EXPECT_EQ(trim_unicode_whitespace("  \n\tSELECT 1 \r\n"), "SELECT 1");
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0\xE3\x80\x80SELECT\xE2\x80\xA8"), "SELECT");
  // Input that is all whitespace trims to the empty string.
  EXPECT_EQ(trim_unicode_whitespace(" \n \n "), "");
  // A non-space multi-byte character survives, so the trim never cuts into its bytes.
  EXPECT_EQ(trim_unicode_whitespace("é"), "é");
}

// Each case lists declared type names that must fall into one class. Matching ignores letter case
// and size suffixes such as (255) or (7,2). A trailing "[]" makes an array type Other. "interval"
// and "point" land in Integer, and the empty type name in Blob.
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
  // The glyphs of two classes are pinned as well: "•" for Other and "$" for Numeric.
  EXPECT_EQ(type_class_glyph(TypeClass::Other), "•");
  EXPECT_EQ(type_class_glyph(TypeClass::Numeric), "$");
}

// quote_identifier wraps the name in the given quote character and doubles only that character. A
// backtick or single quote inside double quotes stays as it is.
TEST(Quoting, DoublesTheQuoteCharacterOnly) {
  EXPECT_EQ(quote_identifier("plain", '"'), "\"plain\"");
  EXPECT_EQ(quote_identifier("we\"ird", '"'), "\"we\"\"ird\"");
  EXPECT_EQ(quote_identifier("back`tick", '`'), "`back``tick`");
  EXPECT_EQ(quote_identifier("keeps ` and '", '"'), "\"keeps ` and '\"");
  // browse_sql quotes schema and table with the engine's quote character and appends LIMIT and
  // OFFSET from its last two arguments. The quote character is a double quote for PostgreSQL and
  // SQLite and a backtick for MySQL.
  EXPECT_EQ(browse_sql(EngineKind::PostgreSQL, "public", "a\"b", 100, 0),
            "SELECT * FROM \"public\".\"a\"\"b\" LIMIT 100 OFFSET 0");
  EXPECT_EQ(browse_sql(EngineKind::MySQL, "shop", "x`y", 50, 200), "SELECT * FROM `shop`.`x``y` LIMIT 50 OFFSET 200");
  EXPECT_EQ(browse_sql(EngineKind::SQLite, "main", "tracks", 100, 0),
            "SELECT * FROM \"main\".\"tracks\" LIMIT 100 OFFSET 0");
}

TEST(Profiles, EngineIdsAndLocation) {
  // Only the exact lower-case "sqlite" and "mysql" are recognised. Anything else falls back to
  // PostgreSQL, including "", "postgres" and "SQLite".
  EXPECT_EQ(parse_engine_id("sqlite"), EngineKind::SQLite);
  EXPECT_EQ(parse_engine_id("mysql"), EngineKind::MySQL);
  for (const char* other : {"postgres", "postgresql", "", "SQLite"})
    EXPECT_EQ(parse_engine_id(other), EngineKind::PostgreSQL) << other;
  EXPECT_EQ(engine_default_port(EngineKind::MySQL), 3306);

  // For SQLite the text depends only on file_path: ":memory:" shows "in-memory", an empty path "no
  // file", and any other path itself.
  ConnectionProfile p;
  p.engine = EngineKind::SQLite;
  p.file_path = ":memory:";
  EXPECT_EQ(location_text(p), "in-memory");
  p.file_path = "/data/app.db";
  EXPECT_EQ(location_text(p), "/data/app.db");
  p.file_path = "";
  EXPECT_EQ(location_text(p), "no file");
  // For servers it is host:port/database with no defaults filled in, so an empty host and port 0
  // give ":0/shop".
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
  // A version 4 UUID has 4 in the high nibble of byte 6 and the variant bits 10 at the top of byte
  // 8.
  EXPECT_EQ((id.bytes[6] >> 4), 4);
  EXPECT_EQ((id.bytes[8] & 0xC0), 0x80);
  auto text = id.to_string();
  // to_string gives the 36-character hyphenated form, which parse must read back to the same
  // bytes.
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(Uuid::parse(text), id);
  EXPECT_FALSE(Uuid::parse("not-a-uuid"));
  // 36 hex digits without hyphens have the right length but not the right form, so parse refuses
  // them.
  EXPECT_FALSE(Uuid::parse("123e4567e89b12d3a456426614174000abcd"));
  EXPECT_NE(Uuid::random_v4(), Uuid::random_v4());
}

// ResultBuilder stops at whichever limit comes first, and the three blocks pin one each: 1000
// rows, 8 MiB of budget bytes, 100000 cells.
TEST(ResultBuilder, RowAndByteLimits) {
  auto start = ResultBuilder::Clock::now();
  {
    ResultBuilder b({"n"}, start);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(b.room_for_row());
      ASSERT_TRUE(b.add_row({CellValue::integer(i)}));
    }
    // After 1000 rows room_for_row turns false, and finish marks the result truncated even though
    // no row was refused.
    EXPECT_FALSE(b.room_for_row());
    auto r = b.finish();
    EXPECT_EQ(r.rows.size(), 1000u);
    EXPECT_TRUE(r.truncated);
  }
  {
    // 1 MiB cells: 8 fit the 8 MiB budget exactly, the 9th does not.
    ResultBuilder b({"t"}, start);
    std::string big(kCellValueLimit, 'x');
    int kept = 0;
    while (b.room_for_row() && b.add_row({CellValue::text(big)})) ++kept;
    auto r = b.finish();
    EXPECT_EQ(kept, 8);
    EXPECT_TRUE(r.truncated);
    EXPECT_TRUE(r.has_result_set);
  }
  {
    // The cell limit: 101 columns per row stops before 1000 rows.
    ResultBuilder b(std::vector<std::string>(101, "c"), start);
    int kept = 0;
    while (b.room_for_row() && b.add_row(std::vector<CellValue>(101, CellValue::null()))) ++kept;
    // 100000 / 101 is 990 by integer division: 990 rows make 99990 cells, and a 991st row would
    // pass 100000.
    EXPECT_EQ(kept, 100000 / 101);
    EXPECT_TRUE(b.finish().truncated);
  }
}

// fold_index_row merges rows that share an index name into one entry and appends their columns in
// row order. A new name goes at the end of the list.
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
