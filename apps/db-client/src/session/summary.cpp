#include "session/summary.h"

#include <fmt/format.h>

namespace db_client {

std::string result_summary(const QueryResult& result) {
  if (result.failure_notice) return *result.failure_notice;
  if (result.has_result_set) {
    return fmt::format("{} rows{} · {:.1f} ms", result.rows.size(), result.truncated ? "+" : "", result.elapsed_ms);
  }
  return fmt::format("{} rows affected · {:.1f} ms", result.affected_rows.value_or(0), result.elapsed_ms);
}

}  // namespace db_client
