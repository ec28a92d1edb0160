/*
 * Keeps per-device string settings in a sorted map. The map is loaded from one JSON object file at
 * construction and written back by flush, only when dirty, through a temporary file, fsync and
 * rename. Secret keys live in values_ like any other key, but setting one never marks the store
 * dirty, and flush leaves them out of the file. Marking a key secret that already has a value
 * forces a rewrite, so the old copy leaves the disk. A default-constructed store has no file, and
 * flush only clears the dirty flag.
 */
#include "vesk_ui/local_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vesk_ui {

namespace fs = std::filesystem;

LocalState::LocalState(fs::path file) : file_(std::move(file)) {
  std::error_code ec;
  // A missing file is not an error: the store starts empty and the file is created at the first
  // flush. The error-code overload keeps an unreadable directory from throwing.
  if (!fs::exists(*file_, ec)) return;
  std::ifstream in(*file_, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  // Parsing runs with exceptions off, so invalid JSON yields a discarded value. That value is not
  // an object, so it takes the corrupt path below.
  nlohmann::json j = nlohmann::json::parse(buf.str(), nullptr, false);
  bool ok = !in.bad() && j.is_object();
  if (ok) {
    for (auto& [k, v] : j.items()) {
      // A single non-string value rejects the whole file, not just that key.
      if (!v.is_string()) {
        ok = false;
        break;
      }
      values_[k] = v.get<std::string>();
    }
  }
  if (!ok) {
    // Values read before the bad entry are dropped, so a corrupt file never half-loads.
    values_.clear();
    fs::path aside = *file_;
    aside += ".corrupt";
    // A failed rename is swallowed through ec; the load error is reported either way.
    fs::rename(*file_, aside, ec);
    load_error_ = "local state file " + file_->string() + " was unreadable and was moved to " + aside.string();
  }
}

std::optional<fs::path> LocalState::default_file(std::string_view application_id) {
  fs::path base;
  // Only absolute paths count, so a relative or empty variable falls through to the next choice.
  // For example, with HOME=/h and no XDG_STATE_HOME the file is
  // /h/.local/state/<id>/local-state.json.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') base = x;
  else if (const char* h = std::getenv("HOME"); h && *h == '/') base = fs::path(h) / ".local" / "state";
  else return std::nullopt;
  return base / std::string(application_id) / "local-state.json";
}

std::optional<std::string> LocalState::get(std::string_view key) const {
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  return std::nullopt;
}

std::string LocalState::get_or(std::string_view key, std::string_view fallback) const {
  if (auto v = get(key)) return *v;
  return std::string(fallback);
}

void LocalState::set(std::string_view key, std::string_view value) {
  auto it = values_.find(key);
  // Storing the value a key already has changes nothing, so re-setting unchanged fields never
  // causes a write.
  if (it != values_.end() && it->second == value) return;
  values_[std::string(key)] = std::string(value);
  // A changed secret value does not make the store dirty, because the file would not change.
  if (!is_secret(key)) dirty_ = true;
}

void LocalState::remove(std::string_view key) {
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  // Removing any key marks the store dirty, secret or not.
  dirty_ = true;
}

void LocalState::mark_secret(std::string_view key) {
  // Marks the store dirty only when the key is newly secret and already has a value, since that
  // value may be in the file and must be dropped at the next flush.
  if (secrets_.emplace(key).second && values_.contains(key)) dirty_ = true;
}

bool LocalState::is_secret(std::string_view key) const { return secrets_.contains(key); }

std::expected<void, std::string> LocalState::flush() {
  // A memory-only store has nothing to write, but still clears dirty so dirty() does not stay true
  // forever.
  if (!dirty_ || !file_) {
    dirty_ = false;
    return {};
  }
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : values_)
    if (!is_secret(k)) j[k] = v;
  // Two-space indent with non-ASCII characters written as-is. Invalid UTF-8 is replaced instead of
  // making dump throw.
  std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::error_code ec;
  fs::create_directories(file_->parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + file_->parent_path().string() + ": " + ec.message());
  fs::path tmp = *file_;
  tmp += ".tmp";
  // Mode 0600 makes the file readable and writable by its owner only.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot write " + tmp.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  // write may store only part of the buffer, so the loop continues from where it stopped. EINTR is
  // retried and not treated as a failure.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected("cannot write " + tmp.string() + ": " + err);
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync comes before the rename, so the name never points at a file whose contents are not yet
  // on disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot write " + tmp.string() + ": " + err);
  }
  // rename replaces the old file in one step, so a reader sees either the whole old file or the
  // whole new one.
  if (::rename(tmp.c_str(), file_->c_str()) != 0) {
    std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot replace " + file_->string() + ": " + err);
  }
  // Every failure path returns before this line, leaving the store dirty so the next flush tries
  // again.
  dirty_ = false;
  return {};
}

}  // namespace vesk_ui
