// The statement guard: which editor texts run at once and which ask for confirmation.
#include <gtest/gtest.h>

#include "session/statement_guard.h"

namespace db_client {
namespace {

struct GuardCase {
  const char* text;
  GuardVerdict verdict;
};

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
};

TEST(GuardTest, DecidesEachCase) {
  for (const auto& c : kCases) {
    EXPECT_EQ(guard_statement(c.text) == kAsks, c.verdict == kAsks) << "asks? for \"" << c.text << "\"";
  }
}

TEST(GuardTest, ScrubbingReplacesEachSectionWithOneSpace) {
  EXPECT_EQ(scrub_sql("a'x''y'b"), "a b");
  EXPECT_EQ(scrub_sql("a--c\nb"), "a b");
  EXPECT_EQ(scrub_sql("a--c"), "a");
  EXPECT_EQ(scrub_sql("a/*c*/b"), "a b");
  EXPECT_EQ(scrub_sql("a/*c"), "a");
  EXPECT_EQ(scrub_sql("a\"open"), "a ");
  EXPECT_EQ(scrub_sql("a - b / c"), "a - b / c");
  EXPECT_EQ(sql_words("select t1_x2;Y"), (std::vector<std::string>{"SELECT", "T", "X", "Y"}));
  EXPECT_EQ(count_statements(" ; a ;; b ; "), 2u);
}

}  // namespace
}  // namespace db_client
