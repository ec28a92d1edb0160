/*
 * Records run statements in a capped in-memory list and finds one by connection and result
 * generation.
 */
#include "session/history.h"

#include <utility>

namespace db_client {

void QueryHistory::record(HistoryEntry entry) {
  entries_.push_back(std::move(entry));
  // Each push exceeds the cap by at most one, so one erase restores it.
  if (entries_.size() > kCapacity) entries_.erase(entries_.begin());
}

const HistoryEntry* QueryHistory::find(const Uuid& connection_id, std::uint64_t generation) const {
  for (const auto& entry : entries_)
    if (entry.connection_id == connection_id && entry.generation == generation) return &entry;
  return nullptr;
}

}  // namespace db_client
