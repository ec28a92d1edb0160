// The local query history: statements this device ran successfully, newest last, at most 20.
// Owned by the Session and touched on the UI thread only; kept in memory, never shared with
// collaborators and never written to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/uuid.h"

namespace db_client {

struct HistoryEntry {
  std::string sql;      // exactly as it was sent
  std::string summary;  // the result summary shown when it finished
  Uuid connection_id;
  std::uint64_t generation = 0;  // the session's result generation of this result
  bool operator==(const HistoryEntry&) const = default;
};

class QueryHistory {
 public:
  static constexpr std::size_t kCapacity = 20;

  // Appends the entry; the oldest one goes once the list would exceed its capacity.
  void record(HistoryEntry entry);
  // The oldest entry with this connection and generation, or null.
  const HistoryEntry* find(const Uuid& connection_id, std::uint64_t generation) const;
  const std::vector<HistoryEntry>& entries() const { return entries_; }

 private:
  std::vector<HistoryEntry> entries_;
};

}  // namespace db_client
