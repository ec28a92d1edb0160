// `db-client-cli workspace [--dir DIR] COMMAND`: reads and edits the shared workspace document
// (saved connections, saved queries, editor text) from scripts. Edits go through the same action
// registry and dispatch as the window, so collaborators see exactly what the window would write.
// Passwords are never accepted here: they stay on the device that connects.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/apply.h"
#include "actions/registration.h"
#include "cli_commands.h"
#include "cli_output.h"
#include "doc/workspace_conflicts.h"
#include "doc/workspace_doc.h"
#include "vesk_base/utf8.h"
#include "vesk_doc/persist.h"

namespace db_client::cli {
namespace {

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
  auto store = vesk_doc::persist::open(dir, workspace_open_options());
  if (!store) return std::unexpected(fmt::format("cannot open the workspace {}: {}", dir.string(), store.error()));
  auto workspace = std::make_unique<Workspace>();
  workspace->store = std::move(*store);
  // What could not be read is told, naming the file; the command goes on with what could.
  for (const auto& problem : workspace->store->problems()) {
    std::string text = problem.message();
    if (text.find(problem.detail) == std::string::npos) text += fmt::format(" ({})", problem.detail);
    std::fputs(fmt::format("warning: {}\n", text).c_str(), stderr);
  }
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

// Whether the records read from the document include one with this id.
template <class Records>
bool listed(const Records& records, const std::string& id) {
  return std::any_of(records.begin(), records.end(), [&](const auto& record) { return record.id.to_string() == id; });
}

// The id text of the first live record under `key` that `id` (canonical) names. Records written
// by other programs may spell their id another way (upper case, braces, "urn:uuid:", no
// hyphens); they are listed under the canonical form, but actions find records by the stored
// text, so an action must carry that text to reach them.
std::optional<std::string> stored_id(const vesk_doc::Document& doc, std::string_view key, const std::string& id) {
  for (const auto& list : record_lists(doc, key)) {
    for (std::size_t i = 0, n = doc.length(list); i < n; ++i) {
      auto record = doc.get_object(list, i, vesk_doc::ObjType::Map);
      if (!record) continue;
      auto removed = doc.get(*record, "removed");
      if (const bool* flag = removed ? std::get_if<bool>(&*removed) : nullptr; flag && *flag) continue;
      auto text = doc.get(*record, "id");
      const auto* spelled = text ? std::get_if<std::string>(&*text) : nullptr;
      if (!spelled) continue;
      if (auto parsed = parse_record_id(*spelled); parsed && parsed->to_string() == id) return *spelled;
    }
  }
  return std::nullopt;
}

// Said after an edit that reached a record through another spelling of its id.
void report_spelling(std::string_view done, const std::string& id, const std::string& stored) {
  if (stored != id) write_stdout(fmt::format("{} {}, stored as {}\n", done, id, stored));
}

// One record a line, each a JSON object.
template <class Records, class ToJson>
int print_json_lines(const Records& records, ToJson to_json) {
  std::string out;
  for (const auto& record : records) out += json_line(to_json(record));
  write_stdout(out);
  return 0;
}

int command_list(Workspace& ws) {
  return print_json_lines(read_connections(ws.doc()), [](const ConnectionProfile& p) {
    nlohmann::ordered_json line;
    line["id"] = p.id.to_string();
    line["name"] = p.name;
    line["engine"] = std::string(engine_id(p.engine));
    line["host"] = p.host;
    line["port"] = p.port;
    line["database"] = p.database;
    line["user"] = p.user;
    line["file_path"] = p.file_path;
    return line;
  });
}

int command_queries(Workspace& ws) {
  return print_json_lines(read_saved_queries(ws.doc()), [](const SavedQuery& q) {
    nlohmann::ordered_json line;
    line["id"] = q.id.to_string();
    line["name"] = q.name;
    line["sql"] = q.sql;
    return line;
  });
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

// A record this workspace does not list is refused rather than silently left alone, a record
// stored under another spelling of its id is addressed by that spelling (and the command says
// so), and every edit is checked afterwards: an action that found nothing to change is a
// failure, never a success.
template <class Action, class Read>
int remove_record(Workspace& ws, const std::string& id, std::string_view key, Read read, std::string_view what) {
  if (!listed(read(ws.doc()), id)) return fail(fmt::format("no {} {} in this workspace", what, id));
  // A recovered editor text is listed without a record of its own; its removal stores one.
  std::string stored = stored_id(ws.doc(), key, id).value_or(id);
  if (int rc = dispatch(ws, Action{stored}); rc != 0) return rc;
  if (listed(read(ws.doc()), id)) return fail(fmt::format("{} {} could not be removed", what, id));
  report_spelling(fmt::format("removed {}", what), id, stored);
  return 0;
}

int command_remove(Workspace& ws, const std::string& id) {
  return remove_record<db_action::RemoveConnection>(ws, id, kConnectionsKey, read_connections, "connection");
}

int command_remove_query(Workspace& ws, const std::string& id) {
  return remove_record<db_action::RemoveQuery>(ws, id, kSavedQueriesKey, read_saved_queries, "saved query");
}

// The name of the first listed connection with this id.
std::optional<std::string> connection_name(const vesk_doc::Document& doc, const std::string& id) {
  for (const auto& p : read_connections(doc))
    if (p.id.to_string() == id) return p.name;
  return std::nullopt;
}

int command_rename(Workspace& ws, const std::string& id, const std::string& name) {
  auto stored = stored_id(ws.doc(), kConnectionsKey, id);
  if (!stored) return fail(fmt::format("no connection {} in this workspace", id));
  if (connection_name(ws.doc(), id) == name) {
    write_stdout(fmt::format("connection {} is already named {}\n", id, name));
    return 0;
  }
  if (int rc = dispatch(ws, db_action::RenameConnection{*stored, name}); rc != 0) return rc;
  if (connection_name(ws.doc(), id) != name) return fail(fmt::format("connection {} could not be renamed", id));
  report_spelling("renamed connection", id, *stored);
  return 0;
}

int command_save_query(Workspace& ws, const std::string& name, const std::string& sql) {
  auto action = save_query_action(name, sql);
  std::string id = action.id;
  if (int rc = dispatch(ws, action); rc != 0) return rc;
  write_stdout(id + "\n");
  return 0;
}

// Conflicts the workspace settled, one JSON object a line, oldest first: renamed on two devices
// at once, or removed on one while renamed on the other. Only what the history since this
// device's snapshot holds.
int command_log(Workspace& ws) {
  return print_json_lines(find_conflicts(ws.doc(), ws.doc().changes()), [](const WorkspaceConflict& c) {
    nlohmann::ordered_json line;
    line["event"] = c.kind == WorkspaceConflict::Kind::Renamed ? "renamed" : "removed";
    line["record"] = c.query ? "saved_query" : "connection";
    line["id"] = c.record;
    line["old_name"] = c.old_name;
    if (c.kind == WorkspaceConflict::Kind::Renamed) line["kept_name"] = c.kept_name;
    line["lost_name"] = c.lost_name;
    line["by"] = c.winner.actor.hex();
    line["lost_by"] = c.loser.actor.hex();
    line["text"] = conflict_log_text(c);
    return line;
  });
}

int command_editor(Workspace& ws, const std::optional<std::string>& text) {
  if (!text) {
    write_stdout(read_editor_text(ws.doc()));
    return 0;
  }
  if (auto set = set_editor_text(ws.doc(), *text); !set) return fail(set.error());
  return finish(ws);
}

// ---------------------------------------------------------------------------------------------
// The commands. Each row checks whatever can be checked before the workspace is opened (so a
// mistake exits 2 without touching it) and hands back the work to do on the open workspace.

using Task = std::function<int(Workspace&)>;
using Rest = std::vector<std::string>;

struct WorkspaceCommand {
  std::string_view name;
  std::vector<std::string> options;         // besides --dir, which every command takes
  std::vector<std::string_view> arguments;  // positional, each required, in this order
  std::string_view synopsis;                // the options as the usage shows them
  std::expected<Task, std::string> (*prepare)(const ParsedArgs& args, const Rest& rest);
};

std::expected<Task, std::string> prepare_add(const ParsedArgs& args, const Rest&) {
  auto name = args.option("--name");
  if (!name) return std::unexpected("add needs --name");
  auto engine = args.option("--engine");
  if (!engine) return std::unexpected("add needs --engine");
  if (*engine != "sqlite" && *engine != "postgres" && *engine != "mysql")
    return std::unexpected(fmt::format("unknown engine {}: use sqlite, postgres or mysql", *engine));
  ConnectionProfile profile = new_profile(*name, parse_engine_id(*engine));
  if (auto host = args.option("--host")) profile.host = *host;
  if (auto port = args.option("--port")) {
    auto value = parse_port(*port);
    if (!value) return std::unexpected(value.error());
    profile.port = *value;
  }
  profile.database = args.option("--database").value_or("");
  profile.user = args.option("--user").value_or("");
  profile.file_path = args.option("--file").value_or("");
  return [profile](Workspace& ws) { return command_add(ws, profile); };
}

// For the commands whose first argument names a record.
template <int (*run)(Workspace&, const std::string&)>
std::expected<Task, std::string> prepare_by_id(const ParsedArgs&, const Rest& rest) {
  auto id = record_id_arg(rest[0]);
  if (!id) return std::unexpected(id.error());
  return [id = *id](Workspace& ws) { return run(ws, id); };
}

std::expected<Task, std::string> prepare_rename(const ParsedArgs&, const Rest& rest) {
  auto id = record_id_arg(rest[0]);
  if (!id) return std::unexpected(id.error());
  return [id = *id, name = rest[1]](Workspace& ws) { return command_rename(ws, id, name); };
}

const std::vector<WorkspaceCommand>& workspace_commands() {
  static const std::vector<WorkspaceCommand> table = {
      {"list", {}, {}, "", [](const ParsedArgs&, const Rest&) -> std::expected<Task, std::string> { return command_list; }},
      {"add",
       {"--name", "--engine", "--host", "--port", "--database", "--user", "--file"},
       {},
       "--name N --engine sqlite|postgres|mysql [--host H] [--port P] [--database D] [--user U] [--file F]",
       prepare_add},
      {"remove", {}, {"ID"}, "", prepare_by_id<command_remove>},
      {"rename", {}, {"ID", "NAME"}, "", prepare_rename},
      {"queries", {}, {}, "",
       [](const ParsedArgs&, const Rest&) -> std::expected<Task, std::string> { return command_queries; }},
      {"save-query", {}, {"NAME", "SQL"}, "",
       [](const ParsedArgs&, const Rest& rest) -> std::expected<Task, std::string> {
         return [name = rest[0], sql = rest[1]](Workspace& ws) { return command_save_query(ws, name, sql); };
       }},
      {"remove-query", {}, {"ID"}, "", prepare_by_id<command_remove_query>},
      {"log", {}, {}, "", [](const ParsedArgs&, const Rest&) -> std::expected<Task, std::string> { return command_log; }},
      {"editor", {"--set"}, {}, "[--set TEXT]",
       [](const ParsedArgs& args, const Rest&) -> std::expected<Task, std::string> {
         return [text = args.option("--set")](Workspace& ws) { return command_editor(ws, text); };
       }},
  };
  return table;
}

// "no arguments", "exactly one ID", "ID and NAME".
std::string arguments_text(const std::vector<std::string_view>& arguments) {
  if (arguments.empty()) return "no arguments";
  if (arguments.size() == 1) return fmt::format("exactly one {}", arguments.front());
  std::string text(arguments.front());
  for (std::size_t i = 1; i < arguments.size(); ++i) text += fmt::format(" and {}", arguments[i]);
  return text;
}

int workspace_usage(const std::string& message) { return usage_error(message, find_command("workspace")); }

}  // namespace

std::string workspace_details() {
  std::string text =
      "workspace commands (--dir DIR selects the workspace; default VESK_WORKSPACE_DIR or the user's data dir):\n";
  for (const auto& command : workspace_commands()) {
    text += fmt::format("  workspace {}", command.name);
    if (!command.synopsis.empty()) text += fmt::format(" {}", command.synopsis);
    for (auto argument : command.arguments) text += fmt::format(" {}", argument);
    text += "\n";
  }
  text += "No command takes a password: it stays on the device that connects.\n";
  return text;
}

std::vector<std::string> workspace_options() {
  std::vector<std::string> all = {"--dir"};
  for (const auto& command : workspace_commands())
    for (const auto& option : command.options)
      if (std::find(all.begin(), all.end(), option) == all.end()) all.push_back(option);
  return all;
}

int command_workspace(const ParsedArgs& args) {
  if (args.positional.empty()) return workspace_usage("workspace needs a command");
  const std::string& name = args.positional.front();
  const Rest rest(args.positional.begin() + 1, args.positional.end());
  for (const auto& [option, value] : args.options)
    if (!vesk_base::utf8::valid(value)) return workspace_usage(fmt::format("{} is not valid UTF-8", option));
  for (const auto& value : rest)
    if (!vesk_base::utf8::valid(value)) return workspace_usage("arguments must be valid UTF-8");

  const auto& table = workspace_commands();
  auto row = std::find_if(table.begin(), table.end(), [&](const auto& c) { return c.name == name; });
  if (row == table.end()) return workspace_usage(fmt::format("unknown workspace command {}", name));
  // Only the options a command knows; a stray one is a mistake worth reporting.
  for (const auto& [option, value] : args.options)
    if (option != "--dir" && std::find(row->options.begin(), row->options.end(), option) == row->options.end())
      return workspace_usage(fmt::format("{} does not take {}", name, option));
  if (rest.size() != row->arguments.size())
    return workspace_usage(fmt::format("{} takes {}", name, arguments_text(row->arguments)));
  auto task = row->prepare(args, rest);
  if (!task) return workspace_usage(task.error());

  auto workspace = open_workspace(args);
  if (!workspace) return fail(workspace.error());
  return (*task)(**workspace);
}

}  // namespace db_client::cli
