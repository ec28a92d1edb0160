/*
 * Turns a command's words into ParsedArgs and builds a ConnectionProfile from them. parse_args
 * sorts each word by the option lists the caller passes: known flags, value options that take the
 * next word, and positionals, with "--" ending option reading. profile_from_args reads the result
 * only through option and has_flag, and takes the first source present: --sample, --url, or the
 * separate profile options. Errors come back as text in std::expected.
 */
#include "cli_args.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "engines/connection_url.h"

namespace db_client::cli {

// Only the profile options that take a value; --sample and --create are flags, which each command
// passes in its flag list.
const std::vector<std::string> kProfileValueOptions = {"--engine", "--host", "--port", "--database", "--user",
                                                       "--file",   "--url"};

bool ParsedArgs::has_flag(const std::string& name) const {
  return std::find(flags.begin(), flags.end(), name) != flags.end();
}

std::optional<std::string> ParsedArgs::option(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

std::expected<ParsedArgs, std::string> parse_args(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& value_options,
                                                  const std::vector<std::string>& flag_options) {
  ParsedArgs parsed;
  std::optional<std::string> error;  // the first one; reading goes on in case help follows
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    // A lone "-" fails the size test and so counts as a positional.
    if (!options_done && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help" || arg == "-h") {
        parsed.help = true;
        continue;
      }
      if (std::find(flag_options.begin(), flag_options.end(), arg) != flag_options.end()) {
        parsed.flags.push_back(arg);
        continue;
      }
      if (std::find(value_options.begin(), value_options.end(), arg) != value_options.end()) {
        if (i + 1 >= args.size()) {
          if (!error) error = fmt::format("{} needs a value", arg);
          break;
        }
        // A repeated option is reported, but the last value given is the one kept.
        if (parsed.options.contains(arg) && !error) error = fmt::format("{} given twice", arg);
        // The value is always the next word, even one starting with "-": "--host --port 5432" sets
        // --host to "--port" and leaves "5432" positional.
        parsed.options[arg] = args[++i];
        continue;
      }
      if (!error) error = fmt::format("unknown option {}", arg);
      continue;
    }
    parsed.positional.push_back(arg);
  }
  // The error is dropped when help was asked for, so "query --bogus --help" ends in main printing
  // help and exiting 0.
  if (error && !parsed.help) return std::unexpected(std::move(*error));
  return parsed;
}

std::expected<ConnectionProfile, std::string> profile_from_args(const ParsedArgs& args) {
  ConnectionProfile profile;
  // --sample wins over every other profile option, which is then ignored without an error.
  if (args.has_flag("--sample")) {
    profile = sample_profile();
    return profile;
  }
  if (auto url = args.option("--url")) {
    // --create is not in this list, so it still applies to a URL's SQLite file below.
    for (const char* other : {"--engine", "--host", "--port", "--database", "--user", "--file"})
      if (args.option(other)) return std::unexpected(fmt::format("--url and {} together: the URL says it all", other));
    auto parsed = parse_connection_url(*url);
    if (!parsed) return std::unexpected(fmt::format("invalid --url: {}", parsed.error()));
    // A password in a process's arguments shows in every process list on the machine.
    if (!parsed->password.empty())
      return std::unexpected("a password in --url would show in the process list: give it in DB_CLIENT_PASSWORD");
    parsed->profile.name = "command line";
    parsed->profile.create_file = args.has_flag("--create");
    return std::move(parsed->profile);
  }
  auto engine = args.option("--engine");
  if (!engine) {
    // --file alone implies SQLite; without --file or --engine there is nothing to connect to.
    if (!args.option("--file")) return std::unexpected("a connection is needed: --sample, --engine or --file");
    engine = "sqlite";
  }
  if (*engine != "sqlite" && *engine != "postgres" && *engine != "mysql")
    return std::unexpected(fmt::format("unknown engine {}: use sqlite, postgres or mysql", *engine));
  profile.id = Uuid::random_v4();
  profile.engine = parse_engine_id(*engine);
  profile.name = "command line";
  // SQLite keeps an empty host; the other engines default to localhost.
  profile.host = args.option("--host").value_or(profile.engine == EngineKind::SQLite ? "" : "localhost");
  profile.database = args.option("--database").value_or("");
  profile.user = args.option("--user").value_or("");
  profile.file_path = args.option("--file").value_or("");
  profile.create_file = args.has_flag("--create");
  // The engine's default port stays unless --port is given and parses.
  profile.port = engine_default_port(profile.engine);
  if (auto port = args.option("--port")) {
    auto value = parse_port(*port);
    if (!value) return std::unexpected(fmt::format("invalid port {}: {}", *port, value.error()));
    profile.port = *value;
  }
  return profile;
}

}  // namespace db_client::cli
