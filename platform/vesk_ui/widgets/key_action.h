// Keyboard actions as semantic ids: "vesk.key-action:" followed by a key chord in the form the
// automation scripts use ("ctrl+z", "shift+left", "enter"). Assistive technology and the action
// system send them to the focused editing widget, which performs them as if the key were pressed.
// Pure functions, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "vesk_ui/event.h"

namespace vesk_ui::key_action {

inline constexpr std::string_view kPrefix = "vesk.key-action:";

bool is_key_action(std::string_view semantic_id);
// The semantic id for a key event.
std::string encode(const Event& key_event);
// The key event named by a semantic id; an error for another id or a bad chord.
std::expected<Event, std::string> decode(std::string_view semantic_id);

}  // namespace vesk_ui::key_action
