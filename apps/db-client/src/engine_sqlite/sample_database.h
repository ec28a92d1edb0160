// The built-in sample database: the schema and data scripts that an in-memory SQLite connection
// runs each time the sample is opened.
#pragma once

#include <string_view>

namespace db_client {

extern const std::string_view kSampleSchemaScript;
extern const std::string_view kSampleDataScript;

}  // namespace db_client
