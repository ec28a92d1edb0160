// Pending row edits: the model, the statements it reviews, and applying them on SQLite and the
// real PostgreSQL and MariaDB test servers with names and values that break SQL pasted together,
// a row changed by someone else meanwhile, a value the server refuses, and the user's own
// transaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/row_edits.h"
#include "engine_scratch.h"

namespace db_client {
namespace {

// The table name holds both a double quote and a backtick, and a column name holds a single quote,
// so each engine's quoting must double only its own quote character. qty carries the default 7,
// which SQLite's statements write in place of DEFAULT.
TableStructure people() {
  TableStructure t;
  t.name = "pe\"op`le";
  ColumnInfo id{"id", "integer", std::nullopt, true, true, TypeClass::Integer};
  ColumnInfo name{"na'me", "text", std::nullopt, false, false, TypeClass::Text};
  ColumnInfo qty{"qty", "integer", std::string("7"), true, false, TypeClass::Integer};
  t.columns = {id, name, qty};
  return t;
}

// Each changed cell, each deleted row and each added row counts once. A deleted row's pending cell
// edits stop counting, and undeleting does not bring them back.
TEST(RowEditsModel, CountsRevertsAndDeletes) {
  TableEdits edits;
  const RowKey one{CellValue::integer(1)};
  edits.set_cell(one, "na'me", CellValue::text("a"), EditValue::text("b"));
  edits.set_cell(one, "qty", CellValue::integer(1), EditValue::null());
  EXPECT_EQ(edits.count(), 2u);
  // Typing the value read back reverts the cell; its original stays the value first read.
  edits.set_cell(one, "na'me", CellValue::text("b"), EditValue::text("a"));
  EXPECT_EQ(edits.count(), 1u);
  // Reverting the only remaining cell leaves the model empty.
  edits.revert_cell(one, "qty");
  EXPECT_TRUE(edits.empty());
  edits.set_cell(one, "qty", CellValue::integer(1), EditValue::text("5"));
  edits.delete_row(one);
  EXPECT_EQ(edits.count(), 1u);
  EXPECT_TRUE(edits.is_deleted(one));
  edits.add_row();
  EXPECT_EQ(edits.count(), 2u);
  edits.undelete_row(one);
  // Added rows are addressed by index, and 0 is the first added row.
  edits.remove_new_row(0);
  EXPECT_TRUE(edits.empty());

  TableStructure view = people();
  view.is_view = true;
  // A view is read-only whatever the engine, so its reason is non-empty.
  EXPECT_FALSE(edit_target(EngineKind::PostgreSQL, "s", view).read_only_reason.empty());
  TableStructure keyless = people();
  keyless.columns[0].primary_key = false;
  // Without a primary key, rows cannot be addressed. The reason names this, and edit_statements
  // refuses even an empty set of edits.
  const auto target = edit_target(EngineKind::MySQL, "s", keyless);
  EXPECT_NE(target.read_only_reason.find("no primary key"), std::string::npos);
  EXPECT_FALSE(edit_statements(target, TableEdits{}));
}

// Each engine turns the same edits into an UPDATE, a DELETE and two INSERTs, in that order. The
// UPDATE matches the key and also the value first read from every edited column. It compares them
// null-safely (IS NOT DISTINCT FROM, <=>, IS), so a row changed meanwhile matches nothing. Values
// are bound as parameters: $n on PostgreSQL, ? on the others. An added row with no cells set uses
// the engine's own all-defaults form.
TEST(RowEditsModel, StatementsQuoteNamesAndSendValuesApart) {
  TableEdits edits;
  edits.set_cell({CellValue::integer(5)}, "na'me", CellValue::text("old"), EditValue::text("x'); DROP TABLE t; --"));
  edits.set_cell({CellValue::integer(5)}, "qty", CellValue::integer(3), EditValue::column_default());
  edits.delete_row({CellValue::integer(6)});
  const auto row = edits.add_row();
  edits.set_new_cell(row, "na'me", EditValue::null());
  edits.add_row();
  struct Case {
    EngineKind kind;
    std::vector<std::string> sql;
  };
  const Case cases[] = {
      {EngineKind::PostgreSQL,
       {"UPDATE \"s\".\"pe\"\"op`le\" SET \"na'me\" = $1, \"qty\" = DEFAULT WHERE \"id\" = $2 AND \"na'me\" IS NOT "
        "DISTINCT FROM $3 AND \"qty\" IS NOT DISTINCT FROM $4",
        "DELETE FROM \"s\".\"pe\"\"op`le\" WHERE \"id\" = $1", "INSERT INTO \"s\".\"pe\"\"op`le\" (\"na'me\") VALUES ($1)",
        "INSERT INTO \"s\".\"pe\"\"op`le\" DEFAULT VALUES"}},
      {EngineKind::MySQL,
       {"UPDATE `s`.`pe\"op``le` SET `na'me` = ?, `qty` = DEFAULT WHERE `id` = ? AND `na'me` <=> ? AND `qty` <=> ?",
        "DELETE FROM `s`.`pe\"op``le` WHERE `id` = ?", "INSERT INTO `s`.`pe\"op``le` (`na'me`) VALUES (?)",
        "INSERT INTO `s`.`pe\"op``le` () VALUES ()"}},
      {EngineKind::SQLite,
       {"UPDATE \"s\".\"pe\"\"op`le\" SET \"na'me\" = ?, \"qty\" = (7) WHERE \"id\" = ? AND \"na'me\" IS ? AND \"qty\" IS ?",
        "DELETE FROM \"s\".\"pe\"\"op`le\" WHERE \"id\" = ?", "INSERT INTO \"s\".\"pe\"\"op`le\" (\"na'me\") VALUES (?)",
        "INSERT INTO \"s\".\"pe\"\"op`le\" DEFAULT VALUES"}},
  };
  // The statements come from people(), not from a loaded catalogue, so only the edit model and the
  // quoting rules are under test here.
  for (const auto& c : cases) {
    auto statements = edit_statements(edit_target(c.kind, "s", people()), edits);
    ASSERT_TRUE(statements) << statements.error();
    ASSERT_EQ(statements->size(), c.sql.size());
    for (std::size_t i = 0; i < c.sql.size(); ++i) EXPECT_EQ((*statements)[i].sql, c.sql[i]);
    // Parameters follow placeholder order: the new text, then the key 5, then the originals "old"
    // and 3. DEFAULT takes no parameter.
    EXPECT_EQ((*statements)[0].params,
              (std::vector<SqlParam>{SqlParam::text("x'); DROP TABLE t; --"), SqlParam::int64(5), SqlParam::text("old"),
                                     SqlParam::int64(3)}));
    // Existing rows are labelled by their key; added rows are numbered from 1.
    EXPECT_EQ((*statements)[0].row, "id = 5");
    EXPECT_EQ((*statements)[2].row, "new row 1");
    // The review lists each parameter under its statement as "  -- n: value", so the hostile text
    // appears as data.
    const std::string review = review_text(*statements);
    EXPECT_NE(review.find("  -- 1: x'); DROP TABLE t; --\n"), std::string::npos) << review;
  }
}

// ---- Against the engines ----

class RowEdits : public engine_scratch::EngineTest {
 protected:
  // Each engine gets the same table: a key, the quoted name column, qty as NOT NULL DEFAULT 7, and
  // a binary column. It is filled with rows 1 to 3.
  void SetUp() override {
    engine_scratch::EngineTest::SetUp();
    // A skipped or failed base setup leaves no connection to build on.
    if (IsSkipped() || HasFatalFailure()) return;
    std::string ddl;
    switch (kind()) {
      case EngineKind::PostgreSQL:
        ddl = " (id integer PRIMARY KEY, \"na'me\" text, qty integer NOT NULL DEFAULT 7, data bytea)";
        break;
      case EngineKind::MySQL:
        ddl = " (id INT PRIMARY KEY, `na'me` VARCHAR(200), qty INT NOT NULL DEFAULT 7, data VARBINARY(200))";
        break;
      case EngineKind::SQLite:
        // STRICT: SQLite then refuses text in an integer column, as the servers do.
        ddl = " (id INTEGER PRIMARY KEY, \"na'me\" TEXT, qty INTEGER NOT NULL DEFAULT 7, data BLOB) STRICT";
        break;
    }
    run("CREATE TABLE " + name(kTable) + ddl);
    run("INSERT INTO " + name(kTable) + " (id, " + q("na'me") + ", qty) VALUES (1, 'one', 1), (2, 'two', 2), (3, 'three', 3)");
    // The target comes from the server's own catalogue, not from people(), so key and column facts
    // are the engine's.
    auto catalog = load_catalog(*conn_);
    ASSERT_TRUE(catalog) << catalog.error();
    for (const auto& schema : catalog->schemas) {
      for (const auto& t : schema.tables) {
        if (schema.name == schema_ && t.name == kTable) target_ = edit_target(kind(), schema_, t);
      }
    }
    // If the table was not found, target_ keeps its default and this fails before any test runs.
    ASSERT_EQ(target_.key, std::vector<std::string>{"id"});
  }

