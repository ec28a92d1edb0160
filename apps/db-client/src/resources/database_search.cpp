/*
 * Each request fetches the state's current search catalog once and forwards to it. Before any
 * catalog exists, stats are default apart from the provider name, no cursor is current and every
 * page is empty. search and search_all both go through query_page with no cursor, so they return
 * only a first page capped at the catalog's maximum page size.
 */
#include "resources/database_search.h"

#include <algorithm>

namespace db_client {

vesk_ui::SearchStats DatabaseSearchProvider::stats() const {
  if (auto catalog = state_->search_catalog()) return catalog->stats();
  vesk_ui::SearchStats none;
  none.name = std::string(kSearchProviderName);
  return none;
}

bool DatabaseSearchProvider::cursor_is_current(const vesk_ui::SearchCursor& cursor) const {
  auto catalog = state_->search_catalog();
  return catalog && catalog->cursor_is_current(cursor);
}

std::vector<vesk_ui::SearchResult> DatabaseSearchProvider::search_all(std::string_view query) const {
  return search(query, vesk_ui::SearchCatalog::kMaxPageSize);
}

std::vector<vesk_ui::SearchResult> DatabaseSearchProvider::search(std::string_view query, std::size_t limit) const {
  auto page = query_page(query, std::nullopt, std::min(limit, vesk_ui::SearchCatalog::kMaxPageSize));
  // A failed page reads as no results, and its error text is dropped.
  if (!page) return {};
  return std::move(page->results);
}

std::expected<vesk_ui::SearchPage, std::string> DatabaseSearchProvider::query_page(
    std::string_view query, const std::optional<vesk_ui::SearchCursor>& cursor, std::size_t page_size) const {
  auto catalog = state_->search_catalog();
  if (!catalog) return vesk_ui::SearchPage{};
  return catalog->query_page(query, cursor, page_size);
}

std::optional<vesk_actions::Resource> DatabaseSearchProvider::resource_for(std::string_view action_address) const {
  auto address = vesk_actions::ActionAddress::decode(action_address);
  if (!address) return std::nullopt;
  auto resource = state_->resolve_resource(address->resource);
  // A target whose resource has gone, or no longer offers that action, resolves to nothing, so a
  // stale search result is not run.
  if (!resource || !resource->action(address->action)) return std::nullopt;
  return resource;
}

}  // namespace db_client
