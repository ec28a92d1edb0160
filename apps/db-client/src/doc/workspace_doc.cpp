#include "doc/workspace_doc.h"

#include <algorithm>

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
  if (auto* text = std::get_if<std::string>(&*value)) return std::move(*text);
  return std::nullopt;
}

std::optional<bool> read_bool(const Document& doc, const ObjId& map, std::string_view key) {
  auto value = doc.get(map, key);
  if (!value) return std::nullopt;
  if (auto* flag = std::get_if<bool>(&*value)) return *flag;
  return std::nullopt;
}

// Low 16 bits of any stored integer: a stored 70000 reads as 4464, -1 as 65535.
std::uint16_t read_port(const Document& doc, const ObjId& map) {
  auto value = doc.get(map, "port");
  if (!value) return 0;
  if (auto* s = std::get_if<std::int64_t>(&*value)) return static_cast<std::uint16_t>(static_cast<std::uint64_t>(*s));
  if (auto* u = std::get_if<std::uint64_t>(&*value)) return static_cast<std::uint16_t>(*u);
  return 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Uuid> parse_simple(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  Uuid id;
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
      if (!visit(list, i, *record)) return;
    }
  }
}

}  // namespace

std::optional<Uuid> parse_record_id(std::string_view text) {
  if (text.size() == 36) return Uuid::parse(text);
  if (text.size() == 32) return parse_simple(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return Uuid::parse(text.substr(1, 36));
  constexpr std::string_view urn = "urn:uuid:";
  if (text.size() == urn.size() + 36 && text.starts_with(urn)) return Uuid::parse(text.substr(urn.size()));
  return std::nullopt;
}

std::vector<ObjId> record_lists(const Document& doc, std::string_view key) {
  std::vector<ObjId> lists;
  for (const Value& value : doc.get_all(vesk_doc::ROOT, key)) {
    if (auto* ref = std::get_if<ObjRef>(&value); ref && ref->type == ObjType::List) lists.push_back(ref->id);
  }
  std::sort(lists.begin(), lists.end());
  return lists;
}

std::vector<ConnectionProfile> read_connections(const Document& doc) {
  std::vector<ConnectionProfile> out;
  for_each_record(doc, kConnectionsKey, [&](const ObjId&, std::size_t, const ObjId& record) {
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
    profile.port = read_port(doc, record);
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
    if (!id) return true;
    out.push_back({*id, read_text(doc, record, "name").value_or(""), read_text(doc, record, "sql").value_or("")});
    return true;
  });
  return out;
}

std::string read_editor_text(const Document& doc) {
  auto editor = doc.get_object(vesk_doc::ROOT, kEditorKey, ObjType::Map);
  if (!editor) return {};
  auto text = doc.get_object(*editor, kEditorTextKey, ObjType::Text);
  if (!text) return {};
  return doc.text(*text);
}

ObjId editor_text_object(Document& doc) {
  auto editor = doc.get_object(vesk_doc::ROOT, kEditorKey, ObjType::Map);
  if (!editor) {
    auto created = doc.put_object(vesk_doc::ROOT, kEditorKey, ObjType::Map);
    if (!created) vesk_base::fatal("put_object editor on root never fails");
    editor = *created;
  }
  if (auto text = doc.get_object(*editor, kEditorTextKey, ObjType::Text)) return *text;
  auto created = doc.put_object(*editor, kEditorTextKey, ObjType::Text);
  if (!created) vesk_base::fatal("put_object sql text never fails");
  return *created;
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
    if (auto* text = std::get_if<std::string>(&*value); text && *text == id) return i;
  }
  return std::nullopt;
}

std::optional<RecordLocation> find_record_in(const Document& doc, std::string_view key, std::string_view id) {
  for (const ObjId& list : record_lists(doc, key)) {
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
