// Invocations that widgets start: the host offers each queued action to the root once, polls every
// running one once per frame (with a cancel where one was asked for) and keeps the outcome for
// its starter. And the one-line answers automation prints.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "vesk_ui/app.h"
#include "vesk_ui/invocation_host.h"
#include "vesk_ui/widget.h"

namespace vesk_ui {
namespace {

using Outcome = InvocationHost::Outcome;
using Phase = InvocationHost::Phase;

// A root that answers typed actions by payload and polls from a script of answers per id.
class ScriptedRoot : public Widget {
 public:
  // A payload with no entry here is answered NotHandled.
  std::map<std::string, TypedActionAnswer> answers;  // by payload
  // One queue for all ids; when it is empty a poll answers NoNews and the invocation keeps
  // running.
  std::deque<InvocationPoll> polls;                 // next answers, shared by every id
  std::vector<TypedAction> offered;
  std::vector<std::pair<InvocationId, bool>> polled;

  TypedActionAnswer perform_typed_action(const TypedAction& action, App&) override {
    offered.push_back(action);
    auto it = answers.find(action.payload);
    return it == answers.end() ? TypedActionAnswer{typed_answer::NotHandled{}} : it->second;
  }
  InvocationPoll poll_invocation(const InvocationId& id, bool cancel, App&) override {
    polled.emplace_back(id, cancel);
    if (polls.empty()) return poll_answer::NoNews{};
    InvocationPoll next = polls.front();
    polls.pop_front();
    return next;
  }
};

class Invocations : public testing::Test {
 protected:
  // Declared before host_ because host_ is bound to this app's host; members are initialized in
  // declaration order.
  App app_{"test.invocations", LocalState{}};
  InvocationHost& host_ = app_.invocations();
  ScriptedRoot root_;
};

TEST_F(Invocations, ImmediateAnswersFinishAtOnceAndAreOfferedOnce) {
  root_.answers["done"] = typed_answer::Completed{};
  root_.answers["bad"] = typed_answer::Failed{"connection is no longer available"};
  // Only the first start names a mode; the other two use the default.
  InvocationId done = host_.start("k", "done", InvocationMode::Immediate);
  InvocationId bad = host_.start("k", "bad");
  InvocationId unknown = host_.start("other.kind", "?");
  EXPECT_TRUE(host_.has_queued());
  EXPECT_NE(done, bad);

  // run_frame returns true when the frame did something; the empty second frame below returns
  // false.
  EXPECT_TRUE(host_.run_frame(root_, app_));
  // All three are offered in the frame after they are queued, in the order they were started.
  ASSERT_EQ(root_.offered.size(), 3u);
  EXPECT_EQ(root_.offered[0].mode, InvocationMode::Immediate);
  EXPECT_EQ(root_.offered[0].id, done);
  EXPECT_EQ(root_.offered[2].kind, "other.kind");
  EXPECT_FALSE(host_.has_queued());
  EXPECT_FALSE(host_.run_frame(root_, app_));
  EXPECT_EQ(root_.offered.size(), 3u);
  // Immediate answers end the invocation at once, so nothing is ever polled.
  EXPECT_TRUE(root_.polled.empty());

  EXPECT_EQ(host_.take_outcome(done), (Outcome{Outcome::Kind::Completed, {}, {}, std::nullopt}));
  EXPECT_EQ(host_.take_outcome(bad), (Outcome{Outcome::Kind::Failed, {}, "connection is no longer available", std::nullopt}));
  EXPECT_EQ(host_.take_outcome(unknown)->kind, Outcome::Kind::NotHandled);
  // take_outcome removes the outcome, so a second take finds nothing.
  EXPECT_FALSE(host_.take_outcome(done));  // taken once
}

TEST_F(Invocations, StartedIsPolledEveryFrameUntilItEnds) {
  root_.answers["run"] = typed_answer::Started{};
  InvocationId id = host_.start("k", "run");
  host_.run_frame(root_, app_);
  EXPECT_EQ(host_.find(id)->phase, Phase::Running);
  // An invocation answered Started is polled for the first time one frame later.
  EXPECT_TRUE(root_.polled.empty());  // first polled on the next frame
  EXPECT_FALSE(host_.take_outcome(id));

  host_.run_frame(root_, app_);
  host_.run_frame(root_, app_);
  // Two frames give two polls, both NoNews, so the invocation keeps running.
  EXPECT_EQ(root_.polled.size(), 2u);
  EXPECT_TRUE(host_.has_running());
  root_.polls.push_back(poll_answer::Failed{"db_client.operation_failed", "syntax error", 0});
  EXPECT_TRUE(host_.run_frame(root_, app_));
  EXPECT_FALSE(host_.has_running());
  // A failed poll keeps its code, message and flag in the outcome.
  EXPECT_EQ(host_.take_outcome(id), (Outcome{Outcome::Kind::Failed, "db_client.operation_failed", "syntax error", 0}));
  host_.run_frame(root_, app_);
  // Still three polls: the invocation ended in the frame before, so it is no longer polled.
  EXPECT_EQ(root_.polled.size(), 3u);
}

TEST_F(Invocations, CancelIsAskedOnceRefusalsRunOnQueuedNeverOffered) {
  root_.answers["run"] = typed_answer::Started{};
  InvocationId first = host_.start("k", "run");
  host_.run_frame(root_, app_);

  ASSERT_TRUE(host_.cancel(first));
  root_.polls.push_back(poll_answer::NotCancellable{"db_client.cancel_not_active", "already completed"});
  host_.run_frame(root_, app_);
  // The cancel request reaches the root as the flag on the next poll.
  ASSERT_EQ(root_.polled.back(), std::make_pair(first, true));
  // A refusal is kept as "code: message" and does not end the invocation.
  EXPECT_EQ(host_.find(first)->cancel_refused, "db_client.cancel_not_active: already completed");
  EXPECT_EQ(host_.find(first)->phase, Phase::Running);
  host_.run_frame(root_, app_);
  // After a refusal, later polls no longer ask to cancel.
  EXPECT_FALSE(root_.polled.back().second);  // not asked again
  root_.polls.push_back(poll_answer::Completed{1});
  host_.run_frame(root_, app_);
  EXPECT_EQ(host_.take_outcome(first), (Outcome{Outcome::Kind::Completed, {}, {}, 1}));
  // cancel returns false once the invocation has finished.
  EXPECT_FALSE(host_.cancel(first));

  InvocationId second = host_.start("k", "run");
  host_.run_frame(root_, app_);
  host_.cancel(second);
  root_.polls.push_back(poll_answer::CancelRequested{"Cancellation requested for this query"});
  host_.run_frame(root_, app_);
  // A CancelRequested answer ends the invocation as Cancelled.
  EXPECT_EQ(host_.take_outcome(second)->kind, Outcome::Kind::Cancelled);

  std::size_t offered = root_.offered.size();
  InvocationId queued = host_.start("k", "run");
  // Cancelling before the next frame ends the invocation before the root is ever offered it.
  EXPECT_TRUE(host_.cancel(queued));
  host_.run_frame(root_, app_);
  EXPECT_EQ(root_.offered.size(), offered);
  EXPECT_EQ(host_.take_outcome(queued)->kind, Outcome::Kind::Cancelled);
}

TEST(InvocationText, AnswerLinesAndModes) {
  EXPECT_EQ(answer_line(TypedActionAnswer{typed_answer::Started{}}), "typed started");
  EXPECT_EQ(answer_line(TypedActionAnswer{typed_answer::NotHandled{}}), "typed not-handled");
  // Newlines are written as backslash-n so the answer stays on one line; quotes are left as they
  // are.
  EXPECT_EQ(answer_line(TypedActionAnswer{typed_answer::Failed{"near \"x\":\nsyntax"}}),
            "typed failed: near \"x\":\\nsyntax");
  EXPECT_EQ(answer_line(InvocationPoll{poll_answer::Failed{"db_client.operation_failed", "boom", 1}}),
            "poll failed db_client.operation_failed: boom flag=1");
  EXPECT_EQ(answer_line(InvocationPoll{poll_answer::Completed{0}}), "poll completed flag=0");
  EXPECT_EQ(answer_line(InvocationPoll{poll_answer::NotCancellable{"c", "m"}}), "poll not-cancellable c: m");
  EXPECT_EQ(answer_line(InvocationPoll{poll_answer::CancelRequested{"m"}}), "poll cancel-requested: m");
  // Modes parse from numbers as well as names; "3" has no mode and is rejected.
  EXPECT_EQ(parse_invocation_mode("2"), InvocationMode::Immediate);
  EXPECT_EQ(parse_invocation_mode("background"), InvocationMode::Background);
  EXPECT_FALSE(parse_invocation_mode("3"));
  // Written as 32 hex digits with leading zeros: 258 is 0x102.
  EXPECT_EQ(InvocationId::from_counter(258).to_string(), "00000000000000000000000000000102");
}

}  // namespace
}  // namespace vesk_ui
