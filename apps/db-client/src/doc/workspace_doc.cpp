/*
 * Reads connections, saved queries and the editor text out of the shared document, and writes the
 * few records the application creates. A fixed genesis change creates the editor map, its text and
 * both record lists at known counters, so every replica shares those objects. Writing functions
 * apply the genesis first, and readers also look at every concurrent value left by older
 * documents. Records are read leniently through small typed getters. Editor texts that lost a
 * concurrent write are listed as recovered saved queries until a record with their derived id is
 * stored.
 */
#include "doc/workspace_doc.h"

#include <algorithm>

#include <fmt/format.h>

#include "doc/workspace_conflicts.h"
#include "vesk_base/fatal.h"
#include "vesk_doc/diff.h"

namespace db_client {

using vesk_doc::Document;
using vesk_doc::ObjId;
using vesk_doc::ObjRef;
using vesk_doc::ObjType;
using vesk_doc::Value;

namespace {

std::optional<std::string> read_text(const Document& doc, const ObjId& map, std::string_view key) {
  auto value = doc.get(map, key);
  if (!value) return std::nullopt;
  // A value of another type reads as absent, so callers fall back to their default.
  if (auto* text = std::get_if<std::string>(&*value)) return std::move(*text);
  return std::nullopt;
}

std::optional<bool> read_bool(const Document& doc, const ObjId& map, std::string_view key) {
  auto value = doc.get(map, key);
  if (!value) return std::nullopt;
  if (auto* flag = std::get_if<bool>(&*value)) return *flag;
  return std::nullopt;
}

// A stored port from 0 (the engine's default) to 65535. Any other integer (a peer's 70000 or -1)
// is not cut to 16 bits, which would reach another server: the record reads with port 0 and a
// problem that refuses to connect it.
std::uint16_t read_port(const Document& doc, const ObjId& map, std::string& problem) {
  auto value = doc.get(map, "port");
  // A missing port reads as 0 with no problem set.
  if (!value) return 0;
  std::string shown;
  if (auto* s = std::get_if<std::int64_t>(&*value)) {
    // Signed and unsigned integers are both accepted: 8080 stored either way returns 8080, while
    // -1 or 70000 fall through to the problem text.
    if (*s >= 0 && *s <= 65535) return static_cast<std::uint16_t>(*s);
    shown = std::to_string(*s);
  } else if (auto* u = std::get_if<std::uint64_t>(&*value)) {
    if (*u <= 65535) return static_cast<std::uint16_t>(*u);
    shown = std::to_string(*u);
  } else {
    // A value that is not an integer reads as 0 without a problem.
    return 0;
  }
  problem = fmt::format("The saved port {} is not a number from 1 to 65535; edit the connection", shown);
  return 0;
}

// Accepts both letter cases; -1 marks any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Uuid> parse_simple(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  Uuid id;
  // Two digits per byte, high nibble first: "0a" gives 10 and "ff" gives 255. One non-hex digit
  // rejects the whole id.
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_digit(digits[2 * i]);
    int lo = hex_digit(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return id;
}

// Calls `visit(list, index, record_map)` for every map element of every record list under
// `key`; stops early when visit returns false.
template <class Visit>
void for_each_record(const Document& doc, std::string_view key, Visit&& visit) {
  for (const ObjId& list : record_lists(doc, key)) {
    std::size_t length = doc.length(list);
    for (std::size_t i = 0; i < length; ++i) {
      auto record = doc.get_object(list, i, ObjType::Map);
      if (!record) continue;
      // A false return ends the whole walk, not just the current list.
      if (!visit(list, i, *record)) return;
    }
  }
}

}  // namespace

std::optional<Uuid> parse_record_id(std::string_view text) {
  // The form is chosen by length alone: 36 hyphenated, 32 simple, 38 braced, 45 with the urn
  // prefix. Uuid::parse checks the rest.
  if (text.size() == 36) return Uuid::parse(text);
  if (text.size() == 32) return parse_simple(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return Uuid::parse(text.substr(1, 36));
  constexpr std::string_view urn = "urn:uuid:";
  if (text.size() == urn.size() + 36 && text.starts_with(urn)) return Uuid::parse(text.substr(urn.size()));
  return std::nullopt;
}

const vesk_doc::Change& workspace_genesis() {
  // Built once, on first use, and returned by reference for the rest of the process.
  static const vesk_doc::Change genesis = [] {
    using vesk_doc::Op;
    using vesk_doc::OpKind;
    // The editor map is the genesis's first operation; the "sql" text names it by counter 1
    // with the zero actor, which make_genesis turns into the genesis actor.
    const ObjId editor{1, vesk_doc::ActorId{}};
    // The order fixes each object's counter: editor map 1, its text 2, connections list 3,
    // saved-queries list 4. genesis_editor_text and genesis_list depend on these counters, so
    // reordering or inserting ops breaks them.
    std::vector<Op> ops{
        Op{OpKind::Put, vesk_doc::ROOT, std::string(kEditorKey), {}, {}, ObjType::Map},
        Op{OpKind::Put, editor, std::string(kEditorTextKey), {}, {}, ObjType::Text},
        Op{OpKind::Put, vesk_doc::ROOT, std::string(kConnectionsKey), {}, {}, ObjType::List},
        Op{OpKind::Put, vesk_doc::ROOT, std::string(kSavedQueriesKey), {}, {}, ObjType::List},
    };
    return Document::make_genesis(std::move(ops));
  }();
  return genesis;
}

namespace {

ObjId genesis_object(std::uint64_t counter) { return {counter, workspace_genesis().actor}; }
ObjId genesis_editor_text() { return genesis_object(2); }
// Any key other than connections maps to counter 4; record_lists only uses the result for the two
// list keys.
ObjId genesis_list(std::string_view key) { return genesis_object(key == kConnectionsKey ? 3 : 4); }

// Every text reachable as root "editor" (a map) then "sql" (a text), over all concurrent values,
// winner last at both levels.
std::vector<ObjId> editor_texts(const Document& doc) {
  std::vector<ObjId> out;
  // get_all yields every concurrent value; a value that is not a map, or a value inside it that is
  // not a text, is skipped.
  for (const Value& editor : doc.get_all(vesk_doc::ROOT, kEditorKey)) {
    const auto* map = std::get_if<ObjRef>(&editor);
    if (!map || map->type != ObjType::Map) continue;
    for (const Value& sql : doc.get_all(map->id, kEditorTextKey)) {
      const auto* text = std::get_if<ObjRef>(&sql);
      if (text && text->type == ObjType::Text) out.push_back(text->id);
    }
  }
  return out;
}

// The shown text: the last of editor_texts (the winning map that holds a text, its winning
// text), else the genesis text when the document has it.
std::optional<ObjId> shown_editor_text(const Document& doc) {
  auto texts = editor_texts(doc);
  if (!texts.empty()) return texts.back();
  // Reached when the editor key holds no map with a text: the genesis text is still shown if the
  // document has it.
  if (doc.object_type(genesis_editor_text()) == ObjType::Text) return genesis_editor_text();
  return std::nullopt;
}

// A version-8 UUID derived from a text object's id, the same on every replica.
Uuid recovered_id(const ObjId& text) {
  // Two hash chains over the counter and each actor byte fill the low and high 8 bytes. The result
  // depends only on the object id, so every replica derives the same id.
  std::uint64_t h1 = 0xcbf29ce484222325ull ^ text.counter, h2 = 0x9E3779B97F4A7C15ull + text.counter;
  for (std::uint8_t b : text.actor.bytes) {
    h1 = (h1 ^ b) * 0x100000001b3ull;
    h2 = (h2 ^ b) * 0xff51afd7ed558ccdull;
    h2 ^= h2 >> 33;
  }
  Uuid id;
  for (int i = 0; i < 8; ++i) {
    id.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h1 >> (8 * i));
    id.bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(h2 >> (8 * i));
  }
  // Overwrites hash bits with version 8 in the high nibble of byte 6 and the standard 10 variant
  // bits in byte 8.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x80);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

}  // namespace

void ensure_workspace_genesis(Document& doc) {
  const auto& genesis = workspace_genesis();
  // Already applied, by an earlier call or through a peer's changes, so nothing is written again.
  if (doc.has_change(genesis.id())) return;
  doc.apply_changes(std::span<const vesk_doc::Change>(&genesis, 1));
}

vesk_doc::OpenOptions workspace_open_options() {
  vesk_doc::OpenOptions options;
  options.genesis = workspace_genesis();
  // Lets the store report lost renames, through lost_edits, as changes arrive.
  options.lost_edits = lost_edits;
  return options;
}

std::vector<ObjId> record_lists(const Document& doc, std::string_view key) {
  std::vector<ObjId> lists;
  for (const Value& value : doc.get_all(vesk_doc::ROOT, key)) {
    // Only list values count; a scalar or map put over the key is ignored here.
    if (auto* ref = std::get_if<ObjRef>(&value); ref && ref->type == ObjType::List) lists.push_back(ref->id);
  }
  const ObjId genesis = genesis_list(key);
  // The genesis list is added even when another value won the key, and only once.
  if ((key == kConnectionsKey || key == kSavedQueriesKey) && doc.object_type(genesis) == ObjType::List &&
      std::find(lists.begin(), lists.end(), genesis) == lists.end())
    lists.push_back(genesis);
  // Sorting gives every replica the same order, whatever order get_all returned.
  std::sort(lists.begin(), lists.end());
  return lists;
}

ObjId record_list_for_append(Document& doc, std::string_view key) {
  ensure_workspace_genesis(doc);
  // With the genesis applied, each of the two record keys has at least its genesis list, so back()
  // has an element.
  return record_lists(doc, key).back();
}

std::vector<RecoveredText> recovered_editor_texts(const Document& doc) {
  std::vector<RecoveredText> out;
  auto shown = shown_editor_text(doc);
  for (const ObjId& text : editor_texts(doc)) {
    // The winning text and empty losing texts produce no recovered entry.
    if (text == shown || doc.length(text) == 0) continue;
    out.push_back({recovered_id(text), text});
  }
  // Sorted by text object, so ids and order stay stable across reads.
  std::sort(out.begin(), out.end(), [](const RecoveredText& a, const RecoveredText& b) { return a.text < b.text; });
  return out;
}

std::expected<bool, std::string> dismiss_recovered_text(Document& doc, std::string_view id) {
  for (const auto& r : recovered_editor_texts(doc)) {
    // The id must match to_string's spelling exactly; other accepted forms of the same UUID do not
    // match here.
    if (r.id.to_string() != id) continue;
    ObjId list = record_list_for_append(doc, kSavedQueriesKey);
    // Appended to the newest list. Its id makes read_saved_queries stop listing the recovered
    // text, and its removed flag keeps the record itself out of the list.
    auto record = doc.insert_object(list, doc.length(list), ObjType::Map);
    if (!record) return std::unexpected(record.error());
    for (auto [key, value] : {std::pair<std::string_view, vesk_doc::Scalar>{"id", std::string(id)},
                              {"name", std::string(kRecoveredEditorTextName)},
                              {"sql", doc.text(r.text)},
                              {"removed", true}}) {
      if (auto put = doc.put(*record, key, std::move(value)); !put) return std::unexpected(put.error());
    }
    return true;
  }
  return false;
}

std::vector<ConnectionProfile> read_connections(const Document& doc) {
  std::vector<ConnectionProfile> out;
  for_each_record(doc, kConnectionsKey, [&](const ObjId&, std::size_t, const ObjId& record) {
    // A missing or non-bool flag counts as live.
    if (read_bool(doc, record, "removed") == true) return true;
    ConnectionProfile profile;
    auto id_text = read_text(doc, record, "id");
    auto id = id_text ? parse_record_id(*id_text) : std::nullopt;
    // Not written back: such a record shows under a new id at every read, and actions aimed at
    // it find nothing, which is safer than guessing which record was meant.
    profile.id = id ? *id : Uuid::random_v4();
    profile.engine = parse_engine_id(read_text(doc, record, "engine").value_or(""));
    profile.name = read_text(doc, record, "name").value_or("");
    profile.host = read_text(doc, record, "host").value_or("");
    profile.database = read_text(doc, record, "database").value_or("");
    profile.user = read_text(doc, record, "user").value_or("");
    profile.file_path = read_text(doc, record, "file_path").value_or("");
    // An out-of-range port fills record_problem and reads as 0.
    profile.port = read_port(doc, record, profile.record_problem);
    profile.is_sample = read_bool(doc, record, "is_sample") == true;
    out.push_back(std::move(profile));
    return true;
  });
  return out;
}

std::vector<SavedQuery> read_saved_queries(const Document& doc) {
  std::vector<SavedQuery> out;
  for_each_record(doc, kSavedQueriesKey, [&](const ObjId&, std::size_t, const ObjId& record) {
    if (read_bool(doc, record, "removed") == true) return true;
    auto id_text = read_text(doc, record, "id");
    auto id = id_text ? parse_record_id(*id_text) : std::nullopt;
    // Unlike connections, a saved query without a readable id is dropped.
    if (!id) return true;
    out.push_back({*id, read_text(doc, record, "name").value_or(""), read_text(doc, record, "sql").value_or("")});
    return true;
  });
  for (const auto& r : recovered_editor_texts(doc)) {
    // Any record with the derived id, removed or not, hides the recovered text.
    if (find_record_in(doc, kSavedQueriesKey, r.id.to_string())) continue;
    out.push_back({r.id, std::string(kRecoveredEditorTextName), doc.text(r.text)});
  }
  return out;
}

std::string read_editor_text(const Document& doc) {
  auto text = shown_editor_text(doc);
  // No editor text at all reads as an empty string.
  return text ? doc.text(*text) : std::string();
}

ObjId editor_text_object(Document& doc) {
  ensure_workspace_genesis(doc);
  auto text = shown_editor_text(doc);
  // Stops the process rather than create a second editor text.
  if (!text) vesk_base::fatal("the workspace genesis always holds the editor text");
  return *text;
}

std::expected<void, std::string> set_editor_text(Document& doc, std::string_view text) {
  ObjId object = editor_text_object(doc);
  return vesk_doc::splice_text_diffed(doc, object, text);
}

std::optional<std::size_t> find_record(const Document& doc, const ObjId& list, std::string_view id) {
  std::size_t length = doc.length(list);
  for (std::size_t i = 0; i < length; ++i) {
    auto record = doc.get_object(list, i, ObjType::Map);
    if (!record) continue;
    auto value = doc.get(*record, "id");
    if (!value) continue;
    // Only text ids are compared, and the first match wins even when later records share the id.
    if (auto* text = std::get_if<std::string>(&*value); text && *text == id) return i;
  }
  return std::nullopt;
}

std::optional<RecordLocation> find_record_in(const Document& doc, std::string_view key, std::string_view id) {
  for (const ObjId& list : record_lists(doc, key)) {
    // Lists are tried in record_lists order, so the first list holding the id wins.
    if (auto index = find_record(doc, list, id)) {
      auto record = doc.get_object(list, *index, ObjType::Map);
      return RecordLocation{list, *index, *record};
    }
  }
  return std::nullopt;
}

ConnectionProfile new_profile(std::string name, EngineKind engine) {
  ConnectionProfile profile;
  profile.id = Uuid::random_v4();
  profile.name = std::move(name);
  profile.engine = engine;
  profile.host = "localhost";
  profile.port = engine_default_port(engine);
  return profile;
}

std::expected<bool, std::string> set_if_changed(Document& doc, const ObjId& map, std::string_view key,
                                                vesk_doc::Scalar value) {
  auto current = doc.get(map, key);
  if (current && *current == vesk_doc::to_value(value)) return false;
  auto put = doc.put(map, key, std::move(value));
  if (!put) return std::unexpected(put.error());
  return true;
}

}  // namespace db_client