  // Every row as (id, name, qty, data) texts, read with a statement of its own.
  std::vector<std::vector<std::string>> rows(EngineConnection& c) {
    auto r = run_statement(c, "SELECT id, " + q("na'me") + ", qty, data FROM " + name(kTable) + " ORDER BY id");
    EXPECT_TRUE(r) << r.error();
    std::vector<std::vector<std::string>> out;
    // A failed read yields no rows, so the caller's comparison fails as well.
    if (!r) return out;
    for (const auto& row : r->rows) {
      std::vector<std::string> texts;
      for (const auto& cell : row) texts.push_back(cell.display_text());
      out.push_back(std::move(texts));
    }
    return out;
  }

  // An error from building the statements is passed on like an apply error, so a test sees one
  // failure path.
  Expected<ApplyOutcome> apply(const TableEdits& edits) {
    auto statements = edit_statements(target_, edits);
    EXPECT_TRUE(statements) << statements.error();
    if (!statements) return std::unexpected(statements.error());
    return apply_edits(*conn_, *statements);
  }

  const std::string kTable = "ed\"i`t";
  EditTarget target_;
};

// These values mix quotes, a semicolon, a comment marker, backslashes and non-ASCII text. The
// binary value's length is given so all eight bytes are kept.
const std::string kNasty = "it's \"quoted\"; DROP TABLE x; -- \\ back\\slash \\' ü";
const std::string kBinary = std::string("\x01\xff'\";\\\x7f\x80", 8);

TEST_P(RowEdits, EditAddDeleteApplyAndReadBack) {
  TableEdits edits;
  edits.set_cell({CellValue::integer(1)}, "na'me", CellValue::text("one"), EditValue::text(kNasty));
  edits.set_cell({CellValue::integer(1)}, "data", CellValue::null(), EditValue::bytes(kBinary));
  edits.set_cell({CellValue::integer(2)}, "qty", CellValue::integer(2), EditValue::text("42"));
  // Typed back to the value read, then changed again.
  edits.set_cell({CellValue::integer(2)}, "na'me", CellValue::text("two"), EditValue::text("two"));
  edits.set_cell({CellValue::integer(2)}, "na'me", CellValue::text("two"), EditValue::text("two "));
  const auto added = edits.add_row();
  edits.set_new_cell(added, "id", EditValue::text("10"));
  edits.set_new_cell(added, "na'me", EditValue::text("new; '); --"));
  edits.delete_row({CellValue::integer(3)});
  // Six edits: two cells on row 1, qty and the re-changed name on row 2, one added row and one
  // delete.
  EXPECT_EQ(edits.count(), 6u);

  auto statements = edit_statements(target_, edits);
  ASSERT_TRUE(statements) << statements.error();
  // No statement text carries the value's DROP, which shows the values travelled only as
  // parameters.
  for (const auto& s : *statements) EXPECT_EQ(s.sql.find("DROP"), std::string::npos) << s.sql;
  auto applied = apply_edits(*conn_, *statements);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_FALSE(applied->inside_user_transaction);
  // Four statements: an UPDATE for each of rows 1 and 2, the DELETE and the INSERT.
  EXPECT_EQ(applied->statements, 4u);
  // Outside a user transaction, apply opens and ends its own.
  EXPECT_FALSE(conn_->in_transaction());

  // On the servers, a second connection reads the rows, so what it sees was committed. SQLite
  // reads on the same connection.
  auto other = kind() == EngineKind::SQLite ? nullptr : connect_again();
  const auto read = rows(other ? *other : *conn_);
  // The added row's qty comes from the column default 7, since only id and the name were set.
  const std::vector<std::vector<std::string>> expected = {
      {"1", kNasty, "1", CellValue::bytes(kBinary).display_text()},
      {"2", "two ", "42", "NULL"},
      {"10", "new; '); --", "7", "NULL"},
  };
  EXPECT_EQ(read, expected);

  // A value the row already holds: the row is still found (MySQL counts it as matched, unchanged).
  TableEdits same;
  same.set_cell({CellValue::integer(2)}, "qty", CellValue::integer(42), EditValue::text("42"));
  auto again = apply(same);
  EXPECT_TRUE(again) << again.error();
}

// Row 2's UPDATE still requires the name "two". After the other session's change it matches
// nothing, so the whole apply fails and names that row.
TEST_P(RowEdits, ARowChangedMeanwhileRollsEverythingBackAndIsNamed) {
  TableEdits edits;
  edits.set_cell({CellValue::integer(1)}, "qty", CellValue::integer(1), EditValue::text("100"));
  edits.set_cell({CellValue::integer(2)}, "na'me", CellValue::text("two"), EditValue::text("mine"));
  edits.delete_row({CellValue::integer(3)});
  // Another session changes row 2 between the read and the apply.
  auto other = kind() == EngineKind::SQLite ? nullptr : connect_again();
  auto changed = run_statement(other ? *other : *conn_,
                               "UPDATE " + name(kTable) + " SET " + q("na'me") + " = 'theirs' WHERE id = 2");
  ASSERT_TRUE(changed) << changed.error();
  // Read after the other session's change, so the comparison below sees only what apply did.
  const auto before = rows(*conn_);

  auto applied = apply(edits);
  ASSERT_FALSE(applied);
  EXPECT_NE(std::string(applied.error()).find("The row id = 2 was changed or removed"), std::string::npos)
      << std::string(applied.error());
  // Row 1's change and row 3's delete were rolled back with the failing update.
  EXPECT_EQ(rows(*conn_), before);
  EXPECT_FALSE(conn_->in_transaction());
  // A failed apply leaves every edit pending, ready to retry.
  EXPECT_EQ(edits.count(), 3u);

  // A deleted row that someone else removed first is named too.
  TableEdits gone;
  // Row 99 does not exist, so its DELETE matches no row and is reported like a changed row.
  gone.delete_row({CellValue::integer(99)});
  auto removed = apply(gone);
  ASSERT_FALSE(removed);
  EXPECT_NE(std::string(removed.error()).find("id = 99"), std::string::npos) << std::string(removed.error());
}

TEST_P(RowEdits, AValueTheServerRefusesRollsBackAndKeepsTheEdits) {
  TableEdits edits;
  edits.set_cell({CellValue::integer(1)}, "na'me", CellValue::text("one"), EditValue::text("changed"));
  // Text in an integer column is refused by every engine here, SQLite included, because its table
  // is STRICT.
  edits.set_cell({CellValue::integer(2)}, "qty", CellValue::integer(2), EditValue::text("not a number"));
  const auto before = rows(*conn_);
  auto applied = apply(edits);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), ErrorKind::Statement);
  // The error names the row whose statement failed.
  EXPECT_NE(std::string(applied.error()).find("(id = 2)"), std::string::npos) << std::string(applied.error());
  EXPECT_EQ(rows(*conn_), before);
  EXPECT_EQ(edits.count(), 2u);
}

