// A Document kept in a workspace directory: one append-only log per actor, merged with every
// other log in the directory at open and whenever one changes. Owned by the application and
// used from one thread (the UI thread); two processes, or two opened stores in one process, may
// share a directory because a log is only ever written by the one store that holds its lock.
//
// The directory may be shared through a sync tool, so every other log is untrusted input: a log
// is read in bounded chunks, only changes of the log's own actor are taken from it, and the
// document refuses changes that lie about their causal past. Whatever cannot be read or written
// is listed in problems() with the file it concerns, never dropped silently.
//
// A log is recognised by its content, not its name: every regular file in the directory whose
// name does not start with a dot (sync tools' temporaries do) and that starts with the log
// header is read, and its actor is the one of its first change. Conflict copies and renamed logs
// are therefore read like any other; two files of one actor are merged change by change, and a
// change that exists twice with different bytes is reported as a conflict, the version read
// second kept apart in its file (with the changes of that file that follow it).
//
// Actors are reused per device: a store takes over an actor this device created for the
// workspace when no other process holds its log's lock, so the directory holds about one log per
// device and concurrently running process, not one per start. A store may write a snapshot of
// the document (compact()), kept on this device only, that later opens load instead of
// replaying the logs' prefixes it covers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vesk_doc/document.h"

namespace vesk_doc {

class PersistentDocument;

// What opening found on disk, for diagnostics and tests.
struct LoadReport {
  std::size_t logs = 0;          // log files read
  std::size_t changes = 0;       // records decoded (beyond the snapshot, when one was used)
  std::size_t damaged_logs = 0;  // logs whose reading stopped at a torn or corrupt record
  bool snapshot = false;         // a snapshot was loaded
  bool reused_actor = false;     // this store continues an earlier actor of this device
};

// Something the store could not do, kept until it is resolved, for the window's status and the
// command line's warnings.
struct StoreProblem {
  enum class Kind {
    NotSaved,    // this store's changes are not reaching the disk (create, write, sync, encode)
    Damaged,     // a log is torn or corrupt, holds refused records, or is not a regular file
    Unreadable,  // the workspace directory cannot be listed
    Conflict,    // two files hold different changes under one name; one of them was kept apart;
                 // or an edit of this device was undone by another device's (see LostEdit)
    Waiting,     // changes wait for changes of a device whose log is missing or damaged
  };
  Kind kind = Kind::Damaged;
  std::string file;    // the file's name in the workspace directory; for NotSaved, this store's log
  std::string detail;  // what happened, with the system's error text
  // The sentence to show, e.g. "A workspace file is damaged: NAME; its readable changes were kept".
  std::string message() const;
  bool operator==(const StoreProblem&) const = default;
};

// An edit of this device that a concurrent edit of another device undid (both renamed one
// thing; one removed what the other renamed), as the application describes it to the person.
struct LostEdit {
  std::string key;   // names the lost edit for good: each is told once per device
  std::string text;  // the sentence to show
};
// Finds the lost edits that `arrived` (changes just applied from the folder) caused, among the
// edits of `mine` (this device's actors).
using LostEditFinder =
    std::function<std::vector<LostEdit>(const Document& doc, std::span<const Change> arrived, std::span<const ActorId> mine)>;

struct OpenOptions {
  // Applied before anything else, and never written to a log (see Document::make_genesis).
  std::optional<Change> genesis;
  // This device's private state: its identity and its snapshots. Empty: default_state_dir().
  std::filesystem::path state_dir;
  // Without device state every open is a fresh actor and no snapshot is used or written.
  bool device_state = true;
  // Without the inotify watch the directory is rescanned every rescan_interval instead.
  bool watch = true;
  // When set, each lost edit becomes a Conflict problem (with no file) once per device,
  // remembered in its state; it stays listed while this store is open.
  LostEditFinder lost_edits;
};

namespace persist {
std::expected<std::shared_ptr<PersistentDocument>, std::string> open(const std::filesystem::path& dir,
                                                                     const OpenOptions& options);
}

class PersistentDocument {
 public:
  using Clock = std::chrono::steady_clock;
  // A change is on disk for good at the latest this long after it was written.
  static constexpr std::chrono::milliseconds max_sync_delay{1000};
  // How often the directory is listed when changes in it cannot be watched.
  static constexpr std::chrono::milliseconds rescan_interval{2000};
  // Replaying this many changes at open makes a snapshot worthwhile.
  static constexpr std::size_t compaction_threshold = 20000;
  // Changes held back for a missing dependency are reported after this long (at once on open).
  static constexpr std::chrono::milliseconds waiting_grace{3000};

