// Results read past their first block from the same statement, on SQLite and the real PostgreSQL
// and MariaDB test servers: the blocks continue where the last one ended, a statement with a
// countable side effect is not run again, closing or running another statement ends the result,
// an error among the later rows is the statement's, and the cap stops the read and says so.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine_scratch.h"

namespace db_client {
namespace {

constexpr long kRows = 5000;

class OpenResult : public engine_scratch::EngineTest {
 protected:
  // A query of kRows rows whose first column counts the times a row was produced, across the
  // whole connection: a statement run again would go on counting past kRows.
  std::string counting_query() {
    switch (kind()) {
      case EngineKind::PostgreSQL:
        run("CREATE SEQUENCE " + name("produced"));
        return "SELECT nextval('" + name("produced") + "') AS made, n FROM " + series(kRows);
      case EngineKind::MySQL:
        run("SET @made = 0");
        return "SELECT (@made := @made + 1) AS made, n FROM " + series(kRows);
      case EngineKind::SQLite: break;
    }
    auto* sqlite = dynamic_cast<SqliteConnection*>(conn_.get());
    sqlite3_create_function(
        sqlite->handle(), "produced", 0, SQLITE_UTF8, &produced_,
        [](sqlite3_context* context, int, sqlite3_value**) {
          auto* count = static_cast<std::int64_t*>(sqlite3_user_data(context));
          sqlite3_result_int64(context, ++*count);
        },
        nullptr, nullptr);
    return "SELECT produced() AS made, n FROM " + series(kRows);
  }

  // How many rows the connection produced in all, asked after the result has ended.
  std::int64_t produced() {
    if (kind() == EngineKind::SQLite) return produced_;
    const std::string sql = kind() == EngineKind::PostgreSQL ? "SELECT last_value FROM " + name("produced") : "SELECT @made";
    auto r = run_statement(*conn_, sql);
    EXPECT_TRUE(r) << r.error();
    return r && !r->rows.empty() ? r->rows[0][0].as_int() : -1;
  }

  static std::vector<std::int64_t> column(const std::vector<std::vector<CellValue>>& rows, std::size_t at) {
    std::vector<std::int64_t> out;
    for (const auto& row : rows) out.push_back(row[at].as_int());
    return out;
  }

  std::int64_t produced_ = 0;
};

TEST_P(OpenResult, LaterBlocksContinueTheSameStatement) {
  const std::string sql = counting_query();
  auto first = run_statement_open(*conn_, sql);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->rows.size(), kResultRowLimit);
  EXPECT_TRUE(first->truncated);
  EXPECT_TRUE(first->open);
  EXPECT_TRUE(conn_->result_open());
  std::vector<std::vector<CellValue>> rows = first->rows;
  for (int blocks = 0; conn_->result_open(); ++blocks) {
    ASSERT_LT(blocks, 100);
    auto block = conn_->read_block(700);
    ASSERT_TRUE(block) << block.error();
    EXPECT_LE(block->rows.size(), 700u);
    EXPECT_FALSE(block->capped);
    rows.insert(rows.end(), block->rows.begin(), block->rows.end());
    EXPECT_EQ(block->end, !conn_->result_open());
  }
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
  std::vector<std::int64_t> expected;
  for (std::int64_t i = 1; i <= kRows; ++i) expected.push_back(i);
  EXPECT_EQ(column(rows, 1), expected);
  // Each row was produced once: the side effect counted 1..kRows, in the rows' own order.
  EXPECT_EQ(column(rows, 0), expected);
  EXPECT_EQ(produced(), kRows);
  EXPECT_FALSE(conn_->read_block(10));
}

TEST_P(OpenResult, ClosingOrAnotherStatementEndsTheResult) {
  auto first = run_statement_open(*conn_, "SELECT n FROM " + series(kRows));
  ASSERT_TRUE(first && first->open);
  ASSERT_TRUE(conn_->close_result());
  EXPECT_FALSE(conn_->result_open());
  auto again = run_statement(*conn_, "SELECT 41 + 1");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->rows[0][0].as_int(), 42);

