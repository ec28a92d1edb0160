// Operations through the action platform's typed-action entry and invocation poll, on a workspace
// built in-process: the executor's conditions and messages as one table, the busy refusal and the
// immediate mode, saving and removing connections, cancelling through the poll, and the CSV
// export flow with the save dialog answered as the automation answers it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "actions/apply.h"
#include "actions/encoding.h"
#include "actions/registration.h"
#include "app/db_client_app.h"
#include "doc/workspace_doc.h"
#include "engines/connect.h"
#include "vesk_actions/registry.h"
#include "vesk_ui/app.h"
#include "vesk_ui/persist.h"
#include "vesk_ui/portal.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
namespace op = db_operation;
using namespace std::chrono_literals;
using vesk_ui::InvocationMode;

constexpr auto kTracked = InvocationMode::Interactive;
constexpr auto kImmediate = InvocationMode::Immediate;

// SQLite connects; every server fails as an unreachable one does.
Connector sample_or_refused() {
  return [](const ConnectionProfile& p, const std::string& password) -> Expected<std::unique_ptr<EngineConnection>> {
    if (p.is_sample || p.engine == EngineKind::SQLite) return connect(p, password);
    return std::unexpected("could not connect to server " + p.host);
  };
}

ConnectionProfile server(std::string name) {
  ConnectionProfile p = new_profile(std::move(name), EngineKind::PostgreSQL);
  p.host = "db.invalid";
  return p;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Drives a DbClientApp as the platform does: typed actions under counted ids, then one poll per
// "frame" (each frame runs the document refresh first) until the invocation ends.
class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("app_operations_" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    ::setenv("VESK_STATE_DIR", (dir_ / "state").c_str(), 1);
    vesk_ui::portal::scripted::begin();
  }
  void TearDown() override {
    vesk_ui::portal::scripted::end();
    app_.reset();
    platform_.set_document(nullptr);
    fs::remove_all(dir_);
  }

  // Demo mode: the sample connected with the sample statement's result (generation 1), then a
  // server that cannot be reached.
  void build_demo() {
    auto session = std::make_unique<Session>(sample_or_refused());
    session->add_local_connection(sample_profile());
    session->run_sql(std::string(kSampleStatement));
    session->wait_worker();
    auto list = session->connections();
    list.push_back(server("Analytics"));
    session->sync_connections(std::move(list));
    app_ = std::make_unique<DbClientApp>(std::move(session), true);
    sample_ = app_->session().connections()[0].id.to_string();
    server_ = app_->session().connections()[1].id.to_string();
  }

  Session& s() { return app_->session(); }

  std::string typed(InvocationMode mode, const DbClientOperation& operation) {
    return typed_raw(mode, std::string(kOperationKind), encode_operation(operation).payload);
  }
  std::string typed_raw(InvocationMode mode, std::string kind, std::string payload) {
    last_ = vesk_ui::InvocationId::from_counter(++counter_);
    return vesk_ui::answer_line(app_->perform_typed_action({last_, mode, std::move(kind), std::move(payload)}, platform_));
  }
  std::string poll(bool cancel = false) {
    app_->update(platform_);
    return vesk_ui::answer_line(app_->poll_invocation(last_, cancel, platform_));
  }
  // Polls once per frame until the tracked invocation ends; the final poll line.
  std::string wait_idle() {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      std::string line = poll();
      if (line != "poll no-news") return line;
      s().wait_for_reply(10ms);
    }
    return "still running";
  }
  // Runs the document refresh until the worker has answered everything (an untracked operation's
  // replies), or with `export_too` until the save dialog's answer has been taken as well.
  void settle(bool export_too = false) {
    for (int i = 0; i < 2000 && (s().pending_requests() > 0 || (export_too && app_->csv_export().choosing())); ++i) {
      s().wait_for_reply(10ms);
      app_->update(platform_);
    }
    app_->update(platform_);
  }

  fs::path dir_;
  vesk_ui::App platform_{"so.vesk.db-client.test", vesk_ui::LocalState{}};
  std::unique_ptr<DbClientApp> app_;
  std::string sample_, server_;
  vesk_ui::InvocationId last_;
  std::uint64_t counter_ = 0;
};

