#include "vesk_doc/persist.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "vesk_base/random.h"
#include "vesk_doc/log_format.h"
#include "vesk_doc/wire.h"

namespace vesk_doc {

namespace {

constexpr std::string_view log_suffix = ".log";
constexpr std::string_view snapshot_suffix = ".snapshot";
constexpr char snapshot_magic[8] = {'V', 'E', 'S', 'K', 'S', 'N', 'P', '1'};
constexpr std::size_t snapshot_header = 8 + 8 + 4;  // magic, payload length, checksum
// Logs are read this much at a time; a record larger than that is read on its own.
constexpr std::size_t read_chunk = 1u << 20;

// The actor a log belongs to, from its name: 32 lower-case hexadecimal digits and ".log".
std::optional<ActorId> log_actor(std::string_view name) {
  if (name.size() != 32 + log_suffix.size() || !name.ends_with(log_suffix)) return std::nullopt;
  return ActorId::from_hex(name.substr(0, 32));
}

std::string errno_text(int err) { return std::strerror(err); }

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::uint32_t load_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void store_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::size_t pread_all(int fd, std::uint8_t* buf, std::size_t n, std::uint64_t at) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Network and user-space file systems raise no inotify event for other machines' writes.
bool watch_is_blind(const std::filesystem::path& dir) {
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42ul:  // CIFS
    case 0xFE534D42ul:  // SMB2
    case 0x65735546ul:  // FUSE
    case V9FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// An exclusive advisory lock on an open file, held as long as the descriptor is open. Open-file
// locks conflict between two descriptors of one process too, unlike classic record locks.
bool lock_exclusive(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

std::string hex64(std::uint64_t v) { return fmt::format("{:016x}", v); }

std::string read_small_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  struct stat sb {};
  std::string text;
  if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size < (1 << 20)) {
    text.resize(static_cast<std::size_t>(sb.st_size));
    text.resize(pread_all(fd, reinterpret_cast<std::uint8_t*>(text.data()), text.size(), 0));
  }
  ::close(fd);
  return text;
}

// What ties a device's state to the machine and the folder it was made in: the machine's id
// and the folder's identity. A copy of the folder (a home directory cloned to another machine,
// a backup restored) carries neither, so its actors are never continued by two writers.
std::string device_binding(const std::filesystem::path& state_dir) {
  std::string id;
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    id = read_small_file(file);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (!id.empty()) break;
  }
  struct stat sb {};
  if (::stat(state_dir.c_str(), &sb) != 0) return {};
  return fmt::format("{}\n{}:{}\n", id, static_cast<std::uint64_t>(sb.st_dev), static_cast<std::uint64_t>(sb.st_ino));
}

}  // namespace

std::string StoreProblem::message() const {
  switch (kind) {
    case Kind::NotSaved: return "Workspace changes are not being saved: " + detail;
    case Kind::Damaged: return "A workspace file is damaged: " + file + "; its readable changes were kept";
    case Kind::Unreadable: return "The workspace folder cannot be read: " + detail;
    case Kind::Conflict:
    case Kind::Waiting: {
      std::string text = detail;
      if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
      return text;
    }
  }
  return detail;
}

PersistentDocument::PersistentDocument(std::filesystem::path dir) : dir_(std::move(dir)) {
  log_name_ = doc_.actor().hex() + std::string(log_suffix);
}

