// The built quibex-server as a child process, for the process tests and the
// load run: started on an ephemeral port with its standard error going to a
// log file, signalled and waited for. Also the plain blocking frame exchange
// that both use to talk to it. Linux only (fork and exec, /proc).
//
// Thread safety: ServerProcess belongs to one thread; Exchange may run on
// many threads at once (the pass phrase is process-wide).
#ifndef QUIBEX_SERVER_TESTING_SERVER_PROCESS_H_
#define QUIBEX_SERVER_TESTING_SERVER_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace AdServer {
namespace test {

class ServerProcess {
 public:
  ServerProcess() = default;
  // Kills a server still running.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Runs `program` with `args` and QUIBEX_PASSPHRASE=`pass_phrase` in its
  // environment, standard error to `log_file`, and waits (bounded) for its
  // "listening on port N" line. False, with `*error`, when it exits or says
  // nothing in time.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& pass_phrase, const std::string& log_file, std::string* error);
  // As Start, but standard error goes into a pipe: Start reads it up to the
  // "listening on port N" line and no further. The read end is then the
  // caller's to leave unread (LogPipe) or to close (CloseLogPipe).
  bool StartWithLogPipe(const std::string& program, const std::vector<std::string>& args,
                        const std::string& pass_phrase, std::string* error);
  int LogPipe() const { return log_pipe_; }
  void CloseLogPipe();
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool Running();
  // Sends `signal_number` and waits (bounded) for the exit. The exit status,
  // 128 + signal for a process killed by a signal, or -1 on a time-out (the
  // process is then killed).
  int StopWith(int signal_number);
  // Resident and peak resident memory in KiB, from /proc; -1 when unknown.
  long ResidentKiB() const;
  long PeakResidentKiB() const;
  std::string Log() const;
  // The descriptors the server holds open now (from /proc); -1 when unknown.
  int OpenDescriptors() const;
  // The server's threads now (from /proc); -1 when unknown.
  long Threads() const { return StatusField("Threads:"); }

 private:
  long StatusField(const char* field) const;

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string log_file_;
  int log_pipe_ = -1;
};

// Runs `program` with `args` to its end; its standard output in `*out` and,
// when `err` is given, its standard error in `*err`. The exit status, or -1
// when it could not run or did not end within 30 s.
int RunToEnd(const std::string& program, const std::vector<std::string>& args,
             const std::string& pass_phrase, std::string* out, std::string* err = nullptr);

// The pause between connecting and sending, as the engine makes it: its
// handler sends at its first 50 ms poll after the connection is reported.
constexpr int kEnginePauseMs = 20;

// One request on a new connection to 127.0.0.1:port: waits `pause_ms` after
// connecting, sends `request` as one encrypted frame and reads one reply
// frame, decrypted into `*reply`. False when the connection fails, closes
// before a whole reply, or `timeout_ms` passes. `*reply_microseconds`, when
// given, is the time from the send to the whole reply. `source` is the
// connection's source address in host byte order (0: the system's choice;
// any of 127.0.0.0/8 is this machine and another peer to the server).
bool Exchange(std::uint16_t port, const std::string& request, std::string* reply,
              int timeout_ms = 15000, int pause_ms = kEnginePauseMs,
              long long* reply_microseconds = nullptr, std::uint32_t source = 0);

// Sends all of `bytes` on `s`, however the socket splits them. False when a
// send fails.
bool SendWhole(platform::Socket s, const std::string& bytes);

}  // namespace test
}  // namespace AdServer

#endif  // QUIBEX_SERVER_TESTING_SERVER_PROCESS_H_
