// JSON string literals written by hand where a streaming writer must keep the caller's member
// order (payload encodings, PostgreSQL json values). Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace vesk_base::json {

// Appends `text` as a JSON string literal: quotes, backslash escapes for the quote, the
// backslash and control characters; bytes that are not well-formed UTF-8 become U+FFFD so
// the output is always valid JSON.
void append_string(std::string& out, std::string_view text);
std::string string_literal(std::string_view text);

}  // namespace vesk_base::json