PersistentDocument::~PersistentDocument() {
  if (auto r = sync(); !r)
    std::fprintf(stderr, "vesk_doc: could not save the workspace: %s\n", r.error().c_str());
  else if (compaction_worthwhile())
    if (auto c = compact(); !c)
      std::fprintf(stderr, "vesk_doc: could not write a workspace snapshot: %s\n", c.error().c_str());
  if (fd_ >= 0) ::close(fd_);
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

// --- Problems ---------------------------------------------------------------------------------

void PersistentDocument::set_problem(StoreProblem::Kind kind, const std::string& file, std::string detail) {
  for (auto& p : problems_) {
    if (p.kind == kind && p.file == file) {
      if (p.detail != detail) {
        p.detail = std::move(detail);
        ++problems_revision_;
      }
      return;
    }
  }
  problems_.push_back({kind, file, std::move(detail)});
  ++problems_revision_;
}

void PersistentDocument::clear_problem(StoreProblem::Kind kind, const std::string& file) {
  if (std::erase_if(problems_, [&](const StoreProblem& p) { return p.kind == kind && p.file == file; }) > 0)
    ++problems_revision_;
}

std::expected<void, std::string> PersistentDocument::not_saved(std::string detail) {
  set_problem(StoreProblem::Kind::NotSaved, log_name_, detail);
  // Retried by the caller's next sync_if_due, once a second rather than every frame.
  sync_due_ = Clock::now() + max_sync_delay;
  return std::unexpected(std::move(detail));
}

void PersistentDocument::report_refusals() {
  if (doc_.state_damaged() && !snapshot_name_.empty())
    set_problem(StoreProblem::Kind::Damaged, snapshot_name_,
                fmt::format("the snapshot {} of this device is damaged", snapshot_name_));
  for (auto& r : doc_.take_refusals()) {
    std::string file = file_of(r.id.actor);
    if (auto it = logs_.find(file); it != logs_.end()) it->second.refused = true;
    set_problem(StoreProblem::Kind::Damaged, file,
                fmt::format("change {} of {} was refused: {}", r.id.seq, file, r.reason));
  }
}

// --- Reading ----------------------------------------------------------------------------------

std::optional<std::string> PersistentDocument::note_record(const ActorId& actor, std::uint64_t seq,
                                                           std::uint32_t crc, const std::string& file) {
  auto& v = seen_[actor];
  // Sequence numbers come in order within a file; one that jumps far ahead is not tracked (the
  // document refuses or holds it back anyway) rather than allocated for.
  if (seq == 0 || seq > v.size() + (std::uint64_t{1} << 20)) return std::nullopt;
  if (seq > v.size()) v.resize(static_cast<std::size_t>(seq));
  SeenRecord& r = v[static_cast<std::size_t>(seq - 1)];
  if (r.file == 0) {
    auto it = std::find(seen_files_.begin(), seen_files_.end(), file);
    r.file = static_cast<std::uint32_t>(it - seen_files_.begin());
    if (it == seen_files_.end()) seen_files_.push_back(file);
    r.crc = crc;
    return std::nullopt;
  }
  if (r.crc == crc) return std::nullopt;
  return seen_files_[r.file];
}

std::string PersistentDocument::file_of(const ActorId& actor) const {
  if (actor == doc_.actor() && !log_name_.empty()) return log_name_;
  for (const auto& [name, st] : logs_)
    if (st.has_actor && st.actor == actor) return name;
  return actor.hex() + std::string(log_suffix);
}

std::vector<Change> PersistentDocument::read_log(const std::string& name, bool force) {
  if (name.empty() || name.front() == '.' || name == log_name_) return {};
  const std::filesystem::path path = dir_ / name;
  // Named like a log: what is wrong with it is reported even before it shows a log header.
  const bool log_named = log_actor(name).has_value();
  auto [it, fresh] = logs_.try_emplace(name);
  LogState& st = it->second;
  // A stat first: a rescan looks at every file, and most have not changed.
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    if (errno == ENOENT) {
      clear_problem(StoreProblem::Kind::Damaged, name);
      st.seen = false;
    }
    return {};
  }
  auto same_file = [&](const struct stat& s) {
    return st.seen && static_cast<std::uint64_t>(s.st_ino) == st.ino && static_cast<std::uint64_t>(s.st_dev) == st.dev &&
           static_cast<std::uint64_t>(s.st_size) == st.size && nanoseconds(s.st_mtim) == st.mtime_ns &&
           nanoseconds(s.st_ctim) == st.ctime_ns;
  };
  if (!force && same_file(sb) && !st.settling) return {};
  if (!log_named && !S_ISREG(sb.st_mode)) return {};
  // Non-blocking: a FIFO or a device named like a log must not stall the window.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (log_named || st.has_actor)
      set_problem(StoreProblem::Kind::Damaged, name, fmt::format("cannot read {}: {}", name, errno_text(errno)));
    return {};
  }
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    if (log_named) set_problem(StoreProblem::Kind::Damaged, name, fmt::format("{} is not a regular file", name));
    st.seen = false;
    return {};
  }
  const auto size = static_cast<std::uint64_t>(sb.st_size);
  const bool replaced = st.seen && (static_cast<std::uint64_t>(sb.st_ino) != st.ino ||
                                    static_cast<std::uint64_t>(sb.st_dev) != st.dev);
  st.seen = true;
  st.size = size;
  st.mtime_ns = nanoseconds(sb.st_mtim);
  st.ctime_ns = nanoseconds(sb.st_ctim);
  st.ino = static_cast<std::uint64_t>(sb.st_ino);
  st.dev = static_cast<std::uint64_t>(sb.st_dev);

  std::vector<std::uint8_t> buf;
  std::uint64_t buf_at = 0;
  // Makes [at, at + n) available in buf, reading a chunk ahead; false when the file is shorter.
  auto have = [&](std::uint64_t at, std::size_t n) {
    if (at >= buf_at && at + n <= buf_at + buf.size()) return true;
    if (at + n > size) return false;
    std::size_t want = std::max<std::size_t>(n, static_cast<std::size_t>(std::min<std::uint64_t>(read_chunk, size - at)));
    buf.resize(want);
    buf.resize(pread_all(fd, buf.data(), want, at));
    buf_at = at;
    return buf.size() >= n;
  };

  if (replaced || size < st.offset || !st.is_log) {
    // Replaced (a sync tool renames a new copy into place) or cut short: continue where reading
    // stopped only when the last record read is still there, else read it all again (changes
    // already held are skipped).
    bool kept = st.is_log && st.last_start > 0 && size >= st.offset && have(st.last_start, 8) &&
                load_u32(buf.data() + (st.last_start - buf_at)) == st.offset - st.last_start - log::record_overhead &&
                load_u32(buf.data() + (st.last_start - buf_at) + 4) == st.last_crc;
    if (!kept) {
      st.offset = 0;
      st.last_start = 0;
      st.kept_apart = 0;
    }
  }
  if (st.clean && st.is_log && st.offset == size && size > 0) {
    ::close(fd);
    return {};
  }

  std::vector<Change> out;
  std::uint64_t pos = st.offset;
  log::Stop stop = log::Stop::End;
  std::string detail;
  if (pos == 0) {
    const std::string magic = log::file_header();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, log::header_size));
    if (!have(0, n) || std::memcmp(buf.data(), magic.data(), n) != 0) {
      // Any other file: ignored unless its name says it should be a log.
      st.is_log = false;
      ::close(fd);
      if (log_named)
        set_problem(StoreProblem::Kind::Damaged, name,
                    fmt::format("{} does not start like a workspace log", name));
      return {};
    }
    st.is_log = true;
    if (n < log::header_size) {
      // A log being created (or copied) holds no change yet: nothing is lost, nothing to say.
      ::close(fd);
      st.clean = true;
      st.torn = false;
      st.offset = 0;
      clear_problem(StoreProblem::Kind::Damaged, name);
      return {};
    } else {
      pos = log::header_size;
      st.offset = pos;
    }
  }
  while (stop == log::Stop::End && pos < size) {
    if (size - pos < log::record_overhead || !have(pos, log::record_overhead)) {
      stop = log::Stop::Torn;
      break;
    }
    const std::uint32_t len = load_u32(buf.data() + (pos - buf_at));
    const std::uint32_t crc = load_u32(buf.data() + (pos - buf_at) + 4);
    // The length is judged against the limit and against what the file can still hold before
    // anything is read or allocated for it.
    if (len == 0 || len > log::max_record) {
      stop = log::Stop::Corrupt;
      break;
    }
    if (size - pos - log::record_overhead < len || !have(pos, log::record_overhead + len)) {
      stop = log::Stop::Torn;
      break;
    }
    const std::uint8_t* p = buf.data() + (pos - buf_at);
    std::span<const std::uint8_t> payload(p + log::record_overhead, len);
    if (log::crc32(payload, log::crc32({p, 4})) != crc) {
      stop = log::Stop::Corrupt;
      break;
    }
    auto header = peek_change_header(payload);
    const bool is_real = header && !Document::is_reserved_actor(header->actor);
    if (is_real && !st.has_actor) {
      st.actor = header->actor;
      st.has_actor = true;
    }
    const bool own_actor = is_real && st.has_actor && header->actor == st.actor;
    std::optional<std::string> other;
    if (own_actor) other = note_record(header->actor, header->seq, crc, name);
    if (own_actor && header->actor == doc_.actor()) {
      // Another file holds this store's actor: a copy of its log is harmless, but a change it
      // did not write means another device writes under its name.
      if (other || header->seq > written_seq_) actor_taken_ = true;
    }
    if (other || (own_actor && st.kept_apart > 0)) {
      // Two different changes under one name: the one seen first stays, this one and what this
      // file builds on it are kept apart, in this file, and reported.
      ++st.kept_apart;
      if (other)
        set_problem(StoreProblem::Kind::Conflict, name,
                    fmt::format("two different changes claim to be change {} of device {} (in {} and {}); the one "
                                "in {} and the changes after it in that file were not applied",
                                header->seq, header->actor.hex(), *other, name, name));
    } else if (own_actor && header->seq <= doc_.applied_seq(st.actor)) {
      // Held already (read from another copy, or covered by the snapshot): not decoded again.
      st.last_seq = std::max(st.last_seq, header->seq);
    } else {
      auto change = decode_change(payload);
      std::string refused;
      if (!change) {
        refused = change.error();
      } else if (Document::is_reserved_actor(change->actor)) {
        // A genesis may sit in any log: its actor is a digest of its content.
        if (Document::is_genesis(*change)) st.geneses.push_back(change->actor);
        else refused = "it claims a reserved actor";
      } else if (!(change->actor == st.actor)) {
        refused = fmt::format("it is a change of {}, which {} may not hold", change->actor.hex(), name);
      }
      if (!refused.empty()) {
        st.refused = true;
        set_problem(StoreProblem::Kind::Damaged, name,
                    fmt::format("the record at byte {} of {} was refused: {}", pos, name, refused));
      } else {
        if (change->actor == st.actor) st.last_seq = std::max(st.last_seq, change->seq);
        out.push_back(std::move(*change));
      }
    }
    st.last_start = pos;
    st.last_crc = crc;
    pos += log::record_overhead + len;
    st.offset = pos;
  }
  ::close(fd);
  if (st.kept_apart == 0) clear_problem(StoreProblem::Kind::Conflict, name);

  st.clean = stop == log::Stop::End;
  st.torn = stop == log::Stop::Torn;
  // A file that ends inside a record and changed a moment ago is most likely being written or
  // copied: it is said to be damaged only when it stays so.
  const auto age = std::chrono::nanoseconds(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
      st.mtime_ns);
  st.settling = st.torn && age < waiting_grace;
  if (st.settling) {
    const auto due = Clock::now() + (waiting_grace - age);
    if (!torn_due_ || due < *torn_due_) torn_due_ = due;
  } else if (!st.clean) {
    if (opening_) ++report_.damaged_logs;
    if (detail.empty())
      detail = stop == log::Stop::Torn ? fmt::format("{} ends inside a record at byte {}", name, st.offset)
                                       : fmt::format("{} has a damaged record at byte {}", name, st.offset);
    set_problem(StoreProblem::Kind::Damaged, name, std::move(detail));
  } else if (!st.refused) {
    clear_problem(StoreProblem::Kind::Damaged, name);
  }
  if (opening_ && fresh) ++report_.logs;
  report_.changes += out.size();
  replayed_ += out.size();
  if (!out.empty()) read_since_sync_.insert(name);
  return out;
}

