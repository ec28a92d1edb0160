/*
 * Runs an automation script. ScriptRunner::run reads the file line by line, parses each line with
 * script::parse_line, performs the command through kHandlers and settles the host before the next
 * line. Handlers act only through ScriptHost and the portal's scripted queue. typed, poll and
 * wait-idle share the Invocations record of the last started invocation. The first parse or
 * handler error is printed as "script:N: message" on standard error and ends the run with status
 * 1.
 */
#include "vesk_ui/script_runner.h"

#include <algorithm>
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
using Clock = ScriptHost::Clock;

// A polling step of wait-idle: about one frame.
constexpr auto kPollPeriod = std::chrono::milliseconds(16);

// Passed to every handler so that all of them share one signature, whatever state each one needs.
struct Run {
  ScriptHost& host;
  ScriptRunner::Invocations& invocations;
};

// Answers go to standard output, one line each and at once, for the test reading them.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed after each line so that a process reading the pipe sees each answer before the script
  // moves on.
  std::fflush(stdout);
}

Result write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("cannot write " + path + ": " + std::strerror(errno));
  out << data;
  // close() flushes the stream, so a failed write shows in the stream state only after it. That is
  // why there is a second check.
  out.close();
  if (!out) return std::unexpected("cannot write " + path + ": " + std::strerror(errno));
  return {};
}

// One handler per command.

Result size(Run& r, const Command& c) {
  r.host.window().resize({c.x, c.y});
  r.host.invalidate();
  return {};
}

Result scale(Run& r, const Command& c) {
  r.host.window().set_user_scale(c.x);
  r.host.invalidate();
  return {};
}

Result move(Run& r, const Command& c) {
  r.host.dispatch(Event::pointer_move({c.x, c.y}));
  return {};
}

Result press(Run& r, const Command& c) {
  // The pointer moves to the point first, and the host is settled between down and up, so the two
  // are not dispatched back to back.
  r.host.dispatch(Event::pointer_move({c.x, c.y}));
  r.host.dispatch(Event::pointer_down({c.x, c.y}, c.button));
  r.host.settle();
  r.host.dispatch(Event::pointer_up({c.x, c.y}, c.button));
  return {};
}

Result down(Run& r, const Command& c) {
  r.host.dispatch(Event::pointer_down({c.x, c.y}, c.button));
  return {};
}

Result up(Run& r, const Command& c) {
  r.host.dispatch(Event::pointer_up({c.x, c.y}, c.button));
  return {};
}

Result wheel(Run& r, const Command& c) {
  r.host.dispatch(Event::wheel({c.x, c.y}, c.dx, c.dy, c.unit));
  return {};
}

Result key(Run& r, const Command& c) {
  r.host.dispatch(c.key);
  return {};
}

Result text(Run& r, const Command& c) {
  r.host.dispatch(Event::text_input(c.text));
  return {};
}

Result action(Run& r, const Command& c) {
  r.host.invalidate();
  // A false result from the root means no control took the action. It is reported as an error
  // naming the action and the id.
  if (!r.host.root().perform_semantic_action(c.text, c.action, r.host.app()))
    return std::unexpected("no control handled " + std::string(semantic_action_name(c.action.kind)) + " on \"" +
                           c.text + "\"");
  return {};
}

Result idle(Run& r, const Command& c) {
  if (!r.host.run_until_idle(Clock::now() + Millis(c.count)))
    return std::unexpected("still busy after " + std::to_string(c.count) + " ms");
  return {};
}

Result frames(Run& r, const Command& c) {
  r.host.run_frames(c.count);
  return {};
}

Result sleep(Run& r, const Command& c) {
  r.host.run_until(Clock::now() + Millis(c.count));
  return {};
}

Result pick_save(Run&, const Command& c) {
  // Answers go into the portal's scripted queue and are used by save dialogs in order, whether a
  // dialog is sent before or after its answer is queued.
  portal::scripted::answer_next(portal::PickedPath{c.text});
  return {};
}

Result pick_dismiss(Run&, const Command&) {
  portal::scripted::answer_next(portal::Dismissed{});
  return {};
}

Result pick_fail(Run&, const Command& c) {
  portal::scripted::answer_next(portal::PickFailed{c.text});
  return {};
}

Result screenshot(Run& r, const Command& c) { return r.host.window().write_png(c.text); }

