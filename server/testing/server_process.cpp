/*
 * Starts a server binary, learns its port from its standard error, and drives it with signals,
 * /proc and one-request TCP exchanges. Both start methods spawn the child and look again and again
 * until PortInLog yields a port, one rereading a log file whole, the other reading a pipe. The
 * process id field is the state the other methods hang on: above zero it names a child this object
 * has not yet reaped, and the methods that reap it reset the field to -1. RunToEnd and Exchange
 * work without a ServerProcess.
 */
#include "server/testing/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cipher/passphrase_cipher.h"
#include "platform/socket.h"
#include "tests/support/child_process.h"

namespace AdServer {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// `program` with `args`, QUIBEX_PASSPHRASE=`pass_phrase` in its environment,
// standard output and error as QuibexTest::SpawnChild puts them.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& pass_phrase, const std::string& out_file,
            const std::string& err_file, int err_fd = -1) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  return QuibexTest::SpawnChild(argv, {"QUIBEX_PASSPHRASE=" + pass_phrase}, out_file, err_file,
                                false, err_fd);
}

// Fills `into` with exactly `count` bytes or fails. The deadline is a point in time, so a peer
// that sends single bytes cannot stretch the wait. Less than a whole millisecond left rounds down
// to 0 and counts as timed out; a receive of 0 bytes, the peer's close, fails too.
bool ReadAll(platform::Socket s, char* into, std::size_t count, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < count) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || platform::SocketWaitReadable(s, left) <= 0) return false;
    int error = 0;
    const int n = platform::SocketRecv(s, into + got, static_cast<int>(count - got), &error);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The port of a "listening on port N" line in `log`, or 0 while there is no
// whole such line.
std::uint16_t PortInLog(const std::string& log) {
  const std::string marker = "listening on port ";
  const std::size_t at = log.find(marker);
  // The newline must have arrived: a log caught at "listening on port 54" may be the start of
  // 54321, and atoi would make it port 54.
  if (at == std::string::npos || log.find('\n', at) == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::atoi(log.c_str() + at + marker.size()));
}

}  // namespace

ServerProcess::~ServerProcess() {
  if (pid_ > 0) StopWith(SIGKILL);
  CloseLogPipe();
}

bool ServerProcess::StartWithLogPipe(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& pass_phrase, std::string* error) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *error = "cannot make a pipe";
    return false;
  }
  pid_ = Spawn(program, args, pass_phrase, "/dev/null", "", ends[1]);
  // The parent gives up its own write end; while it held one, the pipe would never report its end,
  // and a server that died early would cost the full 15 s below.
  close(ends[1]);
  log_pipe_ = ends[0];
  if (pid_ < 0) {
    *error = "cannot start " + program;
    return false;
  }
  // Byte by byte, so that nothing past the line is taken from the pipe.
  std::string log;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline && (port_ = PortInLog(log)) == 0) {
    pollfd ready = {log_pipe_, POLLIN, 0};
    // Waiting in slices of 100 ms brings the loop back to its deadline while the server is silent.
    if (poll(&ready, 1, 100) <= 0) continue;
    char c;
    if (read(log_pipe_, &c, 1) != 1) break;
    log += c;
  }
  if (port_ == 0) *error = "the server did not say its port: " + log;
  return port_ != 0;
}

void ServerProcess::CloseLogPipe() {
  if (log_pipe_ >= 0) close(log_pipe_);
  // The reset lets the destructor call this again after an explicit close without closing a
  // descriptor number that may since belong to something else.
  log_pipe_ = -1;
}

bool ServerProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          const std::string& pass_phrase, const std::string& log_file,
                          std::string* error) {
  log_file_ = log_file;
  pid_ = Spawn(program, args, pass_phrase, "/dev/null", log_file);
  if (pid_ < 0) {
    *error = "cannot start " + program;
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline) {
    const std::string log = QuibexTest::ReadWholeFile(log_file);
    port_ = PortInLog(log);
    if (port_ != 0) return true;
    // A dead child ends the wait early, with its log as the error. Running has then also reaped it
    // and cleared the process id.
    if (!Running()) {
      *error = "the server ended: " + log;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *error = "the server did not say its port: " + QuibexTest::ReadWholeFile(log_file);
  return false;
}

bool ServerProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG makes this a poll: 0 means the child still runs. Any other result ends the tracking,
  // since a reaped id may be reused by another process. The exit status is dropped here, so a
  // later StopWith returns -1.
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  pid_ = -1;
  return false;
}

int ServerProcess::StopWith(int signal_number) {
  if (pid_ <= 0) return -1;
  const int status = QuibexTest::StopCommand(pid_, signal_number, 20000);
  // Cleared whatever the outcome, so that neither a second call nor the destructor signals this id
  // again.
  pid_ = -1;
  return status;
}

long ServerProcess::StatusField(const char* field) const {
  if (pid_ <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(in, line)) {
    // `field` includes its colon, so the number starts right after the match. For "VmRSS:\t 5120
    // kB" atol skips the blanks, stops at the unit and gives 5120.
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  }
  return -1;
}

long ServerProcess::ResidentKiB() const { return StatusField("VmRSS:"); }
long ServerProcess::PeakResidentKiB() const { return StatusField("VmHWM:"); }
std::string ServerProcess::Log() const { return QuibexTest::ReadWholeFile(log_file_); }

int ServerProcess::OpenDescriptors() const {
  if (pid_ <= 0) return -1;
  std::error_code error;
  // With an error code the constructor does not throw when the process has gone; that case becomes
  // -1.
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", error);
  if (error) return -1;
  int count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) ++count;
  return count;
}

