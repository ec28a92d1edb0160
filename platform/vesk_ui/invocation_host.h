// The platform's side of the invocations that widgets start (a command palette, a control's
// action): start() queues a typed action under a fresh id; before each frame, after the document
// refresh, the loop offers the queued actions to the root and polls every invocation still running
// once, with a cancel where one was asked for. Each outcome stays readable until taken. Owned by
// App; UI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "vesk_ui/invocation.h"

namespace vesk_ui {

class App;
class Widget;

class InvocationHost {
 public:
  enum class Phase : std::uint8_t { Queued, Running, Finished };

  struct Outcome {
    enum class Kind : std::uint8_t { NotHandled, Completed, Failed, Cancelled };
    Kind kind = Kind::Completed;
    // Failed once running: the application's error code (empty when refused at the start).
    std::string code;
    // Failed: why; Cancelled: the application's confirmation.
    std::string message;
    // The application's byte handed back with a completion or a failure after running.
    std::optional<std::uint8_t> flag;
    bool operator==(const Outcome&) const = default;
  };

  struct Invocation {
    InvocationId id;
    InvocationMode mode = InvocationMode::Interactive;
    std::string kind;
    std::string payload;
    Phase phase = Phase::Queued;
    bool cancel_wanted = false;
    // The application's last refusal of a cancel ("CODE: MESSAGE"); the invocation runs on.
    std::optional<std::string> cancel_refused;
    std::optional<Outcome> outcome;  // once finished
  };

  // At most this many finished invocations are kept for their starters; the oldest go first.
  static constexpr std::size_t kFinishedKept = 64;

  // Queues the action; it is offered to the root before the next frame. Returns the id under
  // which find() and take_outcome() report it.
  InvocationId start(std::string kind, std::string payload, InvocationMode mode = InvocationMode::Interactive);
  // Asks to cancel: a queued invocation is dropped before it is offered; a running one is asked at
  // its next poll. False when the id is unknown or already finished.
  bool cancel(const InvocationId& id);
  // The invocation as it stands, or null.
  const Invocation* find(const InvocationId& id) const;
  // Forgets a finished invocation and returns its outcome; none while it is queued or running.
  std::optional<Outcome> take_outcome(const InvocationId& id);

  bool has_queued() const;
  bool has_running() const;

  // Loop side: offers the queued actions to `root`, then polls each running invocation once.
  // Returns whether any invocation changed phase or got an answer.
  bool run_frame(Widget& root, App& app);

 private:
  Invocation* find_mut(const InvocationId& id);
  void finish(Invocation& inv, Outcome outcome);
  void trim_finished();

  std::deque<Invocation> invocations_;
};

}  // namespace vesk_ui
