// The SQLite engine against the built-in sample and temporary database files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "engine/catalogue_steps.h"
#include "engine/engine.h"
#include "engines/connect.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;

// Each call opens a fresh connection to the built-in sample; ReconnectRestoresData relies on this,
// since changes made through one connection are gone in the next.
std::unique_ptr<EngineConnection> open_sample() {
  auto connection = connect(sample_profile(), "");
  EXPECT_TRUE(connection.has_value()) << connection.error();
  return std::move(*connection);
}

// Records a failed statement as a test failure that shows the SQL and its error text, then returns
// an empty QueryResult so the test can go on and report later checks too.
QueryResult run_ok(EngineConnection& c, std::string_view sql) {
  auto r = run_statement(c, sql);
  EXPECT_TRUE(r.has_value()) << sql << ": " << r.error();
  return r ? *r : QueryResult{};
}

// Gives each process and thread its own folder under the system temp path; any folder already at
// that path is removed first so the test starts empty, and the destructor removes it again.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("dbc-sqlite-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// The sample has one schema, "main"; the expected order puts the view track_catalog first and then
// the tables by name.
TEST(SqliteSample, CatalogueOrderIndexesAndCounts) {
  auto c = open_sample();
  auto catalog = load_catalog(*c);
  ASSERT_TRUE(catalog) << catalog.error();
  ASSERT_EQ(catalog->schemas.size(), 1u);
  const auto& schema = catalog->schemas[0];
  EXPECT_EQ(schema.name, "main");
  std::vector<std::string> names;
  for (const auto& t : schema.tables) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"track_catalog", "albums", "artists", "customers", "genres", "invoices",
                                             "tracks"}));
  // A missing name throws, so the test fails instead of going on with a bad reference.
  auto table = [&](const std::string& name) -> const TableStructure& {
    for (const auto& t : schema.tables)
      if (t.name == name) return t;
    throw std::runtime_error("missing " + name);
  };
  EXPECT_TRUE(table("track_catalog").is_view);
  EXPECT_FALSE(table("track_catalog").row_count.has_value());
  EXPECT_EQ(table("track_catalog").columns.size(), 6u);

  EXPECT_TRUE(table("genres").indexes.empty());
  EXPECT_EQ(table("customers").indexes, (std::vector<IndexInfo>{{"idx_customers_country", {"country"}, false}}));
  EXPECT_EQ(table("albums").indexes, (std::vector<IndexInfo>{{"idx_albums_artist", {"artist_id"}, false}}));
  EXPECT_EQ(table("tracks").indexes.size(), 2u);

  // The exact row counts of the sample's six tables; the view is left out because it has no count.
  const std::pair<const char*, std::int64_t> counts[] = {{"genres", 6},    {"artists", 7},   {"albums", 8},
                                                         {"tracks", 15},   {"customers", 6}, {"invoices", 7}};
  for (auto [name, count] : counts) EXPECT_EQ(table(name).row_count, count) << name;

  const auto& tracks = table("tracks");
  ASSERT_EQ(tracks.columns.size(), 8u);
  EXPECT_EQ(tracks.columns[0], (ColumnInfo{"track_id", "INTEGER", std::nullopt, false, true, TypeClass::Integer}));
  // The declared type is kept as written, "NUMERIC(10,2)", and the default is kept as its text
  // "0.99".
  EXPECT_EQ(tracks.columns[5], (ColumnInfo{"unit_price", "NUMERIC(10,2)", "0.99", true, false, TypeClass::Numeric}));
  EXPECT_EQ(tracks.columns[6].type_class, TypeClass::Boolean);
  EXPECT_EQ(tracks.foreign_keys, (std::vector<ForeignKeyInfo>{{"genre_id", "genres", "genre_id"},
                                                              {"album_id", "albums", "album_id"}}));
}

