// LocalState: per-device key/value texts that survive between runs and never enter the shared
// document (form fields, view preferences). Stored as one JSON file under the user's state
// directory; keys marked secret are kept in memory only. Owned by App; UI thread only.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vesk_ui {

class LocalState {
 public:
  // A store backed by `file` (created on the first flush). An unreadable or corrupt file is set
  // aside as "<file>.corrupt" and the store starts empty, so a bad file never blocks start-up.
  explicit LocalState(std::filesystem::path file);
  // A store that keeps everything in memory (tests, or when no state directory can be found).
  LocalState() = default;

  // "$XDG_STATE_HOME/<application id>/local-state.json", falling back to
  // "$HOME/.local/state/..."; none when neither variable is usable.
  static std::optional<std::filesystem::path> default_file(std::string_view application_id);

  std::optional<std::string> get(std::string_view key) const;
  std::string get_or(std::string_view key, std::string_view fallback) const;
  void set(std::string_view key, std::string_view value);
  void remove(std::string_view key);
  // From now on the key's value stays in memory only; a value already on disk is removed from
  // the file at the next flush.
  void mark_secret(std::string_view key);
  bool is_secret(std::string_view key) const;

  // Writes the non-secret values when anything changed (atomically: temporary file, then rename).
  std::expected<void, std::string> flush();
  bool dirty() const { return dirty_; }
  const std::optional<std::filesystem::path>& file() const { return file_; }
  // Set when loading failed; the text says why.
  const std::optional<std::string>& load_error() const { return load_error_; }

 private:
  std::optional<std::filesystem::path> file_;
  std::map<std::string, std::string, std::less<>> values_;
  std::set<std::string, std::less<>> secrets_;
  bool dirty_ = false;
  std::optional<std::string> load_error_;
};

}  // namespace vesk_ui
