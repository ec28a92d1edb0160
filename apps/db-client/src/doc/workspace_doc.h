// The workspace document as the application reads it: saved connections, saved queries and the
// shared editor text, read out of the platform's CRDT document with forgiving rules (wrongly
// typed or missing fields become defaults, malformed records are skipped). Functions only; they
// keep no reference to the document. UI thread only, like the document itself.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/profile.h"
#include "engine/uuid.h"
#include "vesk_doc/document.h"
#include "vesk_doc/persist.h"

namespace db_client {

// Root keys of the document.
inline constexpr std::string_view kConnectionsKey = "connections";
inline constexpr std::string_view kSavedQueriesKey = "saved_queries";
inline constexpr std::string_view kEditorKey = "editor";
inline constexpr std::string_view kEditorTextKey = "sql";

struct SavedQuery {
  Uuid id;
  std::string name;
  std::string sql;
  bool operator==(const SavedQuery&) const = default;
};

// Live connection records, in list order. The password is always empty and `connected` false.
std::vector<ConnectionProfile> read_connections(const vesk_doc::Document& document);
// Live saved queries, in list order; records without a readable id are left out.
std::vector<SavedQuery> read_saved_queries(const vesk_doc::Document& document);
// The workspace's genesis: the "editor" map with its "sql" text and both record lists, made by
// one fixed change that every replica builds byte for byte and applies before it writes any of
// these keys. No replica ever puts them itself, so two devices (or two processes that started
// before seeing each other) share one editor text instead of each hiding the other's.
const vesk_doc::Change& workspace_genesis();
// Applies the genesis unless the document holds it. Every function here that writes calls it.
void ensure_workspace_genesis(vesk_doc::Document& document);
// How every opener of a workspace folder (the window, the companion, tests) opens it: with the
// genesis applied first, so that no path can ever create a second editor map or record list, and
// with this device told once of its renames that another device's edit undid (see
// workspace_conflicts.h).
vesk_doc::OpenOptions workspace_open_options();

// The shared editor text: the text of the winning "editor" map's winning "sql" text, looking
// past values of another shape, and else the genesis text; empty when there is none.
std::string read_editor_text(const vesk_doc::Document& document);
// The editor's text object by the same rule; never creates one, it applies the genesis.
vesk_doc::ObjId editor_text_object(vesk_doc::Document& document);

// Editor texts that a workspace written before the genesis may hold besides the shown one (two
// devices each created the editor): kept reachable as saved queries named
// kRecoveredEditorTextName, with an id derived from the text object, listed by
// read_saved_queries after the stored records until a record with that id exists.
inline constexpr std::string_view kRecoveredEditorTextName = "Recovered editor text";
struct RecoveredText {
  Uuid id;
  vesk_doc::ObjId text;
};
std::vector<RecoveredText> recovered_editor_texts(const vesk_doc::Document& document);
// Removes a recovered text from the saved queries (it has no record of its own): stores a
// removed record under its id. Returns false when `id` names no recovered text.
std::expected<bool, std::string> dismiss_recovered_text(vesk_doc::Document& document, std::string_view id);
// Replaces the editor content through small text edits. Fails only for text that is not UTF-8.
std::expected<void, std::string> set_editor_text(vesk_doc::Document& document, std::string_view text);

// The record lists of a root key: the genesis list (even when another value was put over the
// key) and every list held at the key. Workspaces written before the genesis may hold one list
// per device that created it; every one is read so that no record is lost. Order: oldest
// creation first, the same on every replica.
std::vector<vesk_doc::ObjId> record_lists(const vesk_doc::Document& document, std::string_view key);
// The list new records go to: the newest of record_lists after applying the genesis.
vesk_doc::ObjId record_list_for_append(vesk_doc::Document& document, std::string_view key);

// Index of the first map in `list` whose "id" is the text `id`, compared byte for byte;
// tombstoned records are found too.
std::optional<std::size_t> find_record(const vesk_doc::Document& document, const vesk_doc::ObjId& list,
                                       std::string_view id);

struct RecordLocation {
  vesk_doc::ObjId list;
  std::size_t index = 0;
  vesk_doc::ObjId record;  // the record's map
};
// find_record over every list of record_lists(key), in reading order.
std::optional<RecordLocation> find_record_in(const vesk_doc::Document& document, std::string_view key,
                                             std::string_view id);

// A new connection: fresh random id, host "localhost", the engine's default port, the rest empty.
ConnectionProfile new_profile(std::string name, EngineKind engine);

// Writes `value` at `key` unless the key already holds an equal scalar of the same type, so that
// replaying an action produces no change. Returns whether something was written.
std::expected<bool, std::string> set_if_changed(vesk_doc::Document& document, const vesk_doc::ObjId& map,
                                                std::string_view key, vesk_doc::Scalar value);

// Record identifiers as stored: the hyphenated form, the 32-digit simple form, the braced form
// and the "urn:uuid:" form, in either letter case.
std::optional<Uuid> parse_record_id(std::string_view text);

}  // namespace db_client
