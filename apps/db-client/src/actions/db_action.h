// DbAction: one edit of the shared workspace records (add, remove or rename a saved connection,
// save or remove a saved query). Immutable plain values, created on the UI thread and carried in
// encoded form by the action platform. No action ever carries a password.
// Kept free of the document and platform headers so that the payload decoders build alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace db_client {
namespace db_action {

// Every id is a record identifier in canonical text form (36 characters, lower-case).
struct AddConnection {
  std::string id;
  std::string name;
  std::string engine;  // "postgres", "mysql" or "sqlite"
  std::string host;
  std::uint32_t port = 0;
  std::string database;
  std::string user;
  std::string file_path;
  bool operator==(const AddConnection&) const = default;
};

struct RemoveConnection {
  std::string id;
  bool operator==(const RemoveConnection&) const = default;
};

struct RenameConnection {
  std::string id;
  std::string name;
  bool operator==(const RenameConnection&) const = default;
};

struct SaveQuery {
  std::string id;
  std::string name;
  std::string sql;
  bool operator==(const SaveQuery&) const = default;
};

struct RemoveQuery {
  std::string id;
  bool operator==(const RemoveQuery&) const = default;
};

}  // namespace db_action

using DbAction = std::variant<db_action::AddConnection, db_action::RemoveConnection, db_action::RenameConnection,
                              db_action::SaveQuery, db_action::RemoveQuery>;

// "AddConnection", "RemoveConnection", ...: the name the payload is tagged with.
std::string_view action_variant_name(const DbAction& action);

}  // namespace db_client
