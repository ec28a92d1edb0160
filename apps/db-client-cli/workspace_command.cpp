// `db-client-cli workspace [--dir DIR] COMMAND`: reads and edits the shared workspace document
// (saved connections, saved queries, editor text) from scripts. Edits go through the same action
// registry and dispatch as the window, so collaborators see exactly what the window would write.
// Passwords are never accepted here: they stay on the device that connects.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/apply.h"
#include "actions/registration.h"
#include "cli_args.h"
#include "doc/workspace_doc.h"
#include "vesk_base/utf8.h"
#include "vesk_doc/persist.h"

namespace db_client::cli {
namespace {

int fail(const std::string& message) {
  std::fputs(fmt::format("error: {}\n", message).c_str(), stderr);
  return 1;
}

void write_stdout(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Records written by other devices are not guaranteed to be UTF-8; replace rather than fail.
std::string json_line(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

struct Workspace {
  std::shared_ptr<vesk_doc::PersistentDocument> store;
  vesk_actions::ActionRegistry registry;
  vesk_actions::LocalTransport transport;

  vesk_doc::Document& doc() { return store->doc(); }
};

std::expected<std::unique_ptr<Workspace>, std::string> open_workspace(const ParsedArgs& args) {
  std::filesystem::path dir = args.option("--dir").value_or("");
  if (dir.empty()) dir = vesk_doc::persist::default_workspace_dir();
  if (dir.empty())
    return std::unexpected("no workspace directory: pass --dir or set VESK_WORKSPACE_DIR, XDG_DATA_HOME or HOME");
  auto store = vesk_doc::persist::open(dir);
  if (!store) return std::unexpected(fmt::format("cannot open the workspace {}: {}", dir.string(), store.error()));
  auto workspace = std::make_unique<Workspace>();
  workspace->store = std::move(*store);
  if (auto registered = register_db_actions(&workspace->registry); !registered)
    return std::unexpected(registered.error());
  return workspace;
}

// Makes this run's edits durable before the process ends.
int finish(Workspace& workspace) {
  if (auto synced = workspace.store->sync(); !synced) return fail(fmt::format("cannot save the workspace: {}", synced.error()));
  return 0;
}

int dispatch(Workspace& workspace, const DbAction& action) {
  auto done = dispatch_db_action(workspace.registry, workspace.doc(), action, workspace.transport);
  if (!done) return fail(done.error().display());
  return finish(workspace);
}

// The canonical text of a record id given on the command line.
std::expected<std::string, std::string> record_id_arg(const std::string& text) {
  auto id = parse_record_id(text);
  if (!id) return std::unexpected(fmt::format("{} is not a record id", text));
  return id->to_string();
}

bool connection_listed(const vesk_doc::Document& doc, const std::string& id) {
  for (const auto& profile : read_connections(doc))
    if (profile.id.to_string() == id) return true;
  return false;
}

bool query_listed(const vesk_doc::Document& doc, const std::string& id) {
  for (const auto& query : read_saved_queries(doc))
    if (query.id.to_string() == id) return true;
  return false;
}

int command_list(Workspace& ws) {
  std::string out;
  for (const auto& p : read_connections(ws.doc())) {
    nlohmann::ordered_json line;
    line["id"] = p.id.to_string();
    line["name"] = p.name;
    line["engine"] = std::string(engine_id(p.engine));
    line["host"] = p.host;
    line["port"] = p.port;
    line["database"] = p.database;
    line["user"] = p.user;
    line["file_path"] = p.file_path;
    out += json_line(line);
  }
  write_stdout(out);
  return 0;
}

int command_queries(Workspace& ws) {
  std::string out;
  for (const auto& q : read_saved_queries(ws.doc())) {
    nlohmann::ordered_json line;
    line["id"] = q.id.to_string();
    line["name"] = q.name;
    line["sql"] = q.sql;
    out += json_line(line);
  }
  write_stdout(out);
  return 0;
}

std::expected<std::uint16_t, std::string> parse_port(const std::string& text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535)
    return std::unexpected(fmt::format("invalid port {}: use a number from 0 to 65535", text));
  return static_cast<std::uint16_t>(value);
}

int command_add(Workspace& ws, const ConnectionProfile& profile) {
  std::string id = profile.id.to_string();
  if (int rc = dispatch(ws, add_connection_action(profile)); rc != 0) return rc;
  write_stdout(id + "\n");
  return 0;
}

// Removing or renaming a record this workspace does not list would silently do nothing; say so.
int command_remove(Workspace& ws, const std::string& id) {
  if (!connection_listed(ws.doc(), id)) return fail(fmt::format("no connection {} in this workspace", id));
  if (int rc = dispatch(ws, db_action::RemoveConnection{id}); rc != 0) return rc;
  // A record stored under a non-canonical spelling of its id is listed but cannot be addressed.
  if (connection_listed(ws.doc(), id)) return fail(fmt::format("connection {} could not be removed", id));
  return 0;
}

int command_rename(Workspace& ws, const std::string& id, const std::string& name) {
  if (!connection_listed(ws.doc(), id)) return fail(fmt::format("no connection {} in this workspace", id));
  return dispatch(ws, db_action::RenameConnection{id, name});
}

int command_remove_query(Workspace& ws, const std::string& id) {
  if (!query_listed(ws.doc(), id)) return fail(fmt::format("no saved query {} in this workspace", id));
  if (int rc = dispatch(ws, db_action::RemoveQuery{id}); rc != 0) return rc;
  if (query_listed(ws.doc(), id)) return fail(fmt::format("saved query {} could not be removed", id));
  return 0;
}

int workspace_usage(const std::string& message) {
  int code = usage_error(message);
  std::fputs(
      "workspace commands (--dir DIR selects the workspace; default VESK_WORKSPACE_DIR or the user's data dir):\n"
      "  workspace list\n"
      "  workspace add --name N --engine sqlite|postgres|mysql [--host H] [--port P] [--database D]\n"
      "                [--user U] [--file F]          (no password: it never enters the workspace)\n"
      "  workspace remove ID | rename ID NAME\n"
      "  workspace queries | save-query NAME SQL | remove-query ID\n"
      "  workspace editor [--set TEXT]\n",
      stderr);
  return code;
}

}  // namespace

int command_workspace(const std::vector<std::string>& args) {
  static const std::vector<std::string> value_options = {"--dir",  "--name", "--engine", "--host", "--port",
                                                         "--database", "--user", "--file", "--set"};
  auto parsed = parse_args(args, value_options, {});
  if (!parsed) return workspace_usage(parsed.error());
  if (parsed->positional.empty()) return workspace_usage("workspace needs a command");
  const std::string command = parsed->positional.front();
  const std::vector<std::string> rest(parsed->positional.begin() + 1, parsed->positional.end());

  // Only the options a command knows; a stray one is a mistake worth reporting.
  auto only = [&](std::vector<std::string> allowed) -> std::optional<std::string> {
    allowed.push_back("--dir");
    for (const auto& [name, value] : parsed->options)
      if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
        return fmt::format("{} does not take {}", command, name);
    return std::nullopt;
  };
  auto expect_args = [&](std::size_t n, const char* what) -> std::optional<std::string> {
    if (rest.size() != n) return fmt::format("{} takes {}", command, what);
    return std::nullopt;
  };
  for (const auto& [name, value] : parsed->options)
    if (!vesk_base::utf8::valid(value)) return workspace_usage(fmt::format("{} is not valid UTF-8", name));
  for (const auto& value : rest)
    if (!vesk_base::utf8::valid(value)) return workspace_usage("arguments must be valid UTF-8");

  std::optional<std::string> problem;
  if (command == "list" || command == "queries") {
    problem = only({});
    if (!problem) problem = expect_args(0, "no arguments");
  } else if (command == "add") {
    problem = only({"--name", "--engine", "--host", "--port", "--database", "--user", "--file"});
    if (!problem) problem = expect_args(0, "no arguments, only options");
    if (!problem && !parsed->option("--name")) problem = "add needs --name";
    if (!problem && !parsed->option("--engine")) problem = "add needs --engine";
  } else if (command == "remove" || command == "remove-query") {
    problem = only({});
    if (!problem) problem = expect_args(1, "exactly one ID");
  } else if (command == "rename") {
    problem = only({});
    if (!problem) problem = expect_args(2, "ID and NAME");
  } else if (command == "save-query") {
    problem = only({});
    if (!problem) problem = expect_args(2, "NAME and SQL");
  } else if (command == "editor") {
    problem = only({"--set"});
    if (!problem) problem = expect_args(0, "no arguments");
  } else {
    return workspace_usage(fmt::format("unknown workspace command {}", command));
  }
  if (problem) return workspace_usage(*problem);

  // Validate everything that can be checked before the workspace is opened.
  ConnectionProfile profile;
  std::string id;
  if (command == "add") {
    std::string engine = *parsed->option("--engine");
    if (engine != "sqlite" && engine != "postgres" && engine != "mysql")
      return workspace_usage(fmt::format("unknown engine {}: use sqlite, postgres or mysql", engine));
    profile = new_profile(*parsed->option("--name"), parse_engine_id(engine));
    if (auto host = parsed->option("--host")) profile.host = *host;
    if (auto port = parsed->option("--port")) {
      auto value = parse_port(*port);
      if (!value) return workspace_usage(value.error());
      profile.port = *value;
    }
    profile.database = parsed->option("--database").value_or("");
    profile.user = parsed->option("--user").value_or("");
    profile.file_path = parsed->option("--file").value_or("");
  } else if (command == "remove" || command == "rename" || command == "remove-query") {
    auto canonical = record_id_arg(rest[0]);
    if (!canonical) return workspace_usage(canonical.error());
    id = *canonical;
  }

  auto workspace = open_workspace(*parsed);
  if (!workspace) return fail(workspace.error());
  Workspace& ws = **workspace;

  if (command == "list") return command_list(ws);
  if (command == "queries") return command_queries(ws);
  if (command == "add") return command_add(ws, profile);
  if (command == "remove") return command_remove(ws, id);
  if (command == "rename") return command_rename(ws, id, rest[1]);
  if (command == "remove-query") return command_remove_query(ws, id);
  if (command == "save-query") {
    auto action = save_query_action(rest[0], rest[1]);
    std::string new_id = action.id;
    if (int rc = dispatch(ws, action); rc != 0) return rc;
    write_stdout(new_id + "\n");
    return 0;
  }
  // editor
  if (auto text = parsed->option("--set")) {
    if (auto set = set_editor_text(ws.doc(), *text); !set) return fail(set.error());
    return finish(ws);
  }
  write_stdout(read_editor_text(ws.doc()));
  return 0;
}

}  // namespace db_client::cli
