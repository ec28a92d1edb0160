// The real window under X: opened by vesk-gallery, found by its title, captured, idle without
// spending CPU, and closed cleanly. Uses the running X server (DISPLAY) or starts Xvfb itself;
// skipped when neither is possible.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Asks the shell whether the program can be found on PATH.
bool have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Collects the command's standard output. If popen fails, the result is empty.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

// The child adds env to its inherited environment, then execs args[0] as a path without any PATH
// search. If exec fails, the child exits with 127.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// CPU time (user + system) of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::size_t close = text.rfind(')');
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// Uses DISPLAY when it is set and non-empty. Otherwise it starts Xvfb on the first display number
// from 90 to 139 that has neither a lock file nor a socket.
class XServer {
 public:
  XServer() {
    if (const char* d = std::getenv("DISPLAY"); d && *d) {
      display_ = d;
      return;
    }
    if (!fs::exists("/usr/bin/Xvfb")) return;
    for (int n = 90; n < 140; ++n) {
      if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
        continue;
      std::string name = ":" + std::to_string(n);
      xvfb_ = spawn({"/usr/bin/Xvfb", name, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {});
      // Waits up to 5 s (100 × 50 ms) for the server's socket. A server that never creates it is
      // killed and reaped before the next number is tried.
      for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i) std::this_thread::sleep_for(50ms);
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
        display_ = name;
        return;
      }
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
      xvfb_ = -1;
    }
  }
  // Stops only a server this object started. An existing DISPLAY is left alone.
  ~XServer() {
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  pid_t xvfb_ = -1;
};

TEST(Window, OpensFindsCapturesIdlesAndClosesCleanly) {
  if (!have("xdotool") || !have("import")) GTEST_SKIP() << "xdotool and ImageMagick are needed";
  XServer x;
  if (x.display().empty()) GTEST_SKIP() << "no X display and no Xvfb";
  fs::path dir = fs::temp_directory_path() / ("vesk-window-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The gallery binary is expected at vesk-gallery/vesk-gallery, next to this test binary.
  fs::path gallery = fs::read_symlink("/proc/self/exe").parent_path() / "vesk-gallery" / "vesk-gallery";
  std::string disp = "DISPLAY=" + x.display();
  // XDG_STATE_HOME points into the temporary directory, so the gallery's state lands there and is
  // removed afterwards.
  pid_t pid = spawn({gallery.string()}, {disp, "VESK_WINDOW_SIZE=640x480", "XDG_STATE_HOME=" + dir.string(),
                                          "VESK_HEADLESS=0"});
  ASSERT_GT(pid, 0);
  std::string id;
  // Polls for up to 10 s and keeps the first matching window id, trimmed of trailing whitespace.
  for (int i = 0; i < 200 && id.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    id = capture(disp + " xdotool search --name '^Vesk Gallery$' 2>/dev/null | head -n 1");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  }
  ASSERT_FALSE(id.empty()) << "no window titled Vesk Gallery appeared";
  std::this_thread::sleep_for(500ms);  // the first frame

  std::string shot = (dir / "window.png").string();
  ASSERT_EQ(std::system((disp + " import -window " + id + " " + shot + " 2>/dev/null").c_str()), 0);
  // The capture must match the 640x480 that VESK_WINDOW_SIZE asked for.
  EXPECT_EQ(capture("identify -format '%w %h' " + shot), "640 480");
  // Painted, not blank: the capture holds many colours.
  int colours = std::stoi(capture("identify -format '%k' " + shot));
  EXPECT_GT(colours, 50);

  // Idle: two seconds without input cost (next to) no CPU time.
  long before = cpu_ticks(pid);
  std::this_thread::sleep_for(2s);
  long spent = cpu_ticks(pid) - before;
  // The limit is a twentieth of a second of CPU time. At 100 ticks per second that is 5 ticks over
  // the two seconds.
  EXPECT_LE(spent, sysconf(_SC_CLK_TCK) / 20) << "ticks spent idle: " << spent;

  // Closing: the session's polite request ends the loop and the process exits normally.
  ::kill(pid, SIGTERM);
  int status = 0;
  pid_t done = 0;
  // Gives the gallery up to 5 s to exit after SIGTERM. After that it is killed and the case fails.
  for (int i = 0; i < 100 && done == 0; ++i) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(50ms);
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the window did not close";
  }
  // A normal exit with status 0 shows that SIGTERM ended the gallery's loop rather than killing
  // it.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fs::remove_all(dir);
}

}  // namespace