  ASSERT_TRUE(run_statement_open(*conn_, "SELECT n FROM " + series(kRows)).value().open);
  // The next statement closes the open result first, and runs.
  auto next = run_statement(*conn_, "SELECT 7");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->rows[0][0].as_int(), 7);
  EXPECT_FALSE(conn_->result_open());
  ASSERT_TRUE(load_catalog(*conn_));

  // A result that fits its first block is not kept open; nor is a statement that is not a query.
  auto small = run_statement_open(*conn_, "SELECT n FROM " + series(10));
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->open);
  EXPECT_FALSE(conn_->result_open());
  run("CREATE TABLE " + name("t") + " (n INTEGER)");
  auto insert = run_statement_open(*conn_, "INSERT INTO " + name("t") + " SELECT n FROM " + series(1500));
  ASSERT_TRUE(insert) << insert.error();
  EXPECT_EQ(insert->affected_rows, 1500u);
  EXPECT_FALSE(conn_->result_open());
}

INSTANTIATE_TEST_SUITE_P(Engines, OpenResult,
                         ::testing::Values(EngineKind::SQLite, EngineKind::PostgreSQL, EngineKind::MySQL),
                         engine_scratch::engine_test_name);

// A million rows are read from SQLite only, to keep the test short; the cap is counted in the
// engine-independent budget that the server engines share.
TEST(OpenResultCap, TheCapStopsTheReadAndSaysSo) {
  auto connection = connect_sqlite_file(":memory:", false);
  ASSERT_TRUE(connection) << connection.error();
  auto& conn_ = *connection;
  const std::string series = "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " +
                             std::to_string(kOpenResultRowCap + 500) + ") SELECT n FROM r)";
  auto first = run_statement_open(*conn_, "SELECT n FROM " + series);
  ASSERT_TRUE(first && first->open);
  std::uint64_t read = first->rows.size();
  bool capped = false;
  while (conn_->result_open()) {
    auto block = conn_->read_block(100000);
    ASSERT_TRUE(block) << block.error();
    read += block->rows.size();
    capped = block->capped;
    EXPECT_FALSE(block->end);
  }
  EXPECT_TRUE(capped);
  EXPECT_EQ(read, kOpenResultRowCap);
}

class OpenResultPg : public engine_scratch::EngineTest {};

TEST_P(OpenResultPg, AnErrorAmongLaterRowsIsTheStatementsError) {
  auto first = run_statement_open(*conn_, "SELECT 1 / (n - 3000) FROM " + series(kRows));
  ASSERT_TRUE(first && first->open);
  Expected<RowBlock> block = RowBlock{};
  while (block && conn_->result_open()) block = conn_->read_block(500);
  ASSERT_FALSE(block);
  EXPECT_NE(std::string(block.error()).find("division by zero"), std::string::npos) << std::string(block.error());
  EXPECT_FALSE(conn_->result_open());
  EXPECT_TRUE(run_statement(*conn_, "SELECT 1"));
}

TEST_P(OpenResultPg, ClosingInsideTheUsersTransactionLeavesItUsable) {
  run("BEGIN");
  run("CREATE TABLE " + name("kept") + " (n int)");
  auto first = run_statement_open(*conn_, "SELECT n FROM " + series(kRows), RowsPastLimit::Stop);
  ASSERT_TRUE(first && first->open);
  ASSERT_TRUE(conn_->close_result());
  EXPECT_TRUE(conn_->in_transaction());
  run("INSERT INTO " + name("kept") + " VALUES (1)");
  run("COMMIT");
  auto count = run_statement(*conn_, "SELECT count(*) FROM " + name("kept"));
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(count->rows[0][0].as_int(), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, OpenResultPg, ::testing::Values(EngineKind::PostgreSQL),
                         engine_scratch::engine_test_name);

}  // namespace
}  // namespace db_client
