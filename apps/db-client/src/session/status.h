// The session's one-line status: nothing, work in progress, a success or an error, each but
// None with its text. A plain value owned by the Session; UI thread.
#pragma once

#include <cstdint>
#include <string>

namespace db_client {

struct SessionStatus {
  enum class Kind : std::uint8_t { None = 0, Progress = 1, Success = 2, Error = 3 };

  Kind kind = Kind::None;
  std::string text;

  static SessionStatus none() { return {}; }
  static SessionStatus progress(std::string text) { return {Kind::Progress, std::move(text)}; }
  static SessionStatus success(std::string text) { return {Kind::Success, std::move(text)}; }
  static SessionStatus error(std::string text) { return {Kind::Error, std::move(text)}; }

  bool operator==(const SessionStatus&) const = default;
};

}  // namespace db_client
