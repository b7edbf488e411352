// Processor time of threads and processes for the idle rows of the
// benchmarks, read from /proc (Linux): the scheduler's nanosecond count of
// each thread (schedstat), or its clock ticks (stat) where the kernel keeps
// no schedstat. Where /proc does not tell, every reader says false.
//
// The idle floor is a process of its own that loads nothing of ours: it
// wakes once per poll period and does nothing else (tools/bench/idle_process),
// so that an idle component that polls is compared with the least any
// polling program costs.
//
// Thread safety: stateless; a started idle process belongs to the caller.
#ifndef QUIBEX_TOOLS_BENCH_PROCESSOR_TIME_H_
#define QUIBEX_TOOLS_BENCH_PROCESSOR_TIME_H_

#include <string>
#include <vector>

namespace bench {

// The thread ids of process `pid` ("self": this process); empty when /proc
// does not tell.
std::vector<std::string> ThreadIds(const std::string& pid);

// The processor time that the threads `tids` of `pid` have used, in
// nanoseconds, summed; threads that have ended count no more. False when
// none of them can be read.
bool ThreadsProcessorNs(const std::string& pid, const std::vector<std::string>& tids, double* ns);

// The ids in `after` that are not in `before`.
std::vector<std::string> NewThreads(const std::vector<std::string>& before,
                                    const std::vector<std::string>& after);

// Starts the idle process `program` waking every `period_ms` until it is
// ended; its process id as text, or "" where it cannot be started.
std::string StartIdleProcess(const std::string& program, int period_ms);

// Ends a process that StartIdleProcess started.
void EndIdleProcess(const std::string& pid);

}  // namespace bench

#endif  // QUIBEX_TOOLS_BENCH_PROCESSOR_TIME_H_
