// db-client-cli: a scripting companion over the same engines and the same workspace as the
// window. Results go to standard output (CSV or JSON), summaries and errors to standard error;
// help and the version go to standard output and exit 0, bad arguments exit 2.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli_commands.h"

#ifndef DBC_VERSION
#error "the build passes the project version as DBC_VERSION"
#endif

int main(int argc, char** argv) {
  using namespace db_client::cli;
  if (argc < 2) return usage_error("no command given");
  const std::string first = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);

  if (first == "--help" || first == "-h" || first == "help") {
    if (rest.empty()) {
      print_usage(stdout);
      return 0;
    }
    if (rest.size() > 1) return usage_error("help takes one command at the most");
    const Command* command = find_command(rest.front());
    if (command == nullptr) return usage_error(fmt::format("unknown command {}", rest.front()));
    print_help(*command, stdout);
    return 0;
  }
  if (first == "--version") {
    if (!rest.empty()) return usage_error("--version takes no arguments");
    std::fputs("db-client-cli " DBC_VERSION "\n", stdout);
    return 0;
  }

  const Command* command = find_command(first);
  if (command == nullptr) return usage_error(fmt::format("unknown command {}", first));
  auto args = parse_args(rest, command->value_options, command->flag_options);
  if (!args) return usage_error(args.error(), command);
  if (args->help) {
    print_help(*command, stdout);
    return 0;
  }
  return command->run(*args);
}
