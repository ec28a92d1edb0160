// How the search catalog sees text: one normalised form for stored texts and queries alike
// (case folded, accents removed, every run of characters that are not letters or digits turned
// into one space), and the tokens and character trigrams that index it. Pure functions; any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk_ui {

// "Album_Title (ÉTÉ)" -> "album title ete". Bytes that are not UTF-8 count as separators.
std::string normalize_search_text(std::string_view text);

// The distinct space-separated words of a normalised text, in the order they first appear.
std::vector<std::string> index_tokens(std::string_view normalized);

// The distinct runs of three consecutive characters (spaces included) of a normalised text, in
// the order they first appear: what a substring query of three or more characters is looked up
// by. None for a text shorter than three characters.
std::vector<std::string> index_grams(std::string_view normalized);

}  // namespace vesk_ui
