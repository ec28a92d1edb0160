// The schema tree's state that outlives a paint: which schemas are expanded. Schemas are named,
// not indexed, so the set applies to whatever catalogue is current; "main" starts expanded so
// that a SQLite catalogue opens showing its tables. Owned by DbClientApp; UI thread only.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace db_client {

class SchemaTreeState {
 public:
  bool is_expanded(std::string_view schema) const { return expanded_.contains(schema); }
  // Adds the schema to the expanded set (revealing it is idempotent).
  void expand(std::string schema) { expanded_.insert(std::move(schema)); }
  void toggle(std::string_view schema) {
    if (auto it = expanded_.find(schema); it != expanded_.end())
      expanded_.erase(it);
    else
      expanded_.emplace(schema);
  }
  const std::set<std::string, std::less<>>& expanded_schemas() const { return expanded_; }

 private:
  std::set<std::string, std::less<>> expanded_{"main"};
};

}  // namespace db_client
