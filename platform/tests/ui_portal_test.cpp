// The save dialog on a desktop: the XDG desktop portal's file chooser on a private session bus
// (a stand-in portal answers as the real one does), then zenity and kdialog run with an argument
// vector, and a clear failure when no chooser exists. The automation's answers are covered by the
// gallery's scripts.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vesk_ui/portal.h"

namespace vesk_ui::portal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds the save request shared by the cases. Its thread name, "db-client-export-csv", is 20
// bytes, so the case below can check that the dialog thread's visible name is truncated.
PickRequest csv_request() {
  return PickRequest::save("Export query results", "Export CSV", "query-results.csv")
      .filter(FileFilter::named("CSV (comma-separated values)").glob("*.csv"))
      .thread_name("db-client-export-csv");
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  // Each entry of /proc/self/task is one thread of this process, and its comm file holds that
  // thread's name. getline drops the trailing newline, so the names compare directly against plain
  // strings. Directory order is unspecified, so callers search the vector rather than index it.
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    names.push_back(name);
  }
  return names;
}

// A stand-in for xdg-desktop-portal: owns org.freedesktop.portal.Desktop on the test bus and
// answers SaveFile as the real portal does (the request path from the caller's handle token, then
// a Response signal on it). Runs on its own thread with its own main loop.
class FakePortal {
 public:
  // Choose answers with uri_ as the single chosen location. Cancel answers with response 1 and no
  // results. Vanish returns the request path but then drops the bus name without ever emitting
  // Response.
  enum class Mode { Choose, Cancel, Vanish };

  // One SaveFile request as the fake portal received it. Options the caller left out keep these
  // defaults.
  struct Call {
    std::string title;
    std::string accept_label;
    std::string current_name;
    std::string filters;  // printed GVariant
    bool modal = false;
    std::vector<std::string> thread_names;  // the caller's threads while the dialog is open
  };

  // Blocks until run() has registered the object, requested the bus name and created loop_. A
  // request sent right after construction therefore finds the portal already on the bus.
  FakePortal(Mode mode, std::string uri) : mode_(mode), uri_(std::move(uri)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  // loop_ is set before ready_ is raised, so after the constructor returns it is non-null and
  // quitting it ends run(), which releases the name and closes the connection before the join.
  ~FakePortal() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  // Returns a copy taken under the lock, because on_call appends from the portal's own thread.
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Introspection data for the single interface registered: SaveFile with its parent, title and
  // options arguments, plus a read-only version property.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.portal.FileChooser'>"
      "<method name='SaveFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
      "<property name='version' type='u' access='read'/>"
      "</interface></node>";

  // Runs on the portal thread for every method call on the registered object. Only SaveFile is
  // served; anything else gets an UnknownMethod error.
  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    if (std::string(method) != "SaveFile") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
      return;
    }
    const gchar* parent = nullptr;
    const gchar* title = nullptr;
    GVariant* options = nullptr;
    // The &s conversions borrow pointers into params, valid for this call. The @a{sv} conversion
    // gives options its own reference, which is dropped once the handle token has been read.
    g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &options);
    Call call;
    call.title = title;
    const gchar* text = nullptr;
    if (g_variant_lookup(options, "accept_label", "&s", &text)) call.accept_label = text;
    if (g_variant_lookup(options, "current_name", "&s", &text)) call.current_name = text;
    gboolean modal = FALSE;
    if (g_variant_lookup(options, "modal", "b", &modal)) call.modal = modal;
    // Filters are kept as GVariant's printed text, so the test can compare the whole nested
    // structure as one string.
    if (GVariant* filters = g_variant_lookup_value(options, "filters", nullptr)) {
      gchar* printed = g_variant_print(filters, FALSE);
      call.filters = printed;
      g_free(printed);
      g_variant_unref(filters);
    }
    std::string token;
    if (g_variant_lookup(options, "handle_token", "&s", &text)) token = text;
    g_variant_unref(options);
    // The caller is in this same process, so this snapshot lists the caller's threads while it
    // waits on the dialog. The test uses it to see the named dialog thread at that moment.
    call.thread_names = thread_names();
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(call);
    }

    // The sender is a unique bus name such as ":1.42". Skipping the leading colon and turning dots
    // into underscores gives "1_42", so the path becomes
    // /org/freedesktop/portal/desktop/request/1_42/<token>.
    std::string unique = sender + 1;
    for (char& c : unique)
      if (c == '.') c = '_';
    std::string path = "/org/freedesktop/portal/desktop/request/" + unique + "/" + token;
    // The reply goes out before the Response signal, so the caller already knows the request path
    // when the signal on it arrives.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));

    // Vanish mode leaves the caller with a request that never gets a Response, and the portal's
    // name disappears from the bus. The Vanish case expects PickGone from this.
    if (self->mode_ == Mode::Vanish) {
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ReleaseName", g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      return;
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // Only a response of 0 carries a uris entry. Cancel sends an empty results dictionary.
    guint32 response = self->mode_ == Mode::Cancel ? 1 : 0;
    if (response == 0) {
      const gchar* uris[] = {self->uri_.c_str(), nullptr};
      g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
    }
    // Addressed to the sender alone, on the request path it was just given.
    g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", response, &results), nullptr);
  }

  // Serves every property read with the same value, since version is the only property declared.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                          gpointer) {
    return g_variant_new_uint32(4);
  }

  void run() {
    // Pushing a fresh context as this thread's default makes the connection deliver its calls to
    // the loop run here, not to the test thread.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // A private connection: the shared one would end the process when the test bus goes down.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // The vtable must outlive the registration, so it is static. No set_property handler is needed
    // for a read-only property.
    static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // The reply is only unreferenced. If the name were not obtained, callers would simply find no
    // portal.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    if (owned) g_variant_unref(owned);
    // Created before ready_ is raised, so the destructor always has a loop to quit.
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop_);
    // Reached after the destructor quits the loop. Teardown releases the name, then frees
    // resources in the reverse order of setup.
    g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "ReleaseName", g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr,
                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_main_loop_unref(loop_);
    g_dbus_node_info_unref(info);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  Mode mode_;
  std::string uri_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  // Guards ready_ and calls_, which are shared between the test thread and the portal thread.
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::vector<Call> calls_;
};

