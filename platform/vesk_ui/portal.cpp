/*
 * Asks the user for a save location off the UI thread. send hands the request to a detached
 * thread. If a script session was active at send time, that thread waits on the scripted queue.
 * Otherwise it asks the desktop: the XDG desktop portal over D-Bus, then zenity, then kdialog. The
 * answer lands in state shared with the PickHandle and the frame loop is woken; the UI thread
 * collects it with try_take. The scripted queue is process-wide under one mutex, and each begin
 * starts a new session.
 */
#include "vesk_ui/portal.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include <gio/gio.h>

#include "vesk_base/random.h"
#include "vesk_ui/wake.h"

extern char** environ;

namespace vesk_ui::portal {

// Only the first answer is kept, and none after try_take has taken one.
struct PickHandle::Shared {
  std::mutex mutex;
  std::optional<PickAnswer> answer;
  bool taken = false;
  void deliver(PickAnswer a) {
    std::lock_guard lock(mutex);
    if (!answer && !taken) answer = std::move(a);
  }
};

PickHandle::PickHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

// Never blocks: empty until the thread delivers, and empty again after the answer is taken.
std::optional<PickAnswer> PickHandle::try_take() {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->answer) return std::nullopt;
  shared_->taken = true;
  return std::exchange(shared_->answer, std::nullopt);
}

FileFilter FileFilter::named(std::string name) {
  FileFilter f;
  f.name_ = std::move(name);
  return f;
}
// The rvalue overload chains on a temporary in one expression; the lvalue overload appends in
// place.
FileFilter FileFilter::glob(std::string pattern) && {
  patterns_.push_back(std::move(pattern));
  return std::move(*this);
}
FileFilter& FileFilter::glob(std::string pattern) & {
  patterns_.push_back(std::move(pattern));
  return *this;
}

PickRequest PickRequest::save(std::string title, std::string confirm_label, std::string suggested_name) {
  PickRequest r;
  r.title_ = std::move(title);
  r.confirm_label_ = std::move(confirm_label);
  r.suggested_name_ = std::move(suggested_name);
  return r;
}
PickRequest PickRequest::filter(FileFilter f) && {
  filters_.push_back(std::move(f));
  return std::move(*this);
}
PickRequest PickRequest::thread_name(std::string name) && {
  thread_name_ = std::move(name);
  return std::move(*this);
}

namespace scripted {
namespace {
struct Queue {
  std::mutex mutex;
  std::condition_variable changed;
  bool active = false;
  std::uint64_t session = 0;  // dialogs waiting from an ended script must not take a new one's answers
  std::deque<PickAnswer> answers;
};
Queue& queue() {
  static Queue q;
  return q;
}
}  // namespace

// The new session number makes waiters of an earlier script give up, and leftover answers are
// dropped.
void begin() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  q.active = true;
  ++q.session;
  q.answers.clear();
}

// Answers queue in order, and each waiter takes the front one.
void answer_next(PickAnswer answer) {
  Queue& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.answers.push_back(std::move(answer));
  }
  q.changed.notify_all();
}

// Every waiter wakes and returns PickGone.
void end() {
  Queue& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.active = false;
    q.answers.clear();
  }
  q.changed.notify_all();
}

bool active() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  return q.active;
}

// Waits for the next scripted answer; PickGone when the script ends first.
PickAnswer wait_answer(std::uint64_t session) {
  Queue& q = queue();
  std::unique_lock lock(q.mutex);
  // Wakes on an answer, on the script ending or on a new session. Even with answers queued, an
  // ended or replaced session returns PickGone.
  q.changed.wait(lock, [&] { return !q.active || q.session != session || !q.answers.empty(); });
  if (!q.active || q.session != session) return PickGone{};
  PickAnswer a = std::move(q.answers.front());
  q.answers.pop_front();
  return a;
}

// send captures this, so each dialog belongs to the session active when it was sent.
std::optional<std::uint64_t> current_session() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  if (!q.active) return std::nullopt;
  return q.session;
}
}  // namespace scripted