TEST_F(Operations, ExecutorConditionsAndMessagesThroughTheTypedEntry) {
  build_demo();
  const std::string unknown = Uuid::random_v4().to_string();
  const std::string sqlite_error = [] {
    auto conn = connect(sample_profile(), "");
    return run_statement(**conn, "SELEC nonsense").error();
  }();
  struct Step {
    const char* what;
    InvocationMode mode;
    DbClientOperation operation;
    std::string typed;
    std::string end;  // the final poll line of a started invocation
  };
  // In order: each step starts from the state the previous ones left.
  const std::vector<Step> steps{
      {"focus reveals the sidebar", kTracked, op::FocusCatalog{sample_, std::nullopt}, "typed started", "poll completed flag=0"},
      {"focus a schema", kTracked, op::FocusCatalog{sample_, "main"}, "typed started", "poll completed flag=0"},
      {"unknown schema", kTracked, op::FocusCatalog{sample_, "nope"}, "typed failed: schema is no longer available in the active catalog", ""},
      {"focus another connection", kTracked, op::FocusCatalog{server_, std::nullopt}, "typed failed: the catalog connection is no longer active", ""},
      {"run on the sample", kTracked, op::RunQuery{sample_, "SELECT 1 AS one"}, "typed started", "poll completed flag=0"},
      {"an older generation", kTracked, op::ShowResult{sample_, 1}, "typed failed: the query result is no longer current", ""},
      {"the current generation", kTracked, op::ShowResult{sample_, 2}, "typed started", "poll completed flag=0"},
      {"no such history entry", kTracked, op::RunHistory{sample_, 999}, "typed failed: the local history entry is no longer available", ""},
      {"history runs again", kTracked, op::RunHistory{sample_, 2}, "typed started", "poll completed flag=0"},
      {"server error", kTracked, op::RunQuery{sample_, "SELEC nonsense"}, "typed started", "poll failed db_client.operation_failed: " + sqlite_error + " flag=0"},
      {"no such table", kTracked, op::BrowseTable{sample_, "main", "nope"}, "typed failed: table is no longer available in the active schema", ""},
      // A tracked operation fails when the status is an error as it ends, whatever set it.
      {"browse", kTracked, op::BrowseTable{sample_, "main", "tracks"}, "typed started", "poll failed db_client.operation_failed: " + sqlite_error + " flag=1"},
      {"browse again", kTracked, op::BrowseTable{sample_, "main", "albums"}, "typed started", "poll failed db_client.operation_failed: " + sqlite_error + " flag=1"},
      {"run clears the error", kTracked, op::RunQuery{sample_, "SELECT 1 AS one"}, "typed started", "poll completed flag=0"},
      {"browse", kTracked, op::BrowseTable{sample_, "main", "tracks"}, "typed started", "poll completed flag=1"},
      {"export an older result", kTracked, op::ExportCsv{sample_, 3}, "typed failed: the query result is no longer current", ""},
      {"connect an unknown id", kTracked, op::Connect{unknown}, "typed failed: connection is no longer available", ""},
      {"connect fails", kTracked, op::Connect{server_}, "typed started", "poll failed db_client.operation_failed: could not connect to server db.invalid flag=1"},
      {"active, not live", kTracked, op::RunQuery{server_, "SELECT 1"}, "typed failed: connect to this database before running SQL", ""},
      {"not active", kTracked, op::RunQuery{sample_, "SELECT 1"}, "typed failed: the requested connection is no longer active", ""},
      {"history off its connection", kTracked, op::RunHistory{sample_, 4}, "typed failed: the history entry's connection is no longer open", ""},
      {"browse not live", kTracked, op::BrowseTable{server_, "main", "tracks"}, "typed failed: the table's connection is no longer open", ""},
      {"connect again", kImmediate, op::Connect{sample_}, "typed completed", ""},
      {"nothing to export", kTracked, op::ExportCsv{sample_, 4}, "typed failed: there is no query result to export", ""},
      {"bad id: focus", kTracked, op::FocusCatalog{"not-a-uuid", std::nullopt}, "typed failed: invalid database connection id", ""},
      {"bad id: show", kTracked, op::ShowResult{"", 3}, "typed failed: invalid database connection id", ""},
      {"bad id: history", kTracked, op::RunHistory{sample_ + "0", 3}, "typed failed: invalid database connection id", ""},
      {"bad id: run", kImmediate, op::RunQuery{"x", "SELECT 1"}, "typed failed: invalid database connection id", ""},
      {"bad id: connect", kTracked, op::Connect{"{" + sample_}, "typed failed: invalid database connection id", ""},
      {"bad id: browse", kTracked, op::BrowseTable{"0", "main", "t"}, "typed failed: invalid database connection id", ""},
      {"bad id: export", kTracked, op::ExportCsv{"zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz", 3}, "typed failed: invalid database connection id", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(typed(step.mode, step.operation), step.typed);
    if (step.typed == "typed started") {
      EXPECT_EQ(app_->invocation()->id, last_);
      EXPECT_EQ(app_->invocation()->flag, completion_flag(step.operation));
      EXPECT_EQ(wait_idle(), step.end);
      EXPECT_FALSE(app_->invocation());
    } else {
      EXPECT_FALSE(app_->invocation());
      settle();
    }
    if (std::string(step.what) == "focus a schema") {
      EXPECT_EQ(app_->sidebar().override_choice(), SidebarOverride::Shown);
      EXPECT_TRUE(app_->schema_tree().is_expanded("main"));
    }
    if (std::string(step.what) == "browse") {
      EXPECT_EQ(s().selected_table(), (TableRef{"main", "tracks"}));
    }
  }
  // The history: the sample statement, SELECT 1, its re-run and SELECT 1 again; never the failed
  // statement.
  ASSERT_EQ(s().history().entries().size(), 4u);
  EXPECT_EQ(s().history().entries()[2].sql, "SELECT 1 AS one");
  EXPECT_TRUE(s().live());
  EXPECT_EQ(s().active_connection()->id.to_string(), sample_);

  EXPECT_EQ(typed_raw(kTracked, "db_client.action", "{}"), "typed not-handled");
  std::string decode = typed_raw(kTracked, std::string(kOperationKind), R"({"Connect":{}})");
  EXPECT_TRUE(decode.starts_with("typed failed: ") && decode.size() > 14) << decode;
  EXPECT_EQ(typed_raw(kImmediate, std::string(kOperationKind), "\"Connect\""),
            "typed failed: " + decode_operation("\"Connect\"").error());
}

TEST_F(Operations, BusyRefusalAndTheImmediateMode) {
  build_demo();
  // A browse sent untracked keeps the worker busy: tracked invocations are refused meanwhile,
  // immediate ones still run.
  ASSERT_EQ(typed(kImmediate, op::BrowseTable{sample_, "main", "tracks"}), "typed completed");
  ASSERT_EQ(s().pending_requests(), 1u);
  EXPECT_EQ(app_->tab(), WorkspaceTab::Data);  // shown, without asking for the page twice
  EXPECT_EQ(typed(kTracked, op::FocusCatalog{sample_, std::nullopt}), "typed failed: another database operation is already running");
  EXPECT_EQ(typed(InvocationMode::Background, op::FocusCatalog{sample_, std::nullopt}),
            "typed failed: another database operation is already running");
  EXPECT_EQ(typed(kImmediate, op::FocusCatalog{sample_, std::nullopt}), "typed completed");
  settle();

  // A tracked invocation refuses the next one even once the worker is idle, until polled.
  ASSERT_EQ(typed(kTracked, op::FocusCatalog{sample_, std::nullopt}), "typed started");
  vesk_ui::InvocationId tracked = last_;
  EXPECT_EQ(s().pending_requests(), 0u);
  EXPECT_EQ(typed(kTracked, op::ShowResult{sample_, 1}), "typed failed: another database operation is already running");
  EXPECT_EQ(typed(kImmediate, op::ShowResult{sample_, 1}), "typed completed");
  // Another id's poll has no news and leaves the tracked invocation alone.
  EXPECT_EQ(poll(), "poll no-news");
  EXPECT_EQ(app_->invocation()->id, tracked);
  last_ = tracked;
  EXPECT_EQ(wait_idle(), "poll completed flag=0");
  EXPECT_EQ(poll(), "poll no-news");
}

TEST_F(Operations, RunEditorTextReportsThroughTheStatus) {
  auto app = std::make_unique<DbClientApp>(std::make_unique<Session>(sample_or_refused()), true);
  app->run_editor_text("SELECT 1");
  EXPECT_EQ(app->session().status(), SessionStatus::error("Connect to a database before running SQL"));
  app_ = std::move(app);
  s().add_local_connection(server("Down"));
  app_->run_editor_text("SELECT 1");
  EXPECT_EQ(s().status(), SessionStatus::error("connect to this database before running SQL"));
  s().add_local_connection(sample_profile());
  app_->run_editor_text("SELECT 41 + 1 AS answer");
  s().wait_worker();
  EXPECT_EQ(s().query_result()->rows.at(0).at(0), CellValue::integer(42));
  EXPECT_EQ(s().history().entries().back().sql, "SELECT 41 + 1 AS answer");
}

// A long statement on the sample, cancelled through the invocation poll: the cancel is answered,
// the previous result stays, no history is added, and a second cancel is refused.
TEST_F(Operations, CancelThroughThePollKeepsThePreviousResult) {
  build_demo();
  const QueryResult earlier = *s().query_result();
  const std::size_t history = s().history().entries().size();
  ASSERT_EQ(typed(kTracked, op::RunQuery{sample_, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                                  "SELECT count(*) FROM c"}),
            "typed started");
  // Until the worker has started the statement there is nothing to cancel yet; the invocation
  // stays tracked and may be asked again.
  std::string line;
  for (int i = 0; i < 2000; ++i) {
    line = vesk_ui::answer_line(app_->poll_invocation(last_, true, platform_));
    if (line != "poll not-cancellable db_client.cancel_not_active: The requested query already completed; no newer query was cancelled")
      break;
    ASSERT_TRUE(app_->invocation());
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(line, "poll cancel-requested: Cancellation requested for this query");
  EXPECT_FALSE(app_->invocation());
  EXPECT_EQ(s().status(), SessionStatus::progress("Cancelling query…"));
  EXPECT_EQ(poll(true), "poll not-cancellable db_client.cancel_not_active: The requested query already completed; no newer query was cancelled");
  EXPECT_EQ(poll(), "poll no-news");
  settle();
  EXPECT_FALSE(s().running());
  EXPECT_EQ(s().status(), SessionStatus::none());
  EXPECT_EQ(*s().query_result(), earlier);
  EXPECT_EQ(s().history().entries().size(), history);
  // The workspace is free again.
  EXPECT_EQ(typed(kTracked, op::RunQuery{sample_, "SELECT 2 AS two"}), "typed started");
  EXPECT_EQ(wait_idle(), "poll completed flag=0");
}

class DocumentOperations : public Operations {
 protected:
  void SetUp() override {
    Operations::SetUp();
    auto host = vesk_ui::persist::open_dir(dir_ / "workspace", workspace_open_options());
    ASSERT_TRUE(host) << host.error();
    platform_.set_document(*host);
    platform_.set_action_registry(std::make_shared<vesk_actions::ActionRegistry>());
    ASSERT_TRUE(register_db_actions(platform_.action_registry_mut()));
    app_ = std::make_unique<DbClientApp>(std::make_unique<Session>(sample_or_refused()), false);
    app_->update(platform_);
  }
  vesk_doc::Document& doc() { return platform_.document_as<vesk_ui::persist::WorkspaceDocumentHost>()->doc(); }
};

TEST_F(DocumentOperations, SavedConnectionArrivesThroughTheDocumentRenamedStillRunsRemovedFails) {
  ConnectionProfile sample = new_profile("Local file", EngineKind::SQLite);
  sample.file_path = (dir_ / "local.db").string();
  std::ofstream(sample.file_path).close();  // a saved record opens an existing file; only the form's Create makes one
  sample.password = "typed here";
  ASSERT_TRUE(app_->save_connection(sample, platform_));
  // The record is in the shared document, without the password; this device keeps it.
  auto records = read_connections(doc());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].password.empty());
  EXPECT_EQ(app_->dispatched_actions().journal().back().action.payload.find("typed here"), std::string::npos);
  EXPECT_EQ(app_->connect_after_save(), sample.id);
  app_->update(platform_);  // the refresh lists it and connects it
  EXPECT_TRUE(s().has_password(sample.id));
  EXPECT_FALSE(app_->connect_after_save());
  settle();
  ASSERT_TRUE(s().live());
  sample_ = sample.id.to_string();

  ASSERT_TRUE(apply_action(DbAction{rename_connection_action(sample.id, "Renamed")}, doc()));
  app_->update(platform_);
  EXPECT_EQ(s().active_connection()->name, "Renamed");
  EXPECT_EQ(typed(kTracked, op::RunQuery{sample_, "SELECT 1"}), "typed started");
  EXPECT_EQ(wait_idle(), "poll completed flag=0");

  ASSERT_TRUE(app_->remove_connection(0, platform_));
  EXPECT_EQ(s().connections().size(), 1u);  // the list follows the document at the next refresh
  EXPECT_TRUE(app_->remove_connection(5, platform_));  // beyond the list: nothing
  app_->update(platform_);
  EXPECT_TRUE(s().connections().empty());
  EXPECT_FALSE(s().has_password(sample.id));
  EXPECT_EQ(typed(kTracked, op::RunQuery{sample_, "SELECT 1"}), "typed failed: the requested connection is no longer active");
  EXPECT_EQ(typed(kTracked, op::Connect{sample_}), "typed failed: connection is no longer available");
}

