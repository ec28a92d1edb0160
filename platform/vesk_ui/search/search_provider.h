// A search provider: how an application takes part in the platform's search surfaces (the
// command palette). The platform asks each provider of the application in turn and merges the
// answers; choosing a result turns its target back into a resource action through resource_for.
// Providers are small handles onto the application's shared state and may be called from any
// thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk_actions/resource.h"
#include "vesk_ui/search/search_catalog.h"

namespace vesk_ui {

class SearchProvider {
 public:
  virtual ~SearchProvider() = default;

  // What to offer before anything is typed (recent or suggested items); empty by default.
  virtual std::vector<SearchResult> suggestions() const { return {}; }
  virtual std::string name() const = 0;
  virtual SearchStats stats() const = 0;
  virtual bool cursor_is_current(const SearchCursor& cursor) const = 0;
  // Every result the provider will give for the query in one request (capped by the catalog).
  virtual std::vector<SearchResult> search_all(std::string_view query) const = 0;
  virtual std::vector<SearchResult> search(std::string_view query, std::size_t limit) const = 0;
  virtual std::expected<SearchPage, std::string> query_page(std::string_view query,
                                                            const std::optional<SearchCursor>& cursor,
                                                            std::size_t page_size) const = 0;
  // The resource behind an encoded action address, when it still offers that action.
  virtual std::optional<vesk_actions::Resource> resource_for(std::string_view action_address) const = 0;
};

}  // namespace vesk_ui
