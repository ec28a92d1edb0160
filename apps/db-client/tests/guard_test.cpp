// The statement guard: which editor texts run at once and which ask for confirmation.
#include <gtest/gtest.h>

#include "session/statement_guard.h"

namespace db_client {
namespace {

// Each row pairs an editor text with the verdict expected when it is guarded without a dialect;
// DecidesEachCase compares only whether the guard asks, not the exact verdict.
struct GuardCase {
  const char* text;
  GuardVerdict verdict;
};

// Short aliases keep each table row on one line.
constexpr GuardVerdict kRuns = GuardVerdict::Runs;
constexpr GuardVerdict kAsks = GuardVerdict::Asks;

const GuardCase kCases[] = {
    {"SELECT * FROM albums", kRuns},
    {"SELECT 1; SELECT 2", kAsks},
    {"SELECT 1;", kRuns},
    {"SELECT 1;  ;\n", kRuns},
    {"", kAsks},
    {"   \n\t", kAsks},
    {"-- just a note", kAsks},
    {"/* nothing */", kAsks},
    {";", kAsks},
    {"SELECT * FROM tracks WHERE name = 'DROP TABLE tracks'", kRuns},
    {"SELECT \"DELETE\" FROM t", kRuns},
    {"SELECT `update` FROM t", kRuns},
    {"SELECT last_update FROM t", kAsks},
    {"SELECT updated_at FROM t", kRuns},
    {"WITH x AS (SELECT 1) SELECT * FROM x", kAsks},
    {"with x as (select 1) select * from x", kAsks},
    {"-- DROP TABLE t\nSELECT 1", kRuns},
    {"/* DELETE */ SELECT 1", kRuns},
    {"SELECT 'it''s; DROP' AS x", kRuns},
    {"SELECT 'it''s' AS x; DROP TABLE t", kAsks},
    {"delete from t", kAsks},
    {"Insert into t values (1)", kAsks},
    {"SELECT 123", kRuns},
    {"123", kAsks},
    {"SELECT 1 -- trailing comment", kRuns},
    {"SELECT 1 /* unterminated DROP", kRuns},
    {"/* unterminated SELECT 1", kAsks},
    {"SELECT 'unterminated DROP", kRuns},
    {"SELECT 1 - 2 / 3", kRuns},
    {"SELECT 1;DROP TABLE t", kAsks},
    {"SELECT x FROM t1UPDATE", kAsks},  // digits separate words too
    {"SELECT x FROM t1 UPDATE2", kAsks},
    {"EXPLAIN SELECT 1", kRuns},
    {"PRAGMA table_info(tracks)", kRuns},
    {"BEGIN", kRuns},
    {"ALTER TABLE t ADD c INT", kAsks},
    {"CREATE INDEX i ON t(c)", kAsks},
    {"DROP VIEW v", kAsks},
    {"REPLACE INTO t VALUES (1)", kAsks},
    {"TRUNCATE t", kAsks},
    {"MERGE INTO t USING s ON true", kAsks},
    {"GRANT SELECT ON t TO u", kAsks},
    {"REVOKE SELECT ON t FROM u", kAsks},
    {"SELECT * FROM t FOR UPDATE", kAsks},
    {"SELECT 'caf\xc3\xa9' || name FROM t", kRuns},
    // Changes by other words than the eleven.
    {"RENAME TABLE a TO b", kAsks},
    {"ATTACH DATABASE 'x.db' AS x", kAsks},
    {"detach x", kAsks},
    {"COPY t FROM '/tmp/t.csv'", kAsks},
    {"COPY t TO PROGRAM 'gzip > /tmp/t.gz'", kAsks},
    {"LOAD DATA INFILE 'x' INTO TABLE t", kAsks},
    {"LOAD 'auto_explain'", kAsks},
    {"KILL 42", kAsks},
    {"SHUTDOWN", kAsks},
    {"SELECT * INTO new_table FROM t", kAsks},
    {"SELECT a INTO @x FROM t", kAsks},
    {"SELECT * FROM t INTO OUTFILE '/tmp/x'", kAsks},
    {"SET GLOBAL max_connections = 10", kAsks},
    {"SET @@global.max_connections = 10", kAsks},
    {"SET PERSIST sort_buffer_size = 1", kAsks},
    {"SELECT 'INTO' FROM t -- into\n", kRuns},
    {"SELECT /* into */ 1", kRuns},
    {"SELECT load, kill, rename FROM servers", kRuns},
    {"SET search_path TO app", kRuns},
    {"SET SESSION sql_mode = ''", kRuns},
    {"SELECT @@global.max_connections", kRuns},
    // MySQL runs what an executable comment holds.
    {"SELECT 1 /*!50000 , (SELECT 1 INTO OUTFILE '/tmp/x') */", kAsks},
    {"/*M!100000 DROP TABLE t */", kAsks},
    {"SELECT /*!40001 SQL_NO_CACHE */ * FROM t", kRuns},
    {"SELECT /*+ MAX_EXECUTION_TIME(1000) */ * FROM t", kRuns},
};

// Both sides are reduced to "asks or not", so a case states only whether confirmation is
// requested.
TEST(GuardTest, DecidesEachCase) {
  for (const auto& c : kCases) {
    EXPECT_EQ(guard_statement(c.text) == kAsks, c.verdict == kAsks) << "asks? for \"" << c.text << "\"";
  }
}

TEST(GuardTest, ScrubbingReplacesEachSectionWithOneSpace) {
  // A literal with a doubled quote inside is one section: "'x''y'" collapses to a single space.
  EXPECT_EQ(scrub_sql("a'x''y'b"), "a b");
  EXPECT_EQ(scrub_sql("a--c\nb"), "a b");
  // A comment that runs to the end of the text leaves nothing behind, not even the space.
  EXPECT_EQ(scrub_sql("a--c"), "a");
  EXPECT_EQ(scrub_sql("a/*c*/b"), "a b");
  EXPECT_EQ(scrub_sql("a/*c"), "a");
  // An unterminated double quote still leaves its space, unlike the unterminated block comment
  // just above.
  EXPECT_EQ(scrub_sql("a\"open"), "a ");
  EXPECT_EQ(scrub_sql("a - b / c"), "a - b / c");
  EXPECT_EQ(scrub_sql("a/*!40101 b */c/*M!1 d*/"), "a  b  c  d ");
  // Words are upper-cased and split at digits, underscores and ";" as well: "t1_x2;Y" gives T, X
  // and Y.
  EXPECT_EQ(sql_words("select t1_x2;Y"), (std::vector<std::string>{"SELECT", "T", "X", "Y"}));
  // Empty pieces between semicolons do not count: of five pieces only "a" and "b" are statements.
  EXPECT_EQ(count_statements(" ; a ;; b ; "), 2u);
}

// Knowing the server: a word hidden from the coarse reading is still read.
TEST(GuardTest, KnowingTheDialectReadsTheTextAsTheServerDoes) {
  // Unlike the first table, these verdicts are compared exactly, and each text is read in the
  // dialect given.
  const struct {
    const char* text;
    SqlDialect dialect;
    GuardVerdict verdict;
  } cases[] = {
      // MySQL: the backslash escapes the quote, so INTO OUTFILE is code, not part of a literal.
      {"SELECT 'x\\'' INTO OUTFILE '/tmp/f' -- '", SqlDialect::MySQL, kAsks},
      // PostgreSQL's backslash is a plain character: INTO is inside the literal in both readings.
      {"SELECT 'x\\'' INTO OUTFILE '/tmp/f' -- '", SqlDialect::PostgreSQL, kRuns},
      // PostgreSQL: a dollar quote holds semicolons without making two statements.
      {"SELECT $$a;b$$", SqlDialect::PostgreSQL, kRuns},
      {"SELECT $$a;b$$", SqlDialect::SQLite, kAsks},
      {"SELECT 1; SELECT 2", SqlDialect::PostgreSQL, kAsks},
      {"SELECT 1;", SqlDialect::MySQL, kRuns},
      {"SELECT * FROM albums", SqlDialect::SQLite, kRuns},
      {"SELECT last_update FROM t", SqlDialect::MySQL, kAsks},
      {"", SqlDialect::MySQL, kAsks},
  };
  for (const auto& c : cases)
    EXPECT_EQ(guard_statement(c.text, c.dialect), c.verdict) << c.text << " in dialect " << static_cast<int>(c.dialect);
  // Without a dialect the backslash is not an escape, so the literal runs to the second quote,
  // INTO stays inside it and the text runs. Only the MySQL reading above asks.
  EXPECT_EQ(guard_statement("SELECT 'x\\'' INTO OUTFILE '/tmp/f' -- '"), kRuns) << "what the coarse reading alone misses";
}

TEST(GuardTest, AScriptListsEveryStatementThatChangesSomething) {
  // Four statements, of which UPDATE and KILL change something. The ";" inside the quoted 'DROP;
  // it' does not split that statement.
  const std::string script = "SELECT 1;\nUPDATE t SET a = 1;\nSELECT 'DROP; it';\nKILL 5;\n";
  const auto verdict = guard_script(script, SqlDialect::MySQL);
  EXPECT_EQ(verdict.verdict, kAsks);
  std::vector<std::pair<std::string, GuardVerdict>> marked;
  // Each statement's range cuts its own text out of the script, without the semicolon or the
  // newline around it.
  for (const auto& s : verdict.statements) marked.emplace_back(std::string(s.range.text(script)), s.verdict);
  EXPECT_EQ(marked, (std::vector<std::pair<std::string, GuardVerdict>>{
                        {"SELECT 1", kRuns}, {"UPDATE t SET a = 1", kAsks}, {"SELECT 'DROP; it'", kRuns}, {"KILL 5", kAsks}}));

  // Reads only: the script runs unasked, though one text of several statements asks.
  const std::string reads = "SELECT 1; SELECT 2;";
  // Per statement, a script of reads runs. The whole text handed to guard_statement asks because
  // it holds two statements.
  EXPECT_EQ(guard_script(reads, SqlDialect::PostgreSQL).verdict, kRuns);
  EXPECT_EQ(guard_statement(reads), kAsks);
  // A script whose only content is a comment and a semicolon has zero statements, and that asks.
  EXPECT_EQ(guard_script(" -- nothing\n;", SqlDialect::SQLite).verdict, kAsks) << "no statement at all";
  // A dollar-quoted body is one statement, and the words inside it still count.
  const auto body = guard_script("DO $$ BEGIN DELETE FROM t; END $$; SELECT 1", SqlDialect::PostgreSQL);
  // In PostgreSQL the dollar quote keeps "DELETE FROM t;" inside the DO statement, so there are
  // two statements, and the DELETE inside still makes the first one ask.
  ASSERT_EQ(body.statements.size(), 2u);
  EXPECT_EQ(body.statements[0].verdict, kAsks);
  EXPECT_EQ(body.statements[1].verdict, kRuns);
}

}  // namespace
}  // namespace db_client
