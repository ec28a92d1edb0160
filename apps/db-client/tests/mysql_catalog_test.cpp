// The MySQL catalogue read for the whole database at once: the same catalogue as the table by
// table reading on a database of many kinds of tables, a number of statements that does not grow
// with the tables, and a cancel that stops it before its next round trip.
#include <gtest/gtest.h>
#include <mysql.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_mysql/mysql_catalog.h"
#include "engine_mysql/mysql_session.h"
#include "mysql_test_server.h"
#include "testing/mysql_reference_catalog.h"

namespace db_client {
namespace {

using mysql_test::run_ok;

// Every field of a table as one text, so that a difference reads as a difference.
std::string describe(const TableStructure& table) {
  std::string text = fmt::format("{}{} rows={}{}\n", table.name, table.is_view ? " (view)" : "",
                                 table.row_count ? std::to_string(*table.row_count) : "none",
                                 table.row_count_estimated ? " (estimated)" : "");
  for (const auto& c : table.columns) {
    text += fmt::format("  column {} {} default={} not_null={} pk={} class={}\n", c.name, c.data_type,
                        c.default_value ? "'" + *c.default_value + "'" : "none", c.not_null, c.primary_key,
                        static_cast<int>(c.type_class));
  }
  for (const auto& k : table.foreign_keys) {
    text += fmt::format("  key {} -> {}.{}\n", k.column, k.referenced_table, k.referenced_column);
  }
  for (const auto& i : table.indexes) {
    text += fmt::format("  index {} ({}){}\n", i.name, fmt::join(i.columns, ", "), i.unique ? " unique" : "");
  }
  return text;
}

void expect_same_catalogue(const Catalog& loaded, const Catalog& reference) {
  ASSERT_EQ(loaded.schemas.size(), 1u);
  ASSERT_EQ(reference.schemas.size(), 1u);
  EXPECT_EQ(loaded.schemas[0].name, reference.schemas[0].name);
  const auto& a = loaded.schemas[0].tables;
  const auto& b = reference.schemas[0].tables;
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(describe(a[i]), describe(b[i]));
  EXPECT_TRUE(loaded == reference);
}

const TableStructure* find_table(const Catalog& catalog, const std::string& name) {
  for (const auto& t : catalog.schemas.at(0).tables)
    if (t.name == name) return &t;
  return nullptr;
}

class MysqlCatalog : public mysql_test::ServerTest {
 protected:
  // A Connector/C handle on this test's database, for the reference reading and for counting
  // the statements a load sends.
  MysqlHandle open_raw() {
    auto opened = open_mysql(mysql_options_from(mysql_test::profile_for(*server_, database_), server_->password));
    EXPECT_TRUE(opened.has_value()) << opened.error();
    return opened ? std::move(*opened) : MysqlHandle();
  }

  static std::string first_value(MYSQL* mysql, const std::string& sql, std::size_t column = 0) {
    if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
      ADD_FAILURE() << sql << ": " << mysql_error_text(mysql);
      return {};
    }
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(mysql), &mysql_free_result);
    MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
    return row != nullptr && row[column] != nullptr ? std::string(row[column]) : std::string();
  }

  // The statements the server has taken from this session, the asking included.
  static std::int64_t questions(MYSQL* mysql) {
    return std::stoll(first_value(mysql, "SHOW SESSION STATUS LIKE 'Questions'", 1));
  }

  // The statements `work` sends over the handle.
  template <typename Work>
  static std::int64_t statements_sent(MYSQL* mysql, Work&& work) {
    const std::int64_t first = questions(mysql);
    const std::int64_t second = questions(mysql);  // the difference is what asking alone adds
    work();
    return questions(mysql) - second - (second - first);
  }

