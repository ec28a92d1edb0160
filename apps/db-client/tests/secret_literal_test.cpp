// Which statements carry a password in clear, and where.
#include <gtest/gtest.h>

#include <string>

#include "engine/secret_literal.h"

namespace db_client {
namespace {

// Each case gives a dialect, a statement and the exact slice of text the password literal takes,
// including its quotes, escapes or prefix.
TEST(SecretLiteralTest, FindsThePasswordLiteralOfEachForm) {
  constexpr auto kPg = SqlDialect::PostgreSQL;
  constexpr auto kMy = SqlDialect::MySQL;
  const struct {
    SqlDialect dialect;
    std::string text;
    std::string secret;  // empty: none
  } cases[] = {
      {kPg, "CREATE USER app PASSWORD 's3cret'", "'s3cret'"},
      {kPg, "create role app with login encrypted password 'x''y'", "'x''y'"},
      {kPg, "ALTER ROLE app PASSWORD $$p;w$$", "$$p;w$$"},
      {kPg, "ALTER USER app WITH PASSWORD E'p\\'w'", "E'p\\'w'"},
      {kPg, "CREATE USER MAPPING FOR me SERVER s OPTIONS (user 'me', password 'pw')", "'pw'"},
      {kPg, "ALTER ROLE app PASSWORD NULL", ""},
      {kPg, "ALTER ROLE app VALID UNTIL 'infinity'", ""},
      {kPg, "SELECT 'PASSWORD ''x'''", ""},
      {kPg, "-- CREATE USER a PASSWORD 'x'\nSELECT 1", ""},
      {kPg, "SELECT password FROM users WHERE id = 1", ""},
      {kPg, "SELECT 1; CREATE USER b PASSWORD 'later'", "'later'"},
      {kMy, "CREATE USER 'app'@'%' IDENTIFIED BY 'pw'", "'pw'"},
      {kMy, "ALTER USER app@localhost IDENTIFIED WITH caching_sha2_password BY \"pw\"", "\"pw\""},
      {kMy, "CREATE USER 'a'@'h' IDENTIFIED BY PASSWORD '*94BDCEBE19083CE2A1F959FD02F964C7AF4CFC29'",
       "'*94BDCEBE19083CE2A1F959FD02F964C7AF4CFC29'"},
      {kMy, "SET PASSWORD = 'pw'", "'pw'"},
      {kMy, "SET PASSWORD FOR 'app'@'localhost' = 'pw'", "'pw'"},
      {kMy, "SET PASSWORD FOR app@localhost = PASSWORD('pw')", "'pw'"},
      {kMy, "CHANGE MASTER TO MASTER_HOST='h', MASTER_PASSWORD='pw'", "'pw'"},
      {kMy, "CHANGE REPLICATION SOURCE TO SOURCE_USER='u', SOURCE_PASSWORD = 'pw'", "'pw'"},
      {kMy, "CREATE USER 'app'@'%'", ""},
      {kMy, "SELECT * FROM users WHERE password = 'x'", ""},
  };
  for (const auto& c : cases) {
    // find_secret_literal returns begin and end offsets into the text, not the literal itself.
    const auto found = find_secret_literal(c.text, c.dialect);
    // The empty cases must find nothing: a NULL password, a password column, a literal inside a
    // string, a commented-out statement and a user created with no password.
    if (c.secret.empty()) {
      EXPECT_FALSE(found) << c.text;
      continue;
    }
    ASSERT_TRUE(found) << c.text;
    // The slice keeps the literal as written, with doubled quotes, dollar quoting and the E
    // prefix; for PASSWORD('pw') only the inner literal is taken.
    EXPECT_EQ(c.text.substr(found->begin, found->end - found->begin), c.secret) << c.text;
  }
}

}  // namespace
}  // namespace db_client
