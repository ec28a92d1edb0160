// The catalogue read in two steps, so that names can be shown before the details are read: first
// the schemas and relation names (and which are views), in one cheap statement; then the columns,
// keys, indexes and row counts, filled into that same catalogue. Both steps together give what
// load_catalog gives. Besides, the details of one relation at once, for a relation whose details
// the second step has not reached. Called on the worker thread, like load_catalog, under the same
// cancel ticket rules (each step stops before its next round trip once the ticket is fired).
#pragma once

#include <string_view>

#include "engine/engine.h"

namespace db_client {

// What a connection that reads its catalogue in steps offers besides EngineConnection.
class CatalogueSteps {
 public:
  // Schemas and relations in load_catalog's order, each with its name and is_view alone.
  virtual Expected<Catalog> read_catalogue_names() = 0;
  // Fills the details of the catalogue's relations as load_catalog reads them. A relation created
  // since the names were read waits for the next reading; one dropped since keeps its name alone.
  virtual Expected<void> read_catalogue_details(Catalog& catalog) = 0;
  // One relation as load_catalog would read it; an error when the connection sees no such relation.
  virtual Expected<TableStructure> read_relation_details(std::string_view schema, std::string_view name) = 0;

 protected:
  ~CatalogueSteps() = default;
};

// The steps of any connection: a connection that does not read in steps answers the first step
// with its whole catalogue (the second then has nothing to add), and one relation from it.
Expected<Catalog> read_catalogue_names(EngineConnection& connection);
Expected<void> read_catalogue_details(EngineConnection& connection, Catalog& catalog);
Expected<TableStructure> read_relation_details(EngineConnection& connection, std::string_view schema,
                                               std::string_view name);

// The names step's view of a catalogue: every relation's name and kind, no details.
Catalog names_of(const Catalog& catalog);

}  // namespace db_client
