// The session's query lifecycle against the SQLite sample: what each reply may change, which
// replies are dropped, and how the connection list follows the shared document.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <vector>

#include "engine/engine.h"
#include "engines/connect.h"
#include "session/session.h"

namespace db_client {
namespace {

using Status = SessionStatus::Kind;

// A session whose connects reach the sample whatever the profile, and which remembers every
// password the worker was given.
struct SampleSession {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::string>> passwords_seen = std::make_shared<std::vector<std::string>>();
  Session session{[mutex = mutex, seen = passwords_seen](const ConnectionProfile& profile,
                                                         const std::string& password) {
    std::lock_guard lock(*mutex);
    seen->push_back(password);
    return connect(profile.is_sample ? profile : sample_profile(), password);
  }};

  std::vector<std::string> seen() {
    std::lock_guard lock(*mutex);
    return *passwords_seen;
  }
};

ConnectionProfile server_profile(const char* name) {
  ConnectionProfile profile;
  profile.id = Uuid::random_v4();
  profile.name = name;
  profile.engine = EngineKind::PostgreSQL;
  profile.host = "db.example";
  profile.user = name;
  return profile;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_ = sample_profile();
    s().add_local_connection(sample_);
    ASSERT_TRUE(s().live());
  }
  Session& s() { return fixture_.session; }
  void run(const std::string& sql) {
    s().run_sql(sql);
    s().wait_worker();
  }

  SampleSession fixture_;
  ConnectionProfile sample_;
};

TEST_F(SessionTest, ConnectingTheSampleInstallsItsCatalogueQuietly) {
  EXPECT_EQ(s().status(), SessionStatus::none()) << "the sample shows no \"Connected to\"";
  EXPECT_TRUE(s().connections().at(0).connected);
  ASSERT_TRUE(s().selected_table().has_value());
  EXPECT_EQ(s().selected_table()->schema, "main");
  const TableStructure* structure = s().selected_structure();
  ASSERT_NE(structure, nullptr);
  EXPECT_EQ(structure->name, s().selected_table()->table);
  EXPECT_FALSE(structure->is_view);
  EXPECT_EQ(s().pending_requests(), 0u);
}

TEST_F(SessionTest, SuccessfulStatementBecomesCurrentAndIsRecorded) {
  run("SELECT * FROM tracks");
  ASSERT_TRUE(s().query_result().has_value());
  EXPECT_EQ(s().query_result()->rows.size(), 15u);
  EXPECT_EQ(s().status().kind, Status::Success);
  EXPECT_TRUE(s().status().text.starts_with("15 rows · ")) << s().status().text;
  EXPECT_EQ(s().result_generation(), 1u);
  EXPECT_FALSE(s().running().has_value());
  EXPECT_TRUE(s().last_sql().empty());
  ASSERT_EQ(s().history().entries().size(), 1u);
  const HistoryEntry& entry = s().history().entries()[0];
  EXPECT_EQ(entry.sql, "SELECT * FROM tracks");
  EXPECT_EQ(entry.summary, s().status().text);
  EXPECT_EQ(entry.connection_id, sample_.id);
  EXPECT_EQ(entry.generation, 1u);
}

TEST_F(SessionTest, FailedStatementKeepsThePreviousResult) {
  run("SELECT 1 AS one");
  QueryResult previous = *s().query_result();
  run("SELECT * FROM no_such_table");
  EXPECT_EQ(s().status().kind, Status::Error);
  EXPECT_NE(s().status().text.find("no_such_table"), std::string::npos) << s().status().text;
  EXPECT_EQ(*s().query_result(), previous);
  EXPECT_EQ(s().result_generation(), 1u);
  EXPECT_EQ(s().history().entries().size(), 1u);
  EXPECT_FALSE(s().running().has_value());
}

// A statement that ran but failed in effect is the current result, recorded with its notice, and
// the status tells it as a failure; the open transaction follows what the engine reports.
TEST_F(SessionTest, AFailureNoticeIsRecordedAndToldAsAFailure) {
  run("BEGIN");
  EXPECT_TRUE(s().in_transaction());
  run("COMMIT");
  EXPECT_FALSE(s().in_transaction());

  // The reply an engine gives for a COMMIT that the server rolled back; the worker's own answer
  // to the statement comes after it and is dropped.
  QueryResult rolled_back;
  rolled_back.affected_rows = 0;
  rolled_back.failure_notice = std::string(kRolledBackNotice);
  s().run_sql("COMMIT");
  s().apply(worker_reply::QueryFinished{rolled_back, std::nullopt, *s().running(), false, false});
  s().wait_worker();
  EXPECT_EQ(s().status(), SessionStatus::error(std::string(kRolledBackNotice)));
  EXPECT_EQ(s().query_result(), std::optional<QueryResult>(rolled_back));
  ASSERT_FALSE(s().history().entries().empty());
  EXPECT_EQ(s().history().entries().back().summary, kRolledBackNotice);
  EXPECT_EQ(s().history().entries().back().sql, "COMMIT");
}

TEST_F(SessionTest, SecondStatementWhileOneIsInFlightIsRefused) {
  s().run_sql("SELECT 1");
  QueryIdentity first = *s().running();
  s().run_sql("SELECT 2");
  EXPECT_EQ(s().status(), SessionStatus::error("A query is already running"));
  EXPECT_EQ(*s().running(), first);
  EXPECT_EQ(s().pending_requests(), 1u) << "nothing further was sent";
  s().wait_worker();
  ASSERT_EQ(s().history().entries().size(), 1u);
  EXPECT_EQ(s().history().entries()[0].sql, "SELECT 1");
}

TEST_F(SessionTest, HistoryKeepsTheLatestTwentyStatements) {
  for (int i = 1; i <= 21; ++i) run("SELECT " + std::to_string(i));
  const auto& entries = s().history().entries();
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries.front().sql, "SELECT 2");
  EXPECT_EQ(entries.front().generation, 2u);
  EXPECT_EQ(entries.back().sql, "SELECT 21");
  EXPECT_EQ(entries.back().generation, 21u);
  EXPECT_EQ(s().history().find(sample_.id, 1), nullptr);
  EXPECT_EQ(s().history().find(sample_.id, 21), &entries.back());
}

