/*
 * Turns one script line into a Command. parse_line skips blank and comment lines, splits off the
 * command name, finds its row in kCommands and passes the rest of the line to that row's parser.
 * Each parser checks the argument count and ranges and fills only the Command fields its command
 * uses. split_words, number, integer, button and unescape are the shared pieces. Every failure
 * comes back as a message naming the offending word rather than as an exception.
 */
#include "vesk_ui/script.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace vesk_ui::script {

namespace {

// Splits on spaces and tabs. A max_words of 0 means no limit, since words.size() + 1 never equals
// 0. With a limit, the last word takes the rest of the line with its trailing spaces, tabs and
// carriage returns trimmed, so "a click hello world" with a limit of 3 gives "a", "click" and
// "hello world".
std::vector<std::string_view> split_words(std::string_view s, std::size_t max_words) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    if (words.size() + 1 == max_words) {
      // The last word keeps the rest of the line (text, action values, pick-fail messages).
      std::string_view rest = s.substr(i);
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
      words.push_back(rest);
      break;
    }
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

std::expected<double, std::string> number(std::string_view w, std::string_view what) {
  double v = 0;
  // The whole word must parse. "12px" stops at the p and is rejected, and "inf" or "nan" parse but
  // fail the finiteness check.
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc{} || p != w.data() + w.size() || !std::isfinite(v))
    return std::unexpected("expected a number for " + std::string(what) + ", got \"" + std::string(w) + "\"");
  return v;
}

std::expected<std::int64_t, std::string> integer(std::string_view w, std::string_view what) {
  std::int64_t v = 0;
  // std::from_chars accepts no leading plus, so "+5" is rejected, as are negatives and words with
  // trailing characters.
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc{} || p != w.data() + w.size() || v < 0)
    return std::unexpected("expected a non-negative whole number for " + std::string(what) + ", got \"" + std::string(w) + "\"");
  return v;
}

std::expected<PointerButton, std::string> button(std::string_view w) {
  if (w == "primary" || w == "left") return PointerButton::Primary;
  if (w == "secondary" || w == "right") return PointerButton::Secondary;
  if (w == "middle") return PointerButton::Middle;
  return std::unexpected("unknown button \"" + std::string(w) + "\" (primary, secondary or middle)");
}

}  // namespace

// Example: the text a\0b becomes the three bytes a, NUL and b. A backslash as the last character
// is an error rather than being kept.
std::expected<std::string, std::string> unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 >= text.size()) return std::unexpected("a lone backslash ends the text");
    char c = text[++i];
    if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == '\\') out += '\\';
    else if (c == '0') out += '\0';
    else return std::unexpected(std::string("unknown escape \\") + c);
  }
  return out;
}

namespace {

using Parsed = std::expected<Command, std::string>;

// A command's words after its name.
struct Args {
  std::string_view name;
  std::string_view rest;

