/*
 * Sorts a column's declared type text into a coarse class by upper-casing its ASCII letters and
 * testing for substrings in a fixed order, where the first match wins. The glyph and name
 * functions map each class to a one-character symbol and a display word. Unrecognised text falls
 * to Other.
 */
#include "engine/type_class.h"

#include <string>

namespace db_client {

TypeClass classify_type(std::string_view type_text) {
  std::string upper(type_text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  auto has = [&](std::string_view part) { return upper.find(part) != std::string::npos; };
  // An array (PostgreSQL writes "integer[]") is none of its element's class.
  if (upper.ends_with("[]")) return TypeClass::Other;
  // Order decides overlaps: "BIGINT" stops here, "VARCHAR(20)" stops at CHAR, and "DATETIME" holds
  // no INT, so it reaches DATE.
  if (has("INT")) return TypeClass::Integer;
  if (has("BOOL")) return TypeClass::Boolean;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return TypeClass::Text;
  // An empty type text, a column declared without a type, counts as Blob.
  if (has("BLOB") || upper.empty()) return TypeClass::Blob;
  if (has("REAL") || has("FLOA") || has("DOUB")) return TypeClass::Real;
  if (has("DATE") || has("TIME")) return TypeClass::DateTime;
  if (has("NUMERIC") || has("DECIMAL") || has("MONEY")) return TypeClass::Numeric;
  return TypeClass::Other;
}

std::string_view type_class_glyph(TypeClass cls) {
  switch (cls) {
    case TypeClass::Integer: return "#";
    case TypeClass::Real: return "~";
    case TypeClass::Text: return "T";
    case TypeClass::Blob: return "B";
    case TypeClass::Boolean: return "?";
    case TypeClass::DateTime: return "@";
    case TypeClass::Numeric: return "$";
    case TypeClass::Other: return "•";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to TypeClass.
  return "•";
}

std::string_view type_class_name(TypeClass cls) {
  switch (cls) {
    case TypeClass::Integer: return "Integer";
    case TypeClass::Real: return "Real";
    case TypeClass::Text: return "Text";
    case TypeClass::Blob: return "Blob";
    case TypeClass::Boolean: return "Boolean";
    case TypeClass::DateTime: return "DateTime";
    case TypeClass::Numeric: return "Numeric";
    case TypeClass::Other: return "Other";
  }
  return "Other";
}

}  // namespace db_client
