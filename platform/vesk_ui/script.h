// Automation scripts (VESK_SCRIPT=FILE): one command per line, "#" starts a comment. This header
// parses lines into commands; ScriptRunner performs them on the frame loop. A new command is an
// Op, a row of the parser table (script.cpp) and a row of the runner's handler table. Pure
// functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vesk_ui/access.h"
#include "vesk_ui/event.h"
#include "vesk_ui/invocation.h"

namespace vesk_ui::script {

enum class Op : unsigned char {
  Size, Scale, Move, Press, Down, Up, Wheel, Key, Text, Action, Idle, Frames, Sleep,
  PickSave, PickDismiss, PickFail, Screenshot, Access, Typed, Poll, WaitIdle, WaitFile,
  Quit,  // Quit stays last
};
inline constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::Quit) + 1;

struct Command {
  Op op = Op::Quit;
  double x = 0, y = 0;        // size W H, move/press/down/up/wheel X Y, scale S in x
  double dx = 0, dy = 0;      // wheel
  WheelUnit unit = WheelUnit::Lines;
  PointerButton button = PointerButton::Primary;
  std::int64_t count = 0;     // frames N, sleep MS, idle, wait-idle and wait-file timeout MS
  Event key;                  // key CHORD
  std::string text;           // text, action id, paths (wait-file's too), pick-fail message, typed KIND
  SemanticAction action;
  InvocationMode mode = InvocationMode::Interactive;  // typed MODE
  std::string payload;        // typed PAYLOAD
  bool cancel = false;        // poll cancel
};

// None for blank and comment lines.
std::expected<std::optional<Command>, std::string> parse_line(std::string_view line);
// Resolves \n, \t, \0 (NUL) and \\ in a `text` argument, an action value or an action id; any
// other backslash sequence is an error.
std::expected<std::string, std::string> unescape(std::string_view text);

}  // namespace vesk_ui::script
