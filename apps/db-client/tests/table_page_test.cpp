// Table pages: the statement of each step, the range text, and every step against SQLite and the
// real PostgreSQL and MariaDB test servers (DB_CLIENT_TEST_PG / DB_CLIENT_TEST_MYSQL), walking a
// table of a few thousand rows by keyset and by OFFSET, sorted at the server and filtered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/table_page.h"
#include "engine_scratch.h"

namespace db_client {
namespace {

// page is zero-based and rows is this page's own count. The total may be exact, estimated (shown
// with ≈), or unknown (left out). Page 12 of 100 with 50 rows gives 1,201–1,250. Page 9999 of 1000
// gives 9,999,001–10,000,000.
TEST(TablePageText, RangeTextAndCounts) {
  struct Case {
    std::uint64_t page, size;
    std::size_t rows;
    std::optional<RowTotal> total;
    const char* text;
  };
  const Case cases[] = {
      {1, 100, 100, RowTotal{1300, false}, "Rows 101–200 of 1,300"},
      {0, 100, 100, RowTotal{1300, true}, "Rows 1–100 of ≈1,300"},
      {12, 100, 50, RowTotal{1250, false}, "Rows 1,201–1,250 of 1,250"},
      {9999, 1000, 1000, std::nullopt, "Rows 9,999,001–10,000,000"},
      {0, 100, 0, RowTotal{0, false}, "No rows"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_range_text(c.page, c.size, c.rows, c.total), c.text);
  EXPECT_EQ(grouped_count(0), "0");
  EXPECT_EQ(grouped_count(999), "999");
  EXPECT_EQ(grouped_count(1000000), "1,000,000");
  // An empty table still counts as one page, and 1301 rows need 14.
  EXPECT_EQ(page_count(0, 100), 1u);
  EXPECT_EQ(page_count(1300, 100), 13u);
  EXPECT_EQ(page_count(1301, 100), 14u);
  // 1250 rows end on page 12 with 50 rows. 1300 rows also end on page 12, but that page is full
  // with 100.
  const PageStep last = PageStep::last(1250, 100);
  EXPECT_EQ(last.page, 12u);
  EXPECT_EQ(last.last_rows, 50u);
  EXPECT_EQ(PageStep::last(1300, 100).last_rows, 100u);
}

TEST(TablePageText, SortCyclesAscendingDescendingNatural) {
  // A column cycles through ascending, descending and no sort. Choosing another column starts it
  // at ascending.
  auto sort = next_sort(std::nullopt, "price");
  ASSERT_TRUE(sort);
  EXPECT_EQ(*sort, (PageSort{"price", SortOrder::Ascending}));
  sort = next_sort(sort, "price");
  EXPECT_EQ(*sort, (PageSort{"price", SortOrder::Descending}));
  EXPECT_FALSE(next_sort(sort, "price"));
  EXPECT_EQ(*next_sort(sort, "id"), (PageSort{"id", SortOrder::Ascending}));
}

// The table is named "t". Its columns are the only other part filled in.
TableStructure structure_of(std::vector<ColumnInfo> columns) { return TableStructure{"t", false, {}, false, std::move(columns), {}, {}}; }

// Columns default to NOT NULL and type "integer".
ColumnInfo column(std::string name, TypeClass type_class, bool key, bool not_null = true,
                  std::string type = "integer") {
  ColumnInfo c;
  c.name = std::move(name);
  c.data_type = std::move(type);
  c.type_class = type_class;
  c.primary_key = key;
  c.not_null = not_null;
  return c;
}

TEST(TablePageStatement, QuotesIdentifiersAndOrdersByTheSortThenTheKey) {
  const auto relation = structure_of({column("a\"b", TypeClass::Integer, true), column("p`q", TypeClass::Integer, false)});
  // Names are quoted with doubled double quotes for PostgreSQL and doubled backticks for MySQL.
  // The filter is wrapped as "(filter\n)" so that its trailing line comment ends before the rest
  // of the statement. The key follows the sort's direction.
  auto pg = table_page_query(EngineKind::PostgreSQL, "s\"x", relation, PageSort{"p`q", SortOrder::Descending}, "a > 1 -- c");
  ASSERT_TRUE(pg) << pg.error();
  EXPECT_TRUE(pg->keyset());
  EXPECT_EQ(page_statement(*pg, PageStep::first()).sql,
            "SELECT * FROM \"s\"\"x\".\"t\" WHERE (a > 1 -- c\n) ORDER BY \"p`q\" DESC, \"a\"\"b\" DESC LIMIT 100");
  // A before step flips the order and the comparison, and marks the statement reversed. PostgreSQL
  // compares row values, while MySQL spells the same compare with OR and AND.
  const auto before = page_statement(*pg, PageStep::before(3, {CellValue::integer(7), CellValue::integer(9)}));
  EXPECT_TRUE(before.reversed);
  EXPECT_EQ(before.sql,
            "SELECT * FROM \"s\"\"x\".\"t\" WHERE (a > 1 -- c\n) AND (\"p`q\", \"a\"\"b\") > (7, 9) ORDER BY \"p`q\" ASC, "
            "\"a\"\"b\" ASC LIMIT 100");
  auto my = table_page_query(EngineKind::MySQL, "d", relation, PageSort{"p`q", SortOrder::Ascending}, "");
  ASSERT_TRUE(my);
  EXPECT_EQ(page_statement(*my, PageStep::after(1, {CellValue::integer(7), CellValue::integer(9)})).sql,
            "SELECT * FROM `d`.`t` WHERE ((`p``q` > 7) OR (`p``q` = 7 AND `a\"b` > 9)) ORDER BY `p``q` ASC, `a\"b` ASC "
            "LIMIT 100");
  // Sorting by a column the relation lacks makes no query.
  EXPECT_FALSE(table_page_query(EngineKind::MySQL, "d", relation, PageSort{"nope", SortOrder::Ascending}, ""));
}

// Each case falls back to OFFSET: a table with no key, a nullable sort column, a key of dates, or
// a SQLite TEXT key that may hold NULL. The anchor is ignored, and page 4 of 100 becomes OFFSET
// 400.
TEST(TablePageStatement, OffsetWhenTheOrderCannotBeAKeyset) {
  struct Case {
    const char* what;
    std::vector<ColumnInfo> columns;
    std::optional<PageSort> sort;
    EngineKind kind;
  };
  const Case cases[] = {
      {"no key", {column("n", TypeClass::Integer, false)}, std::nullopt, EngineKind::PostgreSQL},
      {"nullable sort column",
       {column("id", TypeClass::Integer, true), column("n", TypeClass::Integer, false, false)},
       PageSort{"n", SortOrder::Ascending},
       EngineKind::MySQL},
      {"a key of dates", {column("d", TypeClass::DateTime, true, true, "date")}, std::nullopt, EngineKind::PostgreSQL},
      {"SQLite key that may hold NULL", {column("k", TypeClass::Text, true, false, "TEXT")}, std::nullopt,
       EngineKind::SQLite},
  };
  for (const auto& c : cases) {
    auto query = table_page_query(c.kind, "s", structure_of(c.columns), c.sort, "");
    ASSERT_TRUE(query) << c.what;
    EXPECT_FALSE(query->keyset()) << c.what;
    const auto step = page_statement(*query, PageStep::after(4, {CellValue::integer(1)}));
    EXPECT_FALSE(step.reversed) << c.what;
    EXPECT_TRUE(step.sql.ends_with("LIMIT 100 OFFSET 400")) << c.what << ": " << step.sql;
  }
  // A SQLite INTEGER primary key still pages by keyset, even without NOT NULL.
  auto rowid = table_page_query(EngineKind::SQLite, "main", structure_of({column("id", TypeClass::Integer, true, false, "INTEGER")}),
                                std::nullopt, "");
  EXPECT_TRUE(rowid->keyset());
}

// ---- Against the engines ----

constexpr int kRows = 2550;
// A table name and a column name that break SQL built by pasting names in.
const std::string kTable = "pa\"ge`s";

// Each test runs once per engine given by GetParam, against a scratch schema from engine_scratch.
class TablePageEngine : public engine_scratch::EngineTest {
 protected:
  void SetUp() override {
    engine_scratch::EngineTest::SetUp();
    // Setup stops here when the engine's server is not configured or the base setup failed, so
    // nothing is created.
    if (IsSkipped() || HasFatalFailure()) return;
    run("CREATE TABLE " + name(kTable) + " (id INTEGER PRIMARY KEY, price INTEGER NOT NULL, label VARCHAR(40))");
    // The price is (n × 37) % 101, which lies in 0–100. Across 2550 rows each price repeats about
    // 25 times, so the sort must fall back to the key.
    run("INSERT INTO " + name(kTable) + " SELECT n, (n * 37) % 101, " + text_of("n") + " FROM " + series(kRows));
  }

  // Reads the catalogue and returns the named table from schema_. If it is missing, a failure is
  // recorded and an empty structure is returned.
  TableStructure relation(const std::string& table) {
    auto catalog = load_catalog(*conn_);
    EXPECT_TRUE(catalog) << catalog.error();
    if (catalog) {
      for (const auto& schema : catalog->schemas) {
        if (schema.name != schema_) continue;
        for (const auto& t : schema.tables) {
          if (t.name == table) return t;
        }
      }
    }
    ADD_FAILURE() << "no " << table << " in the catalogue";
    return {};
  }

  TablePageQuery query(const std::string& table, std::optional<PageSort> sort = std::nullopt, std::string filter = "",
                       std::uint64_t size = 100) {
    // The default page size is 100. When the query cannot be made, a default query comes back, so
    // the test goes on and fails on its own checks.
    auto made = table_page_query(GetParam(), schema_, relation(table), sort, std::move(filter), size);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : TablePageQuery{};
  }

  QueryResult page(const TablePageQuery& query, const PageStep& step) {
    auto r = read_table_page(*conn_, query, step);
    EXPECT_TRUE(r) << page_statement(query, step).sql << ": " << r.error();
    return r ? std::move(*r) : QueryResult{};
  }

  static std::vector<std::int64_t> ints(const QueryResult& result, const std::string& column) {
    // The index of a result column is found by its name.
    const auto at = std::find(result.columns.begin(), result.columns.end(), column) - result.columns.begin();
    std::vector<std::int64_t> out;
    for (const auto& row : result.rows) out.push_back(row[static_cast<std::size_t>(at)].as_int());
    return out;
  }

  static std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = first; i <= last; ++i) out.push_back(i);
    return out;
  }

