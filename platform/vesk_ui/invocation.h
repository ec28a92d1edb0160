// Operation invocations: the platform offers a typed action (kind and payload, under a 16-byte
// invocation id and a mode) to the root widget, which answers at once; an invocation that answers
// "started" is then polled, once per frame, until it completes, fails or is cancelled. The values
// exchanged and their one-line text forms live here; InvocationHost runs the invocations that
// widgets start. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk_ui {

struct InvocationId {
  std::array<std::uint8_t, 16> bytes{};

  // A fresh identifier from the system's random source.
  static InvocationId random();
  // The identifier whose last eight bytes hold `n` big-endian: automation numbers its own.
  static InvocationId from_counter(std::uint64_t n);
  // 32 lower-case hexadecimal digits.
  std::string to_string() const;

  auto operator<=>(const InvocationId&) const = default;
};

// How the caller wants the invocation carried out. The two tracked modes differ only in who asked
// (a person through a command surface, or a program); the application tracks both until they end
// and refuses a second while one runs. An immediate invocation is executed at once and never
// tracked: it answers completed or failed, never started.
enum class InvocationMode : std::uint8_t { Interactive = 0, Background = 1, Immediate = 2 };

// "0", "1" or "2" (the numbers the automation scripts use), or "interactive", "background",
// "immediate".
std::optional<InvocationMode> parse_invocation_mode(std::string_view text);

struct TypedAction {
  InvocationId id;
  InvocationMode mode = InvocationMode::Interactive;
  std::string kind;
  std::string payload;
};

// The answer to a typed action.
namespace typed_answer {
struct NotHandled {
  bool operator==(const NotHandled&) const = default;
};
struct Completed {
  bool operator==(const Completed&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
// Running: poll it (with the same id) until it ends.
struct Started {
  bool operator==(const Started&) const = default;
};
}  // namespace typed_answer
using TypedActionAnswer =
    std::variant<typed_answer::NotHandled, typed_answer::Completed, typed_answer::Failed, typed_answer::Started>;

// The answer to one poll of a started invocation. `flag` is the application's own byte, handed
// back with the end of the invocation; the platform keeps it for whoever started it.
namespace poll_answer {
// Still running, or not an invocation this application tracks.
struct NoNews {
  bool operator==(const NoNews&) const = default;
};
// The cancel was sent; the invocation has ended for the platform.
struct CancelRequested {
  std::string message;
  bool operator==(const CancelRequested&) const = default;
};
// The cancel was refused; the invocation keeps running and ends normally.
struct NotCancellable {
  std::string code;
  std::string message;
  bool operator==(const NotCancellable&) const = default;
};
struct Completed {
  std::uint8_t flag = 0;
  bool operator==(const Completed&) const = default;
};
struct Failed {
  std::string code;
  std::string message;
  std::uint8_t flag = 0;
  bool operator==(const Failed&) const = default;
};
}  // namespace poll_answer
using InvocationPoll = std::variant<poll_answer::NoNews, poll_answer::CancelRequested, poll_answer::NotCancellable,
                                    poll_answer::Completed, poll_answer::Failed>;

// Whether the invocation has ended with this answer (completed, failed or cancelled).
bool ends_invocation(const InvocationPoll& answer);

// The lines automation prints: "typed started", "typed completed", "typed not-handled",
// "typed failed: MESSAGE"; "poll no-news", "poll completed flag=F", "poll failed CODE: MESSAGE
// flag=F", "poll cancel-requested: MESSAGE", "poll not-cancellable CODE: MESSAGE". Line breaks
// in messages are written as "\n" so that every answer stays one line.
std::string answer_line(const TypedActionAnswer& answer);
std::string answer_line(const InvocationPoll& answer);

}  // namespace vesk_ui
