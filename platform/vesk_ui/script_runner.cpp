#include "vesk_ui/script_runner.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "vesk_ui/access.h"
#include "vesk_ui/portal.h"
#include "vesk_ui/widget.h"
#include "vesk_ui/window.h"

namespace vesk_ui {

namespace {

using script::Command;
using script::Op;
using Result = std::expected<void, std::string>;
using Millis = std::chrono::milliseconds;

Result write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("cannot write " + path + ": " + std::strerror(errno));
  out << data;
  out.close();
  if (!out) return std::unexpected("cannot write " + path + ": " + std::strerror(errno));
  return {};
}

// One handler per command.

Result size(ScriptHost& h, const Command& c) {
  h.window().resize({c.x, c.y});
  h.invalidate();
  return {};
}

Result scale(ScriptHost& h, const Command& c) {
  h.window().set_user_scale(c.x);
  h.invalidate();
  return {};
}

Result move(ScriptHost& h, const Command& c) {
  h.dispatch(Event::pointer_move({c.x, c.y}));
  return {};
}

Result press(ScriptHost& h, const Command& c) {
  h.dispatch(Event::pointer_move({c.x, c.y}));
  h.dispatch(Event::pointer_down({c.x, c.y}, c.button));
  h.settle();
  h.dispatch(Event::pointer_up({c.x, c.y}, c.button));
  return {};
}

Result down(ScriptHost& h, const Command& c) {
  h.dispatch(Event::pointer_down({c.x, c.y}, c.button));
  return {};
}

Result up(ScriptHost& h, const Command& c) {
  h.dispatch(Event::pointer_up({c.x, c.y}, c.button));
  return {};
}

Result wheel(ScriptHost& h, const Command& c) {
  h.dispatch(Event::wheel({c.x, c.y}, c.dx, c.dy, c.unit));
  return {};
}

Result key(ScriptHost& h, const Command& c) {
  h.dispatch(c.key);
  return {};
}

Result text(ScriptHost& h, const Command& c) {
  h.dispatch(Event::text_input(c.text));
  return {};
}

Result action(ScriptHost& h, const Command& c) {
  h.invalidate();
  if (!h.root().perform_semantic_action(c.text, c.action, h.app()))
    return std::unexpected("no control handled " + std::string(semantic_action_name(c.action.kind)) + " on \"" +
                           c.text + "\"");
  return {};
}

Result idle(ScriptHost& h, const Command& c) {
  if (!h.run_until_idle(ScriptHost::Clock::now() + Millis(c.count)))
    return std::unexpected("still busy after " + std::to_string(c.count) + " ms");
  return {};
}

Result frames(ScriptHost& h, const Command& c) {
  h.run_frames(c.count);
  return {};
}

Result sleep(ScriptHost& h, const Command& c) {
  h.run_until(ScriptHost::Clock::now() + Millis(c.count));
  return {};
}

Result pick_save(ScriptHost&, const Command& c) {
  portal::scripted::answer_next(portal::PickedPath{c.text});
  return {};
}

Result pick_dismiss(ScriptHost&, const Command&) {
  portal::scripted::answer_next(portal::Dismissed{});
  return {};
}

Result pick_fail(ScriptHost&, const Command& c) {
  portal::scripted::answer_next(portal::PickFailed{c.text});
  return {};
}

Result screenshot(ScriptHost& h, const Command& c) { return h.window().write_png(c.text); }

Result access(ScriptHost& h, const Command& c) {
  std::optional<AccessNode> node = h.root().accessibility();
  nlohmann::json j = node ? access_to_json(*node) : nlohmann::json(nullptr);
  return write_file(c.text, j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Result quit(ScriptHost& h, const Command&) {
  h.quit();
  return {};
}

using Handler = Result (*)(ScriptHost&, const Command&);

// In the order of script::Op; checked below.
constexpr std::pair<Op, Handler> kHandlers[] = {
    {Op::Size, size},
    {Op::Scale, scale},
    {Op::Move, move},
    {Op::Press, press},
    {Op::Down, down},
    {Op::Up, up},
    {Op::Wheel, wheel},
    {Op::Key, key},
    {Op::Text, text},
    {Op::Action, action},
    {Op::Idle, idle},
    {Op::Frames, frames},
    {Op::Sleep, sleep},
    {Op::PickSave, pick_save},
    {Op::PickDismiss, pick_dismiss},
    {Op::PickFail, pick_fail},
    {Op::Screenshot, screenshot},
    {Op::Access, access},
    {Op::Quit, quit},
};

constexpr bool handlers_in_op_order() {
  if (std::size(kHandlers) != script::kOpCount) return false;
  for (std::size_t i = 0; i < std::size(kHandlers); ++i)
    if (static_cast<std::size_t>(kHandlers[i].first) != i || !kHandlers[i].second) return false;
  return true;
}
static_assert(handlers_in_op_order(), "every script command needs its handler, in the order of script::Op");

}  // namespace

std::expected<void, std::string> ScriptRunner::perform(const Command& command) {
  return kHandlers[static_cast<std::size_t>(command.op)].second(host_, command);
}

int ScriptRunner::run(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "script: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  portal::scripted::begin();
  struct EndScript {
    ~EndScript() { portal::scripted::end(); }
  } end_script;
  host_.settle();
  std::string line;
  int number = 0;
  while (!host_.quitting() && std::getline(in, line)) {
    ++number;
    auto parsed = script::parse_line(line);
    if (!parsed) {
      std::fprintf(stderr, "script:%d: %s\n", number, parsed.error().c_str());
      return 1;
    }
    if (!*parsed) continue;
    if (auto r = perform(**parsed); !r) {
      std::fprintf(stderr, "script:%d: %s\n", number, r.error().c_str());
      return 1;
    }
    host_.settle();
  }
  return 0;
}

}  // namespace vesk_ui
