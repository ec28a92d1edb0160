/*
 * Runs the two-step catalogue read and the single-relation read on any connection. A connection
 * that also implements CatalogueSteps is reached through dynamic_cast and does the work itself.
 * Any other connection falls back to load_catalog, so its first step already returns the whole
 * catalogue.
 */
#include "engine/catalogue_steps.h"

#include <fmt/format.h>

namespace db_client {

Expected<Catalog> read_catalogue_names(EngineConnection& connection) {
  if (auto* steps = dynamic_cast<CatalogueSteps*>(&connection)) return steps->read_catalogue_names();
  return connection.load_catalog();
}

Expected<void> read_catalogue_details(EngineConnection& connection, Catalog& catalog) {
  if (auto* steps = dynamic_cast<CatalogueSteps*>(&connection)) return steps->read_catalogue_details(catalog);
  // A connection without steps returned its whole catalogue in the first step, so the details step
  // has nothing to fill and succeeds.
  return {};
}

Expected<TableStructure> read_relation_details(EngineConnection& connection, std::string_view schema,
                                               std::string_view name) {
  if (auto* steps = dynamic_cast<CatalogueSteps*>(&connection)) return steps->read_relation_details(schema, name);
  // The fallback reads the whole catalogue on every call, even to find one relation.
  auto catalog = connection.load_catalog();
  if (!catalog) return std::unexpected(catalog.error());
  for (CatalogSchema& s : catalog->schemas) {
    if (s.name != schema) continue;
    for (TableStructure& table : s.tables) {
      // Moving the table out is done on the local catalogue, which is discarded on return.
      if (table.name == name) return std::move(table);
    }
  }
  return std::unexpected(fmt::format("There is no relation {}.{} in the catalogue", schema, name));
}

Catalog names_of(const Catalog& catalog) {
  Catalog names;
  for (const CatalogSchema& schema : catalog.schemas) {
    CatalogSchema listed{schema.name, {}};
    for (const TableStructure& table : schema.tables) {
      // Only name and is_view are copied; every other field keeps its default.
      listed.tables.push_back(TableStructure{.name = table.name, .is_view = table.is_view});
    }
    names.schemas.push_back(std::move(listed));
  }
  return names;
}

}  // namespace db_client