std::vector<Change> PersistentDocument::read_changed_logs(bool force_all) {
  // Gathered per log and joined once at the end, so the big vector is allocated a single time
  // instead of being regrown (and its pages faulted in again) log after log.
  std::vector<std::vector<Change>> per_log;
  std::size_t total = 0;
  std::error_code ec;
  std::filesystem::directory_iterator entries(dir_, ec);
  if (ec) {
    set_problem(StoreProblem::Kind::Unreadable, dir_.filename().string(),
                fmt::format("cannot list {}: {}", dir_.string(), ec.message()));
    return {};
  }
  clear_problem(StoreProblem::Kind::Unreadable, dir_.filename().string());
  // In name order, so that every replica meets two versions of one change in the same order.
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (name.front() == '.' || name == log_name_) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    auto changes = read_log(name, force_all);
    if (changes.empty()) continue;
    total += changes.size();
    per_log.push_back(std::move(changes));
  }
  if (per_log.empty()) return {};
  if (per_log.size() == 1) return std::move(per_log.front());
  std::vector<Change> all;
  all.reserve(total);
  for (auto& changes : per_log)
    all.insert(all.end(), std::make_move_iterator(changes.begin()), std::make_move_iterator(changes.end()));
  return all;
}

std::expected<bool, std::string> PersistentDocument::apply(std::vector<Change>&& changes) {
  // Before the other device's changes under this actor arrive: none of ours may follow them.
  if (actor_taken_) move_to_fresh_actor();
  if (changes.empty()) {
    report_waiting(opening_);
    return false;
  }
  const std::size_t first = doc_.changes().size();
  std::size_t n = doc_.apply_changes(std::move(changes));
  report_refusals();
  report_waiting(opening_);
  if (n > 0 && lost_edits_) tell_lost_edits(first);
  return n > 0;
}

