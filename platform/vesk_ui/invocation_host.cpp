/*
 * Keeps the invocations that widgets start in a deque, in start order, and moves each one through
 * queued, running and finished. start() only queues an entry. run_frame() does the work each
 * frame: it first offers queued actions to the root's perform_typed_action, then polls the entries
 * that were already running through poll_invocation. cancel() marks or finishes an entry, and
 * take_outcome() removes a finished one. At the end of each frame, finished entries beyond
 * kFinishedKept are dropped.
 */
#include "vesk_ui/invocation_host.h"

#include <algorithm>
#include <vector>

#include "vesk_ui/widget.h"

namespace vesk_ui {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

InvocationId InvocationHost::start(std::string kind, std::string payload, InvocationMode mode) {
  Invocation inv;
  inv.id = InvocationId::random();
  inv.mode = mode;
  inv.kind = std::move(kind);
  inv.payload = std::move(payload);
  invocations_.push_back(std::move(inv));
  return invocations_.back().id;
}

InvocationHost::Invocation* InvocationHost::find_mut(const InvocationId& id) {
  for (auto& inv : invocations_)
    if (inv.id == id) return &inv;
  return nullptr;
}

const InvocationHost::Invocation* InvocationHost::find(const InvocationId& id) const {
  return const_cast<InvocationHost*>(this)->find_mut(id);
}

bool InvocationHost::cancel(const InvocationId& id) {
  Invocation* inv = find_mut(id);
  if (inv == nullptr || inv->phase == Phase::Finished) return false;
  if (inv->phase == Phase::Queued) {
    // A queued entry has never reached the root, so it is finished at once, with no poll and no
    // flag.
    finish(*inv, {Outcome::Kind::Cancelled, {}, "Cancelled before it started", std::nullopt});
    return true;
  }
  // A running entry is only marked, and the mark goes out with its next poll. Asking again before
  // then still returns true, and only one cancel is sent.
  inv->cancel_wanted = true;
  return true;
}

std::optional<InvocationHost::Outcome> InvocationHost::take_outcome(const InvocationId& id) {
  auto it = std::find_if(invocations_.begin(), invocations_.end(), [&](const Invocation& inv) { return inv.id == id; });
  // Queued and running entries stay in place and yield nothing, as do unknown and already taken
  // ids; the caller retries until an outcome appears.
  if (it == invocations_.end() || it->phase != Phase::Finished) return std::nullopt;
  std::optional<Outcome> outcome = std::move(it->outcome);
  invocations_.erase(it);
  return outcome;
}

bool InvocationHost::has_queued() const {
  return std::any_of(invocations_.begin(), invocations_.end(), [](const Invocation& i) { return i.phase == Phase::Queued; });
}

bool InvocationHost::has_running() const {
  return std::any_of(invocations_.begin(), invocations_.end(), [](const Invocation& i) { return i.phase == Phase::Running; });
}

void InvocationHost::finish(Invocation& inv, Outcome outcome) {
  inv.phase = Phase::Finished;
  inv.cancel_wanted = false;
  inv.outcome = std::move(outcome);
}

void InvocationHost::trim_finished() {
  std::size_t finished = static_cast<std::size_t>(std::count_if(
      invocations_.begin(), invocations_.end(), [](const Invocation& i) { return i.phase == Phase::Finished; }));
  // Walks from the front, where the earliest started entries sit, and erases finished ones until
  // only kFinishedKept remain. With 66 finished, the first two are erased. Queued and running
  // entries are never trimmed.
  for (auto it = invocations_.begin(); finished > kFinishedKept && it != invocations_.end();) {
    if (it->phase == Phase::Finished) {
      it = invocations_.erase(it);
      --finished;
    } else {
      ++it;
    }
  }
}

bool InvocationHost::run_frame(Widget& root, App& app) {
  bool changed = false;
  // Ids, not references: the root may start further invocations while it answers, and the deque
  // may then move its elements.
  std::vector<InvocationId> queued, running;
  for (const auto& inv : invocations_) {
    if (inv.phase == Phase::Queued) queued.push_back(inv.id);
    else if (inv.phase == Phase::Running) running.push_back(inv.id);
  }

  for (const InvocationId& id : queued) {
    Invocation* inv = find_mut(id);
    // Skipped when the entry is gone or has left Queued since the snapshot, for example when
    // cancel() finished it while an earlier action was being answered.
    if (inv == nullptr || inv->phase != Phase::Queued) continue;
    TypedAction action{inv->id, inv->mode, inv->kind, inv->payload};
    TypedActionAnswer answer = root.perform_typed_action(action, app);
    // Looked up again because the root's answer may have started invocations, moving deque
    // elements, or taken this one.
    inv = find_mut(id);
    if (inv == nullptr) continue;
    // Every answer counts as a change, Started included, since the entry leaves Queued either way.
    changed = true;
    std::visit(Overloaded{
                   [&](const typed_answer::NotHandled&) { finish(*inv, {Outcome::Kind::NotHandled, {}, {}, std::nullopt}); },
                   [&](const typed_answer::Completed&) { finish(*inv, {Outcome::Kind::Completed, {}, {}, std::nullopt}); },
                   [&](const typed_answer::Failed& f) { finish(*inv, {Outcome::Kind::Failed, {}, f.message, std::nullopt}); },
                   [&](const typed_answer::Started&) { inv->phase = Phase::Running; },
               },
               answer);
  }

  // Only entries that were running when the frame began are polled; one that answered Started
  // above waits for the next frame.
  for (const InvocationId& id : running) {
    Invocation* inv = find_mut(id);
    if (inv == nullptr || inv->phase != Phase::Running) continue;
    // The mark is read before the call and cleared after it whatever the answer, so each request
    // travels on exactly one poll, even when the answer is NoNews.
    bool cancel = inv->cancel_wanted;
    InvocationPoll answer = root.poll_invocation(id, cancel, app);
    inv = find_mut(id);
    if (inv == nullptr) continue;
    // A refused cancel is answered once; the invocation then runs to its end.
    if (cancel) inv->cancel_wanted = false;
    // NoNews is not counted as a change; NotCancellable records the refusal and leaves the entry
    // Running.
    std::visit(Overloaded{
                   [&](const poll_answer::NoNews&) {},
                   [&](const poll_answer::CancelRequested& c) {
                     finish(*inv, {Outcome::Kind::Cancelled, {}, c.message, std::nullopt});
                     changed = true;
                   },
                   [&](const poll_answer::NotCancellable& n) {
                     inv->cancel_refused = n.code + ": " + n.message;
                     changed = true;
                   },
                   [&](const poll_answer::Completed& c) {
                     finish(*inv, {Outcome::Kind::Completed, {}, {}, c.flag});
                     changed = true;
                   },
                   [&](const poll_answer::Failed& f) {
                     finish(*inv, {Outcome::Kind::Failed, f.code, f.message, f.flag});
                     changed = true;
                   },
               },
               answer);
  }
  trim_finished();
  return changed;
}

}  // namespace vesk_ui
