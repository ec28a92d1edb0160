// Why engine work failed: the text the user reads (the server's or the client library's own) and
// the kind of failure, decided where the failure is raised from what the server or library reports
// as a code (SQLSTATE, a MySQL error number, libpq's own state), never from the wording, which a
// server may write in any language. Callers branch on kind() and show the text. A bare text
// converts to a statement error, so code that only relays a message needs no change. Plain value;
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace db_client {

enum class ErrorKind : std::uint8_t {
  Authentication,  // the server refused the login itself: another password may cure it
  Connection,      // the server could not be reached, or the connection was lost
  Cancelled,       // the user's cancel stopped the work
  Statement,       // the server refused or failed the statement
  Catalogue,       // the catalogue could not be read
  Decode,          // a value the server sent could not be read
};

std::string_view error_kind_name(ErrorKind kind);

// The text is the error's own string, so that it reads, compares and prints as the message.
class EngineError : public std::string {
 public:
  EngineError(std::string message, ErrorKind kind = ErrorKind::Statement)  // NOLINT: a text is a statement error
      : std::string(std::move(message)), kind_(kind) {}
  EngineError(const char* message, ErrorKind kind = ErrorKind::Statement)  // NOLINT: as above
      : std::string(message), kind_(kind) {}
  explicit EngineError(std::string_view message, ErrorKind kind = ErrorKind::Statement)
      : std::string(message), kind_(kind) {}

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return *this; }

 private:
  ErrorKind kind_;
};

}  // namespace db_client