void PersistentDocument::tell_lost_edits(std::size_t first) {
  const auto& all = doc_.changes();
  std::vector<ActorId> mine = device_actors_;
  mine.push_back(doc_.actor());
  auto lost = lost_edits_(doc_, std::span<const Change>(all).subspan(first), mine);
  if (lost.empty()) return;
  // Another process of this device may have told some already.
  const std::filesystem::path told_file = state_dir_.empty() ? std::filesystem::path() : state_dir_ / "told";
  if (!told_file.empty()) {
    const std::string text = read_small_file(told_file);
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      if (nl > 0) told_.emplace(rest.substr(0, nl));
      rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
  }
  std::string lines;
  for (auto& edit : lost) {
    if (edit.key.empty() || edit.key.find('\n') != std::string::npos || !told_.insert(edit.key).second) continue;
    // No file: a file's Conflict problem comes and goes with the file, a lost edit stays told.
    problems_.push_back({StoreProblem::Kind::Conflict, "", std::move(edit.text)});
    ++problems_revision_;
    lines += edit.key + "\n";
  }
  if (lines.empty() || told_file.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(state_dir_, ec);
  if (int fd = ::open(told_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); fd >= 0) {
    (void)write_all(fd, lines);  // at worst told again by a later process
    ::close(fd);
  }
}

void PersistentDocument::report_waiting(bool at_once) {
  const auto missing = doc_.missing_dependencies();
  if (missing.empty()) {
    waiting_since_.reset();
    clear_problem(StoreProblem::Kind::Waiting, "");
    return;
  }
  const auto now = Clock::now();
  if (!waiting_since_) waiting_since_ = now;
  if (!at_once && now < *waiting_since_ + waiting_grace) return;
  std::string files;
  for (const auto& actor : missing) {
    if (!files.empty()) files += ", ";
    // The file when one holds the actor (damaged or cut short), else the actor itself.
    bool found = false;
    for (const auto& [name, st] : logs_)
      if (st.has_actor && st.actor == actor) {
        files += name;
        found = true;
        break;
      }
    if (!found) files += "device " + actor.hex();
  }
  set_problem(StoreProblem::Kind::Waiting, "",
              fmt::format("{} change{} waiting for changes from a device whose log is missing or damaged: {}",
                          doc_.pending_count(), doc_.pending_count() == 1 ? " is" : "s are", files));
}

void PersistentDocument::move_to_fresh_actor() {
  actor_taken_ = false;
  doc_.commit();
  const ActorId old = doc_.actor();
  // What this store's log may no longer hold (or never held) goes to a file of its own; a
  // reader recognises the copies of changes it already has.
  if (fd_ < 0 || written_seq_ != doc_.applied_seq(old))
    if (auto side = write_side_log(old); !side) set_problem(StoreProblem::Kind::NotSaved, log_name_, side.error());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const ActorId fresh = ActorId::random();
  (void)doc_.set_actor(fresh);
  clear_problem(StoreProblem::Kind::NotSaved, log_name_);
  log_name_ = fresh.hex() + std::string(log_suffix);
  log_path_.clear();
  written_ = 0;
  written_seq_ = 0;
  last_start_ = 0;
  last_crc_ = 0;
  own_geneses_.clear();
  scanned_changes_ = doc_.changes().size();
  report_.reused_actor = false;
}

std::expected<void, std::string> PersistentDocument::write_side_log(const ActorId& actor) {
  std::string out = log::file_header(), payload;
  for (const auto& g : doc_.geneses()) {
    payload.clear();
    encode_change(g, payload);
    log::append_record(out, payload);
  }
  for (const auto& c : doc_.changes()) {
    if (!(c.actor == actor)) continue;
    payload.clear();
    encode_change(c, payload);
    log::append_record(out, payload);
  }
  std::uint8_t tag[4];
  vesk_base::fill_random(tag);
  const std::string name = fmt::format("{}-{:02x}{:02x}{:02x}{:02x}{}", actor.hex(), tag[0], tag[1], tag[2], tag[3], log_suffix);
  const std::filesystem::path path = dir_ / name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", path.string(), errno_text(errno)));
  bool ok = write_all(fd, out) && ::fsync(fd) == 0;
  int err = errno;
  ::close(fd);
  if (!ok) return std::unexpected(fmt::format("cannot write {}: {}", path.string(), errno_text(err)));
  need_dir_sync_ = true;
  return {};
}

void PersistentDocument::check_own_log() {
  if (fd_ < 0) return;
  struct stat ours {}, there {};
  if (::fstat(fd_, &ours) != 0) return;
  const bool present = ::stat(log_path_.c_str(), &there) == 0;
  if (present && there.st_ino == ours.st_ino && there.st_dev == ours.st_dev &&
      static_cast<std::uint64_t>(ours.st_size) == written_)
    return;
  ::close(fd_);
  fd_ = -1;
  const std::string name = log_name_;
  auto restart = [&] {
    written_ = 0;
    written_seq_ = 0;
    last_start_ = 0;
    last_crc_ = 0;
    own_geneses_.clear();
    scanned_changes_ = 0;
  };
  if (!present) {
    // Removed (or moved away): written again in full at this append.
    restart();
    return;
  }
  // Another file in its place (a sync tool's copy, the log of another device under this
  // actor) or this file written by someone else: read like any other log, then taken back
  // when it holds nothing but a prefix of this store's changes.
  logs_.erase(name);
  log_name_.clear();
  auto changes = read_log(name, true);
  log_name_ = name;
  LogState st = logs_[name];
  bool prefix = st.is_log && st.clean && !st.refused && st.kept_apart == 0 && !actor_taken_ &&
                (!st.has_actor || st.actor == doc_.actor()) && st.last_seq <= written_seq_;
  if (prefix) {
    int fd = ::open(log_path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat sb {};
    prefix = fd >= 0 && lock_exclusive(fd) && ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) &&
             static_cast<std::uint64_t>(sb.st_size) == st.offset;
    if (prefix) {
      logs_.erase(name);
      fd_ = fd;
      restart();
      written_ = st.offset;
      written_seq_ = st.last_seq;
      last_start_ = st.last_start;
      last_crc_ = st.last_crc;
      own_geneses_ = st.geneses;
      return;
    }
    if (fd >= 0) ::close(fd);
  }
  actor_taken_ = true;
  (void)apply(std::move(changes));
}

// --- Writing ----------------------------------------------------------------------------------

std::expected<void, std::string> PersistentDocument::create_log(std::string_view first) {
  // The log appears under its name with its first records already in it: a sync tool never
  // copies it empty, a copy that a same-time stamp could later pass off as the newer file.
  const std::filesystem::path path = dir_ / log_name_;
  const std::filesystem::path tmp = dir_ / ("." + log_name_ + ".new");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", path.string(), errno_text(errno)));
  auto fail = [&](const std::string& what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot {} {}: {}", what, path.string(), errno_text(err)));
  };
  if (!write_all(fd, first)) return fail("write");
  if (::link(tmp.c_str(), path.c_str()) != 0) return fail("create");
  ::unlink(tmp.c_str());
  ::close(fd);
  // Written from now on through its own name, which is what other processes' watches report.
  // Nobody else can hold its lock yet: the actor is listed in the device state only below.
  fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", path.string(), errno_text(errno)));
  if (!lock_exclusive(fd)) {
    int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("cannot lock {}: {}", path.string(), errno_text(err)));
  }
  fd_ = fd;
  log_path_ = path;
  need_dir_sync_ = true;
  if (std::find(device_actors_.begin(), device_actors_.end(), doc_.actor()) == device_actors_.end()) remember_actor();
  return {};
}

