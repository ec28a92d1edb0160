// The local history list on its own: capacity and lookup by connection and generation.
#include <gtest/gtest.h>

#include "session/history.h"

namespace db_client {
namespace {

// Records kCapacity + 1 entries with generations 1 upward; odd generations belong to connection a
// and even ones to b.
TEST(HistoryTest, DropsTheOldestBeyondCapacityAndFindsByConnectionAndGeneration) {
  QueryHistory history;
  const Uuid a = Uuid::random_v4();
  const Uuid b = Uuid::random_v4();
  for (std::uint64_t g = 1; g <= QueryHistory::kCapacity + 1; ++g)
    history.record({"SELECT " + std::to_string(g), "1 rows · 0.1 ms", g % 2 ? a : b, g});
  ASSERT_EQ(history.entries().size(), QueryHistory::kCapacity);
  // The front is the oldest entry kept, so dropping generation 1 leaves 2 first.
  EXPECT_EQ(history.entries().front().generation, 2u);
  EXPECT_EQ(history.find(a, 1), nullptr) << "the oldest entry is gone";
  ASSERT_NE(history.find(b, 2), nullptr);
  EXPECT_EQ(history.find(b, 2)->sql, "SELECT 2");
  // Lookup needs both the connection and the generation: generation 2 was recorded under b.
  EXPECT_EQ(history.find(a, 2), nullptr) << "the generation belongs to another connection";
  // The last generation recorded is kCapacity + 1, so this holds only while kCapacity is 20. Since
  // 21 is odd, it belongs to a.
  EXPECT_EQ(history.find(a, 21), &history.entries().back());
}

}  // namespace
}  // namespace db_client

// The history kept on this device across restarts.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "session/local_history.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;

