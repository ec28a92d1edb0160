/*
 * Builds the application's root widget at start-up. The launch descriptor's root factory takes the
 * window width and the first start flag present, and build_scenario then makes either the empty
 * document-backed workspace or the demonstration one, shows or hides the sidebar by width, and
 * adds the scenario's extra state. demo_session fills a Session step by step, waiting on the
 * worker after each step it sends. Environment variables then pick the selected relation and the
 * opening view.
 */
#include "app/launch.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "actions/registration.h"
#include "doc/workspace_doc.h"
#include "engine/profile.h"
#include "vesk_actions/registry.h"
#include "vesk_base/utf8.h"
#include "vesk_ui/app.h"
#include "vesk_ui/persist.h"

namespace db_client {

namespace {

// Each call draws a fresh random id, so the two servers get ids of their own, and the port is the
// engine's default.
ConnectionProfile demo_server(std::string name, EngineKind engine, std::string host, std::string database,
                              std::string user) {
  ConnectionProfile p;
  p.id = Uuid::random_v4();
  p.name = std::move(name);
  p.engine = engine;
  p.host = std::move(host);
  p.port = engine_default_port(engine);
  p.database = std::move(database);
  p.user = std::move(user);
  return p;
}

// The demonstration session (three saved connections, the sample connected and queried) and
// the view DB_CLIENT_TAB asks for.
struct DemoSession {
  std::unique_ptr<Session> session;
  WorkspaceTab tab = WorkspaceTab::Query;
};

// Each wait_worker waits for the step just sent to the worker, so the sample statement only runs
// once the connect step is done.
DemoSession demo_session(const EnvLookup& env) {
  auto session = std::make_unique<Session>();
  session->add_local_connection(sample_profile());
  session->set_active(0);
  session->connect_active();
  session->wait_worker();
  session->run_sql(std::string(kSampleStatement));
  session->wait_worker();

  // The two servers join the list without being connected; the sample stays active.
  std::vector<ConnectionProfile> list = session->connections();
  list.push_back(demo_server("Analytics · prod", EngineKind::PostgreSQL, "analytics.db.internal", "analytics", "reader"));
  list.push_back(demo_server("Shop · staging", EngineKind::MySQL, "shop-staging.db.internal", "shop", "app"));
  session->sync_connections(std::move(list));

  // Schemas are searched in catalog order and the first one holding a table of exactly that name
  // wins. If two schemas both have a tracks table, the earlier one is chosen; with no match
  // nothing is selected.
  if (auto table = env("DB_CLIENT_TABLE")) {
    std::optional<std::string> schema;
    for (const auto& s : session->catalog().schemas) {
      for (const auto& t : s.tables)
        if (t.name == *table) {
          schema = s.name;
          break;
        }
      if (schema) break;
    }
    if (schema) session->select_table(*schema, *table);
  }
  WorkspaceTab tab = WorkspaceTab::Query;
  // Any value other than data or structure leaves the Query view. The data value also starts
  // browsing the selected relation, and the final wait_worker lets that finish before returning.
  if (auto value = env("DB_CLIENT_TAB")) {
    if (*value == "data") {
      tab = WorkspaceTab::Data;
      session->browse_selected();
    } else if (*value == "structure") {
      tab = WorkspaceTab::Structure;
    }
  }
  session->wait_worker();
  return {std::move(session), tab};
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  // An unset variable and one that is not valid UTF-8 both give none, so callers cannot tell the
  // two apart.
  if (!v || !vesk_base::utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

// kScenarios pairs with kStartFlags by index: --empty gives Empty, --status Status, and so on.
// With both --status and --confirm present, Status wins because it is tested first.
StartScenario choose_scenario(const std::function<bool(std::string_view)>& has_flag) {
  static constexpr std::array<StartScenario, 4> kScenarios{StartScenario::Empty, StartScenario::Status,
                                                           StartScenario::Connect, StartScenario::Confirm};
  for (std::size_t i = 0; i < kStartFlags.size(); ++i)
    if (has_flag(kStartFlags[i])) return kScenarios[i];
  return StartScenario::Default;
}

std::unique_ptr<DbClientApp> build_demo_workspace(const EnvLookup& env, vesk_ui::LocalState* local_state) {
  DemoSession demo = demo_session(env);
  auto app = std::make_unique<DbClientApp>(std::move(demo.session), true, local_state);
  app->set_initial_tab(demo.tab);
  // Only whether each variable is set matters here, never its value.
  if (env("DB_CLIENT_MODAL")) app->open_connection_form();
  if (env("DB_CLIENT_ERROR"))
    app->session().set_status(SessionStatus::error("Connection refused — retry when the server is reachable"));
  if (env("DB_CLIENT_CONFIRM")) app->set_pending_confirm("DELETE FROM tracks");
  return app;
}

std::unique_ptr<DbClientApp> build_document_workspace(vesk_ui::LocalState* local_state) {
  return std::make_unique<DbClientApp>(std::make_unique<Session>(), false, local_state);
}

std::unique_ptr<DbClientApp> build_scenario(StartScenario scenario, std::uint32_t width, const EnvLookup& env,
                                            vesk_ui::LocalState* local_state) {
  // Only Empty skips the environment; every other scenario starts from the demonstration
  // workspace.
  auto app = scenario == StartScenario::Empty ? build_document_workspace(local_state)
                                              : build_demo_workspace(env, local_state);
  // A width that is not narrow shows the sidebar and puts its progress at 1.0. A narrow one hides
  // it and puts progress at 0.0, so the sidebar starts at its end state either way.
  bool wide = !is_narrow_width(width);
  app->sidebar().set_override(wide ? SidebarOverride::Shown : SidebarOverride::Hidden);
  app->sidebar().set_progress(wide ? 1.0 : 0.0);
  switch (scenario) {
    case StartScenario::Status: app->pin_status_bubble(std::chrono::steady_clock::now()); break;
    case StartScenario::Connect: app->open_connection_form(); break;
    case StartScenario::Confirm: app->set_pending_confirm("DROP TABLE albums;"); break;
    case StartScenario::Default:
    case StartScenario::Empty: break;
  }
  return app;
}

vesk_ui::launch::LaunchDescriptor launch_descriptor() {
  vesk_ui::launch::LaunchDescriptor d;
  d.application_id = "so.vesk.db-client";
  d.accepted_flags.assign(kStartFlags.begin(), kStartFlags.end());
  d.empty_workspace_factory = [](vesk_ui::App& app) -> std::unique_ptr<vesk_ui::Widget> {
    return build_document_workspace(&app.local_state());
  };
  d.root_factory = [](vesk_ui::App& app, const vesk_ui::launch::LaunchArgs& args) -> std::unique_ptr<vesk_ui::Widget> {
    // Without an initial width this falls back to 1280, the same width default_size gives.
    std::uint32_t width = args.initial_width().value_or(1280);
    StartScenario scenario = choose_scenario([&](std::string_view flag) { return args.has(flag); });
    return build_scenario(scenario, width, process_env, &app.local_state());
  };
  d.setup = [](vesk_ui::App& app) {
    // A registration failure is only written to stderr; setup goes on and still sets the window
    // title.
    if (auto registered = register_db_actions(app.action_registry_mut()); !registered)
      std::fprintf(stderr, "db-client: cannot register db_client.action: %s\n", registered.error().c_str());
    app.set_window_title("Database Client");
  };
  d.default_size = [] { return vesk_ui::launch::WindowSize{1280, 800}; };
  d.open_document = [](std::string_view) { return vesk_ui::persist::open_dir({}, workspace_open_options()); };
  d.action_registry = std::make_shared<vesk_actions::ActionRegistry>();
  d.options = {true, false, true, true};
  return d;
}

}  // namespace db_client
