// Coarse, engine-independent classes of column types, shown as one-character glyphs.
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace db_client {

enum class TypeClass { Integer, Real, Text, Blob, Boolean, DateTime, Numeric, Other };

TypeClass classify_type(std::string_view type_text);
std::string_view type_class_glyph(TypeClass cls);
std::string_view type_class_name(TypeClass cls);

}  // namespace db_client
