// Other programs run as child processes, for the tests and the load run that
// start a database server or a load balancer of their own: one to its end
// with its output kept, or one left running with its output in a log file.
// Linux only (posix_spawn, waitpid).
//
// Thread safety: stateless; a running child belongs to the caller that
// started it.
#ifndef QUIBEX_TESTS_SUPPORT_CHILD_PROCESS_H_
#define QUIBEX_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace QuibexTest {

// Runs `argv` (argv[0] a path, or a name looked up in PATH) with this
// process's environment plus `extra_environment` ("NAME=value", replacing a
// variable of that name), standard input from /dev/null, standard output and
// standard error together into `*output` (when given). Waits at most
// `timeout_ms`, then kills it. The exit status, 128 + signal for a child
// ended by a signal, or -1 when it could not start or was killed for the
// time-out.
int RunCommand(const std::vector<std::string>& argv,
               const std::vector<std::string>& extra_environment, std::string* output,
               int timeout_ms);

// Starts `argv` with the environment and standard input RunCommand gives
// it and returns at once: its process id, or -1. Standard output goes into
// the file `out_file`; standard error into the descriptor `err_fd` when it
// is not -1, else into the file `err_file` (the same name: one file for
// both). The files are made when missing and emptied first unless `append`.
pid_t SpawnChild(const std::vector<std::string>& argv,
                 const std::vector<std::string>& extra_environment, const std::string& out_file,
                 const std::string& err_file, bool append, int err_fd = -1);

// Starts `argv` as RunCommand does, with standard output and standard error
// appended to `log_file`, and returns at once: its process id, or -1.
pid_t StartCommand(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_environment, const std::string& log_file);

// Sends `signal_number` to a child that StartCommand started and waits at
// most `timeout_ms` for its end, then kills it. Its exit status as
// RunCommand gives it.
int StopCommand(pid_t pid, int signal_number, int timeout_ms);

// Waits at most `timeout_ms` for the child `pid` to end: its exit status as
// RunCommand gives it, or -1 while it still runs (or is no child of ours).
int WaitForChild(pid_t pid, int timeout_ms);

// A port that was free on 127.0.0.1 a moment ago (0 when none could be
// had), for a program that must be told its port.
std::uint16_t FreeLoopbackPort();

// The whole text of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace QuibexTest

#endif  // QUIBEX_TESTS_SUPPORT_CHILD_PROCESS_H_
