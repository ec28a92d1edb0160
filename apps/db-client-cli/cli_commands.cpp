/*
 * Holds the table of the companion's commands and builds every usage and help text from its rows.
 * main looks a command up with find_command, parses its arguments against that row's value and
 * flag lists, and calls the row's run function; print_usage, print_help and usage_error format the
 * same rows, so a new command needs only a new row and its function.
 */
#include "cli_commands.h"

#include <fmt/format.h>

namespace db_client::cli {
namespace {

constexpr std::string_view kProfileHelp =
    "PROFILE: --sample | --engine sqlite|postgres|mysql [--host H] [--port P] [--database D]\n"
    "         [--user U] [--file PATH [--create]] | --url URL\n"
    "         (the password comes from DB_CLIENT_PASSWORD, never from the URL)\n";

// The profile's value options first, then the command's own: with_profile({"--format"}) gives the
// seven profile options followed by --format.
std::vector<std::string> with_profile(std::vector<std::string> extra) {
  std::vector<std::string> all = kProfileValueOptions;
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

}  // namespace

std::span<const Command> commands() {
  // Built once, on the first call, and static, so the returned span and the pointers find_command
  // hands out stay valid for the whole run. Only check and workspace have takes_profile false, so
  // their help leaves out the profile text.
  static const std::vector<Command> table = {
      {"query", "[PROFILE] [--format csv|json] [--limit N] [--] SQL",
       "Runs one SQL statement. Every row goes to standard output as it is read, as CSV (every field\n"
       "quoted) or JSON, unless --limit N caps them; the summary and errors go to standard error.\n",
       "", true, with_profile({"--format", "--limit"}), {"--sample", "--create"}, command_query},
      {"browse", "[PROFILE] [--format csv|json] [--limit N] [--offset N] SCHEMA TABLE",
       "Prints one page of a table's rows (100 rows from the first unless --limit and --offset say\n"
       "otherwise), as CSV or JSON.\n",
       "", true, with_profile({"--format", "--limit", "--offset"}), {"--sample", "--create"}, command_browse},
      {"catalog", "[PROFILE]",
       "Prints the schemas, tables and views with their columns, keys, indexes and row counts as JSON.\n"
       "A big table's row count is the server's estimate, marked \"row_count_estimated\": true.\n",
       "", true, kProfileValueOptions, {"--sample", "--create"}, command_catalog},
      {"check", "[--engine sqlite|postgres|mysql] [--] SQL",
       "Prints \"runs\" when the workspace would run the text at once and \"asks\" when it would ask\n"
       "for confirmation first. A script of several statements, cut as the engine's server cuts it\n"
       "(sqlite unless --engine says otherwise), is listed below that, one line per statement:\n"
       "\"asks: \" before one that changes data, schema or server state, \"runs: \" before the others.\n",
       "", false, {"--engine"}, {}, command_check},
      {"workspace", "[--dir DIR] list|add|remove|rename|save-query|queries|remove-query|editor",
       "Reads and edits the shared workspace: saved connections (never a password), saved queries\n"
       "and the editor text.\n",
       workspace_details(), false, workspace_options(), {}, command_workspace},
  };
  return table;
}

const Command* find_command(std::string_view name) {
  // Linear search by exact name; an unknown name gives nullptr, which callers turn into a usage
  // error.
  for (const auto& command : commands())
    if (command.name == name) return &command;
  return nullptr;
}

void print_usage(std::FILE* out) {
  std::string text = "usage:\n";
  // Names are padded to seven columns so synopses line up: "query" becomes "query  ", while
  // "workspace", nine long, pushes its synopsis two columns right.
  for (const auto& command : commands()) text += fmt::format("  db-client-cli {:<7} {}\n", command.name, command.synopsis);
  text += "  db-client-cli help [COMMAND] | --help | --version\n";
  text += kProfileHelp;
  text += "Every command takes --help.\n";
  std::fputs(text.c_str(), out);
}

void print_help(const Command& command, std::FILE* out) {
  std::string text = fmt::format("usage: db-client-cli {} {}\n", command.name, command.synopsis);
  text += command.about;
  // Only the workspace row has details; for the others this appends nothing.
  text += command.details;
  if (command.takes_profile) text += kProfileHelp;
  std::fputs(text.c_str(), out);
}

int usage_error(const std::string& message, const Command* command) {
  std::fputs(fmt::format("db-client-cli: {}\n", message).c_str(), stderr);
  print_usage(stderr);
  // The details follow the full usage, so a workspace mistake ends with the list of workspace
  // commands.
  if (command != nullptr) std::fputs(command->details.c_str(), stderr);
  return 2;
}

}  // namespace db_client::cli
