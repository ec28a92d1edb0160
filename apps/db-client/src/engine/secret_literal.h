// Whether a text carries a password in clear: CREATE/ALTER USER or ROLE … PASSWORD '…', MySQL's
// IDENTIFIED BY '…', SET PASSWORD … = '…', MASTER_PASSWORD = '…' and the like, and a foreign
// server's OPTIONS (password '…'). Text typed into a shared editor tab stays in the workspace's
// history for every collaborator even after it is erased, so the window warns the first time
// such a statement is typed there and offers a private tab. Read from the tokens: a word in a
// literal or a comment is not a statement. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "engine/sql_text.h"

namespace db_client {

struct SecretLiteral {
  std::size_t begin = 0;  // the literal holding the password, quotes included, as byte offsets
  std::size_t end = 0;
  bool operator==(const SecretLiteral&) const = default;
};

// The first password literal in the text, if any.
std::optional<SecretLiteral> find_secret_literal(std::string_view text, SqlDialect dialect);
inline bool statement_carries_secret(std::string_view text, SqlDialect dialect) {
  return find_secret_literal(text, dialect).has_value();
}

}  // namespace db_client