std::expected<void, std::string> PersistentDocument::flush() {
  check_own_log();
  const auto& changes = doc_.changes();
  const ActorId& me = doc_.actor();
  std::string records;
  std::string payload, reencoded;
  std::uint64_t last_seq = written_seq_;
  std::uint64_t at = written_ == 0 ? log::header_size : written_;
  std::uint64_t last_start = last_start_;
  std::uint32_t last_crc = last_crc_;
  std::size_t scanned = scanned_changes_;
  std::string failure;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> written_crcs;
  auto append = [&](const Change& c) {
    payload.clear();
    encode_change(c, payload);
    last_start = at + records.size();
    const std::size_t before = records.size();
    log::append_record(records, payload);
    last_crc = load_u32(reinterpret_cast<const std::uint8_t*>(records.data()) + before + 4);
  };
  // Every log that holds changes built on a genesis holds the genesis too, so that a reader
  // that does not build it itself can still apply them.
  std::vector<ActorId> geneses = own_geneses_;
  bool any_own = false;
  for (std::size_t i = scanned; i < changes.size() && !any_own; ++i) any_own = changes[i].actor == me && changes[i].seq > last_seq;
  if (any_own)
    for (const auto& g : doc_.geneses())
      if (std::find(geneses.begin(), geneses.end(), g.actor) == geneses.end()) {
        append(g);
        geneses.push_back(g.actor);
      }
  for (; scanned < changes.size(); ++scanned) {
    const Change& c = changes[scanned];
    // Only this actor's changes belong in its log: every other log is refused as a source of
    // changes that are not its own.
    if (!(c.actor == me) || c.seq <= last_seq) continue;
    payload.clear();
    encode_change(c, payload);
    // Nothing is written that a reader could not take back exactly.
    auto back = payload.size() <= log::max_record
                    ? decode_change({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()})
                    : std::unexpected(fmt::format("it holds {} bytes, more than the {} a change may hold",
                                                  payload.size(), log::max_record));
    if (back) {
      reencoded.clear();
      encode_change(*back, reencoded);
    }
    if (!back || reencoded != payload) {
      failure = fmt::format("change {} cannot be stored readably: {}", c.seq, back ? "it reads back differently" : back.error());
      break;
    }
    last_start = at + records.size();
    const std::size_t before = records.size();
    log::append_record(records, payload);
    last_crc = load_u32(reinterpret_cast<const std::uint8_t*>(records.data()) + before + 4);
    last_seq = c.seq;
    written_crcs.emplace_back(c.seq, last_crc);
  }
  if (!records.empty()) {
    std::string buf = written_ == 0 ? log::file_header() + records : std::move(records);
    if (fd_ < 0) {
      if (auto created = create_log(buf); !created) return not_saved(created.error());
    } else if (!write_all(fd_, buf)) {
      int err = errno;
      // Cut the partial tail so the next attempt appends to a clean log; the changes stay
      // unwritten and are written again then.
      if (::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
        // Readers stop at the torn record; nothing more can be done here.
      }
      return not_saved(fmt::format("cannot write {}: {}", log_path_.string(), errno_text(err)));
    }
    written_ += buf.size();
    written_seq_ = last_seq;
    for (const auto& [seq, crc] : written_crcs) (void)note_record(me, seq, crc, log_name_);
    own_geneses_ = std::move(geneses);
    last_start_ = last_start;
    last_crc_ = last_crc;
    dirty_ = true;
    if (!sync_due_) sync_due_ = Clock::now() + max_sync_delay;
  }
  if (!failure.empty()) return not_saved(std::move(failure));
  scanned_changes_ = scanned;
  return {};
}

std::expected<void, std::string> PersistentDocument::sync() {
  if (auto r = flush(); !r) return r;
  if (dirty_ && fd_ >= 0) {
    last_synced_.clear();
    // The logs this log's changes depend on go first: after a power failure no change of
    // ours may wait forever for a dependency that never reached the disk.
    for (const auto& name : read_since_sync_) {
      int fd = ::open((dir_ / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) continue;
      struct stat sb {};
      if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && ::fsync(fd) == 0) last_synced_.push_back(name);
      ::close(fd);
    }
    read_since_sync_.clear();
    if (::fsync(fd_) != 0) return not_saved(fmt::format("cannot sync {}: {}", log_path_.string(), errno_text(errno)));
    last_synced_.push_back(log_name_);
    dirty_ = false;
  }
  if (need_dir_sync_) {
    // The new file's directory entry must reach the disk too, or a crash could lose the file.
    int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      if (::fsync(dfd) != 0 && errno != EINVAL) {
        int err = errno;
        ::close(dfd);
        return not_saved(fmt::format("cannot sync {}: {}", dir_.string(), errno_text(err)));
      }
      ::close(dfd);
    }
    need_dir_sync_ = false;
  }
  sync_due_.reset();
  clear_problem(StoreProblem::Kind::NotSaved, log_name_);
  return {};
}