  // A database of many tables: chains of keys, composite keys paired out of column order, indexes
  // named and ordered every which way, views (one of them broken), names that differ only in
  // case, odd names, several storage engines, sequences and a few rows here and there.
  void build_fixture(EngineConnection& c, bool mariadb, bool case_sensitive_names) {
    for (int i = 0; i < 40; ++i) {
      const std::string key = i == 0 ? "" : fmt::format(", CONSTRAINT fk_t{0:02} FOREIGN KEY (parent) "
                                                        "REFERENCES t{1:02} (id)", i, i - 1);
      run_ok(c, fmt::format("CREATE TABLE t{:02} (id INT PRIMARY KEY, parent INT, name VARCHAR(40) NOT NULL "
                            "DEFAULT 'it''s', qty INT DEFAULT 0, at TIMESTAMP NULL DEFAULT NULL, code VARCHAR(20), "
                            "KEY by_qty (qty, name), UNIQUE KEY code_u (code){})",
                            i, key));
      if (i % 7 == 3) {
        run_ok(c, fmt::format("INSERT INTO t{:02} (id, name) SELECT seq, 'x' FROM seq_1_to_{}", i, i * 3));
      }
    }
    run_ok(c, "CREATE TABLE pair_parent (a INT, b INT, c INT NOT NULL, PRIMARY KEY (b, a), UNIQUE KEY c_a (c, a))");
    run_ok(c,
           "CREATE TABLE pair_child (x INT, y INT, z INT, w INT, KEY zyx (z, y, x), KEY by_x (x), "
           "CONSTRAINT b_second FOREIGN KEY (y, x) REFERENCES pair_parent (b, a), "
           "CONSTRAINT a_first FOREIGN KEY (w, z) REFERENCES pair_parent (c, a), "
           "CONSTRAINT c_self FOREIGN KEY (w) REFERENCES pair_child (x))");
    run_ok(c, "INSERT INTO pair_parent VALUES (1, 2, 3), (4, 5, 6)");
    run_ok(c,
           "CREATE TABLE index_names (p INT, q INT, r INT, s INT, KEY `Zeta` (s), KEY `alpha` (r, p), "
           "UNIQUE KEY `Beta` (q, s, r), KEY `_under` (p), KEY `beta2` (s, q))");
    run_ok(c,
           "CREATE TABLE defaults (quoted VARCHAR(10) DEFAULT 'it''s', slash VARCHAR(10) DEFAULT 'a\\\\b', "
           "none VARCHAR(10), explicit_null INT DEFAULT NULL, word VARCHAR(10) DEFAULT 'NULL', blank VARCHAR(10) "
           "DEFAULT '', zero INT DEFAULT 0, stamp TIMESTAMP NULL DEFAULT CURRENT_TIMESTAMP, required INT NOT NULL, "
           "tab VARCHAR(10) DEFAULT 'a\\tb')");
    // The server calls u "PRI" in COLUMN_KEY, standing in for the missing key; it is not one.
    run_ok(c, "CREATE TABLE no_primary (u INT NOT NULL, name VARCHAR(40), UNIQUE KEY u_only (u), "
              "KEY name_prefix (name(10), u))");
    run_ok(c, "CREATE TABLE my_isam (n INT PRIMARY KEY, m INT, KEY (m)) ENGINE=MyISAM");
    run_ok(c, "INSERT INTO my_isam VALUES (1, 1), (2, 1), (3, 2)");
    run_ok(c, "CREATE TABLE in_memory (n INT, KEY (n)) ENGINE=MEMORY");
    run_ok(c, "INSERT INTO in_memory VALUES (1), (2)");
    run_ok(c, "CREATE TABLE `odd``name` (`a``b` INT PRIMARY KEY)");
    run_ok(c, "CREATE TABLE `with space` (`the value` INT, KEY `the key` (`the value`))");
    run_ok(c, "CREATE TABLE `t\xC3\xA4hl\xC3\xA9` (`\xC3\xA9t\xC3\xA9` INT)");
    run_ok(c, "INSERT INTO `t\xC3\xA4hl\xC3\xA9` VALUES (1), (2), (3), (4)");
    if (case_sensitive_names) {
      run_ok(c, "CREATE TABLE Mixed (upper_a INT PRIMARY KEY, upper_b INT, KEY b_first (upper_b))");
      run_ok(c, "CREATE TABLE mixed (lower_a INT, lower_b INT, lower_c INT, CONSTRAINT lower_key FOREIGN KEY "
                "(lower_a) REFERENCES Mixed (upper_a))");
      run_ok(c, "INSERT INTO mixed VALUES (NULL, 1, 1)");
    }
    if (mariadb) {
      run_ok(c, "CREATE TABLE aria (n INT PRIMARY KEY) ENGINE=Aria");
      run_ok(c, "INSERT INTO aria VALUES (7)");
      run_ok(c, "CREATE SEQUENCE ids");
    }
    run_ok(c, "CREATE VIEW v_simple AS SELECT id, name FROM t00");
    run_ok(c, "CREATE VIEW v_join AS SELECT p.a, p.c, k.z FROM pair_parent p JOIN pair_child k ON k.x = p.a");
    run_ok(c, "CREATE VIEW v_over AS SELECT name FROM v_simple");
    run_ok(c, "CREATE TABLE gone (g INT)");
    run_ok(c, "CREATE VIEW v_broken AS SELECT g FROM gone");
    run_ok(c, "DROP TABLE gone");
  }
};

