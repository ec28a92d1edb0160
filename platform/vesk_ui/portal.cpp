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
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "vesk_ui/wake.h"

extern char** environ;

namespace vesk_ui::portal {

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

void begin() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  q.active = true;
  ++q.session;
  q.answers.clear();
}

void answer_next(PickAnswer answer) {
  Queue& q = queue();
  {
    std::lock_guard lock(q.mutex);
    q.answers.push_back(std::move(answer));
  }
  q.changed.notify_all();
}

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
  q.changed.wait(lock, [&] { return !q.active || q.session != session || !q.answers.empty(); });
  if (!q.active || q.session != session) return PickGone{};
  PickAnswer a = std::move(q.answers.front());
  q.answers.pop_front();
  return a;
}

std::optional<std::uint64_t> current_session() {
  Queue& q = queue();
  std::lock_guard lock(q.mutex);
  if (!q.active) return std::nullopt;
  return q.session;
}
}  // namespace scripted

namespace {

std::optional<std::string> find_program(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Runs zenity's save dialog and reads the chosen path from its standard output.
PickAnswer run_zenity(const std::string& program, const PickRequest& r) {
  std::vector<std::string> args{program, "--file-selection", "--save", "--confirm-overwrite",
                                "--title=" + r.title()};
  if (!r.suggested_name().empty()) args.push_back("--filename=" + r.suggested_name());
  for (const FileFilter& f : r.filters()) {
    std::string spec = f.name() + " |";
    for (const std::string& p : f.patterns()) spec += " " + p;
    args.push_back("--file-filter=" + spec);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return PickFailed{std::string("pipe: ") + std::strerror(errno)};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return PickFailed{"cannot start " + program + ": " + std::strerror(rc)};
  }
  std::string text;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return Dismissed{};
    return PickedPath{text};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return Dismissed{};
  return PickFailed{"the file chooser failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")"};
}

}  // namespace

PickHandle PickRequest::send() && {
  auto shared = std::make_shared<PickHandle::Shared>();
  std::optional<std::uint64_t> script = scripted::current_session();
  auto request = std::make_shared<PickRequest>(std::move(*this));
  try {
    std::thread([shared, request, script] {
      std::string name = request->thread().substr(0, 15);
      pthread_setname_np(pthread_self(), name.c_str());
      PickAnswer answer = PickGone{};
      if (script) {
        answer = scripted::wait_answer(*script);
      } else if (auto zenity = find_program("zenity")) {
        answer = run_zenity(*zenity, *request);
      } else {
        answer = PickFailed{"no file chooser available"};
      }
      shared->deliver(std::move(answer));
      wake_frame_loop();
    }).detach();
  } catch (const std::system_error& e) {
    shared->deliver(PickFailed{std::string("cannot start the file chooser thread: ") + e.what()});
  }
  return PickHandle(shared);
}

}  // namespace vesk_ui::portal
