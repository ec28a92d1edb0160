/*
 * Turns identifiers into readable labels and derives an action's label from its JSON payload.
 * split_words cuts text at separators and case changes, and humanize_identifier joins the words
 * with only the first capitalised, leaving acronyms as they are. label_for streams the payload
 * through TopLevelKeys, which keeps only the top-level member names, and answers "Update" unless
 * the payload is one object with exactly one member.
 */
#include "vesk_actions/context.h"

#include <cctype>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk_actions {

ActionContext ActionContext::enriched_by(const vesk_doc::ActorId& writer) const {
  // Only actor changes; an actor already set is overwritten, and application and label are kept.
  ActionContext out = *this;
  out.actor = writer;
  return out;
}

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    // The clear leaves word empty after the move, whose moved-from state is otherwise unspecified.
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Separators are dropped, and runs of them add no empty words because flush skips an empty
    // word.
    if (c == '_' || c == '-' || c == '.' || c == ' ') {
      flush();
      continue;
    }
    if (!word.empty() && is_upper(c)) {
      char prev = word.back();
      // A digit also ends a word before a capital: "v2Beta" gives "v2" and "Beta", while "2d"
      // stays whole.
      bool next_lower = i + 1 < text.size() && is_lower(text[i + 1]);
      // "addConnection" splits before C; "HTTPHeader" splits before the H that starts "Header".
      if (is_lower(prev) || is_digit(prev) || (is_upper(prev) && next_lower)) flush();
    }
    word.push_back(c);
  }
  flush();
  return words;
}

bool is_acronym(const std::string& word) {
  // A lone capital is no acronym: "getAValue" splits into get, A, Value and becomes "Get a value".
  if (word.size() < 2) return false;
  for (char c : word)
    if (!is_upper(c) && !is_digit(c)) return false;
  return true;
}

}  // namespace

std::string humanize_identifier(std::string_view identifier) {
  std::string out;
  for (const auto& word : split_words(identifier)) {
    std::string w = word;
    if (!is_acronym(w)) {
      for (auto& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (out.empty()) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
    }
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

namespace {

// Reads only as far as needed: the top-level object's member names and whether the payload is
// well formed. Values below the top level are skipped without being stored.
struct TopLevelKeys : nlohmann::json_sax<nlohmann::json> {
  int depth = 0;
  bool top_is_object = false;
  std::vector<std::string> keys;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (depth == 0) top_is_object = true;
    // Nesting past 128 levels stops the parse, so label_for answers "Update".
    return ++depth <= 128;
  }
  bool key(string_t& name) override {
    // Depth 1 holds only the top-level object's members; a repeated name is stored twice, so such
    // a payload gets "Update".
    if (depth == 1) keys.push_back(name);
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override { return ++depth <= 128; }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::string label_for(const EncodedAction& action) {
  TopLevelKeys reader;
  bool ok = false;
  try {
    // Strict mode fails on anything after the top-level value.
    ok = nlohmann::json::sax_parse(action.payload, &reader, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    ok = false;
  }
  if (ok && reader.top_is_object && reader.keys.size() == 1) {
    std::string label = humanize_identifier(reader.keys.front());
    // An empty member name, or one made only of separators, humanizes to nothing.
    if (!label.empty()) return label;
  }
  return "Update";
}

}  // namespace vesk_actions
