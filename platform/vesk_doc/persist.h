// A Document kept in a workspace directory: one append-only log per process (a fresh actor per
// open), merged with every other log in the directory at open and whenever one grows. Owned
// by the application and used from one thread (the UI thread); two processes, or two opened
// stores in one process, may share a directory because neither ever writes the other's file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vesk_doc/document.h"

namespace vesk_doc {

class PersistentDocument;
namespace persist {
std::expected<std::shared_ptr<PersistentDocument>, std::string> open(
    const std::filesystem::path& dir);
}

// What opening found on disk, for diagnostics and tests.
struct LoadReport {
  std::size_t logs = 0;          // log files read
  std::size_t changes = 0;       // records decoded
  std::size_t damaged_logs = 0;  // logs whose reading stopped at a torn or corrupt record
};

class PersistentDocument {
 public:
  PersistentDocument(const PersistentDocument&) = delete;
  PersistentDocument& operator=(const PersistentDocument&) = delete;
  // Flushes and syncs what is left; errors are reported on stderr since nothing can retry.
  ~PersistentDocument();

  Document& doc() { return doc_; }
  const Document& doc() const { return doc_; }
  const std::filesystem::path& dir() const { return dir_; }
  // This process's log; empty until the first flush that had something to write.
  const std::filesystem::path& log_path() const { return log_path_; }
  const LoadReport& load_report() const { return report_; }

  // Seals pending edits and appends every change not yet on disk to this process's log with
  // one write; meant for once per frame. Not durable until sync().
  std::expected<void, std::string> flush();
  // flush() and fsync: for idle moments and close.
  std::expected<void, std::string> sync();

  // A descriptor that becomes readable when a log in the directory changes (inotify); the frame
  // loop can wait on it. -1 when inotify is unavailable: then poll_external() rescans each call.
  int wake_fd() const { return inotify_fd_; }
  // Reads what other processes appended since the last look and merges it. Returns whether the
  // document changed.
  std::expected<bool, std::string> poll_external();

 private:
  friend std::expected<std::shared_ptr<PersistentDocument>, std::string> persist::open(
      const std::filesystem::path& dir);
  explicit PersistentDocument(std::filesystem::path dir);

  struct LogState {
    std::size_t offset = 0;      // just past the last good record read
    std::uintmax_t stalled_at = 0;  // file size when reading last stopped short; retry when it grows
  };
  // Reads new records of one log; returns the changes for the caller to apply in one batch.
  std::vector<Change> read_log(const std::string& name);
  std::vector<Change> rescan();

  std::filesystem::path dir_;
  std::filesystem::path log_path_;
  std::string log_name_;
  Document doc_;
  int fd_ = -1;
  std::uint64_t written_ = 0;  // bytes of this process's log known to be complete
  bool need_dir_sync_ = false;
  bool dirty_ = false;         // written but not yet fsynced
  int inotify_fd_ = -1;
  std::map<std::string, LogState> logs_;
  // Changes present in some log, as sorted sequence numbers per actor: a log holds long runs
  // of one actor's changes in order, so inserting is nearly always an append.
  class StoredSet {
   public:
    bool contains(const ChangeId& id) const;
    void insert(const ChangeId& id);

   private:
    std::vector<std::uint64_t>& seqs_of(const ActorId& actor);
    std::unordered_map<ActorId, std::vector<std::uint64_t>, ActorIdHash> seqs_;
    ActorId last_actor_;
    std::vector<std::uint64_t>* last_seqs_ = nullptr;
  };
  StoredSet stored_;
  std::size_t scanned_changes_ = 0;                   // prefix of doc_.changes() already checked
  LoadReport report_;
};

namespace persist {

// Opens (creating with parents when missing) the workspace directory and loads every log in it.
std::expected<std::shared_ptr<PersistentDocument>, std::string> open(
    const std::filesystem::path& dir);

// VESK_WORKSPACE_DIR when set; else $XDG_DATA_HOME/db-client/workspace; else
// $HOME/.local/share/db-client/workspace. Empty when none of these variables is set.
std::filesystem::path default_workspace_dir();

}  // namespace persist
}  // namespace vesk_doc
