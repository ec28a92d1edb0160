// Helpers shared by the document tests: a canonical dump of a document's visible content,
// concurrent values included, so that two replicas can be compared as strings.
#pragma once

#include <string>

#include "vesk_doc/document.h"

namespace vesk_doc::testing {

// Declared ahead because dump_value and dump_object call each other: a value holding an ObjRef is
// printed by dumping that object, down to any depth.
inline void dump_value(const Document& doc, const Value& v, std::string& out);

inline void dump_object(const Document& doc, const ObjId& id, std::string& out) {
  // Dereferences object_type without a check, so every id reached here must name an existing
  // object.
  switch (*doc.object_type(id)) {
    case ObjType::Map:
      out += "{";
      for (const auto& k : doc.keys(id)) {
        out += k + ":";
        // Every concurrent value under a key is printed, each followed by "|", so replicas that
        // resolved a conflict differently give different strings.
        for (const auto& v : doc.get_all(id, k)) dump_value(doc, v, out), out += "|";
        out += ",";
      }
      out += "}";
      break;
    case ObjType::List:
      out += "[";
      for (std::size_t i = 0; i < doc.length(id); ++i) dump_value(doc, *doc.get(id, i), out), out += ",";
      out += "]";
      break;
    case ObjType::Text:
      // Text is wrapped in single quotes as it stands, with no escaping.
      out += "'" + doc.text(id) + "'";
      break;
  }
}

inline void dump_value(const Document& doc, const Value& v, std::string& out) {
  // Each kind of value gets its own prefix, so an int 1 ("i1") and an unsigned 1 ("u1") never
  // print alike.
  if (const auto* s = std::get_if<std::string>(&v)) out += "s\"" + *s + "\"";
  if (const auto* i = std::get_if<std::int64_t>(&v)) out += "i" + std::to_string(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v)) out += "u" + std::to_string(*u);
  if (const auto* b = std::get_if<bool>(&v)) out += *b ? "true" : "false";
  if (const auto* o = std::get_if<ObjRef>(&v)) dump_object(doc, o->id, out);
}

inline std::string dump(const Document& doc) {
  std::string out;
  dump_object(doc, ROOT, out);
  return out;
}

}  // namespace vesk_doc::testing
