/*
 * Runs a host program as a child process, natively or through Wine, and collects what it prints.
 * Spawn starts the child with its output on a pipe, ReadSome takes what has arrived, and Reap
 * collects the exit status. Run lets the child finish within a time limit, while RunAndKillWhen
 * kills it once a condition holds. These methods share pid_ and pipe_, so one object drives one
 * child at a time, and both must be released before the next Spawn.
 */
#include "tests/e2e/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Maps a wait status to a shell-style number: exit code 3 gives 3, death by SIGKILL (9) gives 128
// + 9 = 137.
int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are used. The
// closing null ends the list, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(&t[0]);
  out.push_back(nullptr);
  return out;
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll takes a negative timeout as waiting without limit.
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string Launcher::Path(const std::string& path) const {
  if (!windows()) return path;
  // Wine maps drive Z: to the root folder by default, so /tmp/ini becomes Z:\tmp\ini.
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

HostProcess::HostProcess(Launcher launcher, std::map<std::string, std::string> environment)
    : launcher_(std::move(launcher)), environment_(std::move(environment)) {}

HostProcess::~HostProcess() {
  // Reap sets pid_ to -1 once the child is collected. The check matters: kill with -1 would signal
  // every process this one may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(10000);
  }
  if (pipe_ >= 0) close(pipe_);
}

bool HostProcess::Spawn(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_texts;
  if (launcher_.windows()) argv_texts.push_back(launcher_.wine);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());

  // This process's environment without the settings the test gives itself.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr) continue;
    const std::string name(*e, static_cast<std::size_t>(eq - *e));
    // Dropped by prefix, so a variable such as QUIBEX_E2E_WINE doesn't reach the child. What the
    // child should see under these prefixes has to come from environment_ or the lines below.
    if (name.compare(0, 7, "QUIBEX_") == 0 || name.compare(0, 4, "WINE") == 0) continue;
    env[name] = eq + 1;
  }
  for (const auto& entry : environment_) env[entry.first] = entry.second;
  if (launcher_.windows()) {
    env["WINEPREFIX"] = launcher_.wineprefix;
    env["WINEDEBUG"] = "-all";
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
    if (launcher_.win32) env["WINEARCH"] = "win32";
  }
  std::vector<std::string> env_texts;
  for (const auto& entry : env) env_texts.push_back(entry.first + "=" + entry.second);

  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copies that dup2 makes as
  // its descriptors 1 and 2.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = -1;
  const int rc =
      posix_spawn(&pid, argv_texts[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's writing end has to go, or reading would never report the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  pid_ = pid;
  pipe_ = fds[0];
  return true;
}

bool HostProcess::ReadSome(int wait_ms, std::string* output) {
  pollfd fd = {pipe_, POLLIN, 0};
  // A wait without output also returns true; false means that the pipe has ended or failed and
  // needn't be read again.
  if (poll(&fd, 1, wait_ms) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(pipe_, buffer, sizeof buffer);
  if (n <= 0) return false;
  output->append(buffer, static_cast<std::size_t>(n));
  return true;
}

// Polls for the child's end. With a timeout of 0 it looks just once. -1 means that no status was
// collected, and pid_ then keeps its value.
int HostProcess::Reap(int timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return ExitStatus(status);
    }
    if (done < 0 || Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

RunResult HostProcess::Run(const std::string& program, const std::vector<std::string>& args,
                           int timeout_s) {
  RunResult result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A retry must not inherit the last attempt's exit status, since the loop below runs only
    // while the status is negative.
    result = RunResult();
    if (!Spawn(program, args)) return result;
    // Ends with the child, not with the end of the output: a wine server
    // that the child started may hold the pipe open.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_s);
    bool open = true;
    while (result.status < 0 && MillisecondsLeft(deadline) > 0) {
      if (open) {
        open = ReadSome(50, &result.output);
      } else {
        // With the pipe ended, ReadSome no longer paces the loop, so this sleep keeps it from
        // spinning until the child exits.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      result.status = Reap(0);
    }
    if (result.status < 0) {
      kill(pid_, SIGKILL);
      Reap(10000);
    }
    // Fetches what the child wrote just before it ended. The inner poll leaves the loop when
    // nothing is waiting, because ReadSome returns true in that case too.
    while (open && ReadSome(0, &result.output)) {
      pollfd fd = {pipe_, POLLIN, 0};
      if (poll(&fd, 1, 0) <= 0) break;
    }
    close(pipe_);
    pipe_ = -1;
    // Under Wine, a failure without any output counts as a failed start and is tried again, up to
    // three attempts in all. A native run is never repeated.
    const bool never_started = result.status != 0 && result.output.empty();
    if (!launcher_.windows() || !never_started) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return result;
}

bool HostProcess::RunAndKillAt(const std::string& program, const std::vector<std::string>& args,
                               const std::string& marker, int timeout_s, std::string* output) {
  return RunAndKillWhen(
      program, args,
      [&marker](const std::string& so_far) { return so_far.find(marker) != std::string::npos; },
      timeout_s, output);
}

bool HostProcess::RunAndKillWhen(const std::string& program, const std::vector<std::string>& args,
                                 const std::function<bool(const std::string& output)>& ready,
                                 int timeout_s, std::string* output) {
  output->clear();
  if (!Spawn(program, args)) return false;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_s);
  bool seen = false;
  while (!seen && MillisecondsLeft(deadline) > 0) {
    if (!ReadSome(std::min(MillisecondsLeft(deadline), 100), output)) break;
    // Asked after each wait of at most 100 ms, even without new output, so the condition may watch
    // something other than the text.
    seen = ready(*output);
  }
  kill(pid_, SIGKILL);
  Reap(10000);
  close(pipe_);
  pipe_ = -1;
  return seen;
}

}  // namespace e2e