// The user's open transaction must survive both a failing and a succeeding apply. After COMMIT,
// the user's own insert and the edit are both kept.
TEST_P(RowEdits, InsideTheUsersTransactionApplyUsesASavepointAndLeavesItOpen) {
  run("BEGIN");
  run("INSERT INTO " + name(kTable) + " (id, qty) VALUES (20, 20)");
  TableEdits bad;
  bad.set_cell({CellValue::integer(1)}, "qty", CellValue::integer(1), EditValue::text("nope"));
  // Only the apply's savepoint is rolled back: the transaction stays open, and row 20 is still
  // there at COMMIT.
  ASSERT_FALSE(apply(bad));
  EXPECT_TRUE(conn_->in_transaction());
  TableEdits good;
  good.set_cell({CellValue::integer(1)}, "qty", CellValue::integer(1), EditValue::text("11"));
  auto applied = apply(good);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(applied->inside_user_transaction);
  EXPECT_TRUE(conn_->in_transaction());
  run("COMMIT");
  const auto read = rows(*conn_);
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0][2], "11");
  // ORDER BY id puts row 20 last, after rows 1 to 3.
  EXPECT_EQ(read[3][0], "20");
}

// Each engine test runs once against each of the three engines.
INSTANTIATE_TEST_SUITE_P(Engines, RowEdits,
                         ::testing::Values(EngineKind::SQLite, EngineKind::PostgreSQL, EngineKind::MySQL),
                         engine_scratch::engine_test_name);

}  // namespace
}  // namespace db_client