TEST(SqliteCatalog, BrokenViewsAndBigTablesDoNotSpoilTheRest) {
  auto c = open_sample();
  // A view over a table that was dropped cannot be described; it stays listed without columns.
  run_ok(*c, "CREATE TABLE doomed (x INTEGER)");
  run_ok(*c, "CREATE VIEW orphan AS SELECT x FROM doomed");
  run_ok(*c, "DROP TABLE doomed");
  // Above the exact-count bound: no exact count, and ANALYZE's estimate when there is one.
  run_ok(*c, "CREATE TABLE big (n INTEGER PRIMARY KEY, note TEXT)");
  // 150000 rows from a recursive series, which is above the exact-count bound; edge gets n from 1
  // to 99999, 99999 rows, which is still counted exactly.
  run_ok(*c, "INSERT INTO big (note) SELECT 'x' FROM (WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s "
             "WHERE i < 150000) SELECT i FROM s)");
  run_ok(*c, "CREATE TABLE edge (n INTEGER)");
  run_ok(*c, "INSERT INTO edge SELECT n FROM big WHERE n < 100000");

  auto table = [](const Catalog& catalog, const std::string& name) -> const TableStructure& {
    for (const auto& t : catalog.schemas.at(0).tables)
      if (t.name == name) return t;
    throw std::runtime_error("missing " + name);
  };
  auto before = load_catalog(*c);
  ASSERT_TRUE(before) << before.error();
  EXPECT_TRUE(table(*before, "orphan").is_view);
  EXPECT_TRUE(table(*before, "orphan").columns.empty());
  EXPECT_EQ(table(*before, "tracks").columns.size(), 8u) << "the rest is read as usual";
  EXPECT_FALSE(table(*before, "big").row_count.has_value()) << "too big to count, and no estimate";
  EXPECT_EQ(table(*before, "edge").row_count, 99999);
  EXPECT_FALSE(table(*before, "edge").row_count_estimated);
  EXPECT_EQ(table(*before, "genres").row_count, 6);

  // Once ANALYZE has run there is a statistic for big: its estimate, 150000 here, is shown and
  // flagged as estimated, while edge keeps its exact, unflagged count.
  run_ok(*c, "ANALYZE");
  auto after = load_catalog(*c);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(table(*after, "big").row_count, 150000);
  EXPECT_TRUE(table(*after, "big").row_count_estimated);
  EXPECT_EQ(table(*after, "edge").row_count, 99999);
  EXPECT_FALSE(table(*after, "edge").row_count_estimated);
}

TEST(SqliteCatalog, GeneratedColumnsBareReferencesAndNamesNearTheReservedPrefix) {
  auto c = open_sample();
  // The name starts with "sqlite" but not "sqlite_", so it must still be listed; the generated
  // columns total (stored) and half (virtual) stay in declaration order.
  run_ok(*c, "CREATE TABLE sqlite1 (a INTEGER, b INTEGER, total INTEGER GENERATED ALWAYS AS (a + b) STORED, "
             "half INTEGER AS (a / 2), PRIMARY KEY (b, a))");
  // The composite key references sqlite1 with no column list, so it resolves to sqlite1's primary
  // key (b, a): pb maps to b and pa maps to a.
  run_ok(*c, "CREATE TABLE \"SQLiteStudio_data\" (k INTEGER, pb INTEGER, pa INTEGER, FOREIGN KEY (pb, pa) "
             "REFERENCES sqlite1, FOREIGN KEY (k) REFERENCES genres)");
  run_ok(*c, "CREATE INDEX studio_expr ON \"SQLiteStudio_data\" (k, pa + 1)");
  auto table = [](const Catalog& catalog, const std::string& name) -> const TableStructure* {
    for (const auto& t : catalog.schemas.at(0).tables)
      if (t.name == name) return &t;
    return nullptr;
  };
  auto whole = load_catalog(*c);
  ASSERT_TRUE(whole) << whole.error();
  const TableStructure* sums = table(*whole, "sqlite1");
  const TableStructure* studio = table(*whole, "SQLiteStudio_data");
  ASSERT_TRUE(sums && studio) << "only the reserved sqlite_ prefix is hidden";
  EXPECT_EQ(table(*whole, "sqlite_sequence"), nullptr);
  std::vector<std::string> names;
  for (const auto& col : sums->columns) names.push_back(col.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "total", "half"}));
  // Keys without a column list refer to the primary key, in the key's own order.
  EXPECT_EQ(studio->foreign_keys,
            (std::vector<ForeignKeyInfo>{{"k", "genres", "genre_id"}, {"pb", "sqlite1", "b"}, {"pa", "sqlite1", "a"}}));
  // The index expression pa + 1 names no column, so only k is listed for studio_expr.
  EXPECT_EQ(studio->indexes, (std::vector<IndexInfo>{{"studio_expr", {"k"}, false}}));
  EXPECT_EQ(sums->row_count, 0);

  // A relation that cannot be described leaves the details of the others as they were.
  run_ok(*c, "CREATE TABLE doomed (x INTEGER)");
  run_ok(*c, "CREATE VIEW orphan AS SELECT x FROM doomed");
  run_ok(*c, "DROP TABLE doomed");
  // The catalogue is read again with the broken view orphan present; every relation from the
  // earlier read must come back unchanged.
  auto one_by_one = load_catalog(*c);
  ASSERT_TRUE(one_by_one) << one_by_one.error();
  for (const auto& t : whole->schemas.at(0).tables) {
    const TableStructure* again = table(*one_by_one, t.name);
    ASSERT_NE(again, nullptr) << t.name;
    EXPECT_EQ(*again, t) << t.name;
  }
  // The read's own transaction ends with it; the user's stays open and goes on.
  EXPECT_FALSE(c->in_transaction());
  run_ok(*c, "BEGIN");
  run_ok(*c, "INSERT INTO sqlite1 (a, b) VALUES (1, 2)");
  ASSERT_TRUE(load_catalog(*c));
  EXPECT_TRUE(c->in_transaction());
  EXPECT_EQ(table(*load_catalog(*c), "sqlite1")->row_count, 1);
  run_ok(*c, "ROLLBACK");
  EXPECT_EQ(table(*load_catalog(*c), "sqlite1")->row_count, 0);
}

