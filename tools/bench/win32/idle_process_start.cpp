// Windows: the benchmarks start no child processes there, so there is no idle floor.
#include <string>

#include "tools/bench/processor_time.h"

namespace bench {

std::string StartIdleProcess(const std::string&, int) { return std::string(); }

void EndIdleProcess(const std::string&) {}

}  // namespace bench