Result access(Run& r, const Command& c) {
  std::optional<AccessNode> node = r.host.root().accessibility();
  // A missing tree is written as JSON null. Invalid UTF-8 in strings is replaced during dump
  // instead of throwing.
  nlohmann::json j = node ? access_to_json(*node) : nlohmann::json(nullptr);
  return write_file(c.text, j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

Result quit(Run& r, const Command&) {
  r.host.quit();
  return {};
}

// typed MODE KIND PAYLOAD: the root's answer, printed; a started invocation becomes the one that
// poll and wait-idle ask about. Ids are numbered by the script.
Result typed(Run& r, const Command& c) {
  // The counter is incremented before use, so every typed line gets a new id, even when the root
  // does not start an invocation.
  InvocationId id = InvocationId::from_counter(++r.invocations.typed);
  TypedActionAnswer answer = r.host.root().perform_typed_action({id, c.mode, c.text, c.payload}, r.host.app());
  // Only a Started answer changes last and running. After any other answer, poll and wait-idle
  // keep asking about the earlier invocation.
  if (std::holds_alternative<typed_answer::Started>(answer)) {
    r.invocations.last = id;
    r.invocations.running = true;
  }
  r.host.invalidate();
  print_line(answer_line(answer));
  return {};
}

InvocationPoll poll_once(Run& r, bool cancel) {
  InvocationPoll answer = r.host.root().poll_invocation(*r.invocations.last, cancel, r.host.app());
  if (ends_invocation(answer)) r.invocations.running = false;
  r.host.invalidate();
  return answer;
}

// poll [cancel]: one poll of the last started invocation, as the platform makes once per frame.
Result poll(Run& r, const Command& c) {
  // running is not required, so an invocation that has already ended can still be polled.
  if (!r.invocations.last) return std::unexpected("poll needs an invocation that typed started");
  print_line(answer_line(poll_once(r, c.cancel)));
  return {};
}

// wait-idle [MS]: frames and one poll after each, until the invocation ends; its last answer is
// printed. Still running after MS is an error.
Result wait_idle(Run& r, const Command& c) {
  if (!r.invocations.last || !r.invocations.running) return std::unexpected("wait-idle needs a running invocation that typed started");
  Clock::time_point deadline = Clock::now() + Millis(c.count);
  // Every answer other than NoNews is printed. An answer that does not end the invocation is
  // followed at once by another poll, with no frames run in between.
  while (!r.host.quitting()) {
    InvocationPoll answer = poll_once(r, false);
    if (!std::holds_alternative<poll_answer::NoNews>(answer)) {
      print_line(answer_line(answer));
      if (!ends_invocation(answer)) continue;
      return {};
    }
    // The deadline is checked after the poll, so even 0 ms gives one poll. Between polls the host
    // runs for at most 16 ms.
    if (Clock::now() >= deadline) break;
    r.host.run_until(std::min(Clock::now() + kPollPeriod, deadline));
  }
  return std::unexpected("the invocation is still running after " + std::to_string(c.count) + " ms");
}

// wait-file MS PATH: the window keeps running (frames, the document, invocations) until another
// process creates PATH; that is how two programs driven by scripts meet at a point. Not there
// after MS is an error.
Result wait_file(Run& r, const Command& c) {
  Clock::time_point deadline = Clock::now() + Millis(c.count);
  std::error_code ec;
  // exists() with an error_code does not throw, and an error counts as the file being absent. If
  // the host starts quitting, the wait ends with success.
  while (!r.host.quitting() && !std::filesystem::exists(c.text, ec)) {
    if (Clock::now() >= deadline) return std::unexpected(c.text + " did not appear within " + std::to_string(c.count) + " ms");
    r.host.run_until(std::min(Clock::now() + kPollPeriod, deadline));
  }
  return {};
}

using Handler = Result (*)(Run&, const Command&);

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
    {Op::Typed, typed},
    {Op::Poll, poll},
    {Op::WaitIdle, wait_idle},
    {Op::WaitFile, wait_file},
    {Op::Quit, quit},
};

// perform indexes kHandlers by the Op's value, so each Op's row must sit at that position and hold
// a handler. Any mismatch fails the build through the static_assert.
constexpr bool handlers_in_op_order() {
  if (std::size(kHandlers) != script::kOpCount) return false;
  for (std::size_t i = 0; i < std::size(kHandlers); ++i)
    if (static_cast<std::size_t>(kHandlers[i].first) != i || !kHandlers[i].second) return false;
  return true;
}
static_assert(handlers_in_op_order(), "every script command needs its handler, in the order of script::Op");

}  // namespace

std::expected<void, std::string> ScriptRunner::perform(const Command& command) {
  Run run{host_, invocations_};
  // The Op's value is the row index, and parse_line only produces Ops that kHandlers lists.
  return kHandlers[static_cast<std::size_t>(command.op)].second(run, command);
}

int ScriptRunner::run(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "script: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  // Scripted answering starts before the first line. EndScript's destructor ends it on every
  // return, so dialogs still waiting are answered with PickGone.
  portal::scripted::begin();
  struct EndScript {
    ~EndScript() { portal::scripted::end(); }
  } end_script;
  host_.settle();
  std::string line;
  int number = 0;
  // The loop stops once the host is quitting, so lines after quit are never read. number also
  // counts blank and comment lines, so messages give the file's own line numbers.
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
