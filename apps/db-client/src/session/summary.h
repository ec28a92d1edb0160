// The one-line summary of a statement's result, shown in the status and kept with history entries.
#pragma once

#include <string>

#include "engine/result.h"

namespace db_client {

// "15 rows · 0.4 ms", "1000 rows+ · 12.0 ms" (cut short), or "3 rows affected · 1.2 ms"; a result
// with a failure notice is summarised by the notice.
std::string result_summary(const QueryResult& result);

}  // namespace db_client
