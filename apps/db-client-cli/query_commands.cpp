// `query`, `browse` and `catalog`: one connection from the profile flags, one request, the answer
// on standard output (CSV or JSON) and the summary on standard error.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "cli_commands.h"
#include "cli_json.h"
#include "cli_output.h"
#include "engine/engine.h"
#include "engines/connect.h"
#include "session/csv.h"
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
  auto profile = profile_from_args(args);
  if (!profile) return usage_error(profile.error());
  auto connection = open_connection(*profile);
  if (!connection) return fail(connection.error());
  auto result = run_statement(**connection, args.positional[0]);
  if (!result) return fail(result.error());
  return print_result(*result, *format);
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
