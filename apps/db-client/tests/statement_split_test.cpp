// Cutting a script into statements per server, and the statement under the cursor.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sql_text.h"
#include "engine/statement_split.h"

namespace db_client {
namespace {

// These short names are used for the dialects in the tables below.
constexpr SqlDialect kPg = SqlDialect::PostgreSQL;
constexpr SqlDialect kMy = SqlDialect::MySQL;
constexpr SqlDialect kLite = SqlDialect::SQLite;

// Each case carries a name that is printed on failure, the dialect to split by, the script, and
// the statement texts expected in order.
struct SplitCase {
  const char* name;
  SqlDialect dialect;
  std::string text;
  std::vector<std::string> statements;
};

// split_statements returns ranges, not strings. Each range is read back out of the same text it
// was cut from, so the cases can compare plain strings instead of offsets.
std::vector<std::string> texts(std::string_view text, SqlDialect dialect) {
  std::vector<std::string> out;
  for (const auto& s : split_statements(text, dialect)) out.emplace_back(s.text(text));
  return out;
}

// Nothing is produced for empty pieces or pieces made only of comments. Quotes, backticks,
// brackets and dollar quotes each hide semicolons only in their own dialect. A leading comment is
// left out of the statement. BEGIN ATOMIC and trigger bodies keep their inner semicolons, but a
// bare BEGIN is a statement of its own. DELIMITER lines change MySQL's delimiter and are not
// statements themselves. An unterminated string runs to the end, while an unterminated comment
// yields nothing.
TEST(StatementSplitTest, CutsEachCaseLikeTheServersClient) {
  const SplitCase cases[] = {
      {"one without delimiter", kPg, "SELECT 1", {"SELECT 1"}},
      {"two", kPg, "SELECT 1; SELECT 2;", {"SELECT 1", "SELECT 2"}},
      {"empty text", kPg, "", {}},
      {"only delimiters and comments", kMy, " ;; -- x\n; /* y */ ;\n# z", {}},
      {"empty statements between", kLite, "SELECT 1;;\n;SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"semicolon in a string", kPg, "SELECT 'a;b'; SELECT 2", {"SELECT 'a;b'", "SELECT 2"}},
      {"doubled quote", kLite, "SELECT 'it''s;'; SELECT 2", {"SELECT 'it''s;'", "SELECT 2"}},
      {"semicolon in a quoted name", kPg, "SELECT \"a;b\" FROM t; SELECT 2", {"SELECT \"a;b\" FROM t", "SELECT 2"}},
      {"backticks", kMy, "SELECT `a;b`; SELECT 2", {"SELECT `a;b`", "SELECT 2"}},
      {"backslash escape in MySQL", kMy, "SELECT 'a\\';b'; SELECT 2", {"SELECT 'a\\';b'", "SELECT 2"}},
      {"backslash is plain in PostgreSQL", kPg, "SELECT 'a\\'; SELECT 2", {"SELECT 'a\\'", "SELECT 2"}},
      {"E string escapes", kPg, "SELECT E'a\\';b'; SELECT 2", {"SELECT E'a\\';b'", "SELECT 2"}},
      {"line comment", kPg, "SELECT 1 -- a; b\n; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"hash comment in MySQL", kMy, "SELECT 1 # a; b\n; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"MySQL's -- needs a space", kMy, "SELECT 1--1; SELECT 2", {"SELECT 1--1", "SELECT 2"}},
      {"block comment", kLite, "SELECT /* ; */ 1; SELECT 2", {"SELECT /* ; */ 1", "SELECT 2"}},
      {"leading comment excluded", kPg, "-- note;\nSELECT 1", {"SELECT 1"}},
      {"nested block comment in PostgreSQL", kPg, "SELECT /* a /* ; */ ; */ 1; SELECT 2",
       {"SELECT /* a /* ; */ ; */ 1", "SELECT 2"}},
      {"MySQL executable comment", kMy, "/*!40101 SET NAMES utf8 */; SELECT 2", {"/*!40101 SET NAMES utf8 */", "SELECT 2"}},
      {"dollar quote", kPg, "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql; SELECT 2",
       {"CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql", "SELECT 2"}},
      {"tagged dollar quote", kPg, "DO $body$ BEGIN PERFORM 1; $x$; END $body$; SELECT 2",
       {"DO $body$ BEGIN PERFORM 1; $x$; END $body$", "SELECT 2"}},
      {"dollar is a word byte elsewhere", kMy, "SELECT a$b; SELECT 2", {"SELECT a$b", "SELECT 2"}},
      {"parentheses in PostgreSQL", kPg, "CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); NOTIFY t); SELECT 2",
       {"CREATE RULE r AS ON INSERT TO t DO ALSO (INSERT INTO a VALUES (1); NOTIFY t)", "SELECT 2"}},
      {"BEGIN ATOMIC body", kPg,
       "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 2 END; END; SELECT 3",
       {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 2 END; END",
        "SELECT 3"}},
      {"a transaction's BEGIN is a statement", kPg, "BEGIN; SELECT 1; END;", {"BEGIN", "SELECT 1", "END"}},
      {"SQLite trigger body", kLite,
       "CREATE TRIGGER t AFTER INSERT ON a BEGIN INSERT INTO b VALUES (CASE WHEN 1 THEN 2 END); DELETE FROM c; END; SELECT 2",
       {"CREATE TRIGGER t AFTER INSERT ON a BEGIN INSERT INTO b VALUES (CASE WHEN 1 THEN 2 END); DELETE FROM c; END",
        "SELECT 2"}},
      {"SQLite brackets", kLite, "SELECT [a;b] FROM t; SELECT 2", {"SELECT [a;b] FROM t", "SELECT 2"}},
      {"DELIMITER for a procedure", kMy,
       "DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END$$\nDELIMITER ;\nCALL p();",
       {"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", "CALL p()"}},
      {"DELIMITER in lower case with //", kMy, "delimiter //\nSELECT 1 // SELECT '//' //\n",
       {"SELECT 1", "SELECT '//'"}},
      {"delimiter right after a number", kMy, "DELIMITER $$\nSELECT 1$$SELECT 2$$", {"SELECT 1", "SELECT 2"}},
      {"DELIMITER is a word only in MySQL", kPg, "DELIMITER $$\nSELECT 1", {"DELIMITER $$\nSELECT 1"}},
      {"DELIMITER inside a statement is not a command", kMy, "SELECT delimiter FROM t; SELECT 2",
       {"SELECT delimiter FROM t", "SELECT 2"}},
      {"unterminated string runs to the end", kPg, "SELECT 'a; SELECT 2", {"SELECT 'a; SELECT 2"}},
      {"unterminated comment", kPg, "SELECT 1; /* SELECT 2;", {"SELECT 1"}},
  };
  // The case name is streamed so that a failure says which rule broke.
  for (const auto& c : cases) EXPECT_EQ(texts(c.text, c.dialect), c.statements) << c.name;
}

TEST(StatementSplitTest, RangesCoverTheDelimiter) {
  // The first statement starts at 2, its text ends at 10 after "SELECT 1", and its range ends at
  // 12, past the space and the ';'. The second has no delimiter, so both of its ends are 22. In
  // the MySQL text, "DELIMITER $$\n" takes 13 bytes, so SELECT 1 spans 13 to 21 and its "$$"
  // reaches 23.
  const std::string text = "  SELECT 1 ;\n\nSELECT 2";
  const auto statements = split_statements(text, kPg);
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(statements[0], (SqlStatement{2, 10, 12}));
  EXPECT_EQ(statements[1], (SqlStatement{14, 22, 22}));
  const std::string mysql = "DELIMITER $$\nSELECT 1$$";
  EXPECT_EQ(split_statements(mysql, kMy), (std::vector<SqlStatement>{{13, 21, 23}}));
}

// Cursors 9 and 10 sit in the gap after "SELECT 1;" and still pick SELECT 1. Cursors 20 and 21, on
// the newlines, pick SELECT 2. Cursor 30 is the end of the 30-byte text and picks the last
// statement.
TEST(StatementSplitTest, TheStatementUnderTheCursor) {
  //                       0         1         2
  //                       0123456789012345678901234567
  const std::string text = "SELECT 1;  SELECT 2;\n\nSELECT 3";
  const struct {
    std::size_t cursor;
    std::string expected;
  } cases[] = {
      {0, "SELECT 1"}, {4, "SELECT 1"},  {8, "SELECT 1"},  {9, "SELECT 1"},  {10, "SELECT 1"},
      {11, "SELECT 2"}, {20, "SELECT 2"}, {21, "SELECT 2"}, {22, "SELECT 3"}, {30, "SELECT 3"},
  };
  for (const auto& c : cases) {
    const auto found = statement_at(text, c.cursor, kPg);
    ASSERT_TRUE(found) << c.cursor;
    EXPECT_EQ(found->text(text), c.expected) << "cursor at " << c.cursor;
  }
  // A cursor before the first statement takes that statement. A text holding only a comment has no
  // statement at all, so the result is empty.
  EXPECT_EQ(statement_at("\n  SELECT 1", 0, kPg)->text("\n  SELECT 1"), "SELECT 1") << "before the first";
  EXPECT_FALSE(statement_at(" -- only a note", 3, kPg));
}

TEST(StatementSplitTest, TokensKeepTheirPlace) {
  const std::string text = "select 'x', /*!50000 a */ b";
  // The E prefix belongs to the literal, which spans bytes 7 to 11. The dollar-quoted body spans
  // 14 to 19 as one literal. Literals carry empty text, while words carry their text in upper
  // case.
  const auto pg = sql_tokens("select E'x' , $$;$$", kPg);
  ASSERT_EQ(pg.size(), 4u);
  EXPECT_EQ(pg[1], (SqlToken{SqlToken::Kind::Literal, "", 7, 11}));
  EXPECT_EQ(pg[3], (SqlToken{SqlToken::Kind::Literal, "", 14, 19}));
  // Inside the MySQL executable comment, a and b are tokenized as words A and B, with b at bytes
  // 26 to 27. The comment's markers add no tokens, so the count is five.
  const auto my = sql_tokens(text, kMy);  // the executable comment's markers are not tokens
  ASSERT_EQ(my.size(), 5u);
  EXPECT_EQ(my[3].text, "A");
  EXPECT_EQ(my[4], (SqlToken{SqlToken::Kind::Word, "B", 26, 27}));
}

// Random edits of texts built from the pieces that change how a text is cut: after each one the
// index kept across edits equals a fresh cut of the whole text.
TEST(StatementSplitTest, TheIndexKeptAcrossEditsEqualsAFreshCut) {
  const std::vector<std::string> pieces = {
      "SELECT 1", ";", " ", "\n", "'a;b'", "'", "\"q;\"", "$$x;y$$", "$$", "$t$", "-- c;\n", "--", "/* ; */", "/*",
      "*/", "#h;\n", "DELIMITER $$\n", "DELIMITER ;\n", "END$$", "$$", "BEGIN ATOMIC", "CREATE FUNCTION f() ",
      "CREATE TRIGGER t AFTER INSERT ON a BEGIN ", "END", "CASE", "(", ")", "`b;`", "[c;]", "x", "\\",
  };
  // The seed is fixed, so a failing text comes back the same on every run.
  std::mt19937 random(20261214);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  for (const SqlDialect dialect : {kPg, kMy, kLite}) {
    for (int round = 0; round < 250; ++round) {
      std::string text;
      for (int i = 0; i < 30; ++i) text += pieces[pick(pieces.size())];
      StatementIndex index(dialect);
      index.reset(text);
      for (int edit = 0; edit < 60; ++edit) {
        // at may equal the size, which tests inserts at the end. removed is capped so it never
        // runs past the end of the text.
        const std::size_t at = pick(text.size() + 1);
        const std::size_t removed = std::min(pick(8), text.size() - at);
        // One edit in three only deletes.
        const std::string inserted = pick(3) == 0 ? std::string() : pieces[pick(pieces.size())];
        text.replace(at, removed, inserted);
        // update takes the new text with the position, the bytes removed and the bytes inserted,
        // matching the replace just made.
        index.update(text, at, removed, inserted.size());
        ASSERT_EQ(index.statements(), split_statements(text, dialect))
            << "dialect " << static_cast<int>(dialect) << " after replacing " << removed << " bytes at " << at
            << " with \"" << inserted << "\" giving:\n" << text;
      }
    }
  }
  // A keystroke in a long text cuts little: the statements after it are the old ones moved.
  std::string big;
  // Lines for i below 10 are 33 bytes each, so byte 100 is the second byte of the fourth
  // statement. The insert turns it into "IxNSERT".
  for (int i = 0; i < 20000; ++i) big += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'a;b');\n";
  StatementIndex index(kPg);
  index.reset(big);
  big.insert(100, "x");
  index.update(big, 100, 0, 1);
  EXPECT_EQ(index.statements(), split_statements(big, kPg));
  // A cursor at the very end picks the last statement, whose text has no ';'.
  EXPECT_EQ(index.at(big.size())->text(big), "INSERT INTO t VALUES (19999, 'a;b')");
}

}  // namespace
}  // namespace db_client
