/*
 * Provides the free entry points over EngineConnection. Statements are trimmed, and an empty one
 * never reaches the server. A ticket that has already fired is refused before sending. Results
 * kept open are charged against their overall cap and their per-block limit. Table browsing builds
 * a SELECT with quoted names for each engine.
 */
#include "engine/engine.h"

#include <fmt/format.h>

namespace db_client {

Expected<Catalog> load_catalog(EngineConnection& connection) { return connection.load_catalog(); }

Expected<QueryResult> run_statement(EngineConnection& connection, std::string_view sql, RowsPastLimit past_limit) {
  std::string_view trimmed = trim_unicode_whitespace(sql);
  if (trimmed.empty()) return QueryResult{};
  if (connection.cancel_fired()) return std::unexpected(EngineError(kCancelledBeforeSent, ErrorKind::Cancelled));
  // execute requires trimmed, non-empty text, and the clock is read just before sending so elapsed
  // time covers the server's work.
  return connection.execute(trimmed, ResultBuilder::Clock::now(), past_limit);
}

Expected<QueryResult> run_statement_open(EngineConnection& connection, std::string_view sql,
                                         RowsPastLimit past_limit) {
  std::string_view trimmed = trim_unicode_whitespace(sql);
  if (trimmed.empty()) {
    // Even an empty statement closes a result left open, and a failure to close is returned
    // instead of the empty result.
    if (auto closed = connection.close_result(); !closed) return std::unexpected(std::move(closed.error()));
    return QueryResult{};
  }
  if (connection.cancel_fired()) return std::unexpected(EngineError(kCancelledBeforeSent, ErrorKind::Cancelled));
  return connection.execute_open(trimmed, ResultBuilder::Clock::now(), past_limit);
}

bool OpenResultBudget::take(const std::vector<CellValue>& row, std::size_t block_rows, std::size_t max_rows) {
  std::uint64_t row_bytes = 0;
  for (const auto& cell : row) row_bytes += cell.budget_bytes();
  // The cap is checked before the block limit and marks the result capped even for a block's first
  // row. Example: with the default cap, the 1,000,001st row is refused.
  if (rows_ >= cap_.rows || bytes_ + row_bytes > cap_.bytes) {
    capped_ = true;
    return false;
  }
  // The block limits apply only once the block holds a row. A single row larger than the result
  // byte limit therefore still forms a block, and a full block does not set capped_.
  if (block_rows > 0 && (block_rows >= max_rows || block_bytes_ + row_bytes > kResultByteLimit)) return false;
  ++rows_;
  bytes_ += row_bytes;
  block_bytes_ += row_bytes;
  return true;
}

// Charges the rows already returned by the first block against the cap, so later blocks continue
// its totals. block_bytes_ is left for start_block to reset.
void OpenResultBudget::count_first_block(const QueryResult& first) {
  rows_ = first.rows.size();
  for (const auto& row : first.rows) {
    for (const auto& cell : row) bytes_ += cell.budget_bytes();
  }
}

Expected<QueryResult> browse_table(EngineConnection& connection, std::string_view schema, std::string_view table,
                                   std::uint64_t limit, std::uint64_t offset) {
  // Stop is passed because a SELECT changes nothing, so its unread rows need not be drained.
  return run_statement(connection, browse_sql(connection.kind(), schema, table, limit, offset), RowsPastLimit::Stop);
}

std::string quote_identifier(std::string_view name, char quote) {
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(quote);
  for (char c : name) {
    out.push_back(c);
    // The quote is doubled inside the name: a"b with " becomes "a""b".
    if (c == quote) out.push_back(quote);
  }
  out.push_back(quote);
  return out;
}

char identifier_quote(EngineKind kind) { return kind == EngineKind::MySQL ? '`' : '"'; }

std::string browse_sql(EngineKind kind, std::string_view schema, std::string_view table, std::uint64_t limit,
                       std::uint64_t offset) {
  char q = identifier_quote(kind);
  // Example: schema public, table t, limit 100, offset 0 gives SELECT * FROM "public"."t" LIMIT
  // 100 OFFSET 0 on engines other than MySQL.
  return fmt::format("SELECT * FROM {}.{} LIMIT {} OFFSET {}", quote_identifier(schema, q), quote_identifier(table, q),
                     limit, offset);
}

}  // namespace db_client