// The two steps give the whole read: names alone first, then details filled into that catalogue;
// one relation's details read on their own (a key to another table's primary key included) are
// that relation's part of it.
TEST(SqliteCatalog, NamesFirstThenDetailsEqualTheWholeRead) {
  auto c = open_sample();
  run_ok(*c, "CREATE TABLE sqlite1 (a INTEGER, b INTEGER, PRIMARY KEY (b, a))");
  run_ok(*c, "CREATE TABLE \"it's\" (k INTEGER, pb INTEGER, pa INTEGER, FOREIGN KEY (pb, pa) REFERENCES sqlite1, "
             "FOREIGN KEY (k) REFERENCES genres)");
  run_ok(*c, "CREATE TABLE doomed (x INTEGER)");
  run_ok(*c, "CREATE VIEW orphan AS SELECT x FROM doomed");
  run_ok(*c, "DROP TABLE doomed");
  auto whole = load_catalog(*c);
  ASSERT_TRUE(whole) << whole.error();
  auto names = read_catalogue_names(*c);
  ASSERT_TRUE(names) << names.error();
  // The names-only read must match names_of applied to the full read, and filling in its details
  // must make it equal to the full read.
  EXPECT_EQ(*names, names_of(*whole));
  ASSERT_TRUE(read_catalogue_details(*c, *names));
  EXPECT_EQ(*names, *whole);
  for (const TableStructure& table : whole->schemas.at(0).tables) {
    auto one = read_relation_details(*c, "main", table.name);
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(*one, table) << table.name;
  }
  // A dropped table and a schema other than "main" both give an error rather than an empty
  // structure.
  EXPECT_FALSE(read_relation_details(*c, "main", "doomed"));
  EXPECT_FALSE(read_relation_details(*c, "other", "genres"));

  // Dropped between the steps: the name alone; created meanwhile: left for the next reading.
  auto listed = read_catalogue_names(*c);
  ASSERT_TRUE(listed);
  // sqlite1 is dropped after the names were read, so its entry stays with only the name; later is
  // created after the listing and must not be added by the details step.
  run_ok(*c, "DROP TABLE sqlite1");
  run_ok(*c, "CREATE TABLE later (n INTEGER)");
  ASSERT_TRUE(read_catalogue_details(*c, *listed));
  std::vector<std::string> listed_names;
  for (const TableStructure& table : listed->schemas.at(0).tables) {
    listed_names.push_back(table.name);
    if (table.name == "sqlite1") {
      EXPECT_EQ(table, (TableStructure{.name = "sqlite1"}));
    } else if (table.name == "genres") {
      EXPECT_FALSE(table.columns.empty());
    }
  }
  EXPECT_EQ(std::count(listed_names.begin(), listed_names.end(), "sqlite1"), 1);
  EXPECT_EQ(std::count(listed_names.begin(), listed_names.end(), "later"), 0);

  // A fired ticket stops each step before it reads anything.
  c->cancel_target()->fire();
  EXPECT_EQ(read_catalogue_names(*c).error(), kCancelledBeforeSent);
  EXPECT_EQ(read_relation_details(*c, "main", "genres").error(), kCancelledBeforeSent);
  c->retire_cancel_target();
}