TEST_F(Operations, DemoModeSaveConnectsAtOnceAndRemoveIsLocal) {
  build_demo();
  ConnectionProfile other = sample_profile();
  other.name = "Second sample";
  ASSERT_TRUE(app_->save_connection(other, platform_));
  EXPECT_EQ(s().connections().size(), 3u);
  EXPECT_EQ(s().active_connection()->id, other.id);
  EXPECT_TRUE(s().live());  // connected before save_connection returned
  EXPECT_EQ(s().pending_requests(), 0u);
  ASSERT_TRUE(app_->remove_connection(1, platform_));  // the unreachable server
  EXPECT_EQ(s().connections().size(), 2u);
  EXPECT_EQ(s().active_connection()->id, other.id);
  EXPECT_TRUE(s().live());
  EXPECT_TRUE(app_->dispatched_actions().journal().empty());
}

// ---- CSV export -------------------------------------------------------------------------

class Export : public Operations {
 protected:
  void SetUp() override {
    Operations::SetUp();
    build_demo();
  }
  // Runs a statement tracked and returns the new result generation.
  std::uint64_t run(const std::string& sql) {
    EXPECT_EQ(typed(kTracked, op::RunQuery{sample_, sql}), "typed started");
    EXPECT_EQ(wait_idle(), "poll completed flag=0") << sql;
    return s().result_generation();
  }
  std::string export_current(InvocationMode mode = kTracked) {
    return typed(mode, op::ExportCsv{sample_, s().result_generation()});
  }
  fs::path path(const std::string& name) { return dir_ / name; }
};

