/*
 * Maps between key events and prefixed semantic ids: encode appends the chord text to kPrefix, and
 * decode checks the prefix and parses the remainder.
 */
#include "vesk_ui/widgets/key_action.h"

namespace vesk_ui::key_action {

bool is_key_action(std::string_view id) { return id.starts_with(kPrefix); }

std::string encode(const Event& key_event) { return std::string(kPrefix) + key_chord_text(key_event); }

std::expected<Event, std::string> decode(std::string_view id) {
  if (!is_key_action(id)) return std::unexpected("not a key action: \"" + std::string(id) + "\"");
  return parse_key_chord(id.substr(kPrefix.size()));
}

}  // namespace vesk_ui::key_action
