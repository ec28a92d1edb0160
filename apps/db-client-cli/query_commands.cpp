// `query`, `browse` and `catalog`: one connection from the profile flags, one request, the answer
// on standard output (CSV or JSON) and the summary on standard error.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "cli_commands.h"
#include "cli_json.h"
#include "cli_output.h"
#include "engine/engine.h"
#include "engines/connect.h"
#include "session/csv.h"
#include "session/statement_guard.h"
#include "session/summary.h"

namespace db_client::cli {
namespace {

std::string password_from_environment() {
  const char* value = std::getenv("DB_CLIENT_PASSWORD");
  return value == nullptr ? std::string() : std::string(value);
}

Expected<std::unique_ptr<EngineConnection>> open_connection(const ConnectionProfile& profile) {
  return connect(profile, password_from_environment());
}

// Prints the result and then each further result set of the statement in turn, each followed by
// its summary on standard error: JSON one object a line, CSV one document after the other with
// an empty line between them.
int print_result(const QueryResult& result, const std::string& format) {
  // A statement that ran without doing what it asked (a COMMIT that rolled back) fails the command.
  if (result.failure_notice) return fail(*result.failure_notice);
  bool first = true;
  auto print_one = [&](const QueryResult& one) {
    if (format == "json") {
      write_stdout(dump_compact(result_json(one)) + "\n");
    } else if (one.has_result_set) {
      write_stdout((first ? "" : "\n") + csv_document(one));
    }
    first = false;
    std::fputs((result_summary(one) + "\n").c_str(), stderr);
  };
  print_one(result);
  for (const auto& next : result.further) print_one(next);
  return 0;
}

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Runs the statement and prints every row of its result as it is read, one block at a time, so
// that what the companion holds stays one block whatever the result's size; `limit` rows at the
// most. The summary counts the rows printed ("+" when a limit cut them). A failure met after rows
// were printed still fails the command: the output is then not the whole result.
int stream_query(EngineConnection& connection, const std::string& sql, const std::string& format,
                 std::uint64_t limit) {
  // Every block is printed and dropped: nothing of the result accumulates here.
  connection.set_open_result_cap({kNoLimit, kNoLimit});
  // What the statement guard lets run unasked changes nothing: past the limit it may stop.
  const RowsPastLimit past_limit =
      guard_statement(sql, sql_dialect(connection.kind())) == GuardVerdict::Runs ? RowsPastLimit::Stop
                                                                                  : RowsPastLimit::Drain;
  const auto started = ResultBuilder::Clock::now();
  auto first = run_statement_open(connection, sql, past_limit);
  if (!first) return fail(first.error());
  if (!first->open && first->rows.size() <= limit) return print_result(*first, format);
  if (first->failure_notice) return fail(*first->failure_notice);

  const bool json = format == "json";
  std::uint64_t printed = 0;
  bool cut = false;
  auto print_rows = [&](std::vector<std::vector<CellValue>>& rows) {
    if (printed + rows.size() > limit) {
      rows.resize(static_cast<std::size_t>(limit - printed));
      cut = true;
    }
    if (rows.empty()) return;
    std::string text;
    if (json) {
      QueryResult block;
      block.rows = std::move(rows);
      const auto rows_json = result_json(block);
      for (const auto& row : rows_json["rows"]) text += (printed++ == 0 ? "" : ",") + dump_compact(row);
    } else {
      for (const auto& row : rows) text += csv_row_record(row);
      printed += rows.size();
    }
    write_stdout(text);
  };
  if (json) {
    std::string head = dump_compact(result_json(QueryResult{.columns = first->columns}));
    // The object as result_json writes it, its rows left open to be written as they come.
    head.resize(head.find("\"rows\":[") + 8);
    write_stdout(head);
  } else {
    write_stdout(csv_record(first->columns));
  }
  print_rows(first->rows);
  while (!cut && connection.result_open()) {
    auto block = connection.read_block(kResultRowLimit);
    if (!block) return fail(block.error());
    print_rows(block->rows);
  }
  if (auto closed = connection.close_result(); !closed) return fail(closed.error());
  QueryResult summary;
  summary.has_result_set = true;
  summary.truncated = cut;
  summary.elapsed_ms = elapsed_ms_since(started);
  if (json) {
    write_stdout(fmt::format("],\"affected_rows\":null,\"has_result_set\":true,\"truncated\":{},\"elapsed_ms\":{}}}\n",
                             cut ? "true" : "false", dump_compact(nlohmann::ordered_json(summary.elapsed_ms))));
  }
  std::fputs((fmt::format("{} rows{} · {:.1f} ms", printed, cut ? "+" : "", summary.elapsed_ms) + "\n").c_str(), stderr);
  return 0;
}

std::expected<std::uint64_t, std::string> parse_count(const ParsedArgs& args, const std::string& name,
                                                      std::uint64_t fallback) {
  auto text = args.option(name);
  if (!text) return fallback;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size())
    return std::unexpected(fmt::format("{} needs a non-negative number, not {}", name, *text));
  return value;
}

std::expected<std::string, std::string> output_format(const ParsedArgs& args) {
  std::string format = args.option("--format").value_or("csv");
  if (format != "csv" && format != "json") return std::unexpected(fmt::format("unknown format {}", format));
  return format;
}

}  // namespace

int command_query(const ParsedArgs& args) {
  if (args.positional.size() != 1) return usage_error("query takes exactly one SQL text");
  auto format = output_format(args);
  if (!format) return usage_error(format.error());
  auto limit = parse_count(args, "--limit", 0);
  if (!limit) return usage_error(limit.error());
  auto profile = profile_from_args(args);
  if (!profile) return usage_error(profile.error());
  auto connection = open_connection(*profile);
  if (!connection) return fail(connection.error());
  return stream_query(**connection, args.positional[0], *format, args.option("--limit") ? *limit : kNoLimit);
}

int command_browse(const ParsedArgs& args) {
  if (args.positional.size() != 2) return usage_error("browse takes SCHEMA and TABLE");
  auto format = output_format(args);
  if (!format) return usage_error(format.error());
  auto limit = parse_count(args, "--limit", 100);
  if (!limit) return usage_error(limit.error());
  auto offset = parse_count(args, "--offset", 0);
  if (!offset) return usage_error(offset.error());
  auto profile = profile_from_args(args);
  if (!profile) return usage_error(profile.error());
  auto connection = open_connection(*profile);
  if (!connection) return fail(connection.error());
  auto result = browse_table(**connection, args.positional[0], args.positional[1], *limit, *offset);
  if (!result) return fail(result.error());
  return print_result(*result, *format);
}

int command_catalog(const ParsedArgs& args) {
  if (!args.positional.empty()) return usage_error("catalog takes no arguments");
  auto profile = profile_from_args(args);
  if (!profile) return usage_error(profile.error());
  auto connection = open_connection(*profile);
  if (!connection) return fail(connection.error());
  auto catalog = load_catalog(**connection);
  if (!catalog) return fail(catalog.error());
  write_stdout(dump_compact(catalog_json(*catalog)) + "\n");
  return 0;
}

}  // namespace db_client::cli