  static std::vector<std::int64_t> descending(std::int64_t low, std::int64_t high) {
    auto out = range(low, high);
    std::reverse(out.begin(), out.end());
    return out;
  }

  // Every page from the first to the end by keyset steps, then back to the first, checking that
  // both walks see the same pages.
  std::vector<std::vector<CellValue>> walk(const TablePageQuery& query, const std::string& column) {
    // A full page may have more after it. An empty after-page also ends the walk, for when the row
    // count is a multiple of the page size.
    std::vector<QueryResult> forward{page(query, PageStep::first())};
    while (forward.back().rows.size() == query.page_size) {
      // The anchor is the page's last row, and the next page's zero-based number is
      // forward.size().
      auto next = page(query, PageStep::after(forward.size(), page_anchor(query, forward.back(), query.page_size - 1)));
      if (next.rows.empty()) break;
      forward.push_back(std::move(next));
    }
    // Stepping back from each page, anchored on its first row, must give exactly the page before
    // it. This shows read_table_page hands back before-pages in forward order.
    for (std::size_t p = forward.size() - 1; p > 0; --p) {
      const auto previous = page(query, PageStep::before(p - 1, page_anchor(query, forward[p], 0)));
      EXPECT_EQ(previous.rows, forward[p - 1].rows) << "page " << p - 1 << " read backwards";
    }
    const auto at = std::find(forward[0].columns.begin(), forward[0].columns.end(), column) - forward[0].columns.begin();
    std::vector<std::vector<CellValue>> out;
    for (const auto& p : forward) {
      // Each entry pairs the chosen column's value with the row's first column.
      for (const auto& row : p.rows) out.push_back({row[static_cast<std::size_t>(at)], row[0]});
    }
    return out;
  }

};

// 2550 rows of 100 make 26 pages. The last page is number 25, with the 50 rows 2501–2550.
TEST_P(TablePageEngine, FirstNextPreviousLastAndATypedPage) {
  const auto q = query(kTable);
  ASSERT_TRUE(q.keyset());
  auto total = count_table_rows(*conn_, q);
  ASSERT_TRUE(total) << total.error();
  EXPECT_EQ(*total, (RowTotal{kRows, false}));

  const auto first = page(q, PageStep::first());
  EXPECT_EQ(ints(first, "id"), range(1, 100));
  EXPECT_EQ(page_range_text(0, q.page_size, first.rows.size(), *total), "Rows 1–100 of 2,550");
  const auto second = page(q, PageStep::after(1, page_anchor(q, first, first.rows.size() - 1)));
  EXPECT_EQ(ints(second, "id"), range(101, 200));
  // Keyset steps use no OFFSET.
  EXPECT_EQ(page_statement(q, PageStep::after(1, page_anchor(q, first, 99))).sql.find("OFFSET"), std::string::npos);

  const PageStep to_last = PageStep::last(total->rows, q.page_size);
  const auto last = page(q, to_last);
  EXPECT_EQ(ints(last, "id"), range(2501, 2550));
  EXPECT_EQ(page_range_text(to_last.page, q.page_size, last.rows.size(), *total), "Rows 2,501–2,550 of 2,550");
  const auto before_last = page(q, PageStep::before(to_last.page - 1, page_anchor(q, last, 0)));
  EXPECT_EQ(ints(before_last, "id"), range(2401, 2500));

  // PageStep::number jumps straight to a page: page 7 holds 701–800. Page 40 lies past the end and
  // is empty.
  EXPECT_EQ(ints(page(q, PageStep::number(7)), "id"), range(701, 800));
  EXPECT_TRUE(page(q, PageStep::number(40)).rows.empty());
}

TEST_P(TablePageEngine, SortAtTheServerOverEveryRow) {
  const auto by_id_desc = query(kTable, PageSort{"id", SortOrder::Descending});
  // Sorting by id descending puts 2551 − 100 = 2451 to 2550 on the first page.
  EXPECT_EQ(ints(page(by_id_desc, PageStep::first()), "id"), descending(2451, 2550));

  // Walking every page sorted by a column with repeated values (then by the key) meets each row
  // once, in (price, id) order, by keyset forwards and backwards.
  for (SortOrder order : {SortOrder::Ascending, SortOrder::Descending}) {
    // A page size of 73 does not divide 2550. That makes 35 pages, the last holding 2550 − 34 × 73
    // = 68 rows.
    const auto by_price = query(kTable, PageSort{"price", order}, "", 73);
    ASSERT_TRUE(by_price.keyset());
    const auto rows = walk(by_price, "price");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    for (const auto& r : rows) seen.emplace_back(r[0].as_int(), r[1].as_int());
    auto expected = seen;
    std::sort(expected.begin(), expected.end());
    if (order == SortOrder::Descending) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), seen.size());
  }
}

