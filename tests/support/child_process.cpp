/*
 * Starts child programs with posix_spawnp, waits for them by polling, and turns their wait status
 * into a single number. The run and start calls both go through SpawnChild, which builds the
 * argument and environment arrays and redirects the three standard streams. The process id it
 * returns is the only state carried on to waiting and stopping. A wait that sees the child's end
 * also reaps it, so a later wait on that id no longer finds that child.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/socket.h"

extern char** environ;

namespace QuibexTest {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* equals = std::strchr(*e, '=');
    // The length takes in the "=", so an extra "PATH=/x" replaces "PATH=/bin" but leaves
    // "PATHEXT=.a" alone.
    const std::size_t name_length = equals == nullptr ? std::strlen(*e) : equals - *e + 1;
    bool replaced = false;
    for (const std::string& x : extra) replaced |= x.compare(0, name_length, *e, name_length) == 0;
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into `texts`, which must outlive them unchanged; the closing null marks the
// end of the array for the spawn call.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(&t[0]);
  out.push_back(nullptr);
  return out;
}

// A child ended by SIGTERM (15) gives 128 + 15 = 143, so a negative result never stands for a
// child that ended.
int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

pid_t SpawnChild(const std::vector<std::string>& argv,
                 const std::vector<std::string>& extra_environment, const std::string& out_file,
                 const std::string& err_file, bool append, int err_fd) {
  if (argv.empty()) return -1;
  std::vector<std::string> argv_texts = argv;
  std::vector<std::string> env_texts = Environment(extra_environment);
  std::vector<char*> args = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);
  const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), flags, 0600);
  if (err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  } else if (err_file == out_file) {
    // File actions run in the order added, so descriptor 1 is already open here. Duplicating it
    // makes both streams share one file offset; a second open without O_APPEND would let them
    // overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), flags, 0600);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitForChild(pid_t pid, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return ExitStatus(status);
    // Checked after waitpid, so even a limit of 0 ms collects a child that has already ended.
    if (done < 0 || Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int RunCommand(const std::vector<std::string>& argv,
               const std::vector<std::string>& extra_environment, std::string* output,
               int timeout_ms) {
  char out_file[] = "/tmp/quibex_command_XXXXXX";
  const int fd = mkstemp(out_file);
  if (fd < 0) return -1;
  close(fd);
  const pid_t pid = SpawnChild(argv, extra_environment, out_file, out_file, false);
  int status = pid < 0 ? -1 : WaitForChild(pid, timeout_ms);
  if (pid > 0 && status < 0) {
    kill(pid, SIGKILL);
    // Reaps the killed child, so that it does not stay a zombie and its output file is read after
    // its end.
    WaitForChild(pid, 5000);
  }
  if (output != nullptr) *output = ReadWholeFile(out_file);
  unlink(out_file);
  return status;
}

pid_t StartCommand(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_environment, const std::string& log_file) {
  return SpawnChild(argv, extra_environment, log_file, log_file, true);
}

int StopCommand(pid_t pid, int signal_number, int timeout_ms) {
  if (pid <= 0) return -1;
  kill(pid, signal_number);
  const int status = WaitForChild(pid, timeout_ms);
  if (status >= 0) return status;
  kill(pid, SIGKILL);
  WaitForChild(pid, 5000);
  return -1;
}

std::uint16_t FreeLoopbackPort() {
  platform::Socket s = platform::SocketOpenTcp();
  if (s == platform::kInvalidSocket) return 0;
  std::uint16_t port = 0;
  // Port 0 lets the system choose; the number must be read before the socket closes.
  if (platform::SocketBindLoopback(s, 0) == 0) port = platform::SocketLocalPort(s);
  platform::SocketClose(s);
  return port;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace QuibexTest