TEST(SqliteSample, ValuesByStorageClass) {
  auto c = open_sample();
  // The rows of track_id 2 and 10 are returned in that order. explicit is stored as the integers 0
  // and 1, composer is NULL for the first row, and name is text.
  auto r = run_ok(*c, "SELECT explicit, unit_price, composer, name FROM tracks WHERE track_id IN (2, 10) ORDER BY track_id");
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.columns, (std::vector<std::string>{"explicit", "unit_price", "composer", "name"}));
  EXPECT_EQ(r.rows[0][0], CellValue::integer(0));
  EXPECT_EQ(r.rows[1][0], CellValue::integer(1));
  EXPECT_EQ(r.rows[0][1].display_text(), "0.99");
  EXPECT_TRUE(r.rows[0][2].is_null());
  EXPECT_EQ(r.rows[0][3].kind(), CellValue::Kind::Text);

  // A blob is displayed as hex with a 0x prefix. Text that is not valid UTF-8 keeps its byte as
  // the escape \xff, so x'61ff62' reads as a\xffb.
  auto blob = run_ok(*c, "SELECT x'000102', CAST(x'61ff62' AS TEXT)");
  EXPECT_EQ(blob.rows[0][0].display_text(), "0x000102");
  EXPECT_EQ(blob.rows[0][1].as_text(), "a\\xffb");
}

TEST(SqliteSample, StatementsAndAffectedRows) {
  auto c = open_sample();
  // Whitespace alone runs nothing: there is no result set, no affected-row count, and 0 ms
  // elapsed.
  auto empty = run_ok(*c, " \n\t \n");
  EXPECT_FALSE(empty.has_result_set);
  EXPECT_FALSE(empty.affected_rows.has_value());
  EXPECT_EQ(empty.elapsed_ms, 0);

  // Album 1 has two tracks, so two rows are affected; the CREATE TABLE that follows reports 0, not
  // no count.
  auto update = run_ok(*c, "UPDATE tracks SET composer = 'X' WHERE album_id = 1");
  EXPECT_FALSE(update.has_result_set);
  EXPECT_EQ(update.affected_rows, 2u);
  EXPECT_EQ(run_ok(*c, "CREATE TABLE t (a)").affected_rows, 0u);

  // A SELECT that returns no rows still has a result set and all eight column names.
  auto no_rows = run_ok(*c, "SELECT * FROM tracks WHERE 0");
  EXPECT_TRUE(no_rows.has_result_set);
  EXPECT_EQ(no_rows.columns.size(), 8u);
  EXPECT_TRUE(no_rows.rows.empty());

  // Trailing comments and whitespace are not a second statement.
  EXPECT_EQ(run_ok(*c, "SELECT 1; -- done\n/* really */ ").rows.size(), 1u);
  // A statement that is only a comment changes nothing.
  auto comment = run_ok(*c, "-- nothing to run\n/* at all */");
  EXPECT_FALSE(comment.has_result_set);
  EXPECT_EQ(comment.affected_rows, 0u);
}