int RunToEnd(const std::string& program, const std::vector<std::string>& args,
             const std::string& pass_phrase, std::string* out, std::string* err) {
  char out_file[] = "/tmp/quibex_run_XXXXXX";
  char err_file[] = "/tmp/quibex_err_XXXXXX";
  // mkstemp is used for a unique name; its descriptor is closed at once because the child's output
  // is directed by path. Files also spare the parent from draining pipes while it waits.
  const int out_fd = mkstemp(out_file);
  if (out_fd < 0) return -1;
  close(out_fd);
  const int err_fd = err != nullptr ? mkstemp(err_file) : -1;
  if (err_fd >= 0) close(err_fd);
  const pid_t pid =
      Spawn(program, args, pass_phrase, out_file, err_fd >= 0 ? err_file : "/dev/null");
  const int status = pid < 0 ? -1 : QuibexTest::WaitForChild(pid, 30000);
  // A negative status from a started child means the wait failed or ran out: kill it, then wait
  // once more so that it leaves no zombie.
  if (pid > 0 && status < 0) {
    kill(pid, SIGKILL);
    QuibexTest::WaitForChild(pid, 5000);
  }
  *out = QuibexTest::ReadWholeFile(out_file);
  unlink(out_file);
  if (err_fd >= 0) {
    *err = QuibexTest::ReadWholeFile(err_file);
    unlink(err_file);
  }
  return status;
}

bool Exchange(std::uint16_t port, const std::string& request, std::string* reply, int timeout_ms,
              int pause_ms, long long* reply_microseconds, std::uint32_t source) {
  // One deadline covers the connecting and the reading of the reply, so the time spent on the
  // first is taken from the second.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  auto sent_at = Clock::now();
  platform::Socket s = platform::SocketOpenTcp();
  if (s == platform::kInvalidSocket) return false;
  std::uint32_t address = 0;
  bool ok = platform::SocketResolve("127.0.0.1", &address) &&
            (source == 0 || platform::SocketBindAddress(s, source, 0) == 0);
  int rc = ok ? platform::SocketConnectStart(s, address, port) : -1;
  while (rc == platform::kErrWouldBlock && Clock::now() < deadline) {
    rc = platform::SocketConnectWait(s, 50);
  }
  // Still kErrWouldBlock when the deadline passed is a failure as well.
  ok = rc == 0;
  if (ok) {
    platform::SocketSetNoDelay(s);
    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    Transport::CipherBuffer body =
        Transport::EncryptBuffer(request.data(), static_cast<int>(request.size()));
    std::string frame(4, '\0');
    // The length goes out lowest byte first: 300 (0x12C) becomes 2C 01 00 00. It is the plain
    // text's size, which the encrypted body shares.
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((request.size() >> (8 * i)) & 0xFF);
    frame.append(reinterpret_cast<const char*>(body.get()), request.size());
    // Taken again here so that connecting, the pause and encrypting stay out of the measured time.
    sent_at = Clock::now();
    ok = body != nullptr && SendWhole(s, frame);
  }
  unsigned char header[4] = {};
  std::uint32_t length = 0;
  // Skip empty frames (keep-alive probes) until the reply.
  while (ok && length == 0) {
    ok = ReadAll(s, reinterpret_cast<char*>(header), 4, deadline);
    length = static_cast<std::uint32_t>(header[0]) | header[1] << 8 | header[2] << 16 |
             static_cast<std::uint32_t>(header[3]) << 24;
  }
  std::string body;
  // Bounds the length from the wire at 64 MiB before a buffer of that size is allocated.
  if (ok && length > (1u << 26)) ok = false;
  if (ok) {
    body.resize(length);
    ok = ReadAll(s, &body[0], length, deadline);
  }
  if (ok) {
    Transport::CipherBuffer plain = Transport::DecryptBuffer(body.data(), static_cast<int>(length));
    ok = plain != nullptr;
    // The only write to `*reply`: after a failed exchange it keeps its old content.
    if (ok) reply->assign(reinterpret_cast<const char*>(plain.get()), length);
  }
  if (ok && reply_microseconds != nullptr) {
    *reply_microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent_at).count();
  }
  platform::SocketClose(s);
  return ok;
}

bool SendWhole(platform::Socket s, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int error = 0;
    const int n =
        platform::SocketSend(s, bytes.data() + done, static_cast<int>(bytes.size() - done), &error);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace test
}  // namespace AdServer
