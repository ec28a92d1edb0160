#include "vesk_doc/persist.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "vesk_doc/log_format.h"

namespace vesk_doc {

namespace {

constexpr std::string_view log_suffix = ".log";

bool is_log_name(std::string_view name) {
  return name.size() > log_suffix.size() && name.ends_with(log_suffix);
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

PersistentDocument::PersistentDocument(std::filesystem::path dir)
    : dir_(std::move(dir)) {
  log_name_ = doc_.actor().hex() + std::string(log_suffix);
}

PersistentDocument::~PersistentDocument() {
  if (auto r = sync(); !r)
    std::fprintf(stderr, "vesk_doc: could not save the workspace: %s\n", r.error().c_str());
  if (fd_ >= 0) ::close(fd_);
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

bool PersistentDocument::StoredSet::contains(const ChangeId& id) const {
  auto it = seqs_.find(id.actor);
  if (it == seqs_.end()) return false;
  return std::binary_search(it->second.begin(), it->second.end(), id.seq);
}

std::vector<std::uint64_t>& PersistentDocument::StoredSet::seqs_of(const ActorId& actor) {
  // Values of an unordered_map keep their address across rehashing, so the cache stays valid.
  if (!last_seqs_ || !(last_actor_ == actor)) {
    last_seqs_ = &seqs_[actor];
    last_actor_ = actor;
  }
  return *last_seqs_;
}

void PersistentDocument::StoredSet::insert(const ChangeId& id) {
  auto& v = seqs_of(id.actor);
  if (v.empty() || v.back() < id.seq) {
    v.push_back(id.seq);
    return;
  }
  auto it = std::lower_bound(v.begin(), v.end(), id.seq);
  if (it == v.end() || *it != id.seq) v.insert(it, id.seq);
}

std::vector<Change> PersistentDocument::read_log(const std::string& name) {
  if (name == log_name_) return {};
  LogState& state = logs_[name];
  int fd = ::open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size <= state.offset || (state.stalled_at != 0 && size <= state.stalled_at)) {
    ::close(fd);
    return {};
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size - state.offset));
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got,
                        static_cast<off_t>(state.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(got);

  auto result = state.offset == 0 ? log::read_records(data, 0) : log::read_tail(data);
  state.offset += result.end;
  bool stopped = result.stop != log::Stop::End;
  state.stalled_at = stopped ? size : 0;
  if (stopped) ++report_.damaged_logs;
  report_.changes += result.changes.size();
  for (const auto& c : result.changes) stored_.insert(c.id());
  return std::move(result.changes);
}

std::vector<Change> PersistentDocument::rescan() {
  // Gathered per log and joined once at the end, so the big vector is allocated a single time
  // instead of being regrown (and its pages faulted in again) log after log.
  std::vector<std::vector<Change>> per_log;
  std::size_t total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    std::string name = entry.path().filename().string();
    if (!is_log_name(name) || name == log_name_) continue;
    if (!logs_.contains(name)) ++report_.logs;
    auto changes = read_log(name);
    if (changes.empty()) continue;
    total += changes.size();
    per_log.push_back(std::move(changes));
  }
  if (per_log.empty()) return {};
  if (per_log.size() == 1) return std::move(per_log.front());
  std::vector<Change> all;
  all.reserve(total);
  for (auto& changes : per_log)
    all.insert(all.end(), std::make_move_iterator(changes.begin()),
               std::make_move_iterator(changes.end()));
  return all;
}

std::expected<void, std::string> PersistentDocument::flush() {
  const auto& changes = doc_.changes();
  std::string records;
  std::vector<ChangeId> ids;
  std::string payload;
  for (std::size_t i = scanned_changes_; i < changes.size(); ++i) {
    if (stored_.contains(changes[i].id())) continue;
    payload.clear();
    encode_change(changes[i], payload);
    log::append_record(records, payload);
    ids.push_back(changes[i].id());
  }
  if (ids.empty()) {
    scanned_changes_ = changes.size();
    return {};
  }
  if (fd_ < 0) {
    // Created only when there is something to write, so read-only sessions leave no files.
    log_path_ = dir_ / log_name_;
    fd_ = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      int err = errno;
      log_path_.clear();
      return std::unexpected(fmt::format("cannot create {}: {}", (dir_ / log_name_).string(),
                                         errno_text(err)));
    }
    need_dir_sync_ = true;
  }
  std::string buf = written_ == 0 ? log::file_header() + records : std::move(records);
  std::size_t off = 0;
  while (off < buf.size()) {
    ssize_t n = ::write(fd_, buf.data() + off, buf.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      // Cut the partial tail so the next attempt appends to a clean log; the changes stay
      // unmarked and are written again then.
      if (::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
        // Readers stop at the torn record; nothing more can be done here.
      }
      return std::unexpected(fmt::format("cannot write {}: {}", log_path_.string(),
                                         errno_text(err)));
    }
    off += static_cast<std::size_t>(n);
  }
  written_ += buf.size();
  dirty_ = true;
  for (const auto& id : ids) stored_.insert(id);
  scanned_changes_ = changes.size();
  return {};
}

std::expected<void, std::string> PersistentDocument::sync() {
  if (auto r = flush(); !r) return r;
  if (dirty_ && fd_ >= 0) {
    if (::fsync(fd_) != 0)
      return std::unexpected(fmt::format("cannot sync {}: {}", log_path_.string(),
                                         errno_text(errno)));
    dirty_ = false;
  }
  if (need_dir_sync_) {
    // The new file's directory entry must reach the disk too, or a crash could lose the file.
    int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    need_dir_sync_ = false;
  }
  return {};
}

std::expected<bool, std::string> PersistentDocument::poll_external() {
  std::vector<Change> changes;
  if (inotify_fd_ < 0) {
    changes = rescan();
  } else {
    bool full = false;
    std::vector<std::string> names;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) return std::unexpected(fmt::format("watching {}: {}", dir_.string(),
                                                     errno_text(errno)));
      for (ssize_t i = 0; i < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + i);
        i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW) full = true;
        if (ev->len == 0) continue;
        std::string name(ev->name);
        if (!is_log_name(name) || name == log_name_) continue;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      }
    }
    if (full) {
      changes = rescan();
    } else {
      for (const auto& name : names) {
        if (!logs_.contains(name)) ++report_.logs;
        auto more = read_log(name);
        changes.insert(changes.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
      }
    }
  }
  if (changes.empty()) return false;
  return doc_.apply_changes(std::move(changes)) > 0;
}