TEST_F(SessionTest, QueryNumbersAreNeverReused) {
  s().set_query_counter_for_testing(std::numeric_limits<std::uint64_t>::max() - 1);
  run("SELECT 1");
  EXPECT_EQ(s().status().kind, Status::Success);
  s().run_sql("SELECT 2");
  EXPECT_EQ(s().status(), SessionStatus::error("Query identity space exhausted; restart Database Client"));
  EXPECT_FALSE(s().running().has_value());
  EXPECT_EQ(s().pending_requests(), 0u);
  EXPECT_EQ(s().query_counter(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(SessionTest, StatementWithoutResultColumnsRefreshesTheCatalogueButKeepsTheSelection) {
  auto selected = s().selected_table();
  run("CREATE TABLE aaa_notes (body TEXT)");
  EXPECT_TRUE(s().status().text.starts_with("0 rows affected · ")) << s().status().text;
  const auto& tables = s().catalog().schemas.at(0).tables;
  EXPECT_TRUE(std::any_of(tables.begin(), tables.end(), [](const auto& t) { return t.name == "aaa_notes"; }));
  EXPECT_EQ(s().selected_table(), selected);
}

TEST_F(SessionTest, StaleRepliesAreDropped) {
  run("SELECT 1");
  const QueryResult shown = *s().query_result();
  const Uuid other = Uuid::random_v4();
  auto rows = [] {
    QueryResult r;
    r.has_result_set = true;
    r.columns = {"x"};
    r.rows = {{CellValue::integer(7)}};
    return r;
  };

  // A statement nobody awaits, on this connection or another, changes nothing.
  s().apply(worker_reply::QueryFinished{rows(), std::nullopt, {sample_.id, 99}});
  s().apply(worker_reply::QueryFinished{rows(), std::nullopt, {other, 1}});
  s().apply(worker_reply::Connected{"Elsewhere", Catalog{}, other});
  s().apply(worker_reply::ConnectFailed{"Elsewhere", "refused", other});
  EXPECT_EQ(*s().query_result(), shown);
  EXPECT_EQ(s().history().entries().size(), 1u);
  EXPECT_TRUE(s().live());
  EXPECT_FALSE(s().catalog().schemas.empty());
  EXPECT_EQ(s().status().kind, Status::Success);

  // Table pages: only the selected table at the requested offset on the active connection.
  s().select_table("main", "tracks");
  s().select_table("main", "albums");
  s().wait_worker();
  EXPECT_EQ(s().data_generation(), 1u);
  ASSERT_TRUE(s().table_rows().has_value());
  const QueryResult albums = *s().table_rows();
  s().apply(worker_reply::TableRows{rows(), "main", "tracks", sample_.id, 0});
  s().apply(worker_reply::TableRows{rows(), "main", "albums", sample_.id, 100});
  s().apply(worker_reply::TableRows{rows(), "main", "albums", other, 0});
  EXPECT_EQ(*s().table_rows(), albums);
  EXPECT_EQ(s().data_generation(), 1u);

  s().apply(worker_reply::TableRows{std::unexpected(std::string("disk I/O error")), "main", "albums", sample_.id, 0});
  EXPECT_EQ(s().status(), SessionStatus::error("disk I/O error"));
  EXPECT_EQ(*s().table_rows(), albums);
}

TEST_F(SessionTest, ReconnectingDropsTheStatementLeftBehind) {
  // The first statement's reply arrives after the reconnect and after the next statement was
  // sent; it must not be shown nor recorded under the next statement's text.
  s().run_sql("SELECT 'before' AS x");
  s().connect_active();
  EXPECT_FALSE(s().running().has_value());
  s().run_sql("SELECT 'after' AS x");
  s().wait_worker();
  ASSERT_EQ(s().history().entries().size(), 1u);
  EXPECT_EQ(s().history().entries()[0].sql, "SELECT 'after' AS x");
  EXPECT_EQ(s().query_result()->rows.at(0).at(0), CellValue::text("after"));
  EXPECT_EQ(s().result_generation(), 1u);
}

TEST_F(SessionTest, OnlyTheAnnouncedCatalogueOfAnAppliedStatementIsInstalled) {
  // The replies are applied by hand while the worker is busy with the first long statement (the
  // others queue behind it); closing the session interrupts it.
  constexpr const char* kLong =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000) SELECT count(*) FROM c";
  const Catalog shown = s().catalog();
  const auto selected = s().selected_table();
  const Catalog reloaded{{CatalogSchema{"main", {TableStructure{"only_table"}}}}};
  auto affected = [] {
    QueryResult r;
    r.affected_rows = 1;
    return r;
  };

  s().apply(worker_reply::CatalogLoaded{reloaded, {sample_.id, 99}});
  EXPECT_EQ(s().catalog(), shown) << "a catalogue nobody announced";

  s().run_sql(kLong);
  const QueryIdentity announced = *s().running();
  s().apply(worker_reply::QueryFinished{affected(), std::nullopt, announced, true});
  s().apply(worker_reply::CatalogLoaded{std::unexpected(std::string("timeout")), announced});
  EXPECT_EQ(s().catalog(), shown) << "a failed reload keeps the catalogue";
  EXPECT_EQ(s().status().kind, Status::Success) << "and the statement's status";
  s().apply(worker_reply::CatalogLoaded{reloaded, announced});
  EXPECT_EQ(s().catalog(), shown) << "announced once, taken once";

  s().run_sql(kLong);
  const QueryIdentity next = *s().running();
  s().apply(worker_reply::QueryFinished{affected(), std::nullopt, next, true});
  s().apply(worker_reply::CatalogLoaded{reloaded, next});
  EXPECT_EQ(s().catalog(), reloaded);
  EXPECT_EQ(s().selected_table(), selected);

  s().run_sql(kLong);
  const QueryIdentity cancelled = *s().running();
  ASSERT_TRUE(s().cancel_running());
  s().apply(worker_reply::QueryFinished{affected(), std::nullopt, cancelled, true});
  s().apply(worker_reply::CatalogLoaded{shown, cancelled});
  EXPECT_EQ(s().catalog(), reloaded) << "a cancelled statement's catalogue is dropped with its outcome";
}

TEST_F(SessionTest, ACatalogueThatCannotBeReadIsReportedOnConnect) {
  ConnectionProfile server = server_profile("Reporting");
  s().add_local_connection(server);
  s().apply(worker_reply::Connected{"Reporting", Catalog{}, server.id, "permission denied for schema app"});
  EXPECT_TRUE(s().live()) << "the connection stays usable";
  EXPECT_TRUE(s().connections().at(1).connected);
  EXPECT_EQ(s().status(),
            SessionStatus::error("Connected, but the catalogue could not be read: permission denied for schema app"));
}

TEST_F(SessionTest, ConnectOutcomesOfOtherRecords) {
  ConnectionProfile server = server_profile("Reporting");
  server.password = "s3cret";
  s().add_local_connection(server);
  EXPECT_EQ(s().status(), SessionStatus::success("Connected to Reporting"));
  EXPECT_TRUE(s().connections().at(1).connected);

  s().apply(worker_reply::ConnectFailed{"Reporting", "password authentication failed", server.id});
  EXPECT_EQ(s().status(), SessionStatus::error("password authentication failed"));
  EXPECT_FALSE(s().live());
  EXPECT_FALSE(s().connections().at(1).connected);
  EXPECT_TRUE(s().catalog().schemas.empty());
  EXPECT_FALSE(s().selected_table().has_value());
}

TEST_F(SessionTest, PasswordsLeaveOnlyInsideConnectRequests) {
  ConnectionProfile server = server_profile("Reporting");
  server.password = "s3cret";
  s().add_local_connection(server);
  for (const auto& record : s().connections()) EXPECT_TRUE(record.password.empty());
  EXPECT_TRUE(s().has_password(server.id));
  EXPECT_EQ(fixture_.seen().back(), "s3cret");

  s().remember_password(server.id, "changed");
  s().connect_active();
  s().wait_worker();
  EXPECT_EQ(fixture_.seen().back(), "changed");

  s().remember_password(server.id, "");
  EXPECT_FALSE(s().has_password(server.id));
  s().connect_active();
  s().wait_worker();
  EXPECT_EQ(fixture_.seen().back(), "");
}

// A password belongs to the server it was typed for: a record edited to name another host, port,
// user, database or engine (here or by a peer) no longer sends it, and the prompt names where the
// next one would go.
TEST_F(SessionTest, APasswordStaysWithTheServerItWasTypedFor) {
  ConnectionProfile server = server_profile("alice");
  server.host = "db.example.com";
  server.password = "s3cret";
  s().add_local_connection(server);
  ASSERT_EQ(fixture_.seen().back(), "s3cret");
  server.password.clear();

  struct Edit {
    const char* what;
    void (*apply)(ConnectionProfile&);
  };
  const Edit edits[] = {
      {"port", [](ConnectionProfile& p) { p.port = 5433; }},
      {"host", [](ConnectionProfile& p) { p.host = "db2.example.com"; }},
      {"user", [](ConnectionProfile& p) { p.user = "mallory"; }},
      {"database", [](ConnectionProfile& p) { p.database = "other"; }},
      {"engine", [](ConnectionProfile& p) { p.engine = EngineKind::MySQL; }},
      {"TLS mode", [](ConnectionProfile& p) { p.tls_mode = TlsMode::Disable; }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    s().sync_connections({sample_, server});
    s().set_active(1);
    s().remember_password(server, "s3cret");
    ASSERT_TRUE(s().has_password(server.id));

    ConnectionProfile edited = server;
    edit.apply(edited);
    s().sync_connections({sample_, edited});
    EXPECT_FALSE(s().has_password(server.id));
    s().connect_active();
    s().wait_worker();
    EXPECT_EQ(fixture_.seen().back(), "") << "nothing typed for the old server reaches the new one";

    // Edited back, the password is gone for good: it was wiped, not set aside.
    s().sync_connections({sample_, server});
    EXPECT_FALSE(s().has_password(server.id));
  }

  // The port 0 of a record is the engine's default: the same server.
  s().remember_password(server, "s3cret");
  ConnectionProfile explicit_port = server;
  explicit_port.port = 5432;
  s().sync_connections({sample_, explicit_port});
  EXPECT_TRUE(s().has_password(server.id));
  EXPECT_EQ(s().password_prompt(), "Password for alice@db.example.com:5432");
}

// A SQLite record opens only an existing file unless this device chose to create it: one from
// the document (another device's) never makes a file, and the choice ends once a file is made.
TEST(SessionSqliteFiles, OnlyThisDevicesChoiceCreatesAFile) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("dbc-session-create-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ConnectionProfile record;
  record.id = Uuid::random_v4();
  record.name = "Local";
  record.engine = EngineKind::SQLite;
  record.file_path = (dir / "new.db").string();
  record.create_file = true;  // as if a peer's document said so: the session ignores it

  Session session;
  session.sync_connections({record});
  session.connect_active();
  session.wait_worker();
  EXPECT_FALSE(session.live());
  EXPECT_EQ(session.status(), SessionStatus::error("No such file: " + record.file_path +
                                                   " — choose Create to make a new database"));
  EXPECT_FALSE(std::filesystem::exists(record.file_path));

  session.create_file_on_connect(record.id);
  session.connect_active();
  session.wait_worker();
  EXPECT_TRUE(session.live()) << session.status().text;
  EXPECT_TRUE(std::filesystem::exists(record.file_path));

  // Once made, the choice is spent: a file removed meanwhile is not made again.
  std::filesystem::remove(record.file_path);
  session.connect_active();
  session.wait_worker();
  EXPECT_FALSE(session.live());
  EXPECT_FALSE(std::filesystem::exists(record.file_path));
  std::filesystem::remove_all(dir);
}

TEST(PasswordPromptText, NamesTheServer) {
  struct Case {
    EngineKind engine;
    const char* host;
    std::uint16_t port;
    const char* user;
    const char* expected;
  } cases[] = {
      {EngineKind::PostgreSQL, "db.example.com", 5432, "alice", "Password for alice@db.example.com:5432"},
      {EngineKind::PostgreSQL, "db.example.com", 0, "alice", "Password for alice@db.example.com:5432"},
      {EngineKind::MySQL, "10.0.0.7", 0, "", "Password for 10.0.0.7:3306"},
      {EngineKind::MySQL, "::1", 3307, "bob", "Password for bob@[::1]:3307"},
  };
  for (const Case& c : cases) {
    ConnectionProfile profile;
    profile.engine = c.engine;
    profile.host = c.host;
    profile.port = c.port;
    profile.user = c.user;
    EXPECT_EQ(password_prompt_text(profile), c.expected);
  }
}

TEST_F(SessionTest, SyncConnectionsFollowsTheDocument) {
  ConnectionProfile a = server_profile("A");
  ConnectionProfile b = server_profile("B");
  s().remember_password(a, "pa");
  s().remember_password(b, "pb");
  s().remember_password(sample_, "ps");
  run("SELECT 1");

  // The active record moves: it stays active and keeps what it showed.
  ConnectionProfile incoming_sample = sample_;
  incoming_sample.password = "from the document";
  s().sync_connections({a, incoming_sample, b});
  EXPECT_EQ(s().active_index(), 1u);
  EXPECT_TRUE(s().live());
  EXPECT_TRUE(s().query_result().has_value());
  EXPECT_TRUE(s().connections()[1].connected) << "this device's connected marker survives a refresh";
  for (const auto& record : s().connections()) EXPECT_TRUE(record.password.empty());

  // The active record goes: the first one becomes active, not live, with nothing shown and
  // nothing sent; passwords of records gone are forgotten.
  s().sync_connections({b});
  EXPECT_EQ(s().active_index(), 0u);
  EXPECT_EQ(s().active_connection()->id, b.id);
  EXPECT_FALSE(s().live());
  EXPECT_FALSE(s().query_result().has_value());
  EXPECT_FALSE(s().table_rows().has_value());
  EXPECT_TRUE(s().catalog().schemas.empty());
  EXPECT_EQ(s().pending_requests(), 0u);
  EXPECT_TRUE(s().has_password(b.id));
  EXPECT_FALSE(s().has_password(a.id));
  EXPECT_FALSE(s().has_password(sample_.id));

  // The worker still holds the sample, but a statement for B does not run there.
  run("SELECT 1");
  EXPECT_EQ(s().status(), SessionStatus::error("No live connection"));

  s().sync_connections({});
  EXPECT_EQ(s().active_connection(), nullptr);
  run("SELECT 1");
  EXPECT_EQ(s().status(), SessionStatus::error("No live connection"));
}

// The sample, remembering how each statement was asked to treat the rows past the limit.
class RecordingSample final : public EngineConnection {
 public:
  using Seen = std::vector<std::pair<std::string, RowsPastLimit>>;
  RecordingSample(std::unique_ptr<EngineConnection> inner, std::shared_ptr<Seen> seen, std::shared_ptr<std::mutex> mutex)
      : EngineConnection(std::nullopt), inner_(std::move(inner)), seen_(std::move(seen)), mutex_(std::move(mutex)) {}
  EngineKind kind() const override { return inner_->kind(); }
  Expected<Catalog> load_catalog() override { return inner_->load_catalog(); }
  Expected<QueryResult> execute(std::string_view sql, ResultBuilder::Clock::time_point started,
                                RowsPastLimit past_limit) override {
    {
      std::lock_guard lock(*mutex_);
      seen_->emplace_back(std::string(sql), past_limit);
    }
    return inner_->execute(sql, started, past_limit);
  }
  bool in_transaction() const override { return inner_->in_transaction(); }

 private:
  std::shared_ptr<CancelTarget> make_cancel_target(std::uint64_t) override { return inner_->cancel_target(); }
  std::unique_ptr<EngineConnection> inner_;
  std::shared_ptr<Seen> seen_;
  std::shared_ptr<std::mutex> mutex_;
};

TEST(SessionStatements, OnlyWhatTheGuardLetsRunUnaskedMayStopAtTheRowLimit) {
  auto seen = std::make_shared<RecordingSample::Seen>();
  auto mutex = std::make_shared<std::mutex>();
  Session session([seen, mutex](const ConnectionProfile& profile,
                                const std::string& password) -> Expected<std::unique_ptr<EngineConnection>> {
    auto inner = connect(profile, password);
    if (!inner) return std::unexpected(inner.error());
    return std::make_unique<RecordingSample>(std::move(*inner), seen, mutex);
  });
  session.add_local_connection(sample_profile());
  for (const char* sql : {"SELECT * FROM tracks", "DELETE FROM invoices WHERE invoice_id = 1",
                          "WITH t AS (SELECT 1) SELECT * FROM t", "UPDATE tracks SET name = name RETURNING name"}) {
    session.run_sql(sql);
    session.wait_worker();
  }
  std::lock_guard lock(*mutex);
  ASSERT_EQ(seen->size(), 4u);
  EXPECT_EQ(seen->at(0).second, RowsPastLimit::Stop);
  EXPECT_EQ(seen->at(1).second, RowsPastLimit::Drain);
  EXPECT_EQ(seen->at(2).second, RowsPastLimit::Drain) << "WITH may hide a change";
  EXPECT_EQ(seen->at(3).second, RowsPastLimit::Drain);
}

TEST(SessionWithoutConnections, RunAndConnectDoNothing) {
  Session session;
  session.run_sql("SELECT 1");
  EXPECT_EQ(session.status(), SessionStatus::error("No live connection"));
  session.connect_active();
  session.select_table("main", "tracks");
  EXPECT_EQ(session.pending_requests(), 0u);
  EXPECT_FALSE(session.live());
}

TEST(SessionWithoutConnections, LocalRemovalKeepsTheActiveIndexInRange) {
  Session session;
  ConnectionProfile first = sample_profile();
  ConnectionProfile second = sample_profile();
  second.password = "pw";
  session.add_local_connection(first);
  session.add_local_connection(second);
  ASSERT_EQ(session.active_index(), 1u);
  EXPECT_TRUE(session.has_password(second.id));
  session.remove_local_connection(1);
  EXPECT_EQ(session.active_index(), 0u);
  EXPECT_FALSE(session.has_password(second.id));
  session.remove_local_connection(0);
  EXPECT_EQ(session.active_index(), 0u);
  EXPECT_EQ(session.active_connection(), nullptr);
}

// The open connection belongs to the active record: removing another record keeps it active and
// live; removing it leaves the record moved into its place not live, so that nothing is run on
// the removed database in that record's name.
TEST(SessionWithoutConnections, LocalRemovalFollowsTheActiveRecord) {
  Session session;
  ConnectionProfile a = sample_profile(), b = sample_profile(), c = sample_profile();
  session.add_local_connection(a);
  session.add_local_connection(b);
  session.add_local_connection(c);
  session.set_active(1);
  session.connect_active();
  session.wait_worker();
  session.run_sql("SELECT 1");
  session.wait_worker();
  ASSERT_TRUE(session.live());
  ASSERT_TRUE(session.query_result());

  session.remove_local_connection(0);
  EXPECT_EQ(session.active_connection()->id, b.id);
  EXPECT_TRUE(session.live());
  EXPECT_TRUE(session.query_result());

  session.remove_local_connection(0);  // b itself
  EXPECT_EQ(session.active_connection()->id, c.id);
  EXPECT_FALSE(session.live());
  EXPECT_FALSE(session.query_result());
  EXPECT_TRUE(session.catalog().schemas.empty());
  EXPECT_EQ(session.pending_requests(), 0u);
}

// A server that accepts only the password "right" and refuses every other login as a German
// PostgreSQL does; the sample stands in for the live connection.
Session guarded_server_session(std::shared_ptr<std::vector<std::string>> tried) {
  return Session([tried](const ConnectionProfile&, const std::string& password)
                     -> Expected<std::unique_ptr<EngineConnection>> {
    tried->push_back(password);
    if (password.empty())
      return std::unexpected(EngineError("Verbindung zum Server auf »db.example«, Port 5432 fehlgeschlagen: "
                                         "fe_sendauth: kein Passwort angegeben",
                                         ErrorKind::Authentication));
    if (password != "right")
      return std::unexpected(EngineError("Verbindung zum Server auf »db.example«, Port 5432 fehlgeschlagen: FATAL:  "
                                         "Passwort-Authentifizierung für Benutzer »bob« fehlgeschlagen",
                                         ErrorKind::Authentication));
    return connect(sample_profile(), password);
  });
}

TEST(SessionPasswordTrial, RememberedOnlyOnceTheServerAcceptsIt) {
  auto tried = std::make_shared<std::vector<std::string>>();
  Session session = guarded_server_session(tried);
  ConnectionProfile server = server_profile("Reporting");
  session.sync_connections({server});
  session.connect_active();
  session.wait_worker();
  auto outcome = session.take_connect_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->connection_id, server.id);
  EXPECT_FALSE(outcome->connected);
  EXPECT_TRUE(outcome->authentication);
  EXPECT_NE(outcome->error.find("kein Passwort angegeben"), std::string::npos);
  EXPECT_FALSE(outcome->with_password);
  EXPECT_FALSE(session.take_connect_outcome()) << "taken once";

  session.connect_active_with_password("wrong");
  session.wait_worker();
  outcome = session.take_connect_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->authentication);
  EXPECT_TRUE(outcome->with_password);
  EXPECT_FALSE(session.has_password(server.id)) << "a refused password is not kept";

  session.connect_active_with_password("right");
  session.wait_worker();
  outcome = session.take_connect_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->connected);
  EXPECT_TRUE(session.live());
  EXPECT_TRUE(session.has_password(server.id));
  // The next plain connect uses the remembered password.
  session.connect_active();
  session.wait_worker();
  EXPECT_EQ(*tried, (std::vector<std::string>{"", "wrong", "right", "right"}));
  for (const auto& record : session.connections()) EXPECT_TRUE(record.password.empty());
}

