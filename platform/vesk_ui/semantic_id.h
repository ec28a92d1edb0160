// The grammar of semantic ids that name one of many like controls: "<prefix><key>", where the
// prefix ends in ':' and the key is an index ("vesk.palette.result:3") or a name
// ("db.schema:public"). A builder and a parser for each form, so that an id is spelt and read
// by the same rules everywhere. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk_ui::semantic_id {

// "<prefix><n>".
std::string indexed(std::string_view prefix, std::size_t n);
// The index of an id built by indexed() with this prefix: decimal digits only, no sign, no
// spaces, no leading '+', and small enough for size_t; nullopt for anything else.
std::optional<std::size_t> parse_indexed(std::string_view id, std::string_view prefix);

// "<prefix><key>"; the key may hold any bytes, ':' and NUL included.
std::string keyed(std::string_view prefix, std::string_view key);
// The key of an id built by keyed() with this prefix (a view into `id`); nullopt when the id
// has another prefix. An empty key is a key.
std::optional<std::string_view> parse_keyed(std::string_view id, std::string_view prefix);

}  // namespace vesk_ui::semantic_id