  PersistentDocument(const PersistentDocument&) = delete;
  PersistentDocument& operator=(const PersistentDocument&) = delete;
  // Flushes and syncs what is left, and compacts when worthwhile; errors are reported on
  // stderr since nothing can retry.
  ~PersistentDocument();

  Document& doc() { return doc_; }
  const Document& doc() const { return doc_; }
  const std::filesystem::path& dir() const { return dir_; }
  // This store's log; empty until the first flush that had something to write, unless an
  // existing log was taken over.
  const std::filesystem::path& log_path() const { return log_path_; }
  const LoadReport& load_report() const { return report_; }

  // --- Problems: every unresolved one, oldest first. The revision changes whenever the list
  // does, so a reader can skip work. A problem is removed once resolved (a later write and sync
  // succeeded; a damaged log was completed by the sync tool).
  const std::vector<StoreProblem>& problems() const { return problems_; }
  std::uint64_t problems_revision() const { return problems_revision_; }

  // --- Durability.
  // Seals pending edits and appends every change of this store not yet on disk with one write;
  // meant for once per frame. Not durable until sync().
  std::expected<void, std::string> flush();
  // flush(), then fsync: first the logs whose changes this store's changes depend on, then its
  // own log and, once, the directory. For idle moments, close, and sync_due().
  std::expected<void, std::string> sync();
  // When sync() must run at the latest: max_sync_delay after the first change written (or
  // failed to be written) since the last successful sync; nothing when all is durable.
  std::optional<Clock::time_point> sync_due() const { return sync_due_; }
  // sync() when `now` has reached sync_due(). Returns whether it synced.
  std::expected<bool, std::string> sync_if_due(Clock::time_point now);
  // The files the last sync() made durable, in order (other logs first, then this one).
  const std::vector<std::string>& last_synced_files() const { return last_synced_; }

  // --- Changes of other processes.
  // A descriptor that becomes readable when a log in the directory changes (inotify); the frame
  // loop can wait on it. -1 when inotify is unavailable.
  int wake_fd() const { return inotify_fd_; }
  // Whether wake_fd() sees every change: false without inotify (limit reached) and on network
  // and FUSE file systems, where other machines' writes raise no event. Then rescan() must run
  // every rescan_interval while the window is open.
  bool watching() const { return watching_; }
  // When rescan() is next due; nothing while watching() is true and no change waits for a
  // missing dependency.
  std::optional<Clock::time_point> rescan_due() const;
  // Reads what the watch reported (and rescans when not watching and due) and merges it.
  // Returns whether the document changed.
  std::expected<bool, std::string> poll_external();
  // Lists the directory and reads every log whose size, time or identity changed since the last
  // look, including damaged logs that were rewritten in place. Cheap when nothing changed.
  std::expected<bool, std::string> rescan();

  // --- Compaction.
  // Writes a snapshot of the document up to its heads into this device's state, after sync().
  std::expected<void, std::string> compact();
  bool compaction_worthwhile() const;

 private:
  friend std::expected<std::shared_ptr<PersistentDocument>, std::string> persist::open(
      const std::filesystem::path& dir, const OpenOptions& options);
  explicit PersistentDocument(std::filesystem::path dir);

  struct LogState {
    ActorId actor;                  // the only actor whose changes this log may hold
    std::uint64_t offset = 0;       // just past the last good record read
    std::uint64_t last_start = 0;   // where that record starts (0: none yet)
    std::uint32_t last_crc = 0;     // its checksum, to recognise the file after a replacement
    std::uint64_t last_seq = 0;     // the greatest sequence number accepted from it
    bool clean = true;              // the last read reached the end of the file
    bool refused = false;           // some record of it was refused
    std::vector<ActorId> geneses;   // genesis changes it holds
    bool has_actor = false;         // actor is known (from the first change read)
    bool is_log = true;             // false: a file that does not start like a log
    bool torn = false;              // the last read stopped inside a record
    std::uint64_t kept_apart = 0;   // changes of it not applied since a conflicting one
    bool settling = false;          // torn, but changed too recently to call it damaged
    // The file as last seen, to notice rewrites that keep the size (pre-sized files).
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    std::uint64_t ino = 0, dev = 0;
    bool seen = false;
  };
  // Reads new records of one log; returns the changes for the caller to apply in one batch.
  std::vector<Change> read_log(const std::string& name, bool force);
  std::vector<Change> read_changed_logs(bool force_all);
  std::expected<bool, std::string> apply(std::vector<Change>&& changes);
  void report_refusals();
  // Tells the lost edits the changes applied from index `first` of doc_.changes() caused.
  void tell_lost_edits(std::size_t first);