TEST(SessionPasswordTrial, OnlyTheAnswerToTheLastConnectSpeaksForIt) {
  auto tried = std::make_shared<std::vector<std::string>>();
  Session session = guarded_server_session(tried);
  ConnectionProfile server = server_profile("Reporting");
  session.sync_connections({server});
  // A first attempt still on its way when the password is submitted: its refusal must neither
  // drop the trial password nor be reported as the trial's outcome.
  session.connect_active();
  session.connect_active_with_password("right");
  session.wait_worker();
  auto outcome = session.take_connect_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->connected);
  EXPECT_TRUE(session.has_password(server.id));

  // And the other way round: a good password followed by a wrong one leaves nothing new kept.
  Session other = guarded_server_session(tried);
  other.sync_connections({server});
  other.connect_active_with_password("right");
  other.connect_active_with_password("wrong");
  other.wait_worker();
  EXPECT_FALSE(other.has_password(server.id));
  EXPECT_FALSE(other.take_connect_outcome()->connected);
}

// Only the kind decides: a refusal in English that arrives as a connection error asks nothing.
TEST(SessionPasswordTrial, OnlyAnAuthenticationErrorAsksForAPassword) {
  for (ErrorKind kind : {ErrorKind::Authentication, ErrorKind::Connection, ErrorKind::Statement}) {
    Session session([kind](const ConnectionProfile&, const std::string&) -> Expected<std::unique_ptr<EngineConnection>> {
      return std::unexpected(EngineError("FATAL:  password authentication failed for user \"bob\"", kind));
    });
    session.sync_connections({server_profile("Reporting")});
    session.connect_active();
    session.wait_worker();
    auto outcome = session.take_connect_outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->authentication, kind == ErrorKind::Authentication) << error_kind_name(kind);
  }
}

}  // namespace
}  // namespace db_client
