// The resource index: the workspace's resources (connections, the open database, schemas,
// tables, views, columns, the result, the transaction, history entries, saved queries) with their
// actions, and the search records that find them. Rebuilt by the document refresh on the UI
// thread when its fingerprint changed; read from any thread under the state's reader-writer lock.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "session/session.h"
#include "vesk_actions/resource.h"
#include "vesk_doc/document.h"
#include "vesk_ui/search/search_catalog.h"

namespace db_client {

// The provider and catalog name under which the workspace's records are searched.
inline constexpr std::string_view kSearchProviderName = "Database";
// The workspace resource's address.
inline constexpr std::string_view kWorkspaceAddress = "database";

// What the workspace resource is built from; kept in the state because the platform may ask
// for that resource from any thread, where the Session cannot be read.
struct WorkspaceInputs {
  std::string active_connection_id;  // empty when no connection is selected
  bool active_connected = false;
  std::string editor_text;
  bool operator==(const WorkspaceInputs&) const = default;
};

// The workspace resource: "Run SQL" (unavailable until the active connection is open) and, when
// the editor holds more than white space, "Save current query". Built fresh on every request.
vesk_actions::Resource workspace_resource(const WorkspaceInputs& inputs);

// A piece of a build (resources and search records), immutable once stored.
struct ResourceIndexPart;

class ResourceIndexState {
 public:
  ResourceIndexState() = default;
  ResourceIndexState(const ResourceIndexState&) = delete;
  ResourceIndexState& operator=(const ResourceIndexState&) = delete;

  // --- any thread (each takes the read lock) ------------------------------------------------
  // "database" gives the workspace resource, built fresh; other addresses a copy of the stored
  // resource, or nothing.
  std::optional<vesk_actions::Resource> resolve_resource(std::string_view address) const;
  // The application-level resources: the workspace resource alone.
  std::vector<vesk_actions::Resource> application_resources() const;
  // The same in pages: the workspace resource is the only item of the first page (start 0)
  // when the limit is not 0; every other page is empty.
  vesk_actions::ResourcePage application_resources_page(std::size_t start, std::size_t limit) const;
  // Null until the first build created it.
  std::shared_ptr<vesk_ui::SearchCatalog> search_catalog() const;
  std::optional<std::string> last_error() const;
  bool built() const;
  std::size_t resource_count() const;
  // The addresses of every stored resource, in address order (diagnostics and tests).
  std::vector<std::string> addresses() const;
  // How many builds stored new resources, and how many of those refilled the search catalog.
  std::size_t builds() const;
  std::size_t index_refills() const;

 private:
  friend std::expected<void, std::string> rebuild_resource_index(ResourceIndexState&, const Session&, const vesk_doc::Document*,
                                                            std::string_view, bool);

  mutable std::shared_mutex mutex_;
  // Guarded by mutex_. A build is stored in three parts: the connections; the open
  // connection's database, schemas, tables, views and columns; what follows them.
  std::string fingerprint_;
  bool built_ = false;
  std::shared_ptr<const ResourceIndexPart> head_;
  std::shared_ptr<const ResourceIndexPart> catalogue_;
  std::shared_ptr<const ResourceIndexPart> tail_;
  std::shared_ptr<vesk_ui::SearchCatalog> catalog_;
  std::optional<std::string> error_;
  WorkspaceInputs workspace_;
  std::size_t builds_ = 0;
  std::size_t refills_ = 0;

  // The builder's own, on the UI thread only: the scratch buffer that keeps an unchanged refresh
  // free of allocations; the catalogue part with what it was built from, so that a build caused
  // by anything else (typing in the editor moves the document) reuses it; and the parts the
  // search catalog holds, so that a build whose records did not change leaves the index (and
  // its cursors) alone.
  std::string scratch_;
  std::shared_ptr<const ResourceIndexPart> catalogue_cache_;
  std::string catalogue_key_database_;
  std::string catalogue_key_active_;
  std::string catalogue_key_segments_;
  std::shared_ptr<const ResourceIndexPart> indexed_head_;
  std::shared_ptr<const ResourceIndexPart> indexed_catalogue_;
  std::shared_ptr<const ResourceIndexPart> indexed_tail_;
};

// The refresh step of the document refresh. Computes the fingerprint of everything the
// catalogue is built from; when it equals the last build's, nothing is built. Otherwise builds
// every resource and search record, refills the search catalog (created, named "Database", by
// the first build) and stores the result. `document` is null when the workspace has none (its
// saved queries are then none); `editor_text` is the SQL editor's text; `mutations_allowed` is
// false in demo mode, where connections cannot be renamed or removed through the catalogue.
// On a catalog failure the previous resources, index and fingerprint stay, the error is stored
// and returned ("Database search index refresh failed: ..."), and the next refresh tries again.
std::expected<void, std::string> rebuild_resource_index(ResourceIndexState& state, const Session& session,
                                                   const vesk_doc::Document* document, std::string_view editor_text,
                                                   bool mutations_allowed);

}  // namespace db_client