// Waits for a sent dialog's answer, failing the test instead of hanging.
PickAnswer wait_for(PickHandle& handle) {
  // Polls the handle every 5 ms for at most 20 s. On timeout it records a failure and returns
  // PickGone, so the case fails its own checks instead of hanging.
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (auto answer = handle.try_take()) return std::move(*answer);
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "the dialog never answered";
  return PickGone{};
}

// One test bus serves the whole suite. Each case gets a fresh directory that alone makes up PATH,
// holding only the fake choosers that case installs.
class Desktop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);  // sets DBUS_SESSION_BUS_ADDRESS for this process
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  void SetUp() override {
    // Named after the process id, so parallel test processes do not share it. TearDown removes it
    // after each case.
    dir_ = fs::temp_directory_path() / ("vesk-portal-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Only the programs a case puts there, so the machine's own choosers never answer.
    ::setenv("PATH", dir_.c_str(), 1);
  }
  // Restores the saved PATH first, so the removed directory is not left on PATH for later cases.
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // A chooser stand-in that records its arguments one per line, prints `output` and exits with
  // `status`.
  void install(const std::string& name, const std::string& output, int status) {
    fs::path program = dir_ / name;
    // The generated script overwrites the args file on every run, so recorded_args shows only the
    // latest invocation. printf '%s' prints the output exactly, with no newline added.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "args").string()
                           << "'\nprintf '%s' '" << output << "'\nexit " << status << "\n";
    // owner_all includes execute permission, so the PATH lookup can run the script.
    fs::permissions(program, fs::perms::owner_all);
  }
  // If no chooser ran, the file is missing and the result is empty.
  std::vector<std::string> recorded_args() {
    std::ifstream in(dir_ / "args");
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }

  static GTestDBus* bus_;
  fs::path dir_;
  std::string old_path_;
};
GTestDBus* Desktop::bus_ = nullptr;

// zenity is installed, but the running portal must be used instead. That no args file exists at
// the end proves zenity never ran.
TEST_F(Desktop, PortalChoosesOnTheDialogsOwnThread) {
  install("zenity", "/never/used.csv", 0);  // a portal that answers wins over installed choosers
  FakePortal portal(FakePortal::Mode::Choose, "file:///tmp/with%20space/r%C3%A9sultats.csv");
  PickHandle handle = csv_request().send();
  PickAnswer answer = wait_for(handle);
  ASSERT_TRUE(std::holds_alternative<PickedPath>(answer));
  // The portal's percent-encoded file URI has to come back decoded: %20 becomes a space and %C3%A9
  // becomes é.
  EXPECT_EQ(std::get<PickedPath>(answer).path, "/tmp/with space/résultats.csv");

  auto calls = portal.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, "Export query results");
  EXPECT_EQ(calls[0].accept_label, "Export CSV");
  EXPECT_EQ(calls[0].current_name, "query-results.csv");
  EXPECT_TRUE(calls[0].modal);
  // The single glob given through FileFilter::glob appears as the pair (0, '*.csv') inside the
  // filter's list.
  EXPECT_EQ(calls[0].filters, "[('CSV (comma-separated values)', [(0, '*.csv')])]");
  // The name is cut to the system's 15 bytes.
  EXPECT_NE(std::find(calls[0].thread_names.begin(), calls[0].thread_names.end(), "db-client-expor"),
            calls[0].thread_names.end());
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