TEST_F(Export, CellsAreQuotedDefusedAndWrittenExactly) {
  run("SELECT '=SUM(A1:A2)' AS \"=total\", ' +1' AS spaced, char(9) || '@cmd' AS tabbed, 'say \"hi\"' AS quoted, "
      "'a,b' AS comma, 'line1' || char(10) || 'line2' AS lines, NULL AS none, 42 AS n, 'plain' AS word "
      "UNION ALL SELECT '-1', '', '', '', '', '', 'x', 7, '9lives'");
  ASSERT_EQ(export_current(), "typed started");
  EXPECT_EQ(s().status(), SessionStatus::progress("Choose where to save the CSV…"));
  EXPECT_EQ(poll(), "poll no-news");  // while the destination is being chosen
  EXPECT_EQ(poll(), "poll no-news");
  ::mode_t old = ::umask(0);
  vesk_ui::portal::scripted::answer_next(vesk_ui::portal::PickedPath{path("out.csv")});
  std::string end = wait_idle();
  ::umask(old);
  EXPECT_EQ(end, "poll completed flag=0");
  EXPECT_EQ(s().status(), SessionStatus::success("Exported 2 rows to " + path("out.csv").string()));
  EXPECT_EQ(read_file(path("out.csv")),
            "\"'=total\",\"spaced\",\"tabbed\",\"quoted\",\"comma\",\"lines\",\"none\",\"n\",\"word\"\n"
            "\"'=SUM(A1:A2)\",\"' +1\",\"'\t@cmd\",\"say \"\"hi\"\"\",\"a,b\",\"line1\nline2\",,\"42\",\"plain\"\n"
            "\"'-1\",\"\",\"\",\"\",\"\",\"\",\"x\",\"7\",\"9lives\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(path("out.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // private, whatever the umask
}

TEST_F(Export, HeaderOnlyExistingFileRefusedAndSnapshotFrozen) {
  run("SELECT 1 AS a, 'b' AS b WHERE 0");
  ASSERT_EQ(export_current(), "typed started");
  vesk_ui::portal::scripted::answer_next(vesk_ui::portal::PickedPath{path("empty.csv")});
  EXPECT_EQ(wait_idle(), "poll completed flag=0");
  EXPECT_EQ(read_file(path("empty.csv")), "\"a\",\"b\"\n");
  EXPECT_EQ(s().status(), SessionStatus::success("Exported 0 rows to " + path("empty.csv").string()));

  std::ofstream(path("keep.csv")) << "precious";
  run("SELECT 1 AS a");
  ASSERT_EQ(export_current(), "typed started");
  vesk_ui::portal::scripted::answer_next(vesk_ui::portal::PickedPath{path("keep.csv")});
  EXPECT_EQ(wait_idle(), "poll failed db_client.operation_failed: CSV export failed: File exists flag=0");
  EXPECT_EQ(read_file(path("keep.csv")), "precious");

  // What is written is the result as it was when the export started.
  run("SELECT 'first' AS v");
  ASSERT_EQ(export_current(), "typed started");
  vesk_ui::InvocationId export_id = last_;
  // Another statement runs meanwhile (untracked: the export's invocation is still tracked).
  ASSERT_EQ(typed(kImmediate, op::RunQuery{sample_, "SELECT 'second' AS v"}), "typed completed");
  settle();
  ASSERT_EQ(s().query_result()->rows.at(0).at(0).display_text(), "second");
  vesk_ui::portal::scripted::answer_next(vesk_ui::portal::PickedPath{path("frozen.csv")});
  last_ = export_id;
  EXPECT_EQ(wait_idle(), "poll completed flag=0");
  EXPECT_EQ(read_file(path("frozen.csv")), "\"v\"\n\"first\"\n");
}

TEST_F(Export, DismissFailureAndRefusals) {
  ASSERT_EQ(export_current(), "typed started");
  vesk_ui::portal::scripted::answer_next(vesk_ui::portal::Dismissed{});
  EXPECT_EQ(wait_idle(), "poll completed flag=0");
  EXPECT_EQ(s().status(), SessionStatus::none());
  EXPECT_FALSE(app_->csv_export().choosing());
  // A new export at once; the dialog cannot open.
  ASSERT_EQ(export_current(), "typed started");
  vesk_ui::portal::scripted::answer_next(vesk_ui::portal::PickFailed{"no display"});
  EXPECT_EQ(wait_idle(), "poll failed db_client.operation_failed: Couldn't open the save dialog: no display flag=0");

  run("CREATE TABLE scratch(x)");
  EXPECT_EQ(export_current(), "typed failed: only row-returning query results can be exported as CSV");
}

// Cancelling an invocation stops the statement it sent and nothing else: not a statement run
// meanwhile by other means, and nothing for an operation that sent none.
TEST_F(Export, CancellingAnExportNeverStopsAnotherStatement) {
  ASSERT_EQ(export_current(), "typed started");
  vesk_ui::InvocationId export_id = last_;
  ASSERT_EQ(typed(kImmediate, op::RunQuery{sample_, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                                    "SELECT count(*) FROM c"}),
            "typed completed");
  last_ = export_id;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(poll(true), "poll not-cancellable db_client.cancel_not_active: The requested query already completed; no newer query was cancelled");
  EXPECT_TRUE(s().running());
  EXPECT_FALSE(s().cancel_requested());
  EXPECT_EQ(app_->invocation()->id, export_id);
  // The statement stops only when asked for itself.
  for (int i = 0; i < 2000 && !s().cancel_running(); ++i) std::this_thread::sleep_for(2ms);
  settle();
  EXPECT_FALSE(s().running());
  vesk_ui::portal::scripted::answer_next(vesk_ui::portal::Dismissed{});
  EXPECT_EQ(wait_idle(), "poll completed flag=0");
}

// An export started untracked has no poll to advance it: the document refresh does, so it
// completes and the next export is not blocked by a destination that will never be taken.
TEST_F(Export, ImmediateExportCompletesThroughTheRefresh) {
  ASSERT_EQ(export_current(kImmediate), "typed completed");
  EXPECT_TRUE(app_->csv_export().choosing());
  EXPECT_EQ(export_current(kImmediate), "typed failed: an export destination is already being selected");
  EXPECT_EQ(export_current(kTracked), "typed failed: an export destination is already being selected");
  vesk_ui::portal::scripted::answer_next(vesk_ui::portal::PickedPath{path("untracked.csv")});
  settle(true);
  EXPECT_FALSE(app_->csv_export().choosing());
  EXPECT_EQ(s().status().kind, SessionStatus::Kind::Success);
  EXPECT_TRUE(read_file(path("untracked.csv")).starts_with("\"album\",\"artist\",\"rating\",\"release_date\"\n"));
  EXPECT_EQ(export_current(kTracked), "typed started");

  // The dialog side going away without an answer.
  vesk_ui::portal::scripted::end();
  EXPECT_EQ(wait_idle(), "poll failed db_client.operation_failed: CSV save dialog closed unexpectedly flag=0");
}

}  // namespace
}  // namespace db_client
