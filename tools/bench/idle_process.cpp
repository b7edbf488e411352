// The least a polling program costs: wakes once every PERIOD_MS (default
// 100) and does nothing else, until it is ended. It loads nothing of ours;
// the benchmarks' idle rows use it as their floor.
//
// Usage: idle_process [PERIOD_MS]
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const int period_ms = argc > 1 ? std::atoi(argv[1]) : 100;
  for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(period_ms > 0 ? period_ms : 100));
}
