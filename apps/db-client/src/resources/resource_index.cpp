/*
 * Builds the workspace's addressable resources and the search catalog from the session, the
 * document's saved queries and the editor text. rebuild_resource_index writes a length-prefixed
 * fingerprint of what the build reads and returns early when it matches the last successful build.
 * Otherwise it builds three parts: the connections (head), the open connection's catalogue, and
 * the tail (result, transaction, history, saved queries). The catalogue part is reused while its
 * key is unchanged, and the catalog is refilled only when some part's records differ from those
 * last indexed. Readers take the shared lock and look addresses up across the stored parts. The
 * workspace resource is made on each request from the stored inputs.
 */
#include "resources/resource_index.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "actions/apply.h"
#include "actions/encoding.h"
#include "doc/workspace_doc.h"
#include "session/summary.h"

namespace db_client {

using vesk_actions::ActionArgs;
using vesk_actions::ActionEffects;
using vesk_actions::ActionSpec;
using vesk_actions::EncodedAction;
using vesk_actions::Resource;
using vesk_ui::SearchRecord;

namespace {

// Collaborative edits: they change the shared document, at once.
constexpr ActionEffects kEdit{false, false, false};


// ---- fingerprint --------------------------------------------------------------------------

// A decimal number held in place, so that writing it allocates nothing.
class Num {
 public:
  // A uint64 has at most 20 decimal digits, so to_chars always fits and ptr marks the end; 4096
  // gives size_ 4.
  explicit Num(std::uint64_t value) { size_ = static_cast<std::size_t>(std::to_chars(buf_.data(), buf_.data() + buf_.size(), value).ptr - buf_.data()); }
  std::string_view view() const { return {buf_.data(), size_}; }

 private:
  std::array<char, 20> buf_{};
  std::size_t size_ = 0;
};

std::string_view flag(bool on) { return on ? "true" : "false"; }

// Writes segments as "<length in bytes>:<text>", so that no two different sequences of segments
// read the same.
class FingerprintWriter {
 public:
  // Clearing rather than replacing keeps the buffer's capacity, so a reused scratch string is
  // rewritten without reallocating.
  explicit FingerprintWriter(std::string& out) : out_(out) { out_.clear(); }

  // The prefix is the summed byte length of all parts, so {"column:", "id", ":", "int"} is written
  // "13:column:id:int".
  void segment(std::initializer_list<std::string_view> parts) {
    std::size_t length = 0;
    for (auto p : parts) length += p.size();
    out_ += Num(length).view();
    out_.push_back(':');
    for (auto p : parts) out_ += p;
  }

