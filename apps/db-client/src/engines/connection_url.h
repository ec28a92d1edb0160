// Connection URLs pasted into the form's first field or given to the companion's --url:
// postgresql:// and postgres:// (libpq's URI form), mysql:// (MySQL's), sqlite: and plain file
// paths. Pure functions; any thread. The password of a URL is handed back beside the profile,
// for the in-memory password store only: it never enters the profile or the document.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine/profile.h"

namespace db_client {

struct ParsedUrl {
  ConnectionProfile profile;  // fresh id, no name; port 0 when the URL names none
  std::string password;       // empty when the URL holds none
};

// Whether the text is a URL or path this parser takes (the form fills its fields from it),
// as opposed to a connection name.
bool looks_like_connection_url(std::string_view text);

// The profile a URL describes. Refused with the reason: an unknown scheme or query parameter, a
// port outside 1..65535, a TLS mode neither engine knows, bad percent escapes.
std::expected<ParsedUrl, std::string> parse_connection_url(std::string_view text);

}  // namespace db_client
