/*
 * Builds a result's summary from its failure notice, from its row count and time, or from its
 * affected-row count.
 */
#include "session/summary.h"

#include <fmt/format.h>

namespace db_client {

std::string result_summary(const QueryResult& result) {
  if (result.failure_notice) return *result.failure_notice;
  if (result.has_result_set) {
    std::string text =
        fmt::format("{} rows{} · {:.1f} ms", result.rows.size(), result.truncated ? "+" : "", result.elapsed_ms);
    // The further sets do not include the first one, so two further sets print "3 result sets".
    if (!result.further.empty()) text += fmt::format(" · {} result sets", result.further.size() + 1);
    return text;
  }
  return fmt::format("{} rows affected · {:.1f} ms", result.affected_rows.value_or(0), result.elapsed_ms);
}

}  // namespace db_client
