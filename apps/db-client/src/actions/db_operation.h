// DbClientOperation: a request local to this device (connect, run SQL, show or export a result,
// browse a table, reveal a schema), carried by the action platform as kind "db_client.operation"
// and executed by the workspace. Plain values; any thread. Never written to the shared document.
// Kept free of the document and platform headers so that the payload decoders build alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace db_client {
namespace db_operation {

// connection_id: the connection's record identifier in canonical text form.
struct FocusCatalog {
  std::string connection_id;
  std::optional<std::string> schema;
  bool operator==(const FocusCatalog&) const = default;
};

struct ShowResult {
  std::string connection_id;
  std::uint64_t result_generation = 0;
  bool operator==(const ShowResult&) const = default;
};

struct RunHistory {
  std::string connection_id;
  std::uint64_t generation = 0;
  bool operator==(const RunHistory&) const = default;
};

struct RunQuery {
  std::string connection_id;
  std::string sql;
  bool operator==(const RunQuery&) const = default;
};

struct Connect {
  std::string connection_id;
  bool operator==(const Connect&) const = default;
};

struct BrowseTable {
  std::string connection_id;
  std::string schema;
  std::string table;
  bool operator==(const BrowseTable&) const = default;
};

struct ExportCsv {
  std::string connection_id;
  std::uint64_t result_generation = 0;
  bool operator==(const ExportCsv&) const = default;
};

}  // namespace db_operation

using DbClientOperation =
    std::variant<db_operation::FocusCatalog, db_operation::ShowResult, db_operation::RunHistory, db_operation::RunQuery,
                 db_operation::Connect, db_operation::BrowseTable, db_operation::ExportCsv>;

std::string_view operation_variant_name(const DbClientOperation& operation);

}  // namespace db_client
