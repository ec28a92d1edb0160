// The search provider "Database": the workspace's part in the platform's search surfaces. A
// small handle onto the shared ResourceIndexState; every request reaches the state's current search
// catalog under the state's read lock and nothing else. Any thread.
#pragma once

#include <memory>

#include "resources/resource_index.h"
#include "vesk_ui/search/search_provider.h"

namespace db_client {

class DatabaseSearchProvider final : public vesk_ui::SearchProvider {
 public:
  explicit DatabaseSearchProvider(std::shared_ptr<const ResourceIndexState> state) : state_(std::move(state)) {}

  // Nothing is suggested before a query is typed.
  std::vector<vesk_ui::SearchResult> suggestions() const override { return {}; }
  std::string name() const override { return std::string(kSearchProviderName); }
  vesk_ui::SearchStats stats() const override;
  bool cursor_is_current(const vesk_ui::SearchCursor& cursor) const override;
  std::vector<vesk_ui::SearchResult> search_all(std::string_view query) const override;
  std::vector<vesk_ui::SearchResult> search(std::string_view query, std::size_t limit) const override;
  // Before the first catalogue build there is no catalog: an empty page.
  std::expected<vesk_ui::SearchPage, std::string> query_page(std::string_view query,
                                                             const std::optional<vesk_ui::SearchCursor>& cursor,
                                                             std::size_t page_size) const override;
  // The resource of the address's resource part, when it offers the address's action.
  std::optional<vesk_actions::Resource> resource_for(std::string_view action_address) const override;

 private:
  std::shared_ptr<const ResourceIndexState> state_;
};

}  // namespace db_client
