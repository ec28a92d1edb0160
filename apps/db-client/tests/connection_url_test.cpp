// Connection URLs and paths into profile fields; the password beside the profile, never in it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engines/connection_url.h"

namespace db_client {
namespace {

struct Expect {
  EngineKind engine;
  const char* host;
  std::uint16_t port;
  const char* user;
  const char* password;
  const char* database;
  const char* file;
  TlsMode tls = TlsMode::Prefer;
};

TEST(ConnectionUrl, FillsTheFields) {
  ::setenv("HOME", "/home/alice", 1);
  const std::pair<const char*, Expect> cases[] = {
      {"postgresql://alice:s%40cret@db.example.com:5433/sales?sslmode=require",
       {EngineKind::PostgreSQL, "db.example.com", 5433, "alice", "s@cret", "sales", "", TlsMode::Require}},
      {"postgres://bob@db.example.com/app",
       {EngineKind::PostgreSQL, "db.example.com", 0, "bob", "", "app", ""}},
      {"POSTGRESQL://[::1]:6432/x?sslmode=verify-full&sslrootcert=~/ca.pem",
       {EngineKind::PostgreSQL, "::1", 6432, "", "", "x", "", TlsMode::VerifyFull}},
      {"postgresql://", {EngineKind::PostgreSQL, "localhost", 0, "", "", "", ""}},
      {"postgresql://h/db?user=carol&password=pw",
       {EngineKind::PostgreSQL, "h", 0, "carol", "pw", "db", ""}},
      {"postgresql://%2Fvar%2Frun%2Fpostgresql/db",
       {EngineKind::PostgreSQL, "/var/run/postgresql", 0, "", "", "db", ""}},
      {"mysql://root@127.0.0.1/shop", {EngineKind::MySQL, "127.0.0.1", 0, "root", "", "shop", ""}},
      {"mysql://u:p@h:3307/d?ssl-mode=VERIFY_IDENTITY",
       {EngineKind::MySQL, "h", 3307, "u", "p", "d", "", TlsMode::VerifyFull}},
      {"mariadb://u@h/d?ssl-mode=DISABLED", {EngineKind::MySQL, "h", 0, "u", "", "d", "", TlsMode::Disable}},
      {"sqlite:///var/data/app.db", {EngineKind::SQLite, "", 0, "", "", "", "/var/data/app.db"}},
      {"sqlite:notes.db", {EngineKind::SQLite, "", 0, "", "", "", "notes.db"}},
      {"/srv/data/my%20file.db", {EngineKind::SQLite, "", 0, "", "", "", "/srv/data/my%20file.db"}},
      {"  ~/music.sqlite\n", {EngineKind::SQLite, "", 0, "", "", "", "/home/alice/music.sqlite"}},
      {"./rel.db", {EngineKind::SQLite, "", 0, "", "", "", "./rel.db"}},
  };
  for (const auto& [url, e] : cases) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(looks_like_connection_url(std::string_view(url).substr(std::string_view(url).find_first_not_of(' '))));
    auto parsed = parse_connection_url(url);
    ASSERT_TRUE(parsed) << parsed.error();
    const ConnectionProfile& p = parsed->profile;
    EXPECT_EQ(p.engine, e.engine);
    EXPECT_EQ(p.host, e.host);
    EXPECT_EQ(p.port, e.port);
    EXPECT_EQ(p.user, e.user);
    EXPECT_EQ(parsed->password, e.password);
    EXPECT_EQ(p.password, "") << "the password stays out of the profile";
    EXPECT_EQ(p.database, e.database);
    EXPECT_EQ(p.file_path, e.file);
    EXPECT_EQ(p.tls_mode, e.tls);
    EXPECT_FALSE(p.create_file);
  }
  EXPECT_EQ(parse_connection_url("postgresql://h/d?sslrootcert=~/ca.pem&sslcert=/c.pem&sslkey=/k.pem")->profile.tls_ca_file,
            "/home/alice/ca.pem");
}

TEST(ConnectionUrl, RefusesWhatItCannotUse) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://h:abc/d", "invalid port \"abc\" in the URL: Port must be a number from 1 to 65535"},
      {"postgresql://h:70000/d", "invalid port \"70000\" in the URL: Port must be a number from 1 to 65535"},
      {"postgresql://h:/d", "invalid port \"\" in the URL: Port must be a number from 1 to 65535"},
      {"postgresql://h/d?sslmode=sometimes", "unknown TLS mode \"sometimes\""},
      {"postgresql://h/d?options=-c%20x", "the URL parameter \"options\" is not supported"},
      {"postgresql://a,b/d", "several hosts in one URL are not supported"},
      {"postgresql://[::1/d", "an IPv6 address in a URL needs its closing ]"},
      {"mysql://u:p%zz@h/d", "bad percent escape in \"p%zz\""},
      {"redis://h", "not a connection URL or file path: \"redis://h\""},
      {"Analytics prod", "not a connection URL or file path: \"Analytics prod\""},
      {"sqlite:", "the sqlite: URL names no file"},
  };
  for (const auto& [url, message] : cases) {
    SCOPED_TRACE(url);
    auto parsed = parse_connection_url(url);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), message);
  }
  EXPECT_FALSE(looks_like_connection_url("Analytics · prod"));
}

}  // namespace
}  // namespace db_client