namespace {

// Returns the first PATH directory holding an executable of that name; empty entries are skipped.
// For example, "/usr/local/bin::/usr/bin" tries /usr/local/bin, then /usr/bin.
std::optional<std::string> find_program(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // On the last entry colon is npos, which leaves rest empty and ends the loop.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// ---- the desktop portal (org.freedesktop.portal.FileChooser over the session bus) ----

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
// Long enough for the bus to start the portal service on first use; a bus without one answers
// at once.
constexpr int kProbeTimeoutMs = 10000;

// Owns the GError a GLib call fills in and frees it at scope exit.
struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error && error->message ? error->message : "unknown error"; }
};

// Waits on this thread's own main context for the portal's Response, or for the portal (or the
// bus) to go away.
struct PortalWait {
  GMainContext* context = nullptr;
  // All three callbacks leave an answer already set alone, so the first one to fire wins.
  std::optional<PickAnswer> answer;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* wait = static_cast<PortalWait*>(data);
  if (wait->answer) return;
  // Response 0 means a choice, 1 means the user cancelled, and anything else means the dialog
  // ended otherwise.
  guint32 response = 2;
  GVariant* results = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    wait->answer = PickFailed{"the desktop portal sent a malformed answer"};
    return;
  }
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  if (response == 1) {
    wait->answer = Dismissed{};
  } else if (response != 0) {
    // The dialog ended without the user deciding (closed by the desktop, for example).
    wait->answer = PickGone{};
  } else {
    const gchar** uris = nullptr;
    // Only the first URI is used. The array holds borrowed strings, so only the container is freed
    // below.
    if (results && g_variant_lookup(results, "uris", "^a&s", &uris) && uris && uris[0]) {
      GErrorText err;
      // Only a URI naming a local file converts; any other fails here.
      gchar* path = g_filename_from_uri(uris[0], nullptr, &err.error);
      if (path) {
        wait->answer = PickedPath{path};
        g_free(path);
      } else {
        wait->answer = PickFailed{std::string("the chosen location is not a local file: ") + uris[0]};
      }
    } else {
      wait->answer = PickFailed{"the desktop portal answered without a file"};
    }
    g_free(uris);
  }
  if (results) g_variant_unref(results);
}

void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* wait = static_cast<PortalWait*>(data);
  if (!wait->answer) wait->answer = PickGone{};
}

void on_bus_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto* wait = static_cast<PortalWait*>(data);
  if (!wait->answer) wait->answer = PickGone{};
}

GVariant* filter_variant(const FileFilter& f) {
  GVariantBuilder patterns;
  g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
  // Every pattern is sent with type 0, a glob pattern.
  for (const std::string& p : f.patterns()) g_variant_builder_add(&patterns, "(us)", 0u, p.c_str());
  return g_variant_new("(sa(us))", f.name().c_str(), &patterns);
}

// handle_token makes the request path predictable. modal is always set, the other keys only when
// the request has them, and the first filter is preselected.
GVariant* save_file_options(const PickRequest& r, const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
  if (!r.confirm_label().empty())
    g_variant_builder_add(&options, "{sv}", "accept_label", g_variant_new_string(r.confirm_label().c_str()));
  if (!r.suggested_name().empty())
    g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(r.suggested_name().c_str()));
  if (!r.filters().empty()) {
    GVariantBuilder filters;
    g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
    for (const FileFilter& f : r.filters()) g_variant_builder_add_value(&filters, filter_variant(f));
    g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
    g_variant_builder_add(&options, "{sv}", "current_filter", filter_variant(r.filters().front()));
  }
  return g_variant_builder_end(&options);
}

