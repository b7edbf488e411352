// zone_watch: simulated plug-ins that ask for one zone over and over, for a
// campaign change made while they ask (scripts/cluster.sh --campaign).
//
//   zone_watch PORT PLUGINS SECONDS ZONE CONTENT PAUSE_MS
//
// Each of PLUGINS threads asks PORT (a balancer in front of several server
// instances) for ZONE on a new connection per request, as the engine does,
// from the loopback addresses 127.0.0.2 and up, pausing PAUSE_MS after each
// answer or failure (so that a balancer's per-source rate limit is not what
// is measured), until SECONDS have passed.
// The pass phrase comes from QUIBEX_PASSPHRASE. At the end it prints one
// line of key=value pairs:
//
//   replies=R failed=F with=W last_with_ms=T first_without_ms=U
//
// where W counts the replies whose items name CONTENT, T is the wall-clock
// time (ms since 1970) at which the last of them was received (0: none) and
// U the time of the first reply without it (0: none). Exits 2 on a usage
// error, 1 when no request was answered.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ade/message.h"
#include "cipher/passphrase_cipher.h"
#include "cli/pass_phrase_source.h"
#include "server/testing/server_process.h"
#include "tools/bench/plugin_swarm.h"

namespace {

std::int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Watch {
  std::uint16_t port = 0;
  std::string zone;
  std::string content;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds pause{0};
  std::atomic<long> replies{0};
  std::atomic<long> failed{0};
  std::atomic<long> with{0};
  std::atomic<std::int64_t> last_with_ms{0};
  std::atomic<std::int64_t> first_without_ms{0};

  void Plugin(int index) {
    ADE::Message request(ADE::kZoneKind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
    request.zone = zone;
    const std::string bytes = bench::Bytes(request);
    for (bool first = true; std::chrono::steady_clock::now() < deadline; first = false) {
      if (!first) std::this_thread::sleep_for(pause);
      std::string answer;
      if (!AdServer::test::Exchange(port, bytes, &answer, 15000, 0, nullptr,
                                    bench::SourceAddress(index))) {
        ++failed;
        continue;
      }
      const ADE::Message reply(answer.data(), static_cast<int>(answer.size()));
      if (reply.kind != ADE::kZoneKind) {
        ++failed;
        continue;
      }
      ++replies;
      const std::int64_t now = WallMs();
      const bool named =
          std::any_of(reply.bannerItems.begin(), reply.bannerItems.end(),
                      [this](const ADE::BannerItem& item) { return item.contentName == content; });
      if (named) {
        ++with;
        std::int64_t seen = last_with_ms.load();
        while (seen < now && !last_with_ms.compare_exchange_weak(seen, now)) {
        }
      } else {
        std::int64_t zero = 0;
        first_without_ms.compare_exchange_strong(zero, now);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: zone_watch PORT PLUGINS SECONDS ZONE CONTENT PAUSE_MS\n");
    return 2;
  }
  std::string phrase, error;
  if (!Cli::ReadPassPhrase("", &phrase, &error)) {
    std::fprintf(stderr, "zone_watch: %s\n", error.c_str());
    return 2;
  }
  Transport::SetPassPhrase(phrase);
  Watch watch;
  watch.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const int plugins = std::max(1, std::atoi(argv[2]));
  watch.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
  watch.zone = argv[4];
  watch.content = argv[5];
  watch.pause = std::chrono::milliseconds(std::max(0, std::atoi(argv[6])));
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(plugins));
  for (int i = 0; i < plugins; ++i) threads.emplace_back([&watch, i] { watch.Plugin(i); });
  for (std::thread& thread : threads) thread.join();
  std::printf("replies=%ld failed=%ld with=%ld last_with_ms=%lld first_without_ms=%lld\n",
              watch.replies.load(), watch.failed.load(), watch.with.load(),
              static_cast<long long>(watch.last_with_ms.load()),
              static_cast<long long>(watch.first_without_ms.load()));
  return watch.replies.load() > 0 ? 0 : 1;
}