TEST_P(TablePageEngine, FilterChangesTheCountAndABadFilterIsTheServersError) {
  const auto filtered = query(kTable, PageSort{"price", SortOrder::Descending}, "price > 50 -- the dearer half");
  auto total = count_table_rows(*conn_, filtered);
  ASSERT_TRUE(total) << total.error();
  std::int64_t expected = 0;
  // The expected count is computed in the test from the same price formula.
  for (int id = 1; id <= kRows; ++id) expected += (id * 37) % 101 > 50 ? 1 : 0;
  EXPECT_EQ(total->rows, static_cast<std::uint64_t>(expected));
  const auto first = page(filtered, PageStep::first());
  ASSERT_EQ(first.rows.size(), 100u);
  // Sorting by price descending puts 100 first.
  EXPECT_EQ(ints(first, "price").front(), 100);
  const auto rows = walk(filtered, "price");
  EXPECT_EQ(rows.size(), total->rows);

  const auto bad = query(kTable, std::nullopt, "no_such_column > 1");
  auto refused = read_table_page(*conn_, bad, PageStep::first());
  ASSERT_FALSE(refused);
  // The server's refusal comes back as a Statement error that names the column. Counting with the
  // same filter fails too.
  EXPECT_EQ(refused.error().kind(), ErrorKind::Statement);
  EXPECT_NE(std::string(refused.error()).find("no_such_column"), std::string::npos) << std::string(refused.error());
  EXPECT_FALSE(count_table_rows(*conn_, bad));
}

