// Completion in the SQL editor: what may stand at the cursor, from data already in memory (the
// connection's catalogue, its dialect's keywords and built-in functions), so a keystroke never
// waits on a server. The catalogue's index is built once when the catalogue arrives (any thread,
// then read-only); complete() is a pure function of the text, the cursor and that index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result.h"
#include "engine/sql_text.h"
#include "engine/statement_split.h"

namespace db_client {

enum class CompletionKind { Column, Table, View, Schema, Function, Keyword };

struct CompletionItem {
  CompletionKind kind = CompletionKind::Keyword;
  std::string label;   // the name as the list shows it
  std::string insert;  // what replaces the word at the cursor (quoted where the server needs it)
  std::string detail;  // the relation a column belongs to, the schema of a table, …
  bool operator==(const CompletionItem&) const = default;
};

struct Completion {
  std::size_t replace_begin = 0;  // the word at the cursor, as byte offsets into the text
  std::size_t replace_end = 0;
  std::vector<CompletionItem> items;  // best first
};

// The catalogue prepared for prefix lookups: names lower-cased and sorted, relations found by name.
class CompletionCatalogue {
 public:
  CompletionCatalogue() = default;
  // `functions`: names the catalogue knows besides the dialect's built-ins (stored routines).
  CompletionCatalogue(Catalog catalog, SqlDialect dialect, std::vector<std::string> functions = {});

  struct Entry {
    std::string key;  // lower-case name, the sort key
    std::uint32_t schema = 0;
    std::uint32_t table = 0;  // relations only
  };

  const Catalog& catalog() const { return catalog_; }
  SqlDialect dialect() const { return dialect_; }
  const std::vector<Entry>& relations() const { return relations_; }
  const std::vector<Entry>& schemas() const { return schemas_; }
  const std::vector<std::string>& functions() const { return functions_; }  // lower-case, sorted
  const std::vector<std::string>& keywords() const { return keywords_; }    // upper-case, sorted
  const TableStructure& table(const Entry& e) const { return catalog_.schemas[e.schema].tables[e.table]; }

 private:
  Catalog catalog_;
  SqlDialect dialect_ = SqlDialect::PostgreSQL;
  std::vector<Entry> relations_;
  std::vector<Entry> schemas_;
  std::vector<std::string> functions_;
  std::vector<std::string> keywords_;
};

// At most this many items come back.
inline constexpr std::size_t kCompletionLimit = 200;

// The items for the word at `cursor` (a byte offset), case-insensitive prefix matches ranked by
// what the place in the statement asks for: after FROM or JOIN relations first, after SELECT or
// WHERE the columns of the relations the statement names (its aliases resolved), after "x." the
// columns of x or the relations of schema x; keywords everywhere a clause may start.
Completion complete(std::string_view text, std::size_t cursor, const CompletionCatalogue& catalogue);
// The same with the text's statements already cut (the editor keeps them in a StatementIndex), so
// that a long text is not cut again for every keystroke.
Completion complete(std::string_view text, std::size_t cursor, const CompletionCatalogue& catalogue,
                    const std::vector<SqlStatement>& statements);

}  // namespace db_client