std::expected<bool, std::string> PersistentDocument::sync_if_due(Clock::time_point now) {
  if (!sync_due_ || now < *sync_due_) return false;
  if (auto r = sync(); !r) return std::unexpected(r.error());
  return true;
}

// --- Watching ---------------------------------------------------------------------------------

std::optional<PersistentDocument::Clock::time_point> PersistentDocument::rescan_due() const {
  std::optional<Clock::time_point> due;
  if (!watching_) due = last_rescan_ + rescan_interval;
  if (torn_due_ && (!due || *torn_due_ < *due)) due = torn_due_;
  if (waiting_since_) {
    // Once more when the grace for waiting changes ends, so that the report is not late.
    auto grace = *waiting_since_ + waiting_grace;
    bool told = std::any_of(problems_.begin(), problems_.end(),
                            [](const StoreProblem& p) { return p.kind == StoreProblem::Kind::Waiting; });
    if (!told && (!due || grace < *due)) due = grace;
  }
  return due;
}

std::expected<bool, std::string> PersistentDocument::rescan() {
  last_rescan_ = Clock::now();
  torn_due_.reset();
  return apply(read_changed_logs(false));
}

std::expected<bool, std::string> PersistentDocument::poll_external() {
  std::vector<Change> changes;
  if (inotify_fd_ >= 0) {
    bool overflow = false;
    std::map<std::string, bool> names;  // name -> read even when it looks unchanged
    alignas(inotify_event) char buf[8192];
    for (;;) {
      ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) return std::unexpected(fmt::format("watching {}: {}", dir_.string(), errno_text(errno)));
      for (ssize_t i = 0; i < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + i);
        i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW) overflow = true;
        if (ev->len == 0) continue;
        std::string name(ev->name);
        if (name.empty() || name.front() == '.' || name == log_name_) continue;
        // A finished write or a file renamed into place may rewrite blocks of a pre-sized file
        // without changing its size: read it again even then.
        names[name] |= (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0;
      }
    }
    if (overflow) {
      changes = read_changed_logs(true);
    } else {
      for (const auto& [name, force] : names) {
        auto more = read_log(name, force);
        changes.insert(changes.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
      }
    }
  }
  const bool torn_due = torn_due_ && Clock::now() >= *torn_due_;
  if ((!watching_ && Clock::now() >= last_rescan_ + rescan_interval) || torn_due) {
    last_rescan_ = Clock::now();
    torn_due_.reset();
    auto more = read_changed_logs(false);
    changes.insert(changes.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return apply(std::move(changes));
}

// --- Actor reuse ------------------------------------------------------------------------------

void PersistentDocument::load_device_state(const OpenOptions& options) {
  if (!options.device_state) return;
  std::filesystem::path base = options.state_dir.empty() ? persist::default_state_dir() : options.state_dir;
  if (base.empty()) return;
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(dir_, ec);
  if (ec) return;
  // One folder per workspace path; the hash keeps the name short and free of separators.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : canonical.string()) h = (h ^ c) * 0x100000001b3ull;
  state_dir_ = base / "workspaces" / hex64(h);
  const std::string text = read_small_file(state_dir_ / "actors");
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (auto a = ActorId::from_hex(line); a && !Document::is_reserved_actor(*a)) device_actors_.push_back(*a);
  }
  const std::string bound = device_binding(state_dir_);
  binding_ok_ = !bound.empty() && read_small_file(state_dir_ / "device") == bound;
  // Actors listed by a state this machine did not make here belong to the device it came from.
  if (!binding_ok_) device_actors_.clear();
}