  void set_problem(StoreProblem::Kind kind, const std::string& file, std::string detail);
  void clear_problem(StoreProblem::Kind kind, const std::string& file);
  std::expected<void, std::string> not_saved(std::string detail);

  // Every record read or written, per actor and sequence number: its checksum and the file it
  // was first seen in, to tell a second copy of a change from a different change of that name.
  struct SeenRecord {
    std::uint32_t crc = 0;
    std::uint32_t file = 0;  // index into seen_files_; 0: not seen
  };
  // The file holding another version of (actor, seq), when the record is not the first seen.
  std::optional<std::string> note_record(const ActorId& actor, std::uint64_t seq, std::uint32_t crc,
                                         const std::string& file);
  std::string file_of(const ActorId& actor) const;
  // Another device writes under this store's actor: its changes so far stay where they are (or
  // go to a file of their own when the log no longer holds them), later ones get a fresh actor.
  void move_to_fresh_actor();
  // Before an append: the log at log_path_ is still the file this store writes, else it is
  // taken back (what it lacks is appended) or this store moves to a fresh actor.
  void check_own_log();
  std::expected<void, std::string> write_side_log(const ActorId& actor);
  // Changes held back for dependencies that no file provides, after a grace period that lets a
  // sync tool finish copying.
  void report_waiting(bool at_once);
  // Under the log's lock: the bytes after its last whole record go to a side file in the state.
  bool repair_torn_tail(int fd, const std::string& name, LogState& st);

  // Actor reuse: the actors this device created for the workspace are listed in its state.
  void load_device_state(const OpenOptions& options);
  void choose_actor();
  bool try_reuse(const ActorId& actor);
  void remember_actor();
  std::expected<void, std::string> create_log(std::string_view first);
  // Snapshots.
  bool load_snapshot();

  std::filesystem::path dir_;
  std::filesystem::path log_path_;
  std::string log_name_;
  Document doc_;
  int fd_ = -1;
  std::uint64_t written_ = 0;      // bytes of this store's log known to be complete
  std::uint64_t written_seq_ = 0;  // this actor's changes already in the log
  std::uint64_t last_start_ = 0;   // where the last record written starts
  std::uint32_t last_crc_ = 0;
  std::vector<ActorId> own_geneses_;  // genesis changes already in this store's log
  bool need_dir_sync_ = false;
  bool dirty_ = false;  // written but not yet fsynced
  std::optional<Clock::time_point> sync_due_;
  // Logs whose changes reached the document since the last sync of this store's log: this log's
  // changes may depend on them, so they are made durable first.
  std::set<std::string> read_since_sync_;
  std::vector<std::string> last_synced_;

  int inotify_fd_ = -1;
  bool watching_ = false;
  Clock::time_point last_rescan_{};
  std::map<std::string, LogState> logs_;
  std::size_t scanned_changes_ = 0;  // prefix of doc_.changes() already checked
  LoadReport report_;
  bool opening_ = false;
  std::string snapshot_name_;  // the snapshot loaded, if any
  std::size_t replayed_ = 0;         // changes decoded from logs since the snapshot

  std::vector<StoreProblem> problems_;
  std::uint64_t problems_revision_ = 0;

  std::unordered_map<ActorId, std::vector<SeenRecord>, ActorIdHash> seen_;
  std::vector<std::string> seen_files_{std::string()};
  bool actor_taken_ = false;
  std::optional<Clock::time_point> waiting_since_;
  // When a log that ends inside a record and was changing must be looked at again.
  std::optional<Clock::time_point> torn_due_;

  // This workspace's part of the device state; empty when unavailable.
  std::filesystem::path state_dir_;
  std::vector<ActorId> device_actors_;
  // The device state was made on this machine in this very folder (not copied from another).
  bool binding_ok_ = false;
  LostEditFinder lost_edits_;
  std::set<std::string> told_;  // lost edits already told on this device (file "told" in its state)
};

namespace persist {

// Opens (creating with parents when missing) the workspace directory and loads every log in it.
std::expected<std::shared_ptr<PersistentDocument>, std::string> open(const std::filesystem::path& dir,
                                                                     const OpenOptions& options);
std::expected<std::shared_ptr<PersistentDocument>, std::string> open(const std::filesystem::path& dir);

// VESK_WORKSPACE_DIR when set; else $XDG_DATA_HOME/db-client/workspace; else
// $HOME/.local/share/db-client/workspace. Empty when none of these variables is set.
std::filesystem::path default_workspace_dir();
// This device's private state for every workspace: VESK_STATE_DIR when set; else
// $XDG_STATE_HOME/vesk-doc; else $HOME/.local/state/vesk-doc. Empty when none is set.
std::filesystem::path default_state_dir();

}  // namespace persist
}  // namespace vesk_doc
