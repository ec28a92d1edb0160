/*
 * Turns each shared-workspace action into writes on the document: apply_action dispatches on the
 * variant to one apply overload per kind. Adds look the id up first, so an existing record is
 * updated in place and only a missing one gets a new map appended to its list. Removes and renames
 * go through set_field_of, which writes one field of the found record. The builders at the end
 * turn profiles and ids into action values for the caller to encode.
 */
#include "actions/apply.h"

namespace db_client {

using vesk_doc::Document;
using vesk_doc::ObjId;
using vesk_doc::ObjType;
using Result = std::expected<void, std::string>;

namespace {

// Keeps only the outcome of a document call, dropping its value, so each apply returns the same
// void-or-error type.
template <class T>
Result status(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// The list new records go to. Never put by an action: the workspace genesis creates it, the same
// on every replica, so two devices adding their first records do not make a list each.
std::expected<ObjId, std::string> list_for_append(Document& doc, std::string_view key) {
  return record_list_for_append(doc, key);
}

Result set_field_of(Document& doc, std::string_view key, const std::string& id, std::string_view field,
                    vesk_doc::Scalar value) {
  // An id with no record is a success with nothing written, so removing or renaming an unknown id
  // is a no-op.
  auto found = find_record_in(doc, key, id);
  if (!found) return {};
  return status(set_if_changed(doc, found->record, field, std::move(value)));
}

Result apply(const db_action::AddConnection& a, Document& doc) {
  // Fetched before the id lookup, so a failure here refuses the action even when the record
  // already exists.
  auto list = list_for_append(doc, kConnectionsKey);
  if (!list) return std::unexpected(list.error());
  if (auto found = find_record_in(doc, kConnectionsKey, a.id)) {
    // An existing record keeps its fields; adding it again only brings it back.
    return status(set_if_changed(doc, found->record, "removed", false));
  }
  // Inserting at the list's current length appends the new map after every existing record.
  auto record = doc.insert_object(*list, doc.length(*list), ObjType::Map);
  if (!record) return std::unexpected(record.error());
  const ObjId& map = *record;
  for (auto [key, value] : {std::pair<std::string_view, const std::string*>{"id", &a.id},
                            {"name", &a.name},
                            {"engine", &a.engine},
                            {"host", &a.host}}) {
    // The first refused put returns at once; fields already put stay in the new record.
    if (auto r = doc.put(map, key, *value); !r) return r;
  }
  // The uint32 port is widened to int64, so every port value fits.
  if (auto r = doc.put(map, "port", static_cast<std::int64_t>(a.port)); !r) return r;
  for (auto [key, value] : {std::pair<std::string_view, const std::string*>{"database", &a.database},
                            {"user", &a.user},
                            {"file_path", &a.file_path}}) {
    if (auto r = doc.put(map, key, *value); !r) return r;
  }
  return doc.put(map, "removed", false);
}

Result apply(const db_action::RemoveConnection& a, Document& doc) {
  return set_field_of(doc, kConnectionsKey, a.id, "removed", true);
}

Result apply(const db_action::RenameConnection& a, Document& doc) {
  return set_field_of(doc, kConnectionsKey, a.id, "name", a.name);
}

Result apply(const db_action::SaveQuery& a, Document& doc) {
  auto list = list_for_append(doc, kSavedQueriesKey);
  if (!list) return std::unexpected(list.error());
  // A re-save clears the tombstone and overwrites name and sql, each only if it differs from the
  // stored value.
  if (auto found = find_record_in(doc, kSavedQueriesKey, a.id)) {
    for (auto [key, value] : {std::pair<std::string_view, vesk_doc::Scalar>{"removed", false},
                              {"name", a.name},
                              {"sql", a.sql}}) {
      if (auto r = set_if_changed(doc, found->record, key, std::move(value)); !r) return std::unexpected(r.error());
    }
    return {};
  }
  auto record = doc.insert_object(*list, doc.length(*list), ObjType::Map);
  if (!record) return std::unexpected(record.error());
  if (auto r = doc.put(*record, "id", a.id); !r) return r;
  if (auto r = doc.put(*record, "name", a.name); !r) return r;
  if (auto r = doc.put(*record, "sql", a.sql); !r) return r;
  return doc.put(*record, "removed", false);
}

Result apply(const db_action::RemoveQuery& a, Document& doc) {
  // A recovered editor text is listed without a record of its own; removing it stores one.
  if (!find_record_in(doc, kSavedQueriesKey, a.id))
    if (auto dismissed = dismiss_recovered_text(doc, a.id); !dismissed) return std::unexpected(dismissed.error());
  // If no record exists even after the dismissal, set_field_of finds nothing and this returns
  // success.
  return set_field_of(doc, kSavedQueriesKey, a.id, "removed", true);
}

}  // namespace

Result apply_action(const DbAction& action, Document& document) {
  // The generic lambda resolves to the apply overload for the held alternative, so each DbAction
  // alternative needs one.
  return std::visit([&](const auto& a) { return apply(a, document); }, action);
}

db_action::AddConnection add_connection_action(const ConnectionProfile& profile) {
  // Positional initialisation follows the AddConnection field order: id, name, engine, host, port,
  // database, user, file_path.
  return {profile.id.to_string(), profile.name,     std::string(engine_id(profile.engine)), profile.host,
          profile.port,           profile.database, profile.user,                           profile.file_path};
}

db_action::RemoveConnection remove_connection_action(const Uuid& id) { return {id.to_string()}; }

db_action::RenameConnection rename_connection_action(const Uuid& id, std::string name) {
  return {id.to_string(), std::move(name)};
}

db_action::SaveQuery save_query_action(std::string name, std::string sql) {
  // Each call draws a new random id, so saving the same name and SQL twice creates two records.
  return {Uuid::random_v4().to_string(), std::move(name), std::move(sql)};
}

db_action::RemoveQuery remove_query_action(const Uuid& id) { return {id.to_string()}; }

}  // namespace db_client