// ask_desktop answers synchronously. Each portal sits in its own scope, so its destructor releases
// the name before the next one requests it.
TEST_F(Desktop, PortalCancelDismissesAndAVanishedPortalIsGone) {
  {
    FakePortal portal(FakePortal::Mode::Cancel, "");
    EXPECT_TRUE(std::holds_alternative<Dismissed>(ask_desktop(csv_request())));
  }
  {
    FakePortal portal(FakePortal::Mode::Vanish, "");
    EXPECT_TRUE(std::holds_alternative<PickGone>(ask_desktop(csv_request())));
  }
  // A location that is not a local file cannot be written.
  FakePortal portal(FakePortal::Mode::Choose, "sftp://host/r.csv");
  PickAnswer answer = ask_desktop(csv_request());
  ASSERT_TRUE(std::holds_alternative<PickFailed>(answer));
  EXPECT_EQ(std::get<PickFailed>(answer).message, "the chosen location is not a local file: sftp://host/r.csv");
}

// The test bus is up but no portal owns the name, so the desktop falls back to the programs on
// PATH. Only kdialog is installed here. The recorded filter argument is written as glob|name.
TEST_F(Desktop, WithoutPortalZenityThenKdialogGetArgumentsVerbatim) {
  install("kdialog", "/home/me/from-kdialog.csv\n", 0);
  PickAnswer answer = ask_desktop(csv_request());
  ASSERT_TRUE(std::holds_alternative<PickedPath>(answer));
  EXPECT_EQ(std::get<PickedPath>(answer).path, "/home/me/from-kdialog.csv");
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"--title", "Export query results", "--getsavefilename",
                                                       "query-results.csv", "*.csv|CSV (comma-separated values)"}));

  // Now both zenity and kdialog are installed. The answer comes from zenity, so zenity is tried
  // before kdialog.
  install("zenity", "/home/me/from zenity.csv\n", 0);
  // Text that a shell would run is only ever an argument.
  PickRequest request = PickRequest::save("$(touch pwned); `touch pwned`", "Save", "a'b\".csv");
  answer = ask_desktop(request);
  ASSERT_TRUE(std::holds_alternative<PickedPath>(answer));
  EXPECT_EQ(std::get<PickedPath>(answer).path, "/home/me/from zenity.csv");
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"--file-selection", "--save",
                                                       "--title=$(touch pwned); `touch pwned`", "--filename=a'b\".csv"}));
  // Neither the fixture directory nor the working directory gained a file, so no shell ever
  // interpreted the title.
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  // Exit status 1 counts as a dismissal. Any other non-zero status, such as 5, becomes PickFailed
  // naming the program and the status.
  install("zenity", "", 1);
  EXPECT_TRUE(std::holds_alternative<Dismissed>(ask_desktop(csv_request())));
  install("zenity", "", 5);
  answer = ask_desktop(csv_request());
  ASSERT_TRUE(std::holds_alternative<PickFailed>(answer));
  EXPECT_EQ(std::get<PickFailed>(answer).message, "zenity failed (exit status 5)");
}

// No portal and no chooser program are present. The failure has to arrive well inside the 20 s
// wait_for limit.
TEST_F(Desktop, NoChooserAtAllFailsAtOnceWithAClearText) {
  auto started = std::chrono::steady_clock::now();
  PickHandle handle = csv_request().send();
  PickAnswer answer = wait_for(handle);
  ASSERT_TRUE(std::holds_alternative<PickFailed>(answer));
  EXPECT_EQ(std::get<PickFailed>(answer).message, "no file chooser is available: install xdg-desktop-portal or zenity");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  // Without any session bus either.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = address ? address : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  answer = ask_desktop(csv_request());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  ASSERT_TRUE(std::holds_alternative<PickFailed>(answer));
  EXPECT_EQ(std::get<PickFailed>(answer).message, std::string(kNoChooser));
}

}  // namespace
}  // namespace vesk_ui::portal