 private:
  std::string& out_;
};

// Where the segments the catalogue part depends on sit in the fingerprint text.
struct FingerprintRanges {
  std::size_t active_begin = 0, active_end = 0;
  std::size_t catalogue_begin = 0, catalogue_end = 0;
};

// The segment order is fixed, so equal inputs always give byte-equal text. The returned ranges let
// the catalogue cache compare just the active-connection and catalogue segments.
FingerprintRanges write_fingerprint(std::string& out, const Session& session, const vesk_doc::Document* document,
                                    const std::vector<SavedQuery>& saved, bool mutations_allowed) {
  FingerprintRanges ranges;
  FingerprintWriter w(out);
  // Any change to the document (a collaborator's edit of a saved query's text among them) moves
  // its revision, which is cheaper to read than the heads and changes whenever they do.
  if (document) w.segment({"heads:r", Num(document->revision()).view()});
  else w.segment({"heads:none"});

  const ConnectionProfile* active = session.active_connection();
  std::string active_id = active ? active->id.to_string() : std::string();
  // The range covers only the id and connected flag, not the database name, which the cache key
  // adds separately.
  ranges.active_begin = out.size();
  w.segment({"active:", active ? std::string_view(active_id) : std::string_view("none"), ":connected:",
             flag(active && active->connected)});
  ranges.active_end = out.size();

  // Name, location and connected flag feed the head part, together with the mutations flag written
  // last.
  for (const auto& c : session.connections()) {
    std::string id = c.id.to_string();
    std::string location = location_text(c);
    w.segment({"connection:", id, ":", c.name, ":", location, ":", flag(c.connected)});
  }
  // Only schema names, relation names and kinds, and column names and types enter. These are the
  // fields build_catalogue_part reads, so no other catalogue change moves the fingerprint.
  ranges.catalogue_begin = out.size();
  for (const auto& schema : session.catalog().schemas) {
    w.segment({schema.name});
    for (const auto& table : schema.tables) {
      w.segment({"relation:", table.name, ":", table.is_view ? "View" : "Table"});
      for (const auto& column : table.columns) w.segment({"column:", column.name, ":", column.data_type});
    }
  }
  ranges.catalogue_end = out.size();
  // Only id and name are written here. A query's SQL reaches the fingerprint only through the
  // document revision.
  for (const auto& q : saved) {
    std::string id = q.id.to_string();
    w.segment({"saved-query:", id, ":", q.name});
  }
  // The generation makes a repeated result with an identical summary still read as new.
  if (const auto& result = session.query_result()) {
    std::string summary = result_summary(*result);
    w.segment({"query-result:", Num(session.result_generation()).view(), ":", summary});
  }
  for (const auto& entry : session.history().entries()) {
    std::string id = entry.connection_id.to_string();
    w.segment({"history:", id, ":", Num(entry.generation).view(), ":", entry.summary});
  }
  w.segment({"connection-mutations:", flag(mutations_allowed)});
  return ranges;
}

// ---- resources ----------------------------------------------------------------------------

ActionSpec operation_spec(std::string id, std::string label, const DbClientOperation& op, ActionEffects effects) {
  // Wraps an encoded operation with the given effects; callers chain destructive() on the returned
  // spec where needed.
  ActionSpec spec(std::move(id), std::move(label), encode_operation(op));
  spec.with_effects(effects);
  return spec;
}

// Document actions always carry kEdit, since they change the shared document.
ActionSpec action_spec(std::string id, std::string label, const DbAction& action) {
  ActionSpec spec(std::move(id), std::move(label), encode_action(action));
  spec.with_effects(kEdit);
  return spec;
}

// "prefix/part/part": names go in as they are, so a name holding "/" adds a level. With
// `escaped`, "%" and "/" inside a name are written "%25" and "%2F", which no other name can
// produce from the same parts.
std::string path_address(std::string_view prefix, std::initializer_list<std::string_view> parts, bool escaped) {
  // With prefix "relation" and parts {"c1", "public", "a/b"}: plain gives
  // "relation/c1/public/a/b"; escaped gives "relation/c1/public/a%2Fb".
  std::string out(prefix);
  for (auto part : parts) {
    out.push_back('/');
    if (!escaped) {
      out += part;
      continue;
    }
    for (char c : part) {
      if (c == '%') out += "%25";
      else if (c == '/') out += "%2F";
      else out.push_back(c);
    }
  }
  return out;
}

// True for '%' too, since escaping rewrites such names as well. For parts holding neither
// character, the escaped form equals the plain one, so retrying could not help.
bool holds_slash(std::initializer_list<std::string_view> parts) {
  for (auto p : parts)
    if (p.find('/') != std::string_view::npos || p.find('%') != std::string_view::npos) return true;
  return false;
}

}  // namespace

// One piece of a build: its resources and search records, immutable once stored.
struct ResourceIndexPart {
  // The transparent comparator lets find take a string_view address without building a string.
  std::map<std::string, Resource, std::less<>> resources;
  // Kept in insertion order; a build concatenates head, catalogue and tail records in that order.
  std::vector<SearchRecord> records;

  // Stores the resource under the first of its candidate addresses that is free and returns
  // that address; none when every candidate is taken. The plain form comes first; two names
  // holding "/" can meet there ("a/b"."c" and "a"."b/c"), and the later one then takes the
  // escaped form rather than hiding the other or running its actions.
  std::optional<std::string> place(Resource resource, std::string_view prefix,
                                   std::initializer_list<std::string_view> parts) {
    std::string address = path_address(prefix, parts, false);
    if (resources.contains(address)) {
      // A collision with no '/' or '%' is a true duplicate: the later resource is dropped. Callers
      // record only when placing succeeds, so its search record is dropped with it.
      if (!holds_slash(parts)) return std::nullopt;
      address = path_address(prefix, parts, true);
      if (resources.contains(address)) return std::nullopt;
    }
    return store(std::move(resource), std::move(address));
  }