TEST(SqliteSample, ErrorsAreTexts) {
  auto c = open_sample();
  // Two statements are refused with a fixed message before either one runs.
  auto two = run_statement(*c, "SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(), "Only one SQL statement at a time is supported");
  auto syntax = run_statement(*c, "SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().find("syntax error"), std::string::npos);
  // genre_id 1 already exists, so SQLite's UNIQUE constraint text comes through in the error.
  auto constraint = run_statement(*c, "INSERT INTO genres (genre_id, name) VALUES (1, 'Dup')");
  ASSERT_FALSE(constraint);
  EXPECT_NE(constraint.error().find("UNIQUE"), std::string::npos);
  // The connection stays usable.
  EXPECT_EQ(run_ok(*c, "SELECT COUNT(*) FROM genres").rows[0][0], CellValue::integer(6));
}

TEST(SqliteFiles, ForeignKeysAreEnforcedAndCascade) {
  auto c = open_sample();
  // The sample connection enforces foreign keys. Deleting parent 1 cascades to children 10 and 11,
  // yet only the one parent row counts as affected, which leaves child 20 alone.
  run_ok(*c, "CREATE TABLE parent (id INTEGER PRIMARY KEY)");
  run_ok(*c, "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent ON DELETE CASCADE)");
  run_ok(*c, "INSERT INTO parent VALUES (1), (2)");
  run_ok(*c, "INSERT INTO child VALUES (10, 1), (11, 1), (20, 2)");
  auto orphan = run_statement(*c, "INSERT INTO child VALUES (30, 3)");
  ASSERT_FALSE(orphan);
  EXPECT_NE(orphan.error().find("FOREIGN KEY constraint failed"), std::string::npos) << orphan.error();
  EXPECT_EQ(run_ok(*c, "DELETE FROM parent WHERE id = 1").affected_rows, 1u);
  EXPECT_EQ(run_ok(*c, "SELECT group_concat(id) FROM child").rows.at(0).at(0), CellValue::text("20"));
}

TEST(SqliteSample, ReconnectRestoresData) {
  {
    auto c = open_sample();
    // Deleting all seven invoices does not carry over: a new sample connection counts 7 again.
    EXPECT_EQ(run_ok(*c, "DELETE FROM invoices").affected_rows, 7u);
  }
  auto c = open_sample();
  EXPECT_EQ(run_ok(*c, "SELECT COUNT(*) FROM invoices").rows[0][0], CellValue::integer(7));
}

TEST(SqliteLimits, RowsBytesAndTextCutting) {
  auto c = open_sample();
  // Builds a query that yields the numbers 1 to n, one row each.
  auto series = [](int n) {
    return "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " + std::to_string(n) +
           ") SELECT n FROM s";
  };
  auto exact = run_ok(*c, series(1000));
  EXPECT_EQ(exact.rows.size(), 1000u);
  EXPECT_FALSE(exact.truncated);
  // The row limit is 1000. Exactly 1000 rows are not flagged, but 1001 rows are cut to 1000 and
  // flagged as truncated.
  auto over = run_ok(*c, series(1001));
  EXPECT_EQ(over.rows.size(), 1000u);
  EXPECT_TRUE(over.truncated);

  // 600 rows of 16384-byte text: the budget of 8 MiB keeps 512 of them.
  auto bytes = run_ok(*c,
                      "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 600) "
                      "SELECT printf('%.*c', 16384, 'x') FROM s");
  // The byte budget is 8 MiB, 8388608 bytes; at 16384 bytes per row that is 8388608 / 16384 = 512
  // whole rows.
  EXPECT_EQ(bytes.rows.size(), 512u);
  EXPECT_TRUE(bytes.truncated);

  // A value is kept whole up to 1 MiB; past it the cell keeps 1 MiB and knows the whole size.
  auto whole = run_ok(*c, "SELECT printf('%.*c', 1048576, 'y'), zeroblob(1048576)");
  EXPECT_FALSE(whole.rows[0][0].is_cut());
  EXPECT_EQ(whole.rows[0][0].as_text().size(), 1048576u);
  EXPECT_FALSE(whole.rows[0][1].is_cut());
  // One byte past 1 MiB, 1048577 bytes, keeps 1048576 bytes and records full_size 1048577, for
  // text and blob alike.
  auto cut = run_ok(*c, "SELECT printf('%.*c', 1048577, 'y'), zeroblob(1048577)");
  EXPECT_TRUE(cut.rows[0][0].is_cut());
  EXPECT_EQ(cut.rows[0][0].as_text().size(), 1048576u);
  EXPECT_EQ(cut.rows[0][0].full_size(), 1048577u);
  EXPECT_TRUE(cut.rows[0][1].is_cut());
  EXPECT_EQ(cut.rows[0][1].full_size(), 1048577u);
}

TEST(SqliteFiles, OpenCreateQuoteAndFailures) {
  TempDir dir;
  ConnectionProfile profile;
  profile.engine = EngineKind::SQLite;

  // A profile with no file path is refused before any file is touched.
  auto no_path = connect(profile, "");
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error(), "SQLite connection has no file path");

  // A path that does not exist is refused and nothing is made there, unless this connect was
  // asked to create the file; a missing folder is not made even then.
  for (const char* name : {"new.db", "missing/x.db"}) {
    profile.file_path = (dir.path / name).string();
    auto missing = connect(profile, "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file: " + profile.file_path + " — choose Create to make a new database");
    EXPECT_EQ(missing.error().kind(), ErrorKind::Connection);
    EXPECT_FALSE(fs::exists(profile.file_path));
  }
  // create_file lets SQLite make a missing file, but not a missing folder; SQLite's own error text
  // is passed through unchanged.
  profile.create_file = true;
  auto missing_dir = connect(profile, "");
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error(), "unable to open database file");

  profile.file_path = (dir.path / "new.db").string();
  {
    auto c = connect(profile, "");
    ASSERT_TRUE(c) << c.error();
    // The doubled quote inside the quoted identifier stands for one quote, so the stored name is
    // odd"name; note has no declared type.
    run_ok(**c, "CREATE TABLE \"odd\"\"name\" (id INTEGER PRIMARY KEY, payload BLOB, note)");
    run_ok(**c, "INSERT INTO \"odd\"\"name\" VALUES (1, x'00ff', 'n')");
  }
  EXPECT_TRUE(fs::exists(profile.file_path));
  profile.create_file = false;
  auto c = connect(profile, "");
  ASSERT_TRUE(c);
  auto catalog = load_catalog(**c);
  ASSERT_TRUE(catalog);
  const auto& t = catalog->schemas[0].tables.at(0);
  EXPECT_EQ(t.name, "odd\"name");
  EXPECT_EQ(t.row_count, 1);
  // A column without a declared type has an empty data_type and falls into TypeClass::Blob.
  EXPECT_EQ(t.columns[2].data_type, "");
  EXPECT_EQ(t.columns[2].type_class, TypeClass::Blob);
  auto rows = browse_table(**c, "main", "odd\"name", 100, 0);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->rows[0][1].kind(), CellValue::Kind::Bytes);
  // The blob x'00ff' comes back as a Bytes cell whose full size is 2 bytes.
  EXPECT_EQ(rows->rows[0][1].full_size(), 2u);

  // A file that is not a database fails at the first read, with SQLite's text.
  std::string junk = (dir.path / "junk.db").string();
  { std::FILE* f = std::fopen(junk.c_str(), "w"); std::fputs(std::string(4096, 'j').c_str(), f); std::fclose(f); }
  profile.file_path = junk;
  // Opening a junk file succeeds; SQLite only reports "file is not a database" when the catalogue
  // is first read.
  auto j = connect(profile, "");
  ASSERT_TRUE(j);
  auto bad = load_catalog(**j);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "file is not a database");
}

