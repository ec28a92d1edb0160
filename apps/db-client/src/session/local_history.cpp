/*
 * Converts history entries to JSON lines and back, and keeps a capped deque of them mirrored in an
 * append-only file. The constructor loads the file; record() appends in memory, then opens, writes
 * and closes the file for each entry; compact() rebuilds the file from its own contents once
 * lines_on_disk_ passes twice the capacity. lines_on_disk_ counts lines in the file, readable or
 * not, and only compact() and clear() lower it. search() returns pointers into the deque, which
 * compact() and clear() invalidate.
 */
#include "session/local_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vesk_base/json.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;

// These words are what the file stores and parse_outcome reads back; the last return only covers a
// value outside the enumerators.
std::string_view outcome_name(LocalHistoryEntry::Outcome outcome) {
  switch (outcome) {
    case LocalHistoryEntry::Outcome::Rows: return "rows";
    case LocalHistoryEntry::Outcome::Affected: return "affected";
    case LocalHistoryEntry::Outcome::Error: return "error";
    case LocalHistoryEntry::Outcome::Cancelled: return "cancelled";
  }
  return "rows";
}

std::optional<LocalHistoryEntry::Outcome> parse_outcome(std::string_view name) {
  if (name == "rows") return LocalHistoryEntry::Outcome::Rows;
  if (name == "affected") return LocalHistoryEntry::Outcome::Affected;
  if (name == "error") return LocalHistoryEntry::Outcome::Error;
  if (name == "cancelled") return LocalHistoryEntry::Outcome::Cancelled;
  return std::nullopt;
}

// Only ASCII A to Z are lowered; other bytes, UTF-8 sequences among them, pass unchanged, so
// non-ASCII letters match only in the same case.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

