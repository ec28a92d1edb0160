// The companion's commands: one row each (name, usage, the options it reads, the function that
// runs it), the usage and help texts built from those rows, and the command functions, each
// family in its own file. The main thread only.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli_args.h"

namespace db_client::cli {

struct Command {
  std::string_view name;
  std::string_view synopsis;  // its arguments, as the usage shows them after the name
  std::string_view about;     // what `--help` says it does, whole lines
  std::string details;        // further lines, shown by `--help` and after a usage error
  bool takes_profile = false;
  std::vector<std::string> value_options;
  std::vector<std::string> flag_options;
  // Runs with arguments already parsed against the options above; returns the exit code.
  int (*run)(const ParsedArgs& args) = nullptr;
};

std::span<const Command> commands();
const Command* find_command(std::string_view name);

// The usage of every command (standard output for help, standard error for mistakes).
void print_usage(std::FILE* out);
// `db-client-cli COMMAND --help`: the command's usage line, what it does, its details.
void print_help(const Command& command, std::FILE* out);
// Bad arguments: the message and the usage on standard error (with the command's details when
// it is known); returns the exit code 2.
int usage_error(const std::string& message, const Command* command = nullptr);

int command_query(const ParsedArgs& args);
int command_browse(const ParsedArgs& args);
int command_catalog(const ParsedArgs& args);
int command_check(const ParsedArgs& args);
int command_workspace(const ParsedArgs& args);
// The workspace command's own commands, one line each, from its table.
std::string workspace_details();
// Every option any of them takes, "--dir" included.
std::vector<std::string> workspace_options();

}  // namespace db_client::cli