TEST_F(MysqlCatalog, WholeDatabaseReadGivesWhatTheTableByTableReadGivesInAFewStatements) {
  auto connection = connect_scratch();
  ASSERT_TRUE(connection);
  MysqlHandle raw = open_raw();
  ASSERT_TRUE(raw);
  const bool mariadb = first_value(raw.get(), "SELECT VERSION()").find("MariaDB") != std::string::npos;
  const bool case_sensitive = first_value(raw.get(), "SELECT @@lower_case_table_names") == "0";
  build_fixture(*connection, mariadb, case_sensitive);

  auto reference = test_servers::mysql_reference_catalog(raw.get());
  ASSERT_TRUE(reference.has_value()) << reference.error();
  auto loaded = load_catalog(*connection);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  expect_same_catalogue(*loaded, *reference);

  // What both readings are held to: a few details the fixture was built for.
  EXPECT_EQ(loaded->schemas.at(0).tables.size(), 40u + 14u + (case_sensitive ? 2u : 0u) + (mariadb ? 2u : 0u));
  const TableStructure* child = find_table(*loaded, "pair_child");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->foreign_keys, (std::vector<ForeignKeyInfo>{{"w", "pair_parent", "c"},
                                                              {"z", "pair_parent", "a"},
                                                              {"y", "pair_parent", "b"},
                                                              {"x", "pair_parent", "a"},
                                                              {"w", "pair_child", "x"}}));
  const auto& indexes = find_table(*loaded, "index_names")->indexes;
  ASSERT_EQ(indexes.size(), 5u);
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), IndexInfo{"Beta", {"q", "s", "r"}, true}), indexes.end());
  const TableStructure* no_primary = find_table(*loaded, "no_primary");
  ASSERT_NE(no_primary, nullptr);
  EXPECT_FALSE(no_primary->columns.at(0).primary_key);
  EXPECT_TRUE(find_table(*loaded, "pair_parent")->columns.at(1).primary_key);
  EXPECT_EQ(no_primary->indexes, (std::vector<IndexInfo>{{"name_prefix", {"name(10)", "u"}, false},
                                                         {"u_only", {"u"}, true}}));
  EXPECT_EQ(find_table(*loaded, "t24")->row_count, std::optional<std::int64_t>(72));
  EXPECT_EQ(find_table(*loaded, "t\xC3\xA4hl\xC3\xA9")->row_count, std::optional<std::int64_t>(4));
  EXPECT_EQ(find_table(*loaded, "defaults")->columns.back().default_value, "a\tb");
  EXPECT_TRUE(find_table(*loaded, "v_broken")->is_view);
  if (case_sensitive) {
    const TableStructure* upper = find_table(*loaded, "Mixed");
    const TableStructure* lower = find_table(*loaded, "mixed");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(upper->columns.size(), 2u);
    EXPECT_EQ(upper->indexes.size(), 2u);
    EXPECT_EQ(upper->row_count, std::optional<std::int64_t>(0));
    EXPECT_EQ(lower->columns.size(), 3u);
    EXPECT_EQ(lower->foreign_keys, (std::vector<ForeignKeyInfo>{{"lower_a", "Mixed", "upper_a"}}));
    EXPECT_EQ(lower->row_count, std::optional<std::int64_t>(1));
  }

  // Database, names, relations with their estimates, columns, keys, indexes and one statement
  // counting every small table; the reading table by table sends some four per table.
  const auto sent = statements_sent(raw.get(), [&] {
    auto again = load_mysql_catalog(raw.get(), [] { return false; });
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(*again == *loaded);
  });
  EXPECT_EQ(sent, 7);

  // A table another session holds locked stops the statement that counts it with the others;
  // they are counted one by one then, and only the locked one goes without, as it always did.
  auto locker = connect_scratch();
  ASSERT_TRUE(locker);
  run_ok(*locker, "LOCK TABLES t10 WRITE");
  auto reference_locked = test_servers::mysql_reference_catalog(raw.get());
  auto loaded_locked = load_catalog(*connection);
  run_ok(*locker, "UNLOCK TABLES");
  ASSERT_TRUE(reference_locked.has_value()) << reference_locked.error();
  ASSERT_TRUE(loaded_locked.has_value()) << loaded_locked.error();
  expect_same_catalogue(*loaded_locked, *reference_locked);
  EXPECT_FALSE(find_table(*loaded_locked, "t10")->row_count.has_value());
  EXPECT_EQ(find_table(*loaded_locked, "t17")->row_count, std::optional<std::int64_t>(51));
}