  // Splits rest without a limit and then checks the count. For size, which takes exactly 2, three
  // words give the message "size takes 2 arguments, got 3".
  std::expected<std::vector<std::string_view>, std::string> words(std::size_t min, std::size_t max) const {
    std::vector<std::string_view> w = split_words(rest, 0);
    if (w.size() < min || w.size() > max) {
      std::string n = min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
      return std::unexpected(std::string(name) + " takes " + n + " argument" + (max == 1 ? "" : "s") + ", got " +
                             std::to_string(w.size()));
    }
    return w;
  }
};

// Unwraps an expected value into `var`, or returns its error from the parser.
#define TRY(var, expr)                                  \
  auto var##_r = (expr);                                \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = *var##_r

// One parser per command shape; `op` is the command the table row names.

Parsed parse_size(const Args& a, Op op) {
  // Both sides must lie between 1 and 16384. The width goes in x and the height in y.
  TRY(w, a.words(2, 2));
  TRY(width, number(w[0], "the width"));
  TRY(height, number(w[1], "the height"));
  if (width < 1 || height < 1 || width > 16384 || height > 16384)
    return std::unexpected("size must be between 1 and 16384");
  Command c;
  c.op = op, c.x = width, c.y = height;
  return c;
}

Parsed parse_scale(const Args& a, Op op) {
  TRY(w, a.words(1, 1));
  TRY(s, number(w[0], "the scale"));
  if (s < 0.25 || s > 8) return std::unexpected("scale must be between 0.25 and 8");
  Command c;
  c.op = op, c.x = s;
  return c;
}

// move X Y; press, down and up X Y [BUTTON].
Parsed parse_pointer(const Args& a, Op op) {
  // move takes exactly X Y. press, down and up also take an optional button, and without one the
  // Command keeps its default of Primary.
  TRY(w, a.words(2, op == Op::Move ? 2 : 3));
  TRY(x, number(w[0], "x"));
  TRY(y, number(w[1], "y"));
  Command c;
  c.op = op, c.x = x, c.y = y;
  if (w.size() == 3) {
    TRY(b, button(w[2]));
    c.button = b;
  }
  return c;
}

Parsed parse_wheel(const Args& a, Op op) {
  TRY(w, a.words(5, 5));
  TRY(x, number(w[0], "x"));
  TRY(y, number(w[1], "y"));
  TRY(dx, number(w[2], "dx"));
  TRY(dy, number(w[3], "dy"));
  Command c;
  c.op = op, c.x = x, c.y = y, c.dx = dx, c.dy = dy;
  // The fifth word must be exactly lines or pixels, and it selects the WheelUnit.
  if (w[4] == "lines") c.unit = WheelUnit::Lines;
  else if (w[4] == "pixels") c.unit = WheelUnit::Pixels;
  else return std::unexpected("wheel unit must be lines or pixels, got \"" + std::string(w[4]) + "\"");
  return c;
}

Parsed parse_key(const Args& a, Op op) {
  TRY(w, a.words(1, 1));
  TRY(k, parse_key_chord(w[0]));
  Command c;
  c.op = op, c.key = k;
  return c;
}

Parsed parse_text(const Args& a, Op op) {
  // rest is the line after the name with its outer whitespace trimmed and its inner spaces kept,
  // so "text  a b" yields "a b".
  if (a.rest.empty()) return std::unexpected("text needs a string");
  TRY(t, unescape(a.rest));
  Command c;
  c.op = op, c.text = t;
  return c;
}

// action ID ACTION [VALUE]
Parsed parse_action(const Args& a, Op op) {
  // With a limit of 3, a value may hold spaces: "action row1 set-value two words" gives the value
  // "two words".
  std::vector<std::string_view> w = split_words(a.rest, 3);
  if (w.size() < 2) return std::unexpected("action takes ID ACTION [VALUE]");
  // The action name is checked before the id is unescaped, so an unknown action is reported even
  // when the id also has a bad escape.
  auto kind = parse_semantic_action(w[1]);
  if (!kind)
    return std::unexpected("unknown action \"" + std::string(w[1]) +
                           "\" (click, focus, select, increment, decrement, context-menu, set-value)");
  Command c;
  TRY(id, unescape(w[0]));  // ids may hold a NUL (a table's schema and name), written \0
  c.op = op, c.text = id, c.action.kind = *kind;
  if (w.size() == 3) {
    TRY(v, unescape(w[2]));
    c.action.value = v;
  } else if (*kind == SemanticActionKind::SetValue) {
    c.action.value.clear();
  }
  return c;
}

Parsed parse_idle(const Args& a, Op op) {
  TRY(w, a.words(0, 1));
  Command c;
  // Without an argument the timeout is 10000 ms. This parser serves both idle and wait-idle.
  c.op = op, c.count = 10000;
  if (w.size() == 1) {
    TRY(ms, integer(w[0], "the timeout"));
    c.count = ms;
  }
  return c;
}

// frames N, sleep MS
Parsed parse_count(const Args& a, Op op) {
  TRY(w, a.words(1, 1));
  TRY(n, integer(w[0], op == Op::Frames ? "the frame count" : "the milliseconds"));
  Command c;
  c.op = op, c.count = n;
  return c;
}

// The rest of the line, whole: a path, or pick-fail's message.
Parsed parse_rest(const Args& a, Op op) {
  if (a.rest.empty())
    return std::unexpected(std::string(a.name) + (op == Op::PickFail ? " needs a message" : " needs a path"));
  Command c;
  // The text is kept as written: paths and messages are not unescaped, and any inner spaces stay
  // part of them.
  c.op = op, c.text = std::string(a.rest);
  return c;
}

// wait-file MS PATH: the path is the rest of the line.
Parsed parse_wait_file(const Args& a, Op op) {
  // With a limit of 2, a path with spaces stays whole after the timeout.
  std::vector<std::string_view> w = split_words(a.rest, 2);
  if (w.size() < 2) return std::unexpected("wait-file takes MS PATH");
  TRY(ms, integer(w[0], "the timeout"));
  Command c;
  c.op = op, c.count = ms, c.text = std::string(w[1]);
  return c;
}

// typed MODE KIND PAYLOAD: the payload is the rest of the line, as it stands (JSON).
Parsed parse_typed(const Args& a, Op op) {
  std::vector<std::string_view> w = split_words(a.rest, 3);
  if (w.size() < 3) return std::unexpected("typed takes MODE KIND PAYLOAD");
  auto mode = parse_invocation_mode(w[0]);
  if (!mode) return std::unexpected("unknown invocation mode \"" + std::string(w[0]) + "\" (0, 1 or 2)");
  Command c;
  // KIND goes in text. The payload is taken whole, is not unescaped, and goes in payload.
  c.op = op, c.mode = *mode, c.text = std::string(w[1]), c.payload = std::string(w[2]);
  return c;
}

// poll [cancel]
Parsed parse_poll(const Args& a, Op op) {
  TRY(w, a.words(0, 1));
  if (w.size() == 1 && w[0] != "cancel")
    return std::unexpected("poll takes nothing or \"cancel\", got \"" + std::string(w[0]) + "\"");
  Command c;
  c.op = op, c.cancel = w.size() == 1;
  return c;
}

Parsed parse_bare(const Args& a, Op op) {
  // No arguments are allowed, so "quit now" fails with "quit takes 0 arguments, got 1".
  TRY(w, a.words(0, 0));
  (void)w;
  Command c;
  c.op = op;
  return c;
}

#undef TRY

struct Syntax {
  std::string_view name;
  Op op;
  Parsed (*parse)(const Args&, Op);
};

// Rows are matched by exact, case-sensitive name. Several names share one parser, which tells them
// apart by the op it is given.
constexpr Syntax kCommands[] = {
    {"size", Op::Size, parse_size},
    {"scale", Op::Scale, parse_scale},
    {"move", Op::Move, parse_pointer},
    {"press", Op::Press, parse_pointer},
    {"down", Op::Down, parse_pointer},
    {"up", Op::Up, parse_pointer},
    {"wheel", Op::Wheel, parse_wheel},
    {"key", Op::Key, parse_key},
    {"text", Op::Text, parse_text},
    {"action", Op::Action, parse_action},
    {"idle", Op::Idle, parse_idle},
    {"frames", Op::Frames, parse_count},
    {"sleep", Op::Sleep, parse_count},
    {"pick-save", Op::PickSave, parse_rest},
    {"pick-dismiss", Op::PickDismiss, parse_bare},
    {"pick-fail", Op::PickFail, parse_rest},
    {"screenshot", Op::Screenshot, parse_rest},
    {"access", Op::Access, parse_rest},
    {"typed", Op::Typed, parse_typed},
    {"poll", Op::Poll, parse_poll},
    {"wait-idle", Op::WaitIdle, parse_idle},
    {"wait-file", Op::WaitFile, parse_wait_file},
    {"quit", Op::Quit, parse_bare},
};

}  // namespace

std::expected<std::optional<Command>, std::string> parse_line(std::string_view line) {
  std::size_t start = line.find_first_not_of(" \t\r");
  // Leading spaces, tabs and carriage returns are skipped before the check, so an indented "#"
  // also starts a comment.
  if (start == std::string_view::npos || line[start] == '#') return std::nullopt;
  // With a limit of 2, head[1] is everything after the name. A line that gets here holds a
  // character other than space, tab or carriage return, so head[0] exists.
  std::vector<std::string_view> head = split_words(line, 2);
  Args args{head[0], head.size() > 1 ? head[1] : std::string_view{}};
  for (const Syntax& s : kCommands) {
    if (s.name != args.name) continue;
    auto c = s.parse(args, s.op);
    if (!c) return std::unexpected(c.error());
    // Wrapping the Command in an optional tells a parsed command apart from the nullopt returned
    // for a blank line.
    return *c;
  }
  return std::unexpected("unknown command \"" + std::string(args.name) + "\"");
}

}  // namespace vesk_ui::script
