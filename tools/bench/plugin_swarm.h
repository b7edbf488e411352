// Simulated plug-ins against one port (a load balancer in front of several
// server instances, for scripts/cluster.sh): each plug-in asks for its zone
// and a banner file and then sends its reports, each with client data of
// its own, on a new connection per request, as the engine does. A report
// that is not acknowledged (the connection closed, a refusal, no reply in
// time) is kept and sent again after a pause, as the plug-in keeps it on
// disk, until it is acknowledged or the run's time is up.
//
// Thread safety: RunSwarm runs its plug-ins on threads of its own and joins
// them before it returns.
#ifndef QUIBEX_TOOLS_BENCH_PLUGIN_SWARM_H_
#define QUIBEX_TOOLS_BENCH_PLUGIN_SWARM_H_

#include <cstdint>
#include <string>

#include "ade/message.h"

namespace bench {

struct SwarmOptions {
  std::uint16_t port = 0;
  int plugins = 200;
  int reports = 10;   // each plug-in's
  int pause_ms = 0;   // between one report's acknowledgement and the next report
  int seconds = 120;  // after this, reports not yet acknowledged are given up
  std::string run;    // a text in every report's client data that tells runs apart
  // When not empty: the client data of every acknowledged report, one a
  // line, written at the end; and "acknowledged N of M" rewritten every
  // 100 ms while the run goes on.
  std::string acknowledged_file;
  std::string progress_file;
};

struct SwarmCounts {
  int reports = 0;       // distinct reports made
  long attempts = 0;     // report sends, resends included
  int acknowledged = 0;  // distinct reports acknowledged
  int zones = 0;         // zone requests answered with items
  int files = 0;         // file requests answered with bytes
};

SwarmCounts RunSwarm(const SwarmOptions& options);

// The serialized message, as the plug-in sends it.
std::string Bytes(const ADE::Message& m);

// The plug-in's four places, by `index` modulo 4: paid game before, free
// game before, paid game after, free game after.
const char* PlaceOf(int index);

}  // namespace bench

#endif  // QUIBEX_TOOLS_BENCH_PLUGIN_SWARM_H_