TEST(SqliteCancel, ATicketStopsItsOwnWorkAndNothingAfterIt) {
  auto c = open_sample();
  auto target = c->cancel_target();
  // The cancel fires after 100 ms, while the series of a billion rows is still counting, so the
  // statement ends with SQLite's "interrupted".
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    target->fire();
  });
  auto r = run_statement(*c,
                         "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 1000000000) "
                         "SELECT COUNT(*) FROM s");
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "interrupted");
  // The rest of the ticket's work (the catalogue read after a statement) stops as well.
  EXPECT_FALSE(load_catalog(*c).has_value());
  // Retiring the target is what lets statements run again; firing it after that changes nothing.
  c->retire_cancel_target();
  EXPECT_EQ(run_ok(*c, "SELECT 1").rows.size(), 1u);
  target->fire();  // its ticket is retired: nothing happens
  EXPECT_EQ(run_ok(*c, "SELECT 1").rows.size(), 1u);

  // A cancel that lands before the statement has started stops it before it runs.
  auto early = c->cancel_target();
  // Firing before the statement starts stops it with kCancelledBeforeSent. The genre count staying
  // at 6 shows that the INSERT never ran.
  early->fire();
  auto stopped = run_statement(*c, "INSERT INTO genres (name) VALUES ('never')");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kCancelledBeforeSent);
  c->retire_cancel_target();
  EXPECT_EQ(run_ok(*c, "SELECT COUNT(*) FROM genres").rows.at(0).at(0), CellValue::integer(6));

  // The target is kept past the connection's destruction; firing it then must do nothing.
  c.reset();
  target->fire();  // the connection is gone: nothing happens
}

}  // namespace
}  // namespace db_client
