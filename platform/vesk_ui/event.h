// Input events as widgets receive them: pointer, wheel, keys, text and focus, with positions in
// logical pixels. Built by the frame loop (from SDL or from an automation script) on the UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vesk_ui/geometry.h"

namespace vesk_ui {

enum class PointerButton : unsigned char { Primary, Secondary, Middle };

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // Control or the Super (command) key: what shortcuts check.
  bool command() const { return ctrl || super; }
  bool none() const { return !ctrl && !shift && !alt && !super; }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class Key : unsigned char {
  Character,  // a printable key; KeyEvent::character holds it, lower case for letters
  Enter, Escape, Tab, Backspace, Delete, Insert, Space,
  Left, Right, Up, Down, Home, End, PageUp, PageDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Menu,  // the context-menu (application) key
};

enum class WheelUnit : unsigned char { Lines, Pixels };

enum class EventKind : unsigned char {
  PointerMove,
  PointerDown,
  PointerUp,
  PointerLeave,  // the pointer left the window
  Wheel,
  KeyDown,
  TextInput,
  FocusGained,  // the window gained keyboard focus
  FocusLost,
};

struct Event {
  EventKind kind = EventKind::PointerMove;
  Point position;  // pointer events and wheel
  PointerButton button = PointerButton::Primary;
  int click_count = 1;      // PointerDown: 2 for a double click
  double wheel_dx = 0;      // positive: content moves right (scrolls toward the left edge)
  double wheel_dy = 0;      // positive: away from the user (scroll up)
  WheelUnit wheel_unit = WheelUnit::Lines;
  Key key = Key::Character;
  std::string character;    // KeyDown with Key::Character
  bool repeat = false;
  std::string text;         // TextInput
  Modifiers modifiers;

  static Event pointer_move(Point p, Modifiers m = {});
  static Event pointer_down(Point p, PointerButton b, Modifiers m = {});
  static Event pointer_up(Point p, PointerButton b, Modifiers m = {});
  static Event wheel(Point p, double dx, double dy, WheelUnit unit, Modifiers m = {});
  static Event key_down(Key k, Modifiers m = {}, std::string character = {});
  static Event text_input(std::string text);

  bool is_pointer() const {
    return kind == EventKind::PointerMove || kind == EventKind::PointerDown ||
           kind == EventKind::PointerUp || kind == EventKind::Wheel;
  }
  bool is_key(Key k) const { return kind == EventKind::KeyDown && key == k; }
  // KeyDown of the given printable character, compared without regard to case.
  bool is_character(std::string_view c) const;
};

// A key chord as written in scripts and bindings: modifiers joined by "+" then one key, e.g.
// "ctrl+enter", "shift+tab", "ctrl+shift+n", "escape", "down", "space", "a".
std::expected<Event, std::string> parse_key_chord(std::string_view chord);
// The canonical text of a key event's chord (the inverse of parse_key_chord).
std::string key_chord_text(const Event& key_event);

}  // namespace vesk_ui