void PersistentDocument::remember_actor() {
  if (state_dir_.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(state_dir_, ec);
  if (!binding_ok_) {
    // The list starts again under this machine's and folder's binding.
    const std::string bound = device_binding(state_dir_);
    const std::filesystem::path tmp = state_dir_ / "device.tmp";
    int bfd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (bfd < 0) return;
    bool ok = !bound.empty() && write_all(bfd, bound) && ::fsync(bfd) == 0;
    ::close(bfd);
    if (!ok || ::rename(tmp.c_str(), (state_dir_ / "device").c_str()) != 0) return;
    if (int afd = ::open((state_dir_ / "actors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); afd >= 0)
      ::close(afd);
    binding_ok_ = true;
  }
  int fd = ::open((state_dir_ / "actors").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;  // only costs a new log at the next start
  std::string line = doc_.actor().hex() + "\n";
  (void)write_all(fd, line);
  ::close(fd);
  device_actors_.push_back(doc_.actor());
}

bool PersistentDocument::repair_torn_tail(int fd, const std::string& name, LogState& st) {
  struct stat sb {};
  if (state_dir_.empty() || ::fstat(fd, &sb) != 0) return false;
  const auto size = static_cast<std::uint64_t>(sb.st_size);
  if (size < st.offset || size - st.offset > log::max_record + log::record_overhead) return false;
  if (size > st.offset) {
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - st.offset));
    if (pread_all(fd, tail.data(), tail.size(), st.offset) != tail.size()) return false;
    // Kept on this device, never deleted: the bytes may be all that is left of an edit.
    const auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    const std::filesystem::path side = state_dir_ / fmt::format("{}.torn-{}", name, stamp);
    int out = ::open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return false;
    bool ok = write_all(out, {reinterpret_cast<const char*>(tail.data()), tail.size()}) && ::fsync(out) == 0;
    ::close(out);
    if (!ok) return false;
    if (int dfd = ::open(state_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    if (::ftruncate(fd, static_cast<off_t>(st.offset)) != 0 || ::fsync(fd) != 0) return false;
  }
  st.torn = false;
  st.clean = true;
  st.size = st.offset;
  clear_problem(StoreProblem::Kind::Damaged, name);
  return true;
}

bool PersistentDocument::try_reuse(const ActorId& actor) {
  // The one file that holds the actor: a second one means another device writes under it.
  auto it = logs_.end();
  for (auto i = logs_.begin(); i != logs_.end(); ++i) {
    if (!i->second.seen || !i->second.has_actor || !(i->second.actor == actor)) continue;
    if (it != logs_.end()) return false;
    it = i;
  }
  if (it == logs_.end()) return false;
  const std::string name = it->first;
  LogState& st = it->second;
  // Only a log that reads cleanly to its end (or up to a torn last record, which is repaired),
  // and of which no replica knows more than it holds: continuing an actor whose later changes
  // exist elsewhere would give two changes one name.
  if (!(st.clean || st.torn) || st.refused || st.kept_apart > 0 || st.offset < log::header_size) return false;
  if (doc_.applied_seq(actor) != st.last_seq || doc_.waits_for(actor, st.last_seq)) return false;
  int fd = ::open((dir_ / name).c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat sb {};
  bool ok = lock_exclusive(fd) && ::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) &&
            static_cast<std::uint64_t>(sb.st_ino) == st.ino;
  if (ok && st.torn) ok = repair_torn_tail(fd, name, st);
  ok = ok && ::fstat(fd, &sb) == 0 && static_cast<std::uint64_t>(sb.st_size) == st.offset;
  if (!ok || !doc_.set_actor(actor)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  log_name_ = name;
  log_path_ = dir_ / name;
  written_ = st.offset;
  written_seq_ = st.last_seq;
  last_start_ = st.last_start;
  last_crc_ = st.last_crc;
  own_geneses_ = st.geneses;
  logs_.erase(it);
  read_since_sync_.erase(name);
  report_.reused_actor = true;
  return true;
}

void PersistentDocument::choose_actor() {
  // The most recently created first: it is the likeliest to be free and complete.
  for (auto it = device_actors_.rbegin(); it != device_actors_.rend(); ++it)
    if (try_reuse(*it)) return;
}

// --- Snapshots --------------------------------------------------------------------------------
//
// A snapshot file: magic "VESKSNP1", payload length (u64 LE), CRC32 of the payload (u32 LE),
// payload: version, the logs it covers (name, offset after the last covered record, where that
// record starts, its checksum, the greatest sequence number read), the refused records' problems,
// then the document state. It is only trusted on the device that wrote it: a snapshot cannot
// show that the changes in it came from their actors' own logs.

bool PersistentDocument::load_snapshot() {
  if (state_dir_.empty()) return false;
  std::error_code ec;
  struct Candidate {
    std::vector<std::uint8_t> bytes;
    std::uint64_t covered = 0;
  };
  std::optional<Candidate> best;
  std::string best_name;
  for (const auto& entry : std::filesystem::directory_iterator(state_dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(snapshot_suffix)) continue;
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat sb {};
    Candidate c;
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && static_cast<std::uint64_t>(sb.st_size) >= snapshot_header) {
      c.bytes.resize(static_cast<std::size_t>(sb.st_size));
      c.bytes.resize(pread_all(fd, c.bytes.data(), c.bytes.size(), 0));
    }
    ::close(fd);
    // Torn or partial: the length and checksum say so.
    if (c.bytes.size() < snapshot_header || std::memcmp(c.bytes.data(), snapshot_magic, 8) != 0) continue;
    std::uint64_t len = 0;
    for (int i = 0; i < 8; ++i) len |= std::uint64_t{c.bytes[8 + static_cast<std::size_t>(i)]} << (8 * i);
    if (len != c.bytes.size() - snapshot_header) continue;
    std::span<const std::uint8_t> payload(c.bytes.data() + snapshot_header, c.bytes.size() - snapshot_header);
    if (log::crc32(payload) != load_u32(c.bytes.data() + 16)) continue;
    // Foreign or stale: every log it covers must still hold the record it ended at.
    wire::Reader r(payload);
    const std::uint64_t version = r.varint();
    if (version != 1 && version != 2) continue;
    std::size_t n_logs = r.count(5);
    bool matches = r.ok();
    for (std::size_t i = 0; i < n_logs && matches; ++i) {
      std::string log_name = r.bytes();
      std::optional<ActorId> actor = version == 1 ? log_actor(log_name) : ActorId::from_hex(r.bytes());
      std::uint64_t offset = r.varint(), last_start = r.varint();
      auto last_crc = static_cast<std::uint32_t>(r.varint());
      (void)r.varint();
      c.covered += offset;
      if (!r.ok() || !actor || log_name.empty() || log_name.front() == '.' ||
          log_name.find('/') != std::string::npos) {
        matches = false;
        break;
      }
      int lfd = ::open((dir_ / log_name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (lfd < 0) {
        matches = false;
        break;
      }
      struct stat lsb {};
      std::uint8_t head[log::record_overhead];
      matches = ::fstat(lfd, &lsb) == 0 && S_ISREG(lsb.st_mode) && static_cast<std::uint64_t>(lsb.st_size) >= offset &&
                (last_start == 0 ? offset <= log::header_size
                                 : last_start + log::record_overhead <= offset &&
                                       pread_all(lfd, head, sizeof head, last_start) == sizeof head &&
                                       load_u32(head) == offset - last_start - log::record_overhead &&
                                       load_u32(head + 4) == last_crc);
      ::close(lfd);
    }
    if (!matches) continue;
    if (!best || c.covered > best->covered) {
      best = std::move(c);
      best_name = name;
    }
  }
  if (!best) return false;

  std::span<const std::uint8_t> payload(best->bytes.data() + snapshot_header, best->bytes.size() - snapshot_header);
  wire::Reader r(payload);
  const std::uint64_t version = r.varint();
  std::map<std::string, LogState> logs;
  std::size_t n_logs = r.count(5);
  for (std::size_t i = 0; i < n_logs && r.ok(); ++i) {
    std::string name = r.bytes();
    LogState st;
    st.actor = *(version == 1 ? log_actor(name) : ActorId::from_hex(r.bytes()));
    st.has_actor = true;
    st.offset = r.varint();
    st.last_start = r.varint();
    st.last_crc = static_cast<std::uint32_t>(r.varint());
    st.last_seq = r.varint();
    logs[name] = st;
  }
  std::vector<std::pair<std::string, std::string>> refused;
  std::size_t n_problems = r.count(2);
  for (std::size_t i = 0; i < n_problems && r.ok(); ++i) {
    std::string file = r.bytes();
    std::string detail = r.bytes();
    refused.emplace_back(std::move(file), std::move(detail));
  }
  if (!r.ok()) return false;
  auto doc = Document::decode_state(payload.subspan(r.position()), doc_.actor());
  if (!doc) return false;
  doc_ = std::move(*doc);
  logs_ = std::move(logs);
  for (auto& [file, detail] : refused) {
    if (auto it = logs_.find(file); it != logs_.end()) it->second.refused = true;
    set_problem(StoreProblem::Kind::Damaged, file, std::move(detail));
  }
  report_.snapshot = true;
  snapshot_name_ = best_name;
  return true;
}

bool PersistentDocument::compaction_worthwhile() const {
  return !state_dir_.empty() && replayed_ >= compaction_threshold;
}

std::expected<void, std::string> PersistentDocument::compact() {
  if (state_dir_.empty()) return std::unexpected(std::string("this device keeps no workspace state"));
  if (auto r = sync(); !r) return r;
  using wire::put_varint;
  std::string payload;
  put_varint(payload, 2);
  std::vector<std::pair<std::string, const LogState*>> covered;
  for (const auto& [name, st] : logs_)
    if (st.seen && st.is_log && st.has_actor && st.offset > 0) covered.emplace_back(name, &st);
  LogState own;
  own.actor = doc_.actor();
  if (fd_ >= 0) {
    own.offset = written_;
    own.last_start = last_start_;
    own.last_crc = last_crc_;
    own.last_seq = written_seq_;
    covered.emplace_back(log_name_, &own);
  }
  put_varint(payload, covered.size());
  for (const auto& [name, st] : covered) {
    wire::put_bytes(payload, name);
    wire::put_bytes(payload, st->actor.hex());
    put_varint(payload, st->offset);
    put_varint(payload, st->last_start);
    put_varint(payload, st->last_crc);
    put_varint(payload, st->last_seq);
  }
  std::vector<const StoreProblem*> refused;
  for (const auto& p : problems_) {
    auto it = logs_.find(p.file);
    if (p.kind == StoreProblem::Kind::Damaged && it != logs_.end() && it->second.refused) refused.push_back(&p);
  }
  put_varint(payload, refused.size());
  for (const auto* p : refused) {
    wire::put_bytes(payload, p->file);
    wire::put_bytes(payload, p->detail);
  }
  doc_.encode_state(payload);

  std::string file(snapshot_magic, sizeof snapshot_magic);
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<char>((std::uint64_t{payload.size()} >> (8 * i)) & 0xFF));
  store_u32(file, log::crc32({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}));
  file.append(payload);

  std::error_code ec;
  std::filesystem::create_directories(state_dir_, ec);
  const std::filesystem::path final_path = state_dir_ / (doc_.actor().hex() + std::string(snapshot_suffix));
  const std::filesystem::path tmp = final_path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot create {}: {}", tmp.string(), errno_text(errno)));
  // Complete on disk before it takes the place of the previous one.
  if (!write_all(fd, file) || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", tmp.string(), errno_text(err)));
  }
  ::close(fd);
  if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", final_path.string(), errno_text(err)));
  }
  if (int dfd = ::open(state_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  replayed_ = 0;
  return {};
}

namespace persist {

std::expected<std::shared_ptr<PersistentDocument>, std::string> open(const std::filesystem::path& dir,
                                                                     const OpenOptions& options) {
  if (dir.empty()) return std::unexpected(std::string("no workspace directory given"));
  if (options.genesis && !Document::is_genesis(*options.genesis))
    return std::unexpected(std::string("the genesis change is not one"));
  std::error_code ec;
  // A folder the store creates is private (0700); one that exists keeps its mode, so that a
  // folder shared with a group stays shared.
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::path made = dir.has_filename() ? dir : dir.parent_path();
    if (made.has_parent_path()) std::filesystem::create_directories(made.parent_path(), ec);
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), errno_text(errno)));
  }
  if (!std::filesystem::is_directory(dir, ec))
    return std::unexpected(fmt::format("{} is not a directory", dir.string()));

  std::shared_ptr<PersistentDocument> store(new PersistentDocument(dir));
  store->opening_ = true;
  store->load_device_state(options);
  store->lost_edits_ = options.lost_edits;
  // Watch before the first read, so a log that changes while we load is noticed afterwards.
  store->inotify_fd_ = options.watch ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
  if (store->inotify_fd_ >= 0 &&
      ::inotify_add_watch(store->inotify_fd_, dir.c_str(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
    ::close(store->inotify_fd_);
    store->inotify_fd_ = -1;
  }
  store->watching_ = store->inotify_fd_ >= 0 && !watch_is_blind(dir);
  store->load_snapshot();
  if (options.genesis) store->doc_.apply_changes(std::vector<Change>{*options.genesis});
  auto changes = store->read_changed_logs(true);
  (void)store->apply(std::move(changes));
  store->choose_actor();
  store->scanned_changes_ = store->doc_.changes().size();
  store->last_rescan_ = PersistentDocument::Clock::now();
  store->opening_ = false;
  return store;
}

std::expected<std::shared_ptr<PersistentDocument>, std::string> open(const std::filesystem::path& dir) {
  return open(dir, OpenOptions{});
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

std::filesystem::path default_state_dir() {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  };
  if (auto v = env("VESK_STATE_DIR"); !v.empty()) return v;
  if (auto v = env("XDG_STATE_HOME"); !v.empty() && v.front() == '/') return std::filesystem::path(v) / "vesk-doc";
  if (auto v = env("HOME"); !v.empty()) return std::filesystem::path(v) / ".local" / "state" / "vesk-doc";
  return {};
}

}  // namespace persist
}  // namespace vesk_doc
