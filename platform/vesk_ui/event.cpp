/*
 * Builds Event values with factory functions and translates key chords between text and events.
 * The pointer factories chain: pointer_down starts from pointer_move and pointer_up from
 * pointer_down, so each carries position, modifiers and button. parse_key_chord and key_chord_text
 * share one table of key names, so a chord written by one is read back by the other.
 */
#include "vesk_ui/event.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace vesk_ui {

Event Event::pointer_move(Point p, Modifiers m) {
  Event e;
  e.kind = EventKind::PointerMove;
  e.position = p;
  e.modifiers = m;
  return e;
}

Event Event::pointer_down(Point p, PointerButton b, Modifiers m) {
  Event e = pointer_move(p, m);
  e.kind = EventKind::PointerDown;
  e.button = b;
  return e;
}

Event Event::pointer_up(Point p, PointerButton b, Modifiers m) {
  Event e = pointer_down(p, b, m);
  e.kind = EventKind::PointerUp;
  return e;
}

Event Event::wheel(Point p, double dx, double dy, WheelUnit unit, Modifiers m) {
  Event e = pointer_move(p, m);
  e.kind = EventKind::Wheel;
  e.wheel_dx = dx;
  e.wheel_dy = dy;
  e.wheel_unit = unit;
  return e;
}

Event Event::key_down(Key k, Modifiers m, std::string character) {
  Event e;
  e.kind = EventKind::KeyDown;
  e.key = k;
  e.modifiers = m;
  e.character = std::move(character);
  return e;
}

Event Event::text_input(std::string text) {
  Event e;
  e.kind = EventKind::TextInput;
  e.text = std::move(text);
  return e;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps negative char values away from std::tolower; only ASCII
  // letters change.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct NamedKey {
  std::string_view name;
  Key key;
};
// key_chord_text writes the first name it finds for a key, so Key::Enter is written "enter" and
// Key::Escape "escape", never "return" or "esc".
constexpr std::array kNamedKeys{
    NamedKey{"enter", Key::Enter},       NamedKey{"return", Key::Enter},
    NamedKey{"escape", Key::Escape},     NamedKey{"esc", Key::Escape},
    NamedKey{"tab", Key::Tab},           NamedKey{"backspace", Key::Backspace},
    NamedKey{"delete", Key::Delete},     NamedKey{"insert", Key::Insert},
    NamedKey{"space", Key::Space},       NamedKey{"left", Key::Left},
    NamedKey{"right", Key::Right},       NamedKey{"up", Key::Up},
    NamedKey{"down", Key::Down},         NamedKey{"home", Key::Home},
    NamedKey{"end", Key::End},           NamedKey{"pageup", Key::PageUp},
    NamedKey{"pagedown", Key::PageDown}, NamedKey{"f1", Key::F1},
    NamedKey{"f2", Key::F2},             NamedKey{"f3", Key::F3},
    NamedKey{"f4", Key::F4},             NamedKey{"f5", Key::F5},
    NamedKey{"f6", Key::F6},             NamedKey{"f7", Key::F7},
    NamedKey{"f8", Key::F8},             NamedKey{"f9", Key::F9},
    NamedKey{"f10", Key::F10},           NamedKey{"f11", Key::F11},
    NamedKey{"f12", Key::F12},           NamedKey{"menu", Key::Menu},
};

}  // namespace

bool Event::is_character(std::string_view c) const {
  return kind == EventKind::KeyDown && key == Key::Character && lower(character) == lower(c);
}

std::expected<Event, std::string> parse_key_chord(std::string_view chord) {
  if (chord.empty()) return std::unexpected("empty key chord");
  Modifiers mods;
  std::string_view rest = chord;
  // "+" alone, or a chord ending in "++", names the plus key itself.
  while (true) {
    std::size_t plus = rest.find('+');
    // Stops when no '+' is left, when rest starts with '+', or when '+' is its last byte. For
    // "ctrl++" the first pass takes "ctrl" and leaves "+", which becomes the key; "ctrl+shift+n"
    // takes "ctrl", then "shift", leaving "n".
    if (plus == std::string_view::npos || plus == 0 || plus + 1 == rest.size()) break;
    std::string mod = lower(rest.substr(0, plus));
    if (mod == "ctrl" || mod == "control") mods.ctrl = true;
    else if (mod == "shift") mods.shift = true;
    else if (mod == "alt" || mod == "option") mods.alt = true;
    else if (mod == "super" || mod == "cmd" || mod == "command" || mod == "meta") mods.super = true;
    else return std::unexpected("unknown modifier \"" + std::string(rest.substr(0, plus)) + "\"");
    rest.remove_prefix(plus + 1);
  }
  std::string name = lower(rest);
  for (const NamedKey& k : kNamedKeys)
    if (k.name == name) return Event::key_down(k.key, mods);
  // A single character (one UTF-8 sequence).
  std::size_t len = 1;
  // rest cannot be empty here: the loop only removes a prefix when at least one byte follows the
  // '+'.
  unsigned char lead = static_cast<unsigned char>(rest[0]);
  if (lead >= 0xF0) len = 4;
  else if (lead >= 0xE0) len = 3;
  else if (lead >= 0xC0) len = 2;
  // Accepts exactly one sequence whose lead byte is at least 0x21, which excludes space and
  // control bytes: "a" passes, "ab" fails, and a two-byte sequence with lead 0xC3 passes. The
  // stored character is lower-cased, so "A" gives "a".
  if (rest.size() == len && lead >= 0x21) return Event::key_down(Key::Character, mods, lower(rest));
  return std::unexpected("unknown key \"" + std::string(rest) + "\"");
}

std::string key_chord_text(const Event& e) {
  std::string out;
  if (e.modifiers.ctrl) out += "ctrl+";
  if (e.modifiers.shift) out += "shift+";
  if (e.modifiers.alt) out += "alt+";
  if (e.modifiers.super) out += "super+";
  // Modifiers always come in the fixed order ctrl, shift, alt, super, e.g. "ctrl+shift+n",
  // whatever order the parsed chord used.
  if (e.key == Key::Character) return out + e.character;
  for (const NamedKey& k : kNamedKeys)
    if (k.key == e.key) return out + std::string(k.name);
  return out;
}

}  // namespace vesk_ui