  // For addresses made of an identifier: a record listed twice keeps its first resource.
  std::optional<std::string> place_exact(Resource resource, std::string address) {
    // A duplicate is dropped whole, with no escaped fallback.
    if (resources.contains(address)) return std::nullopt;
    return store(std::move(resource), std::move(address));
  }

  // The target pairs the stored address with an action id, so choosing the result runs that action
  // on that resource, once resource_for finds both again.
  void record(const std::string& address, std::string title, std::optional<std::string> subtitle,
              std::string_view action, std::string search_text) {
    SearchRecord r;
    r.resource_address = address;
    r.search_text = std::move(search_text);
    r.result.provider = std::string(kSearchProviderName);
    r.result.title = std::move(title);
    r.result.subtitle = std::move(subtitle);
    r.result.target = vesk_actions::ActionAddress{address, std::string(action)}.encode();
    records.push_back(std::move(r));
  }

 private:
  // The address is written into the resource and used as its key, so lookups and the resource
  // always agree.
  std::optional<std::string> store(Resource resource, std::string address) {
    resource.address = address;
    resources.emplace(address, std::move(resource));
    return address;
  }
};

namespace {

// The connections, first in the catalogue's order.
ResourceIndexPart build_connections(const Session& session, bool mutations_allowed) {
  // Connect is offered for every connection. Remove and Rename are added only when mutations are
  // allowed, which is why that flag is in the fingerprint.
  ResourceIndexPart b;
  for (const auto& c : session.connections()) {
    std::string id = c.id.to_string();
    Resource r{{}, "database.connection", c.name, {}};
    r.actions.push_back(
        operation_spec("connect", "Connect", db_operation::Connect{id}, ActionEffects::command()));
    if (mutations_allowed) {
      r.actions.push_back(action_spec("remove", "Remove saved connection", remove_connection_action(c.id)).destructive());
      ActionSpec rename("rename", "Rename");
      rename.with_parameter("Connection name", c.name).with_effects(kEdit).with_execution(
          [id](const ActionArgs& args) -> std::expected<EncodedAction, std::string> {
            // A missing or whitespace-only value, such as "  ", is refused. Otherwise the name is
            // sent as typed, without trimming.
            std::string name(args.text(vesk_actions::kValueArgument).value_or(""));
            if (name.find_first_not_of(" \t\r\n") == std::string::npos)
              return std::unexpected(std::string("a connection needs a name"));
            return encode_action(db_action::RenameConnection{id, std::move(name)});
          });
      r.actions.push_back(std::move(rename));
    }
    std::string location = location_text(c);
    // Keyed by id alone, so a second connection with the same id and its record are left out.
    if (auto address = b.place_exact(std::move(r), "connection:" + id))
      b.record(*address, c.name, location, "connect", fmt::format("{} {}", c.name, location));
  }
  return b;
}

std::string database_title(const ConnectionProfile& active) {
  // An empty database name falls back to a fixed title, which is also used as an address part and
  // in the cache key.
  return active.database.empty() ? std::string("Connected database") : active.database;
}

// The open connection's database, schemas, tables, views and columns: the bulk of a large
// catalogue, rebuilt only when the connection or its catalogue changes.
ResourceIndexPart build_catalogue_part(const ConnectionProfile& active, const Catalog& catalog) {
  // Each resource is placed before its record is written, so a collision drops the record as well.
  // A column is placed under its own relation's parts.
  ResourceIndexPart b;
  std::string id = active.id.to_string();
  std::string database = database_title(active);

  Resource db{{}, "database.database", database, {}};
  db.actions.push_back(operation_spec("focus", "Show database", db_operation::FocusCatalog{id, std::nullopt},
                                      ActionEffects::reveal()));
  if (auto address = b.place(std::move(db), "database", {id, database}))
    b.record(*address, database, std::string("Active database"), "focus", database);

  for (const auto& schema : catalog.schemas) {
    Resource s{{}, "database.schema", schema.name, {}};
    s.actions.push_back(operation_spec("focus", "Show schema", db_operation::FocusCatalog{id, schema.name},
                                       ActionEffects::reveal()));
    if (auto address = b.place(std::move(s), "schema", {id, schema.name}))
      b.record(*address, schema.name, "Schema in " + database, "focus", schema.name);

    for (const auto& table : schema.tables) {
      std::string_view kind_word = table.is_view ? "View" : "Table";
      // The table and each of its columns get copies of the same Browse action, so a column result
      // opens its table's rows.
      std::vector<ActionSpec> relation_actions;
      relation_actions.push_back(operation_spec("browse", "Browse rows",
                                                db_operation::BrowseTable{id, schema.name, table.name},
                                                ActionEffects::command()));
      Resource t{{}, table.is_view ? "database.view" : "database.table", table.name, relation_actions};
      if (auto address = b.place(std::move(t), "relation", {id, schema.name, table.name}))
        b.record(*address, table.name, fmt::format("{}.{}", schema.name, table.name), "browse",
                 fmt::format("{} {} {}", schema.name, table.name, kind_word));

      for (const auto& column : table.columns) {
        Resource col{{}, "database.column", column.name, relation_actions};
        if (auto address = b.place(std::move(col), "column", {id, schema.name, table.name, column.name}))
          b.record(*address, column.name, fmt::format("{}.{} · {}", schema.name, table.name, column.data_type),
                   "browse", fmt::format("{} {} {} {}", schema.name, table.name, column.name, column.data_type));
      }
    }
  }
  return b;
}

// What follows the catalogue: the open connection's result, transaction and history, then the
// saved queries.
ResourceIndexPart build_tail(const Session& session, const std::vector<SavedQuery>& saved) {
  ResourceIndexPart b;
  const ConnectionProfile* active = session.active_connection();
  if (active && active->connected) {
    std::string id = active->id.to_string();
    if (const auto& result = session.query_result()) {
      // The generation is in both the address and the operations. Once a new result is stored, a
      // target from an earlier one no longer resolves.
      std::uint64_t generation = session.result_generation();
      std::string summary = result_summary(*result);
      Resource qr{{}, "database.query-result", summary, {}};
      qr.actions.push_back(operation_spec("show", "Show query result", db_operation::ShowResult{id, generation},
                                          ActionEffects::reveal()));
      // Export CSV is offered only for results that carry a result set.
      if (result->has_result_set)
        qr.actions.push_back(operation_spec("export_csv", "Export CSV", db_operation::ExportCsv{id, generation},
                                            ActionEffects::command()));
      if (auto address = b.place(std::move(qr), "query-result", {id, Num(generation).view()}))
        b.record(*address, "Current query result", summary, "show", "query result " + summary);
    }

    // Begin is a plain command, while Commit and Rollback are marked destructive.
    Resource tx{{}, "database.transaction", "Transaction", {}};
    tx.actions.push_back(operation_spec("begin", "Begin transaction", db_operation::RunQuery{id, "BEGIN"},
                                        ActionEffects::command()));
    tx.actions.push_back(operation_spec("commit", "Commit transaction", db_operation::RunQuery{id, "COMMIT"},
                                        ActionEffects::command())
                             .destructive());
    tx.actions.push_back(operation_spec("rollback", "Roll back transaction", db_operation::RunQuery{id, "ROLLBACK"},
                                        ActionEffects::command())
                             .destructive());
    if (auto address = b.place(std::move(tx), "transaction", {id}))
      b.record(*address, "Transaction", std::string("Active database"), "begin", "transaction begin commit rollback");

    // Placed without a record: it resolves by address but never shows in search.
    b.place(Resource{{}, "database.query-history", "Local query history", {}}, "query-history", {id});

    for (const auto& entry : session.history().entries()) {
      // Only the open connection's entries become resources, though every entry enters the
      // fingerprint.
      if (entry.connection_id != active->id) continue;
      std::string title = fmt::format("Query {} · {}", entry.generation, entry.summary);
      Resource h{{}, "database.query-history-entry", title, {}};
      h.actions.push_back(operation_spec("run", "Run historical query", db_operation::RunHistory{id, entry.generation},
                                         ActionEffects::command())
                              .destructive());
      if (auto address = b.place(std::move(h), "query-history-entry", {id, Num(entry.generation).view()}))
        b.record(*address, title, std::string("Local only — never shared with collaborators"), "run",
                 fmt::format("query {} {}", entry.generation, entry.summary));
    }
  }

  // Saved queries are listed even with no connection open; their Run operation then carries an
  // empty connection id.
  std::string active_id = active ? active->id.to_string() : std::string();
  for (const auto& q : saved) {
    std::string id = q.id.to_string();
    Resource r{{}, "database.saved-query", q.name, {}};
    r.actions.push_back(operation_spec("run", "Run saved query", db_operation::RunQuery{active_id, q.sql},
                                       ActionEffects::command())
                            .destructive());
    r.actions.push_back(action_spec("remove", "Remove saved query", remove_query_action(q.id)).destructive());
    if (auto address = b.place_exact(std::move(r), "saved-query:" + id))
      b.record(*address, q.name, std::string("Collaborative saved query"), "run", q.name);
  }
  return b;
}

// Counts \f and \v as blank too, unlike the rename check above.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

// Run SQL is always present but marked unavailable when not connected. Save appears only when the
// editor text is not blank.
vesk_actions::Resource workspace_resource(const WorkspaceInputs& inputs) {
  Resource r{std::string(kWorkspaceAddress), "database.workspace", "Database", {}};

  ActionSpec query("query", "Run SQL");
  query.with_parameter("SQL query", "SELECT …")
      .with_effects(ActionEffects::command())
      .with_execution([id = inputs.active_connection_id](const ActionArgs& args) {
        std::string sql(args.text(vesk_actions::kValueArgument).value_or(""));
        return vesk_actions::enforce_operation_type(encode_operation(db_operation::RunQuery{id, std::move(sql)}),
                                                    kOperationKind);
      })
      .destructive();
  if (!inputs.active_connected)
    query.unavailable_because("not_connected", "Open a saved connection before running SQL");
  r.actions.push_back(std::move(query));

  if (!blank(inputs.editor_text)) {
    ActionSpec save("save_query", "Save current query");
    save.with_parameter("Query name", "Saved query")
        .with_effects(kEdit)
        .with_execution([sql = inputs.editor_text](const ActionArgs& args) -> std::expected<EncodedAction, std::string> {
          std::string name(args.text(vesk_actions::kValueArgument).value_or(""));
          if (blank(name)) return std::unexpected(std::string("a saved query needs a name"));
          return encode_action(save_query_action(std::move(name), sql));
        });
    r.actions.push_back(std::move(save));
  }
  return r;
}

// ---- the state ------------------------------------------------------------------------------

namespace {

// Looks the address up in each part, smallest first.
const Resource* find_in(std::initializer_list<const ResourceIndexPart*> parts, std::string_view address) {
  for (const auto* part : parts) {
    // Parts are null until the first successful build.
    if (!part) continue;
    auto it = part->resources.find(address);
    if (it != part->resources.end()) return &it->second;
  }
  return nullptr;
}

bool same_records(const std::shared_ptr<const ResourceIndexPart>& a, const std::shared_ptr<const ResourceIndexPart>& b) {
  // A kept catalogue part is the same pointer, so the usual case skips comparing its large record
  // list.
  if (a == b) return true;
  if (!a || !b) return false;
  return a->records == b->records;
}

}  // namespace

std::optional<vesk_actions::Resource> ResourceIndexState::resolve_resource(std::string_view address) const {
  std::shared_lock lock(mutex_);
  // Made fresh on each request, so its actions always reflect the latest stored inputs.
  if (address == kWorkspaceAddress) return workspace_resource(workspace_);
  if (const auto* r = find_in({head_.get(), tail_.get(), catalogue_.get()}, address)) return *r;
  return std::nullopt;
}

std::vector<vesk_actions::Resource> ResourceIndexState::application_resources() const {
  std::shared_lock lock(mutex_);
  return {workspace_resource(workspace_)};
}

vesk_actions::ResourcePage ResourceIndexState::application_resources_page(std::size_t start, std::size_t limit) const {
  vesk_actions::ResourcePage page;
  // There is a single item: any start other than 0, or a zero limit, gives an empty page.
  if (start == 0 && limit > 0) page.items = application_resources();
  return page;
}

std::shared_ptr<vesk_ui::SearchCatalog> ResourceIndexState::search_catalog() const {
  std::shared_lock lock(mutex_);
  return catalog_;
}

std::optional<std::string> ResourceIndexState::last_error() const {
  std::shared_lock lock(mutex_);
  return error_;
}

bool ResourceIndexState::built() const {
  std::shared_lock lock(mutex_);
  return built_;
}

std::size_t ResourceIndexState::resource_count() const {
  std::shared_lock lock(mutex_);
  std::size_t n = 0;
  // Counts only placed resources; the workspace resource is not included.
  for (const auto* part : {head_.get(), catalogue_.get(), tail_.get()})
    if (part) n += part->resources.size();
  return n;
}

std::vector<std::string> ResourceIndexState::addresses() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  for (const auto* part : {head_.get(), catalogue_.get(), tail_.get()})
    if (part)
      for (const auto& [address, resource] : part->resources) out.push_back(address);
  // Each map is ordered, but the three are concatenated, so the whole list needs its own sort.
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t ResourceIndexState::builds() const {
  std::shared_lock lock(mutex_);
  return builds_;
}

std::size_t ResourceIndexState::index_refills() const {
  std::shared_lock lock(mutex_);
  return refills_;
}

// The steps run in order: update the workspace inputs, fingerprint, return early if unchanged,
// rebuild the parts, refill the catalog if needed, then publish under the write lock.
std::expected<void, std::string> rebuild_resource_index(ResourceIndexState& state, const Session& session,
                                                   const vesk_doc::Document* document, std::string_view editor_text,
                                                   bool mutations_allowed) {
  // The workspace resource is built on request, from the latest of these.
  const ConnectionProfile* active = session.active_connection();
  {
    std::shared_lock lock(state.mutex_);
    // The editor text is not in the fingerprint, so this update must run before the early return
    // below or edits would be lost.
    bool same = state.workspace_.active_connected == (active && active->connected) &&
                state.workspace_.editor_text == editor_text &&
                (active ? state.workspace_.active_connection_id == active->id.to_string()
                        : state.workspace_.active_connection_id.empty());
    if (!same) {
      // A shared lock cannot be upgraded, so it is released before the unique lock is taken;
      // holding both would deadlock.
      lock.unlock();
      WorkspaceInputs inputs{active ? active->id.to_string() : std::string(), active && active->connected,
                             std::string(editor_text)};
      std::unique_lock write(state.mutex_);
      state.workspace_ = std::move(inputs);
    }
  }

  std::vector<SavedQuery> saved = document ? read_saved_queries(*document) : std::vector<SavedQuery>{};
  // The fingerprint is written into scratch_, so the comparison below allocates nothing once the
  // buffers have grown.
  FingerprintRanges ranges = write_fingerprint(state.scratch_, session, document, saved, mutations_allowed);
  std::shared_ptr<vesk_ui::SearchCatalog> catalog;
  {
    std::shared_lock lock(state.mutex_);
    // built_ is false before the first success, so the first call always builds, even if the texts
    // are equal.
    if (state.built_ && state.fingerprint_ == state.scratch_) return {};
    catalog = state.catalog_;
  }

  // The catalogue part is what a large database makes large; it depends only on the open
  // connection (its id, whether it is open, its database name) and its catalogue, so it is kept
  // while those stay as they were.
  std::string_view active_segment = std::string_view(state.scratch_).substr(ranges.active_begin, ranges.active_end - ranges.active_begin);
  // These views point into scratch_ and stay valid only until it is next written or swapped; the
  // cache keys below copy them into strings.
  std::string_view catalogue_segments =
      std::string_view(state.scratch_).substr(ranges.catalogue_begin, ranges.catalogue_end - ranges.catalogue_begin);
  // Empty when not connected, matching the empty part built in that case.
  std::string database = active && active->connected ? database_title(*active) : std::string();
  bool catalogue_kept = state.catalogue_cache_ && state.catalogue_key_database_ == database &&
                        state.catalogue_key_active_ == active_segment &&
                        state.catalogue_key_segments_ == catalogue_segments;
  // When not connected, the cached part is empty but still keyed, so staying disconnected keeps
  // reusing it.
  if (!catalogue_kept) {
    state.catalogue_cache_ = std::make_shared<const ResourceIndexPart>(
        active && active->connected ? build_catalogue_part(*active, session.catalog()) : ResourceIndexPart{});
    state.catalogue_key_database_ = std::move(database);
    state.catalogue_key_active_ = active_segment;
    state.catalogue_key_segments_ = catalogue_segments;
  }
  // Head and tail are small and rebuilt on every call that gets past the early return.
  auto head = std::make_shared<const ResourceIndexPart>(build_connections(session, mutations_allowed));
  auto tail = std::make_shared<const ResourceIndexPart>(build_tail(session, saved));
  auto catalogue = state.catalogue_cache_;

  std::expected<void, std::string> indexed;
  // Records are compared by value with those last indexed. If only mutations_allowed flips, the
  // head's actions change but not its records, so the resources are swapped without refilling the
  // catalog.
  bool refill = !catalog || !same_records(head, state.indexed_head_) ||
                !same_records(catalogue, state.indexed_catalogue_) || !same_records(tail, state.indexed_tail_);
  // The catalog is created only on the first successful build; a failure here is reported like a
  // failed refill.
  if (!catalog) {
    auto created = vesk_ui::SearchCatalog::create(std::string(kSearchProviderName));
    if (created) catalog = std::move(*created);
    else indexed = std::unexpected(created.error());
  }
  if (indexed && refill) {
    std::vector<SearchRecord> records;
    records.reserve(head->records.size() + catalogue->records.size() + tail->records.size());
    for (const auto* part : {head.get(), catalogue.get(), tail.get()})
      records.insert(records.end(), part->records.begin(), part->records.end());
    // The catalog receives every record from all three parts at once, in head, catalogue, tail
    // order.
    indexed = catalog->replace(records);
  }
  // On failure only error_ changes. fingerprint_ and built_ keep their old values, so the next
  // call does not return early and tries again.
  if (!indexed) {
    std::string error = "Database search index refresh failed: " + indexed.error();
    std::unique_lock lock(state.mutex_);
    state.error_ = error;
    return std::unexpected(error);
  }
  // These are updated only after replace succeeds, so a failed refill is compared against what the
  // catalog really holds.
  if (refill) {
    state.indexed_head_ = head;
    state.indexed_catalogue_ = catalogue;
    state.indexed_tail_ = tail;
  }

  // Declared before the lock, so they are destroyed after it is released, and a large old part is
  // freed outside the lock.
  std::shared_ptr<const ResourceIndexPart> previous_head, previous_tail, previous_catalogue;  // released after the lock
  std::unique_lock lock(state.mutex_);
  // The stored fingerprint's buffer becomes the next refresh's scratch space.
  std::swap(state.fingerprint_, state.scratch_);
  previous_head = std::exchange(state.head_, std::move(head));
  previous_tail = std::exchange(state.tail_, std::move(tail));
  previous_catalogue = std::exchange(state.catalogue_, std::move(catalogue));
  state.catalog_ = std::move(catalog);
  state.error_.reset();
  state.built_ = true;
  ++state.builds_;
  if (refill) ++state.refills_;
  return {};
}

}  // namespace db_client