TEST_P(TablePageEngine, ATableWithoutAKeyPagesByOffset) {
  run("CREATE TABLE " + name("loose") + " (n INTEGER, label VARCHAR(20))");
  run("INSERT INTO " + name("loose") + " SELECT n, " + text_of("n") + " FROM " + series(250));
  const auto q = query("loose", std::nullopt, "", 60);
  EXPECT_FALSE(q.keyset());
  std::vector<std::int64_t> seen;
  // page_count(250, 60) is 5. The after steps carry no anchor, since OFFSET pages need none.
  for (std::uint64_t p = 0; p < page_count(250, 60); ++p) {
    const auto rows = ints(page(q, PageStep::after(p, {})), "n");
    seen.insert(seen.end(), rows.begin(), rows.end());
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, range(1, 250));
  const auto sorted = query("loose", PageSort{"n", SortOrder::Descending}, "", 60);
  // Page 4 is OFFSET 240, which leaves 10 rows, the values 10 down to 1.
  EXPECT_EQ(ints(page(sorted, PageStep::number(4)), "n"), descending(1, 10));
}

TEST_P(TablePageEngine, TextKeysThatBreakPastedSqlAreWrittenBackExactly) {
  run("CREATE TABLE " + name("words") + " (w VARCHAR(40) NOT NULL PRIMARY KEY, n INTEGER)");
  const std::vector<std::string> words = {"a'b", "c\\d", "$k$", "x$k", "semi;colon", "quote\"d", "back`tick",
                                          "ünï", "--dash", "plain", "z", "A", "$k0$"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Each word becomes a literal by doubling its quotes, and also its backslashes on MySQL.
    std::string literal = "'";
    for (char c : words[i]) {
      literal += c;
      if (c == '\'') literal += '\'';
      if (c == '\\' && GetParam() == EngineKind::MySQL) literal += '\\';
    }
    run("INSERT INTO " + name("words") + " VALUES (" + literal + "', " + std::to_string(i) + ")");
  }
  // The expected order is the server's own ORDER BY, because collation differs between engines.
  auto server_order = run_statement(*conn_, "SELECT w FROM " + name("words") + " ORDER BY w");
  ASSERT_TRUE(server_order);
  // A page size of 2 makes seven pages, so nearly every word serves as an anchor.
  const auto q = query("words", std::nullopt, "", 2);
  ASSERT_TRUE(q.keyset());
  const auto rows = walk(q, "w");
  ASSERT_EQ(rows.size(), words.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i][0], server_order->rows[i][0]) << i;
}

INSTANTIATE_TEST_SUITE_P(Engines, TablePageEngine,
                         ::testing::Values(EngineKind::SQLite, EngineKind::PostgreSQL, EngineKind::MySQL),
                         engine_scratch::engine_test_name);

}  // namespace
}  // namespace db_client
