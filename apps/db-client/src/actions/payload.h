// The JSON payloads of DbAction and DbClientOperation: compact, externally tagged
// ({"Variant":{"field":value,...}}), and a strict reader for incoming payloads (one value, a
// single known variant member, fields as an object or an array, every field present once and of
// the right type, at most 128 levels of nesting, nothing after the value but whitespace).
// Functions only; any thread. Needs nothing beyond the standard library, the JSON library and
// vesk_base, so that the fuzz targets build from these sources alone.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "actions/db_action.h"
#include "actions/db_operation.h"

namespace db_client {

// Never fails: text that is not valid UTF-8 has each bad byte replaced by U+FFFD so that the
// payload always decodes again.
std::string action_payload(const DbAction& action);
std::string operation_payload(const DbClientOperation& operation);

// The value, or the reader's message.
std::expected<DbAction, std::string> parse_action_payload(std::string_view payload);
std::expected<DbClientOperation, std::string> parse_operation_payload(std::string_view payload);

}  // namespace db_client
