/*
 * Turns a LaunchDescriptor and the command line into a running application. run() parses the flags
 * and the VESK_* environment, builds the App with its local state, action registry and shared
 * document, and opens a FrameLoop. It then builds the root widget, runs it, and finally flushes
 * the local state and the document. Before the loop, bad options or environment exit with 2, and
 * anything that cannot be opened or built exits with 1.
 */
#include "vesk_ui/launch.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vesk_ui/frame_loop.h"

namespace vesk_ui::launch {

bool LaunchArgs::has(std::string_view flag) const {
  for (const std::string& f : flags_)
    if (f == flag) return true;
  return false;
}

std::expected<WindowSize, std::string> parse_window_size(std::string_view text) {
  // A lower-case x is looked for first; an upper-case X is used only when there is none.
  std::size_t x = text.find('x');
  if (x == std::string_view::npos) x = text.find('X');
  auto part = [](std::string_view s) -> std::optional<std::uint32_t> {
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Each side must be nothing but digits, from 1 to 16384: 1280x800 passes, while 0x800, 1280x
    // and 1280x800px fail.
    if (s.empty() || ec != std::errc{} || p != s.data() + s.size() || v < 1 || v > 16384) return std::nullopt;
    return v;
  };
  if (x != std::string_view::npos) {
    auto w = part(text.substr(0, x));
    auto h = part(text.substr(x + 1));
    if (w && h) return WindowSize{*w, *h};
  }
  return std::unexpected("VESK_WINDOW_SIZE must be WIDTHxHEIGHT in logical pixels (1 to 16384), for example 1280x800; got \"" +
                         std::string(text) + "\"");
}

std::expected<LaunchArgs, std::string> parse_args(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& accepted_flags) {
  std::vector<std::string> flags, positional;
  bool only_positional = false;
  for (const std::string& a : args) {
    // A lone - and any word not starting with - are positional, as is every argument after --.
    if (only_positional || a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    bool known = false;
    for (const std::string& f : accepted_flags) known = known || f == a;
    // The help flags are accepted even when the descriptor does not list them.
    if (a == "--help" || a == "-h") known = true;
    if (!known) {
      std::string list;
      for (const std::string& f : accepted_flags) list += (list.empty() ? "" : ", ") + f;
      return std::unexpected("unknown option \"" + a + "\"" + (list.empty() ? "" : "; accepted: " + list));
    }
    flags.push_back(a);
  }
  std::optional<WindowSize> size;
  // An unset or empty variable leaves the size unset, while a malformed one fails the whole parse.
  if (const char* env = std::getenv("VESK_WINDOW_SIZE"); env && *env) {
    auto parsed = parse_window_size(env);
    if (!parsed) return std::unexpected(parsed.error());
    size = *parsed;
  }
  return LaunchArgs(std::move(flags), std::move(positional), size);
}

namespace {

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  // Any non-empty value other than exactly 0 turns the switch on, including words such as false.
  return v && *v && std::string_view(v) != "0";
}

std::expected<double, std::string> env_scale() {
  const char* v = std::getenv("VESK_SCALE");
  if (!v || !*v) return 1.0;
  double s = 0;
  std::string_view t(v);
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), s);
  // The whole text must be the number, and both ends of the range are accepted: 0.25 and 8 pass,
  // while 1.5x fails.
  if (ec != std::errc{} || p != t.data() + t.size() || s < 0.25 || s > 8)
    return std::unexpected("VESK_SCALE must be a number from 0.25 to 8; got \"" + std::string(t) + "\"");
  return s;
}

}  // namespace

int run(LaunchDescriptor d, std::vector<std::string> args) {
  auto parsed = parse_args(args, d.accepted_flags);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", parsed.error().c_str());
    return 2;
  }
  const LaunchArgs& launch_args = *parsed;
  if (launch_args.has("--help") || launch_args.has("-h")) {
    std::printf("usage: %s [options]\n", d.application_id.c_str());
    for (const std::string& f : d.accepted_flags) std::printf("  %s\n", f.c_str());
    return 0;
  }
  auto scale = env_scale();
  if (!scale) {
    std::fprintf(stderr, "%s\n", scale.error().c_str());
    return 2;
  }

  LocalState state;
  // Without a default file, the state stays default-constructed; a load error is printed and the
  // launch continues.
  if (auto file = LocalState::default_file(d.application_id)) state = LocalState(*file);
  if (state.load_error()) std::fprintf(stderr, "vesk: %s\n", state.load_error()->c_str());
  App app(d.application_id, std::move(state));
  app.set_action_registry(d.action_registry);
  if (d.open_document) {
    auto doc = d.open_document(d.application_id);
    if (!doc) {
      std::fprintf(stderr, "cannot open the shared document: %s\n", doc.error().c_str());
      return 1;
    }
    app.set_document(std::move(*doc));
  }
  if (d.setup) d.setup(app);

  // A size from the command line or environment wins over the descriptor's default; with neither,
  // WindowSize's defaults apply.
  WindowSize size = d.default_size ? d.default_size() : WindowSize{};
  if (launch_args.initial_size()) size = *launch_args.initial_size();
  FrameLoopConfig config;
  config.headless = env_on("VESK_HEADLESS");
  config.logical_size = {static_cast<double>(size.width), static_cast<double>(size.height)};
  config.scale = *scale;
  config.resizable = d.options.resizable;
  // An explicit size turns maximizing off, so the requested size is what shows.
  config.start_maximized = d.options.start_maximized && !launch_args.initial_size();
  config.flush_document_on_idle = d.options.flush_document_on_idle;
  if (const char* f = std::getenv("VESK_ACCESS_FILE"); f && *f) config.access_file = f;

  std::optional<std::filesystem::path> script;
  if (const char* s = std::getenv("VESK_SCRIPT"); s && *s) script = s;

  int code = 0;
  {
    FrameLoop loop(app, config);
    if (auto opened = loop.open(); !opened) {
      std::fprintf(stderr, "%s\n", opened.error().c_str());
      return 1;
    }
    // Set after open() and before the root is built, so the factory already sees the size and
    // scale.
    app.set_geometry(config.logical_size, config.scale);
    std::unique_ptr<Widget> root;
    if (d.root_factory) root = d.root_factory(app, launch_args);
    else if (d.empty_workspace_factory) root = d.empty_workspace_factory(app);
    if (!root) {
      std::fprintf(stderr, "%s: the application built no window content\n", d.application_id.c_str());
      return 1;
    }
    code = loop.run(*root, script);
    // The root goes before the window and the document so that it can still reach them.
    root.reset();
  }
  if (auto r = app.local_state().flush(); !r) std::fprintf(stderr, "vesk: %s\n", r.error().c_str());
  if (SharedDocumentHost* doc = app.document()) doc->flush();
  std::fflush(stdout);
  return code;
}

void run_or_exit(LaunchDescriptor descriptor, int argc, char** argv) {
  std::vector<std::string> args;
  // argv[0] is skipped, just as the other overload drops the program name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::exit(run(std::move(descriptor), std::move(args)));
}

void run_or_exit(LaunchDescriptor descriptor) {
  // The command line as the kernel holds it: NUL-separated, the program name first.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  std::string all = buf.str();
  std::vector<std::string> args;
  std::size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    // Empty arguments between two NULs are kept, and the NUL after the last argument ends the loop
    // by moving start past the end. An unreadable file gives no arguments.
    if (!first) args.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  std::exit(run(std::move(descriptor), std::move(args)));
}

}  // namespace vesk_ui::launch