// Each test works in its own directory, named from the process id and the test name. The history
// file lies in a "state" folder that does not exist yet, so LocalHistory has to create it.
class LocalHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dbc-history-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removed before the test as well as after, so files left by an interrupted run do not load as
    // history.
    fs::remove_all(dir_);
    file_ = dir_ / "state" / "history.jsonl";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every entry shares the connection id and the name "Orders (EU)", which the search test looks
  // up. Duration is 15.8 ms and the error is empty.
  static LocalHistoryEntry entry(std::string sql, LocalHistoryEntry::Outcome outcome = LocalHistoryEntry::Outcome::Rows,
                                 std::uint64_t count = 1) {
    return {std::move(sql), "6f1c1a52-3c1e-4a0b-9d58-0d3f0c1b2a99", "Orders (EU)", 1765700000000, 15.8, outcome, count, ""};
  }

  // Counting lines shows whether the last record appended to the file or rewrote it.
  std::size_t lines_in_file() const {
    std::ifstream in(file_);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(LocalHistoryTest, SurvivesARestartWithEveryField) {
  auto failed = entry("SELECT * FROM missing", LocalHistoryEntry::Outcome::Error, 0);
  failed.error = "relation \"missing\" does not exist";
  auto stopped = entry("SELECT pg_sleep(10)", LocalHistoryEntry::Outcome::Cancelled, 0);
  stopped.duration_ms = 2345;
  // The first SQL holds a newline, a tab, double quotes and UTF-8 text, so it only survives if the
  // line format escapes them.
  const std::vector<LocalHistoryEntry> written = {
      entry("SELECT 'caf\xc3\xa9',\n\t\"quoted\" -- multi-line\nFROM t", LocalHistoryEntry::Outcome::Rows, 50),
      entry("DELETE FROM t", LocalHistoryEntry::Outcome::Affected, 3), failed, stopped};
  {
    // The scope closes this instance before the file is opened again.
    LocalHistory history(file_);
    EXPECT_FALSE(history.load_error());
    for (const auto& e : written) ASSERT_TRUE(history.record(e));
  }
  LocalHistory reopened(file_);
  EXPECT_EQ(std::vector<LocalHistoryEntry>(reopened.entries().begin(), reopened.entries().end()), written);
  EXPECT_EQ(reopened.skipped_lines(), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The file is readable by its owner alone and its folder is 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Others are given read access here, so the next record has to tighten the mode back to 0600.
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_TRUE(reopened.record(entry("SELECT 1")));
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a file others could read is made private again";

  // The expected texts show a count of 1 reading "1 row", an error showing its message, and a
  // cancel showing seconds to one decimal: 2345 ms becomes "2.3 s".
  const struct {
    LocalHistoryEntry entry;
    std::string text;
  } outcomes[] = {{written[0], "50 rows"}, {entry("x", LocalHistoryEntry::Outcome::Rows, 1), "1 row"},
                  {written[1], "3 rows affected"}, {written[2], "relation \"missing\" does not exist"},
                  {written[3], "cancelled after 2.3 s"}};
  for (const auto& o : outcomes) EXPECT_EQ(history_outcome_text(o.entry), o.text);
}

TEST_F(LocalHistoryTest, ATornLineIsSkippedAndNeverGluedToTheNext) {
  {
    LocalHistory history(file_);
    ASSERT_TRUE(history.record(entry("SELECT 1")));
  }
  {
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    const std::string line = history_line(entry("SELECT 2"));
    // Half a line with no newline stands for an interrupted write.
    out << line.substr(0, line.size() / 2);  // a crash in the middle of a write
  }
  {
    LocalHistory history(file_);
    EXPECT_EQ(history.entries().size(), 1u);
    EXPECT_EQ(history.skipped_lines(), 1u);
    // This entry must begin on a line of its own, or it would join the torn half and be lost too.
    // The reopen below finds it, and the torn line is still the one skipped.
    ASSERT_TRUE(history.record(entry("SELECT 3")));
  }
  LocalHistory reopened(file_);
  ASSERT_EQ(reopened.entries().size(), 2u);
  EXPECT_EQ(reopened.entries()[1].sql, "SELECT 3");
  EXPECT_EQ(reopened.skipped_lines(), 1u);
  // Rejected texts include an empty line, an object without fields, an array, and an outcome named
  // "won" that is not one of the known values.
  for (const char* bad : {"", "{}", "[1]", "{\"at\":1,\"ms\":1,\"outcome\":\"won\",\"count\":0,\"connection\":\"\","
                                           "\"name\":\"\",\"error\":\"\",\"sql\":\"x\"}"})
    EXPECT_FALSE(parse_history_line(bad)) << bad;
}

TEST_F(LocalHistoryTest, KeepsTheNewestAndRewritesTheFileWhenItDoublesCapacity) {
  {
    // With a capacity of 3, memory keeps the newest three entries. The file takes appends until it
    // holds six lines, and the seventh record rewrites it down to three.
    LocalHistory history(file_, 3);
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(history.record(entry("SELECT " + std::to_string(i))));
    EXPECT_EQ(history.entries().size(), 3u);
    EXPECT_EQ(history.entries().front().sql, "SELECT 4");
    EXPECT_EQ(lines_in_file(), 6u) << "appended until twice the capacity";
    ASSERT_TRUE(history.record(entry("SELECT 7")));
    EXPECT_EQ(lines_in_file(), 3u);
  }
  // The rewrite reads the file, so another process's line written meanwhile survives it.
  LocalHistory mine(file_, 3);
  for (int i = 8; i <= 10; ++i) ASSERT_TRUE(mine.record(entry("SELECT " + std::to_string(i))));
  {
    LocalHistory other(file_, 3);
    ASSERT_TRUE(other.record(entry("SELECT other")));
  }
  ASSERT_TRUE(mine.record(entry("SELECT 11")));
  EXPECT_EQ(lines_in_file(), 3u);
  const LocalHistory reopened(file_, 3);
  std::vector<std::string> sql;
  for (const auto& e : reopened.entries()) sql.push_back(e.sql);
  EXPECT_EQ(sql, (std::vector<std::string>{"SELECT 10", "SELECT other", "SELECT 11"}));
  EXPECT_EQ(mine.entries().size(), 3u);
  // The rewrite also refreshes this instance's memory with the line the other instance wrote.
  EXPECT_EQ(mine.entries()[1].sql, "SELECT other");
}

// Search ignores case and returns the newest entries first. Every word of the query must match
// somewhere in the SQL, the error or the connection name. An empty query matches everything, and
// the second argument caps the count.
TEST_F(LocalHistoryTest, SearchesNewestFirstAndClears) {
  LocalHistory history(file_);
  auto failed = entry("select * from albums", LocalHistoryEntry::Outcome::Error);
  failed.error = "permission denied for table albums";
  ASSERT_TRUE(history.record(entry("SELECT name FROM Albums")));
  ASSERT_TRUE(history.record(entry("SELECT * FROM tracks")));
  ASSERT_TRUE(history.record(failed));
  const auto sql_of = [&](std::string_view query) {
    std::vector<std::string> out;
    for (const auto* e : history.search(query)) out.push_back(e->sql);
    return out;
  };
  EXPECT_EQ(sql_of("ALBUMS"), (std::vector<std::string>{"select * from albums", "SELECT name FROM Albums"}));
  EXPECT_EQ(sql_of("albums name"), (std::vector<std::string>{"SELECT name FROM Albums"}));
  EXPECT_EQ(sql_of("permission"), (std::vector<std::string>{"select * from albums"}));
  EXPECT_EQ(sql_of("orders (eu)").size(), 3u) << "the connection's name is searched too";
  EXPECT_EQ(sql_of("").size(), 3u);
  EXPECT_EQ(history.search("", 1).size(), 1u);
  // Clearing empties the file too, as the fresh instance below shows.
  ASSERT_TRUE(history.clear());
  EXPECT_TRUE(history.entries().empty());
  EXPECT_TRUE(LocalHistory(file_).entries().empty());
}

TEST_F(LocalHistoryTest, AnUnwritableFileKeepsTheEntryInMemoryAndSaysWhy) {
  // A folder at the file's path makes both loading and writing fail.
  fs::create_directories(file_);  // a folder where the file should be
  LocalHistory history(file_);
  EXPECT_TRUE(history.load_error());
  auto done = history.record(entry("SELECT 1"));
  // The failed record's error names the file path, and the entry is still kept in memory.
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find(file_.string()), std::string::npos) << done.error();
  EXPECT_EQ(history.entries().size(), 1u);
}

}  // namespace
}  // namespace db_client