TEST_F(MysqlCatalog, ACancelStopsTheReadBeforeItsNextRoundTrip) {
  auto connection = connect_scratch();
  ASSERT_TRUE(connection);
  run_ok(*connection, "CREATE TABLE parent (id INT PRIMARY KEY)");
  run_ok(*connection, "CREATE TABLE child (id INT, p INT, KEY (p), FOREIGN KEY (p) REFERENCES parent (id))");
  run_ok(*connection, "CREATE VIEW v AS SELECT id FROM child");
  MysqlHandle raw = open_raw();
  ASSERT_TRUE(raw);

  // The ticket fires after `asked` checks: every check before it lets one statement through, and
  // nothing is sent once it has fired.
  std::int64_t full_load = 0;
  for (int asked = 0;; ++asked) {
    SCOPED_TRACE(asked);
    ASSERT_LT(asked, 20) << "the load never finished";
    int checks = 0;
    Expected<Catalog> loaded;
    const auto sent = statements_sent(raw.get(), [&] {
      loaded = load_mysql_catalog(raw.get(), [&] { return ++checks > asked; });
    });
    if (loaded) {
      EXPECT_EQ(find_table(*loaded, "parent")->row_count, std::optional<std::int64_t>(0));
      full_load = sent;
      break;
    }
    EXPECT_EQ(loaded.error(), kCancelledBeforeSent);
    EXPECT_EQ(sent, asked) << "statements sent before the ticket fired";
  }
  EXPECT_EQ(full_load, 7);
}

// The two steps give the whole load: names alone first, then details filled into that catalogue;
// one relation's details read on their own are that relation's part of it.
TEST_F(MysqlCatalog, NamesFirstThenDetailsEqualTheWholeLoad) {
  auto connection = connect_scratch();
  ASSERT_TRUE(connection);
  MysqlHandle raw = open_raw();
  ASSERT_TRUE(raw);
  const bool mariadb = first_value(raw.get(), "SELECT VERSION()").find("MariaDB") != std::string::npos;
  const bool case_sensitive = first_value(raw.get(), "SELECT @@lower_case_table_names") == "0";
  build_fixture(*connection, mariadb, case_sensitive);
  const auto never = [] { return false; };

  auto whole = load_mysql_catalog(raw.get(), never);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  Expected<Catalog> names;
  EXPECT_EQ(statements_sent(raw.get(), [&] { names = read_mysql_catalogue_names(raw.get(), never); }), 2);
  ASSERT_TRUE(names.has_value()) << names.error();
  ASSERT_EQ(names->schemas.size(), 1u);
  EXPECT_EQ(names->schemas[0].name, whole->schemas[0].name);
  const auto& full = whole->schemas[0].tables;
  ASSERT_EQ(names->schemas[0].tables.size(), full.size());
  for (std::size_t i = 0; i < full.size(); ++i) {
    EXPECT_EQ(names->schemas[0].tables[i], (TableStructure{.name = full[i].name, .is_view = full[i].is_view}));
  }
  ASSERT_TRUE(read_mysql_catalogue_details(raw.get(), never, *names).has_value());
  expect_same_catalogue(*names, *whole);
  auto reference = test_servers::mysql_reference_catalog(raw.get());
  ASSERT_TRUE(reference.has_value()) << reference.error();
  expect_same_catalogue(*names, *reference);

  for (const TableStructure& table : full) {
    auto one = read_mysql_relation_details(raw.get(), never, names->schemas[0].name, table.name);
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_EQ(describe(*one), describe(table));
  }

  // A table dropped between the steps keeps its name alone, one created meanwhile waits for the
  // next reading, and the details of a table that is gone are an error.
  auto listed = read_mysql_catalogue_names(raw.get(), never);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  run_ok(*connection, "DROP TABLE my_isam");
  run_ok(*connection, "CREATE TABLE later (n INT)");
  ASSERT_TRUE(read_mysql_catalogue_details(raw.get(), never, *listed).has_value());
  EXPECT_EQ(*find_table(*listed, "my_isam"), (TableStructure{.name = "my_isam"}));
  EXPECT_EQ(find_table(*listed, "later"), nullptr);
  EXPECT_EQ(find_table(*listed, "t24")->row_count, std::optional<std::int64_t>(72));
  const std::string& database = listed->schemas[0].name;
  EXPECT_FALSE(read_mysql_relation_details(raw.get(), never, database, "my_isam").has_value());
  EXPECT_FALSE(read_mysql_relation_details(raw.get(), never, database, "t00' OR '1").has_value());
  EXPECT_FALSE(read_mysql_relation_details(raw.get(), never, "information_schema", "TABLES").has_value());
  EXPECT_TRUE(read_mysql_relation_details(raw.get(), never, database, "later").has_value());
}

}  // namespace
}  // namespace db_client
