// JSON forms of results and catalogues printed by the command-line companion.
#pragma once

#include <nlohmann/json.hpp>

#include "engine/result.h"

namespace db_client::cli {

nlohmann::ordered_json result_json(const QueryResult& result);
nlohmann::ordered_json catalog_json(const Catalog& catalog);
// Floats always carry a decimal point or an exponent; NaN and infinities become strings.
std::string dump_compact(const nlohmann::ordered_json& value);

}  // namespace db_client::cli
