#include "vesk_ui/search/search_text.h"

#include <algorithm>
#include <unordered_set>

#include <glib.h>

#include "vesk_base/utf8.h"

namespace vesk_ui {

namespace {

bool ascii_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Appends a separator unless the output is empty or already ends with one, so that runs
// collapse and nothing leads.
void separate(std::string& out) {
  if (!out.empty() && out.back() != ' ') out.push_back(' ');
}

void trim_end(std::string& out) {
  if (!out.empty() && out.back() == ' ') out.pop_back();
}

// Most catalogue names are plain ASCII; they skip the Unicode tables entirely.
std::string normalize_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
    else separate(out);
  }
  trim_end(out);
  return out;
}

struct GFreeString {
  gchar* p;
  ~GFreeString() { g_free(p); }
};

}  // namespace

std::string normalize_search_text(std::string_view text) {
  if (ascii_only(text)) return normalize_ascii(text);
  // U+FFFD is neither a letter nor a digit, so a byte that is not UTF-8 ends up a separator.
  std::string valid = vesk_base::utf8::repair(text);
  // Compatibility forms decompose before folding ("№" -> "No" -> "no"); folding can leave a
  // composed letter or add a mark ("İ" -> "i̇"), so decompose again and drop the marks below.
  GFreeString compatible{g_utf8_normalize(valid.data(), static_cast<gssize>(valid.size()), G_NORMALIZE_NFKD)};
  if (!compatible.p) return {};
  GFreeString folded{g_utf8_casefold(compatible.p, -1)};
  GFreeString decomposed{g_utf8_normalize(folded.p, -1, G_NORMALIZE_NFKD)};
  std::string out;
  if (!decomposed.p) return out;
  out.reserve(valid.size());
  for (const gchar* p = decomposed.p; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (g_unichar_ismark(c)) continue;
    if (g_unichar_isalnum(c)) {
      char buf[6];
      int n = g_unichar_to_utf8(c, buf);
      out.append(buf, static_cast<std::size_t>(n));
    } else {
      separate(out);
    }
  }
  trim_end(out);
  return out;
}

std::vector<std::string> index_tokens(std::string_view normalized) {
  std::vector<std::string> tokens;
  std::unordered_set<std::string_view> seen;
  std::size_t start = 0;
  while (start <= normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string_view::npos) end = normalized.size();
    std::string_view token = normalized.substr(start, end - start);
    if (!token.empty() && seen.insert(token).second) tokens.emplace_back(token);
    start = end + 1;
  }
  return tokens;
}

std::vector<std::string> index_grams(std::string_view normalized) {
  // Byte offsets of each character, so that a gram is three whole characters.
  std::vector<std::size_t> starts;
  starts.reserve(normalized.size() + 1);
  for (std::size_t i = 0; i < normalized.size(); ++i)
    if (vesk_base::utf8::is_boundary(normalized, i)) starts.push_back(i);
  starts.push_back(normalized.size());
  std::vector<std::string> grams;
  if (starts.size() < 4) return grams;
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i + 3 < starts.size(); ++i) {
    std::string_view gram = normalized.substr(starts[i], starts[i + 3] - starts[i]);
    if (seen.insert(gram).second) grams.emplace_back(gram);
  }
  return grams;
}

}  // namespace vesk_ui
