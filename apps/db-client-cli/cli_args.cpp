#include "cli_args.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

namespace db_client::cli {

const std::vector<std::string> kProfileValueOptions = {"--engine", "--host", "--port", "--database", "--user",
                                                       "--file"};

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
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && arg.size() > 1 && arg[0] == '-') {
      if (std::find(flag_options.begin(), flag_options.end(), arg) != flag_options.end()) {
        parsed.flags.push_back(arg);
        continue;
      }
      if (std::find(value_options.begin(), value_options.end(), arg) != value_options.end()) {
        if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", arg));
        if (parsed.options.contains(arg)) return std::unexpected(fmt::format("{} given twice", arg));
        parsed.options[arg] = args[++i];
        continue;
      }
      return std::unexpected(fmt::format("unknown option {}", arg));
    }
    parsed.positional.push_back(arg);
  }
  return parsed;
}

std::expected<ConnectionProfile, std::string> profile_from_args(const ParsedArgs& args) {
  ConnectionProfile profile;
  if (args.has_flag("--sample")) {
    profile = sample_profile();
    return profile;
  }
  auto engine = args.option("--engine");
  if (!engine) {
    if (!args.option("--file")) return std::unexpected("a connection is needed: --sample, --engine or --file");
    engine = "sqlite";
  }
  if (*engine != "sqlite" && *engine != "postgres" && *engine != "mysql")
    return std::unexpected(fmt::format("unknown engine {}: use sqlite, postgres or mysql", *engine));
  profile.id = Uuid::random_v4();
  profile.engine = parse_engine_id(*engine);
  profile.name = "command line";
  profile.host = args.option("--host").value_or(profile.engine == EngineKind::SQLite ? "" : "localhost");
  profile.database = args.option("--database").value_or("");
  profile.user = args.option("--user").value_or("");
  profile.file_path = args.option("--file").value_or("");
  profile.port = engine_default_port(profile.engine);
  if (auto port = args.option("--port")) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec != std::errc() || end != port->data() + port->size() || value > 65535)
      return std::unexpected(fmt::format("invalid port {}", *port));
    profile.port = static_cast<std::uint16_t>(value);
  }
  return profile;
}

int usage_error(const std::string& message) {
  std::fputs(fmt::format("db-client-cli: {}\n", message).c_str(), stderr);
  std::fputs(
      "usage:\n"
      "  db-client-cli query   [PROFILE] [--format csv|json] [--] SQL\n"
      "  db-client-cli browse  [PROFILE] [--format csv|json] [--limit N] [--offset N] SCHEMA TABLE\n"
      "  db-client-cli catalog [PROFILE]\n"
      "  db-client-cli check   [--] SQL          (prints runs or asks)\n"
      "  db-client-cli workspace [--dir DIR] list|add|remove|rename|save-query|queries|remove-query|editor\n"
      "PROFILE: --sample | --engine sqlite|postgres|mysql [--host H] [--port P] [--database D]\n"
      "         [--user U] [--file PATH]   (the password comes from DB_CLIENT_PASSWORD)\n",
      stderr);
  return 2;
}

}  // namespace db_client::cli
