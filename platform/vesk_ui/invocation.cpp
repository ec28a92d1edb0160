/*
 * Builds invocation ids and turns the answers exchanged with the root widget into the one-line
 * texts automation prints. Ids come from the random source or from a counter, and modes parse from
 * their number or name. Each answer variant maps to a fixed line shape, and free text goes through
 * one_line so that a message's line break cannot split an answer.
 */
#include "vesk_ui/invocation.h"

#include <fmt/format.h>

#include "vesk_base/random.h"

namespace vesk_ui {

InvocationId InvocationId::random() {
  InvocationId id;
  vesk_base::fill_random(id.bytes);
  return id;
}

InvocationId InvocationId::from_counter(std::uint64_t n) {
  InvocationId id;
  // Writes n from the last byte backwards, shifting eight bits per step: n = 0x0102 gives
  // bytes[15] = 0x02 and bytes[14] = 0x01, while bytes 0 to 7 stay zero.
  for (int i = 15; i >= 8; --i, n >>= 8) id.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n & 0xFF);
  return id;
}

std::string InvocationId::to_string() const {
  std::string out;
  out.reserve(32);
  // Two zero-padded digits per byte, so the 16 bytes always give 32 characters.
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::optional<InvocationMode> parse_invocation_mode(std::string_view text) {
  // Matching is exact, so other case or surrounding spaces give no mode.
  if (text == "0" || text == "interactive") return InvocationMode::Interactive;
  if (text == "1" || text == "background") return InvocationMode::Background;
  if (text == "2" || text == "immediate") return InvocationMode::Immediate;
  return std::nullopt;
}

bool ends_invocation(const InvocationPoll& answer) {
  // NotCancellable is left out because the invocation keeps running after a refused cancel.
  return std::holds_alternative<poll_answer::CancelRequested>(answer) ||
         std::holds_alternative<poll_answer::Completed>(answer) || std::holds_alternative<poll_answer::Failed>(answer);
}

namespace {

// One line whatever the message holds: a test reads the answers line by line.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string answer_line(const TypedActionAnswer& answer) {
  return std::visit(Overloaded{
                        [](const typed_answer::NotHandled&) { return std::string("typed not-handled"); },
                        [](const typed_answer::Completed&) { return std::string("typed completed"); },
                        [](const typed_answer::Failed& f) { return "typed failed: " + one_line(f.message); },
                        [](const typed_answer::Started&) { return std::string("typed started"); },
                    },
                    answer);
}

std::string answer_line(const InvocationPoll& answer) {
  return std::visit(
      Overloaded{
          [](const poll_answer::NoNews&) { return std::string("poll no-news"); },
          [](const poll_answer::CancelRequested& c) { return "poll cancel-requested: " + one_line(c.message); },
          [](const poll_answer::NotCancellable& n) {
            return fmt::format("poll not-cancellable {}: {}", one_line(n.code), one_line(n.message));
          },
          [](const poll_answer::Completed& c) { return fmt::format("poll completed flag={}", c.flag); },
          [](const poll_answer::Failed& f) {
            return fmt::format("poll failed {}: {} flag={}", one_line(f.code), one_line(f.message), f.flag);
          },
      },
      answer);
}

}  // namespace vesk_ui