// Reads errno when called, so it must run before any other call that could change errno.
std::string errno_text(const std::string& what, const fs::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

// Writes all of `data` at the descriptor's position (or its end, with O_APPEND).
bool write_all(int fd, std::string_view data) {
  // A short write returns fewer bytes than asked; the loop resumes after them, and a call
  // interrupted by a signal is retried.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Only the innermost folder is set to owner_all (0700); parents created on the way keep the
// default mode, and an existing folder is left as it is.
std::expected<void, std::string> ensure_folder(const fs::path& file) {
  std::error_code ec;
  const fs::path folder = file.parent_path();
  if (folder.empty() || fs::is_directory(folder, ec)) return {};
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
  fs::permissions(folder, fs::perms::owner_all, ec);
  return {};
}

// The lines of the file; none when it does not exist.
std::expected<std::vector<std::string>, std::string> read_lines(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  // A missing file is an empty history, not an error; a folder or other non-regular path is an
  // error.
  if (status.type() == fs::file_type::not_found) return std::vector<std::string>{};
  if (status.type() != fs::file_type::regular)
    return std::unexpected(fmt::format("cannot read {}: not a file", file.string()));
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(errno_text("cannot read", file));
  // getline drops each line feed and still returns a last line that has none, so a line cut short
  // reaches the parser and is rejected there.
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

std::string cancelled_after_text(double duration_ms) {
  return fmt::format("cancelled after {:.1f} s", duration_ms / 1000.0);
}

std::string history_outcome_text(const LocalHistoryEntry& entry) {
  switch (entry.outcome) {
    case LocalHistoryEntry::Outcome::Rows: return fmt::format("{} {}", entry.count, entry.count == 1 ? "row" : "rows");
    case LocalHistoryEntry::Outcome::Affected:
      return fmt::format("{} {} affected", entry.count, entry.count == 1 ? "row" : "rows");
    case LocalHistoryEntry::Outcome::Error: return entry.error;
    case LocalHistoryEntry::Outcome::Cancelled: return cancelled_after_text(entry.duration_ms);
  }
  return {};
}

// A variable that is empty or relative falls through; with only HOME=/home/u set the file is
// /home/u/.local/state/<id>/history.jsonl.
std::optional<fs::path> default_history_file(std::string_view application_id) {
  fs::path base;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') base = x;
  else if (const char* h = std::getenv("HOME"); h && *h == '/') base = fs::path(h) / ".local" / "state";
  else return std::nullopt;
  return base / std::string(application_id) / "history.jsonl";
}

std::string history_line(const LocalHistoryEntry& e) {
  // NaN or infinity would be formatted as text that JSON cannot read back as a number, so it is
  // written as 0.
  const double ms = std::isfinite(e.duration_ms) ? e.duration_ms : 0.0;
  std::string out = fmt::format("{{\"at\":{},\"ms\":{},\"outcome\":\"{}\",\"count\":{},\"connection\":", e.started_at_ms,
                                ms, outcome_name(e.outcome), e.count);
  vesk_base::json::append_string(out, e.connection_id);
  out += ",\"name\":";
  vesk_base::json::append_string(out, e.connection_name);
  out += ",\"error\":";
  vesk_base::json::append_string(out, e.error);
  out += ",\"sql\":";
  vesk_base::json::append_string(out, e.sql);
  out += "}";
  return out;
}

std::optional<LocalHistoryEntry> parse_history_line(std::string_view line) {
  // The non-throwing parse: a malformed or truncated line gives a discarded value instead of an
  // exception.
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  // A pointer into the parsed object only for a string value, so a missing key and one of another
  // type are both null.
  const auto string_at = [&](const char* key) -> const std::string* {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  const auto at = json.find("at");
  const auto ms = json.find("ms");
  const auto count = json.find("count");
  const auto* outcome = string_at("outcome");
  const auto* sql = string_at("sql");
  const auto* connection = string_at("connection");
  const auto* name = string_at("name");
  const auto* error = string_at("error");
  // Every key is required: "at" an integer, "ms" any number, "count" a non-negative integer, the
  // rest strings; one missing or mistyped key rejects the line.
  if (at == json.end() || !at->is_number_integer() || ms == json.end() || !ms->is_number() || count == json.end() ||
      !count->is_number_unsigned() || !outcome || !sql || !connection || !name || !error)
    return std::nullopt;
  const auto kind = parse_outcome(*outcome);
  if (!kind) return std::nullopt;
  LocalHistoryEntry e;
  e.started_at_ms = at->get<std::int64_t>();
  e.duration_ms = ms->get<double>();
  e.count = count->get<std::uint64_t>();
  e.outcome = *kind;
  e.sql = *sql;
  e.connection_id = *connection;
  e.connection_name = *name;
  e.error = *error;
  return e;
}

// A file that cannot be read leaves the history empty with load_error_ set; file_ stays, so
// record() still writes to it.
LocalHistory::LocalHistory(fs::path file, std::size_t capacity) : file_(std::move(file)), capacity_(capacity) {
  auto lines = read_lines(*file_);
  if (!lines) {
    load_error_ = lines.error();
    return;
  }
  lines_on_disk_ = lines->size();
  for (const auto& line : *lines) {
    if (auto entry = parse_history_line(line)) {
      entries_.push_back(std::move(*entry));
      if (entries_.size() > capacity_) entries_.pop_front();
    } else {
      ++skipped_;
    }
  }
  // The result is dropped: a failed compaction changes neither entries_ nor lines_on_disk_, so the
  // next record() tries again.
  if (lines_on_disk_ > 2 * capacity_) (void)compact();
}

std::expected<void, std::string> LocalHistory::record(LocalHistoryEntry entry) {
  // The line is built before the entry is moved into the deque.
  std::string line = history_line(entry) + "\n";
  entries_.push_back(std::move(entry));
  if (entries_.size() > capacity_) entries_.pop_front();
  if (!file_) return {};
  // From here on a failure keeps the entry in memory but leaves lines_on_disk_ uncounted.
  if (auto made = ensure_folder(*file_); !made) return made;
  // O_APPEND puts each write at the current end even after another process appended; a new file
  // gets mode 0600 subject to the umask.
  const int fd = ::open(file_->c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text("cannot write", *file_));
  // A line cut short by a crash is left alone (it is skipped when read), but the next one starts
  // on a line of its own.
  struct stat st {};
  char last = '\n';
  const bool known = ::fstat(fd, &st) == 0;
  // The statements a person ran are theirs alone, whoever made the file readable to others.
  if (known && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  // When fstat or pread fails, last stays a line feed and nothing is put in front.
  if (known && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
    line.insert(line.begin(), '\n');
  const bool written = write_all(fd, line);
  const std::string failure = written ? std::string() : errno_text("cannot write", *file_);
  ::close(fd);
  if (!written) return std::unexpected(failure);
  ++lines_on_disk_;
  // With capacity 10000, the line that brings the count to 10001 onto 20001 triggers the rewrite
  // to the newest 10000 entries.
  if (lines_on_disk_ > 2 * capacity_) return compact();
  return {};
}

std::expected<void, std::string> LocalHistory::compact() {
  // The file, not this process's list: another window of this device may have written to it.
  auto lines = read_lines(*file_);
  if (!lines) return std::unexpected(lines.error());
  std::deque<LocalHistoryEntry> kept;
  std::string text;
  for (const auto& line : *lines) {
    if (auto entry = parse_history_line(line)) {
      kept.push_back(std::move(*entry));
      if (kept.size() > capacity_) kept.pop_front();
    }
  }
  for (const auto& entry : kept) text += history_line(entry) + "\n";
  fs::path aside = *file_;
  // The process id in the name keeps two processes compacting at once off the same temporary file.
  aside += fmt::format(".{}.tmp", ::getpid());
  const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text("cannot write", aside));
  // fsync before the rename, so the file moved into place has its contents on disk.
  const bool written = write_all(fd, text) && ::fsync(fd) == 0;
  const std::string failure = written ? std::string() : errno_text("cannot write", aside);
  ::close(fd);
  std::error_code ec;
  if (!written) {
    fs::remove(aside, ec);
    return std::unexpected(failure);
  }
  // A rename within one file system replaces the old file in one step: readers see the old lines
  // or the new ones, never a mix.
  fs::rename(aside, *file_, ec);
  if (ec) {
    fs::remove(aside, ec);
    return std::unexpected(fmt::format("cannot replace {}: {}", file_->string(), ec.message()));
  }
  // The list now holds what the file holds, entries other windows wrote included.
  entries_ = std::move(kept);
  lines_on_disk_ = entries_.size();
  return {};
}

// Memory is emptied before any file step, so a failed truncation still leaves nothing in memory.
std::expected<void, std::string> LocalHistory::clear() {
  entries_.clear();
  lines_on_disk_ = 0;
  if (!file_) return {};
  std::error_code ec;
  if (!fs::exists(*file_, ec)) return {};
  // Truncated rather than removed, so the file keeps its mode.
  const int fd = ::open(file_->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("cannot clear", *file_));
  ::close(fd);
  return {};
}

// The query is split on whitespace; an entry matches when each lowered word occurs in its lowered
// SQL, connection name or error, which no word can span since words hold no line feed.
std::vector<const LocalHistoryEntry*> LocalHistory::search(std::string_view query, std::size_t limit) const {
  std::vector<std::string> words;
  std::istringstream in{std::string(query)};
  for (std::string word; in >> word;) words.push_back(lower(word));
  std::vector<const LocalHistoryEntry*> found;
  // Walks from the newest back and stops at limit matches; a limit of 0 returns none.
  for (auto it = entries_.rbegin(); it != entries_.rend() && found.size() < limit; ++it) {
    if (!words.empty()) {
      const std::string haystack = lower(it->sql) + '\n' + lower(it->connection_name) + '\n' + lower(it->error);
      if (!std::all_of(words.begin(), words.end(),
                       [&](const std::string& w) { return haystack.find(w) != std::string::npos; }))
        continue;
    }
    found.push_back(&*it);
  }
  return found;
}

}  // namespace db_client
