// Message handler timings for the engine's tests.
#ifndef QUIBEX_ADE_TESTING_SHORT_TIMINGS_H_
#define QUIBEX_ADE_TESTING_SHORT_TIMINGS_H_

#include <chrono>

#include "ade/message_handler.h"

namespace ADE {
namespace test {

// Short polls so that the engine's tests run quickly, with connection and
// reply waits still long enough for a loaded machine.
inline MessageHandlerTimings ShortTimings(int reply_polls = 500, int connect_polls = 100) {
  MessageHandlerTimings timings;
  timings.poll_period = std::chrono::milliseconds(10);
  timings.local_connect_polls = connect_polls;
  timings.remote_connect_polls = connect_polls;
  timings.reply_polls = reply_polls;
  return timings;
}

}  // namespace test
}  // namespace ADE

#endif  // QUIBEX_ADE_TESTING_SHORT_TIMINGS_H_
