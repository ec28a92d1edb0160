// The connection form's refusals, as the form calls them: a port that is not a number from 1 to
// 65535 and an empty host for a server engine are refused with a message for their field, never
// replaced by the engine's default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/profile.h"

namespace db_client {
namespace {

TEST(ConnectionFields, RefusalsNameTheirField) {
  const FieldProblem bad_port{ProfileField::Port, std::string(kPortProblem)};
  const FieldProblem no_host{ProfileField::Host, std::string(kHostProblem)};
  const FieldProblem no_file{ProfileField::FilePath, std::string(kFilePathProblem)};
  struct Case {
    EngineKind engine;
    const char* host;
    const char* port;
    const char* file;
    std::vector<FieldProblem> expected;
  } cases[] = {
      {EngineKind::PostgreSQL, "db.example", "5432", "", {}},
      {EngineKind::MySQL, "db.example", " 3306 ", "", {}},
      {EngineKind::PostgreSQL, "db.example", "1", "", {}},
      {EngineKind::PostgreSQL, "db.example", "65535", "", {}},
      {EngineKind::PostgreSQL, "db.example", "abc", "", {bad_port}},
      {EngineKind::PostgreSQL, "db.example", "0", "", {bad_port}},
      {EngineKind::PostgreSQL, "db.example", "70000", "", {bad_port}},
      {EngineKind::PostgreSQL, "db.example", "-1", "", {bad_port}},
      {EngineKind::PostgreSQL, "db.example", "+5432", "", {bad_port}},
      {EngineKind::PostgreSQL, "db.example", "54 32", "", {bad_port}},
      {EngineKind::PostgreSQL, "db.example", "99999999999999999999", "", {bad_port}},
      {EngineKind::PostgreSQL, "db.example", "", "", {bad_port}},
      {EngineKind::MySQL, "", "3306", "", {no_host}},
      {EngineKind::MySQL, "  ", "abc", "", {no_host, bad_port}},
      // SQLite has no host or port; it needs its file.
      {EngineKind::SQLite, "", "abc", "/tmp/x.db", {}},
      {EngineKind::SQLite, "", "", " ", {no_file}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("host '") + c.host + "' port '" + c.port + "'");
    EXPECT_EQ(check_connection_fields({c.engine, c.host, c.port, c.file}), c.expected);
  }
  EXPECT_EQ(parse_port(" 5433"), 5433);
}

}  // namespace
}  // namespace db_client
