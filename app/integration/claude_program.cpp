#include "app/integration/claude_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "app/integration/process.h"
#include "core/util/known_folders.h"
#include "core/util/paths.h"
#include "core/util/text.h"

extern char** environ;

namespace cairn::integration {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

CoreError system_error(int err, const fs::path& program) {
  return CoreError(std::strerror(err)).context("running " + util::path_text(program));
}

// Closes a file descriptor on every way out.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The environment of the child: ours, with PATH led by the program's folder.
std::vector<std::string> child_environment(const fs::path& program) {
  std::vector<std::string> env;
  std::string folder = program.parent_path().string();
  const char* path = std::getenv("PATH");
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
  }
  env.push_back("PATH=" + folder + (path ? ":" + std::string(path) : std::string()));
  return env;
}

// Kills the child's process group (it leads its own) and reaps the child.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The process groups of the `claude` runs under way. A child leads its own group and is listed from
// its start until it has been reaped, so a listed id never names some other process. Once the
// program ends its children, no new run starts.
struct RunningGroups {
  std::mutex mu;
  std::set<pid_t> groups;
  bool ending = false;
};

RunningGroups& running() {
  static auto* groups = new RunningGroups;  // never destroyed: threads may still use it at exit
  return *groups;
}

// Takes a reaped child off the list.
struct Listed {
  pid_t pid;
  ~Listed() {
    std::lock_guard lock(running().mu);
    running().groups.erase(pid);
  }
};

bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

}  // namespace

fs::path profile_dir() {
  auto home = util::known_folder(util::KnownFolder::kProfile);
  return home ? *home : fs::path("/");
}

std::optional<fs::path> find_claude() {
  fs::path profile = profile_dir();
  for (const char* rel : {".local/bin/claude", ".claude/local/claude", ".bun/bin/claude"}) {
    fs::path candidate = profile / rel;
    if (regular_file_at(candidate)) return candidate;
  }
  // The in-process search of PATH; relative entries are skipped so that the current folder never
  // decides which program runs.
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      fs::path candidate = fs::path(std::string(entry)) / "claude";
      if (regular_file_at(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::chrono::milliseconds claude_time_limit(const std::vector<std::string>& args) {
  using std::chrono::seconds;
  if (args.size() >= 2 && args[0] == "plugin" &&
      (args[1] == "install" || args[1] == "update" || args[1] == "marketplace")) {
    return seconds(300);
  }
  return seconds(120);
}

Result<std::string> run_claude(const fs::path& program, const std::vector<std::string>& args) {
  return run_claude(program, args, claude_time_limit(args));
}

Result<std::string> run_claude(const fs::path& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return system_error(errno, program);
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return system_error(errno, program);
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  // The child leads a process group of its own, so a time-out kills what it started too.
  std::vector<std::string> env = child_environment(program);
  SpawnOptions options;
  options.stdout_fd = out_write.get();
  options.stderr_fd = err_write.get();
  options.own_process_group = true;
  options.env = &env;
  Result<pid_t> spawned = CoreError("");
  {
    // Started and listed under one lock, so that end_claude_children never misses a run.
    std::lock_guard lock(running().mu);
    if (running().ending)
      return CoreError("claude " + join_args(args) + " not started: the program is closing");
    spawned = spawn_process(program.string(), args, options);
    if (spawned.ok()) running().groups.insert(*spawned);
  }
  if (!spawned.ok()) return std::move(spawned).error();
  pid_t pid = *spawned;
  Listed listed{pid};
  out_write.reset();
  err_write.reset();

  // Both streams are read as they come, so a child that fills one pipe never waits on us.
  std::string out, err;
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill_and_reap(pid);
      return CoreError("claude " + join_args(args) + " timed out");
    }
    pollfd fds[2] = {{out_open ? out_read.get() : -1, POLLIN, 0},
                     {err_open ? err_read.get() : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      kill_and_reap(pid);
      return system_error(e, program);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        (i == 0 ? out_open : err_open) = false;
      }
    }
  }

  // The streams are closed; the child normally exits right after.
  int status = 0;
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return system_error(errno, program);
    if (Clock::now() >= deadline) {
      kill_and_reap(pid);
      return CoreError("claude " + join_args(args) + " timed out");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::string out_text = util::to_valid_utf8(out);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return out_text;
  std::string err_text = util::to_valid_utf8(err);
  return CoreError("claude " + join_args(args) + " failed: " + std::string(util::trim(err_text)) +
                   std::string(util::trim(out_text)));
}

void end_claude_children(std::chrono::milliseconds grace) {
  std::set<pid_t> groups;
  {
    std::lock_guard lock(running().mu);
    running().ending = true;
    groups = running().groups;
  }
  if (groups.empty()) return;
  for (pid_t group : groups) ::kill(-group, SIGTERM);
  const Clock::time_point deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    bool all_gone = true;
    for (pid_t group : groups) all_gone = all_gone && group_gone(group);
    if (all_gone) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (pid_t group : groups) ::kill(-group, SIGKILL);
}

void resume_claude_runs() {
  std::lock_guard lock(running().mu);
  running().ending = false;
}

}  // namespace cairn::integration
