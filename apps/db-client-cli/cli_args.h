// Argument parsing shared by the companion's commands: options anywhere before "--", positional
// arguments in order, "--help" or "-h" noted wherever they stand among the options, and the
// connection profile built from the profile flags. Functions only; the main thread.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/profile.h"

namespace db_client::cli {

struct ParsedArgs {
  std::map<std::string, std::string> options;  // "--host" -> "db.example"
  std::vector<std::string> flags;              // "--sample"
  std::vector<std::string> positional;
  bool help = false;                           // "--help" or "-h" was given

  bool has_flag(const std::string& name) const;
  std::optional<std::string> option(const std::string& name) const;
};

// `value_options` take one value; `flag_options` take none. Anything else starting with "-"
// before "--" is an error, unless help was asked for: then the arguments are only read so far as
// they can be, and the result says `help`.
std::expected<ParsedArgs, std::string> parse_args(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& value_options,
                                                  const std::vector<std::string>& flag_options);

// The profile flags: --sample, --engine, --host, --port, --database, --user, --file, and
// --create (a missing SQLite file is created instead of refused); or --url with a connection URL
// (postgresql://, mysql://, sqlite: or a path), which holds no password.
extern const std::vector<std::string> kProfileValueOptions;
std::expected<ConnectionProfile, std::string> profile_from_args(const ParsedArgs& args);

}  // namespace db_client::cli
