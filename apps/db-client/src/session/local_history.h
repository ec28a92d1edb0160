// The history a person can read: every statement this device ran (its SQL, connection, time,
// duration, and rows, affected count, error or cancellation), kept across restarts in a file of
// this device's state folder, never in the shared document. The file is append-only JSON lines
// (0600, its folder 0700): a line cut short by a crash is skipped when read and never glued to the
// next one. Bounded: the newest kCapacity entries are kept, and the file is rewritten to them
// (beside it, then renamed over it) once it holds twice as many lines. Several processes of this
// device may append to one file. Owned by one thread (the UI thread); the file is opened per write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db_client {

struct LocalHistoryEntry {
  enum class Outcome { Rows, Affected, Error, Cancelled };
  std::string sql;
  std::string connection_id;    // the connection's id as text
  std::string connection_name;  // its name when it ran, for the list
  std::int64_t started_at_ms = 0;  // Unix time in milliseconds
  double duration_ms = 0;
  Outcome outcome = Outcome::Rows;
  std::uint64_t count = 0;  // rows read (Rows) or rows affected (Affected)
  std::string error;        // the error's message (Error)
  bool operator==(const LocalHistoryEntry&) const = default;
};

// "50 rows", "1 row affected", the error's message, "cancelled after 2.3 s".
std::string history_outcome_text(const LocalHistoryEntry& entry);
// "cancelled after 2.3 s": the words the status row and the history use for a stopped statement.
std::string cancelled_after_text(double duration_ms);

// "$XDG_STATE_HOME/<application id>/history.jsonl", else under "$HOME/.local/state"; none when
// neither is usable (the history then stays in memory).
std::optional<std::filesystem::path> default_history_file(std::string_view application_id);

class LocalHistory {
 public:
  static constexpr std::size_t kCapacity = 10000;

  // In memory only.
  LocalHistory() = default;
  // Reads the file (when there is one); lines that cannot be read are counted in skipped_lines().
  explicit LocalHistory(std::filesystem::path file, std::size_t capacity = kCapacity);

  // Appends the entry (and writes it); the oldest goes beyond the capacity. A write that fails
  // keeps the entry in memory and says why.
  std::expected<void, std::string> record(LocalHistoryEntry entry);
  // Forgets every entry, on disk too.
  std::expected<void, std::string> clear();
  // Entries whose SQL, connection name or error holds every word of the query (any case), newest
  // first, at most `limit`. An empty query lists the newest.
  std::vector<const LocalHistoryEntry*> search(std::string_view query, std::size_t limit = 200) const;

  const std::deque<LocalHistoryEntry>& entries() const { return entries_; }  // oldest first
  std::size_t skipped_lines() const { return skipped_; }
  // Why the file could not be read at start, if it could not.
  const std::optional<std::string>& load_error() const { return load_error_; }

 private:
  std::expected<void, std::string> compact();

  std::optional<std::filesystem::path> file_;
  std::size_t capacity_ = kCapacity;
  std::deque<LocalHistoryEntry> entries_;
  std::size_t lines_on_disk_ = 0;
  std::size_t skipped_ = 0;
  std::optional<std::string> load_error_;
};

// One entry as its line (without the line feed), and back; none for a line that is not one.
std::string history_line(const LocalHistoryEntry& entry);
std::optional<LocalHistoryEntry> parse_history_line(std::string_view line);

}  // namespace db_client
