#include "vesk_ui/script.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace vesk_ui::script {

namespace {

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
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc{} || p != w.data() + w.size() || !std::isfinite(v))
    return std::unexpected("expected a number for " + std::string(what) + ", got \"" + std::string(w) + "\"");
  return v;
}

std::expected<std::int64_t, std::string> integer(std::string_view w, std::string_view what) {
  std::int64_t v = 0;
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
    else return std::unexpected(std::string("unknown escape \\") + c);
  }
  return out;
}

std::expected<std::optional<Command>, std::string> parse_line(std::string_view line) {
  std::size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos || line[start] == '#') return std::nullopt;
  std::vector<std::string_view> head = split_words(line, 2);
  std::string_view name = head[0];
  std::string_view rest = head.size() > 1 ? head[1] : std::string_view{};
  Command c;

  auto words = [&](std::size_t min, std::size_t max) -> std::expected<std::vector<std::string_view>, std::string> {
    std::vector<std::string_view> w = split_words(rest, 0);
    if (w.size() < min || w.size() > max) {
      std::string n = min == max ? std::to_string(min) : std::to_string(min) + " to " + std::to_string(max);
      return std::unexpected(std::string(name) + " takes " + n + " argument" + (max == 1 ? "" : "s") +
                             ", got " + std::to_string(w.size()));
    }
    return w;
  };
#define TRY(var, expr)          \
  auto var##_r = (expr);        \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = *var##_r;

  if (name == "size") {
    TRY(w, words(2, 2));
    TRY(wd, number(w[0], "the width"));
    TRY(ht, number(w[1], "the height"));
    if (wd < 1 || ht < 1 || wd > 16384 || ht > 16384) return std::unexpected("size must be between 1 and 16384");
    c.op = Op::Size, c.x = wd, c.y = ht;
  } else if (name == "scale") {
    TRY(w, words(1, 1));
    TRY(s, number(w[0], "the scale"));
    if (s < 0.25 || s > 8) return std::unexpected("scale must be between 0.25 and 8");
    c.op = Op::Scale, c.x = s;
  } else if (name == "move" || name == "press" || name == "down" || name == "up") {
    bool with_button = name != "move";
    TRY(w, words(2, with_button ? 3 : 2));
    TRY(x, number(w[0], "x"));
    TRY(y, number(w[1], "y"));
    c.op = name == "move" ? Op::Move : name == "press" ? Op::Press : name == "down" ? Op::Down : Op::Up;
    c.x = x, c.y = y;
    if (w.size() == 3) {
      TRY(b, button(w[2]));
      c.button = b;
    }
  } else if (name == "wheel") {
    TRY(w, words(5, 5));
    TRY(x, number(w[0], "x"));
    TRY(y, number(w[1], "y"));
    TRY(dx, number(w[2], "dx"));
    TRY(dy, number(w[3], "dy"));
    if (w[4] == "lines") c.unit = WheelUnit::Lines;
    else if (w[4] == "pixels") c.unit = WheelUnit::Pixels;
    else return std::unexpected("wheel unit must be lines or pixels, got \"" + std::string(w[4]) + "\"");
    c.op = Op::Wheel, c.x = x, c.y = y, c.dx = dx, c.dy = dy;
  } else if (name == "key") {
    TRY(w, words(1, 1));
    TRY(k, parse_key_chord(w[0]));
    c.op = Op::Key, c.key = k;
  } else if (name == "text") {
    if (rest.empty()) return std::unexpected("text needs a string");
    TRY(t, unescape(rest));
    c.op = Op::Text, c.text = t;
  } else if (name == "action") {
    std::vector<std::string_view> w = split_words(rest, 3);
    if (w.size() < 2) return std::unexpected("action takes ID ACTION [VALUE]");
    auto kind = parse_semantic_action(w[1]);
    if (!kind)
      return std::unexpected("unknown action \"" + std::string(w[1]) +
                             "\" (click, focus, select, increment, decrement, context-menu, set-value)");
    c.op = Op::Action, c.text = std::string(w[0]), c.action.kind = *kind;
    if (w.size() == 3) {
      TRY(v, unescape(w[2]));
      c.action.value = v;
    } else if (*kind == SemanticActionKind::SetValue) {
      c.action.value.clear();
    }
  } else if (name == "idle") {
    TRY(w, words(0, 1));
    c.op = Op::Idle, c.count = 10000;
    if (w.size() == 1) {
      TRY(ms, integer(w[0], "the timeout"));
      c.count = ms;
    }
  } else if (name == "frames" || name == "sleep") {
    TRY(w, words(1, 1));
    TRY(n, integer(w[0], name == "frames" ? "the frame count" : "the milliseconds"));
    c.op = name == "frames" ? Op::Frames : Op::Sleep, c.count = n;
  } else if (name == "pick-save" || name == "screenshot" || name == "access") {
    if (rest.empty()) return std::unexpected(std::string(name) + " needs a path");
    c.op = name == "pick-save" ? Op::PickSave : name == "screenshot" ? Op::Screenshot : Op::Access;
    c.text = std::string(rest);
  } else if (name == "pick-fail") {
    if (rest.empty()) return std::unexpected("pick-fail needs a message");
    c.op = Op::PickFail, c.text = std::string(rest);
  } else if (name == "pick-dismiss" || name == "quit") {
    TRY(w, words(0, 0));
    (void)w;
    c.op = name == "quit" ? Op::Quit : Op::PickDismiss;
  } else {
    return std::unexpected("unknown command \"" + std::string(name) + "\"");
  }
#undef TRY
  return c;
}

}  // namespace vesk_ui::script