// The request object the portal creates for our handle token: its path is fixed by the
// portal's protocol, so the Response can be subscribed to before the call (it may come at once).
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  // For example, the unique name ":1.42" becomes "1_42", giving .../request/1_42/<token>.
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Eight random bytes, each written as two lowercase hex digits: "vesk_" plus 16 characters, all
// valid in an object path.
std::string random_token() {
  std::uint8_t bytes[8];
  vesk_base::fill_random(bytes);
  std::string token = "vesk_";
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// The portal's file chooser; none when no portal with a file chooser answers on the session
// bus, so that the caller tries the installed choosers instead.
std::optional<PickAnswer> run_portal(const PickRequest& r) {
  // Only a session bus that is running: GIO would otherwise try to launch one, and a bus started
  // for this dialog has no portal on it anyway.
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  // With no bus address in the environment and no bus socket under the runtime directory, the
  // portal is skipped.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr &&
      (runtime_dir == nullptr || ::access((std::string(runtime_dir) + "/bus").c_str(), F_OK) != 0))
    return std::nullopt;
  GErrorText err;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err.error);
  if (!address) return std::nullopt;
  // A private connection of this dialog, so that nothing of it outlives the dialog and the bus
  // closing never ends the process (as the shared connection's default would).
  GMainContext* context = g_main_context_new();
  // Made the thread default so this connection's signals and name watch dispatch on this context,
  // which only this thread iterates.
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err.error);
  g_free(address);
  std::optional<PickAnswer> result;
  if (bus) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // Reading the chooser's version property is a probe. Any error or timeout leaves result empty,
    // so the installed choosers are tried.
    GVariant* version = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kChooserInterface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kProbeTimeoutMs, nullptr, nullptr);
    if (version) {
      g_variant_unref(version);
      PortalWait wait{context, std::nullopt};
      std::string token = random_token();
      std::string path = request_path(bus, token);
      // Subscribed before SaveFile is called, because the Response may arrive before that call
      // returns.
      guint response_sub = g_dbus_connection_signal_subscribe(
          bus, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);
      // The portal's name vanishing or the bus closing also ends the wait, with PickGone.
      guint watch = g_bus_watch_name_on_connection(bus, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                   on_portal_vanished, &wait, nullptr);
      gulong closed = g_signal_connect(bus, "closed", G_CALLBACK(on_bus_closed), &wait);

      GErrorText call_err;
      GVariant* reply = g_dbus_connection_call_sync(
          bus, kPortalName, kPortalPath, kChooserInterface, "SaveFile",
          g_variant_new("(ss@a{sv})", "", r.title().c_str(), save_file_options(r, token)), G_VARIANT_TYPE("(o)"),
          G_DBUS_CALL_FLAGS_NONE, kProbeTimeoutMs, nullptr, &call_err.error);
      guint extra_sub = 0;
      if (!reply) {
        // A refused call is a final answer and does not fall back to the other choosers.
        result = PickFailed{"the desktop portal refused the save dialog: " + call_err.text()};
      } else {
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        // Portals older than the handle token answer on a path of their own choosing.
        if (handle && path != handle)
          extra_sub = g_dbus_connection_signal_subscribe(bus, kPortalName, "org.freedesktop.portal.Request",
                                                         "Response", handle, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         on_response, &wait, nullptr);
        g_variant_unref(reply);
        while (!wait.answer) g_main_context_iteration(context, TRUE);
        // This thread blocked in its own context until one of the callbacks set an answer.
        result = std::move(wait.answer);
      }
      // Every subscription is removed before closing, so no callback can reach the stack-held wait
      // after return.
      if (extra_sub) g_dbus_connection_signal_unsubscribe(bus, extra_sub);
      g_dbus_connection_signal_unsubscribe(bus, response_sub);
      g_bus_unwatch_name(watch);
      g_signal_handler_disconnect(bus, closed);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  // Callbacks still queued for the context hold no references to freed state once it is drained.
  while (g_main_context_iteration(context, FALSE)) {}
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return result;
}

// ---- installed choosers, run with an argument vector (never through a shell) ----

struct ChooserRun {
  std::string output;
  int exit_status = -1;  // -1: killed or not run
};