namespace persist {

std::expected<std::shared_ptr<PersistentDocument>, std::string> open(
    const std::filesystem::path& dir) {
  if (dir.empty()) return std::unexpected(std::string("no workspace directory given"));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  if (!std::filesystem::is_directory(dir, ec))
    return std::unexpected(fmt::format("{} is not a directory", dir.string()));

  std::shared_ptr<PersistentDocument> store(new PersistentDocument(dir));
  // Watch before the first read, so a log that grows while we load is noticed afterwards.
  store->inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (store->inotify_fd_ >= 0 &&
      ::inotify_add_watch(store->inotify_fd_, dir.c_str(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) < 0) {
    ::close(store->inotify_fd_);
    store->inotify_fd_ = -1;
  }
  auto changes = store->rescan();
  store->doc_.apply_changes(std::move(changes));
  store->scanned_changes_ = store->doc_.changes().size();
  return store;
}

std::filesystem::path default_workspace_dir() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  if (auto v = env("VESK_WORKSPACE_DIR"); !v.empty()) return v;
  if (auto v = env("XDG_DATA_HOME"); !v.empty() && v.front() == '/')
    return std::filesystem::path(v) / "db-client" / "workspace";
  if (auto v = env("HOME"); !v.empty())
    return std::filesystem::path(v) / ".local" / "share" / "db-client" / "workspace";
  return {};
}

}  // namespace persist
}  // namespace vesk_doc