// Spawns args[0] by path (as find_program returns it) with only stdout captured. It reads to end
// of file, then reaps the child.
std::expected<ChooserRun, std::string> run_chooser(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // O_CLOEXEC keeps the pipe ends out of the child apart from the dup2'd stdout.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  // The parent closes its write end next, so read reaches end of file once the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::unexpected("cannot start " + args[0] + ": " + std::strerror(rc));
  }
  ChooserRun run;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) run.output.append(buf, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A child killed by a signal leaves exit_status at -1.
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
}

// Both choosers print the chosen path and exit 0, or exit 1 when the user cancels.
PickAnswer chooser_answer(const std::string& program, std::expected<ChooserRun, std::string> run) {
  // Trailing line breaks are stripped, so "/home/u/a.txt\n" becomes the path. Exit 0 with no text
  // counts as a cancel.
  if (!run) return PickFailed{run.error()};
  std::string& text = run->output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (run->exit_status == 0) {
    if (text.empty()) return Dismissed{};
    return PickedPath{text};
  }
  if (run->exit_status == 1) return Dismissed{};
  // For example, exit status 5 gives "zenity failed (exit status 5)".
  return PickFailed{program + " failed (exit status " + std::to_string(run->exit_status) + ")"};
}

PickAnswer run_zenity(const std::string& program, const PickRequest& r) {
  std::vector<std::string> args{program, "--file-selection", "--save", "--title=" + r.title()};
  if (!r.suggested_name().empty()) args.push_back("--filename=" + r.suggested_name());
  for (const FileFilter& f : r.filters()) {
    // For example, name "Text" with *.txt and *.md gives --file-filter=Text | *.txt *.md.
    std::string spec = f.name() + " |";
    for (const std::string& p : f.patterns()) spec += " " + p;
    args.push_back("--file-filter=" + spec);
  }
  return chooser_answer("zenity", run_chooser(std::move(args)));
}

PickAnswer run_kdialog(const std::string& program, const PickRequest& r) {
  // kdialog's filter list: "PATTERNS|NAME", one filter per line.
  std::string filters;
  for (const FileFilter& f : r.filters()) {
    if (!filters.empty()) filters += "\n";
    std::string patterns;
    for (const std::string& p : f.patterns()) patterns += (patterns.empty() ? "" : " ") + p;
    // For example, "*.txt *.md|Text".
    filters += patterns + "|" + f.name();
  }
  // The suggested name is passed even when empty, since kdialog takes it by position before the
  // filter list.
  std::vector<std::string> args{program, "--title", r.title(), "--getsavefilename", r.suggested_name()};
  if (!filters.empty()) args.push_back(filters);
  return chooser_answer("kdialog", run_chooser(std::move(args)));
}

}  // namespace

PickAnswer ask_desktop(const PickRequest& request) {
  // Only a missing portal falls through; any portal answer, a failure included, is final.
  if (auto answer = run_portal(request)) return std::move(*answer);
  if (auto zenity = find_program("zenity")) return run_zenity(*zenity, request);
  if (auto kdialog = find_program("kdialog")) return run_kdialog(*kdialog, request);
  return PickFailed{std::string(kNoChooser)};
}

// Consumes the request into a shared copy the thread owns; the handle returns at once.
PickHandle PickRequest::send() && {
  auto shared = std::make_shared<PickHandle::Shared>();
  std::optional<std::uint64_t> script = scripted::current_session();
  auto request = std::make_shared<PickRequest>(std::move(*this));
  try {
    std::thread([shared, request, script] {
      // Linux thread names hold at most 15 characters, so longer ones are cut.
      std::string name = request->thread().substr(0, 15);
      pthread_setname_np(pthread_self(), name.c_str());
      PickAnswer answer = script ? scripted::wait_answer(*script) : ask_desktop(*request);
      shared->deliver(std::move(answer));
      // The wake comes after delivery, so the loop finds the answer ready.
      wake_frame_loop();
    }).detach();
  } catch (const std::system_error& e) {
    // When no thread can be created, the handle is answered with PickFailed at once.
    shared->deliver(PickFailed{std::string("cannot start the file chooser thread: ") + e.what()});
  }
  return PickHandle(shared);
}

}  // namespace vesk_ui::portal
