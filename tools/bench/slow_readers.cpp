// The slow-reader attack on the reference ad server (a benchmark step, not a
// test): the built quibex-server as a process with its default linger time,
// and N readers at once (default 200, from 127.0.0.2 to 127.0.0.11), each
// asking for a 4 MiB banner, reading it at 1 KiB/s and closing after 5 s,
// past the linger time, with most of the reply unread. Repeated RUNS times
// (default 5) on one server. Prints one line per run (whether the server
// still answers a zone request, its resident memory) and a summary; exits
// non-zero when the server died or stopped answering in any run.
//
// Usage: slow_readers [readers] [runs] [server]
//   server: the quibex-server to attack (default: this build's)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ade/message.h"
#include "cipher/passphrase_cipher.h"
#include "platform/socket.h"
#include "server/testing/server_process.h"

namespace {

const char kPhrase[] = "slow reader pass phrase";
const char kZone[] = "SLOWZONE";

std::string Bytes(const ADE::Message& m) {
  std::string out;
  m.SerializeTo(out);
  return out;
}

std::string Frame(const std::string& message) {
  Transport::CipherBuffer body =
      Transport::EncryptBuffer(message.data(), static_cast<int>(message.size()));
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((message.size() >> (8 * i)) & 0xFF);
  frame.append(reinterpret_cast<const char*>(body.get()), message.size());
  return frame;
}

// One reader from 127.0.0.(2 + index % 10): asks for big.gif, reads 1 KiB a
// second for `seconds`, then closes.
void SlowReader(std::uint16_t port, int index, const std::string& request, int seconds) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000002u + static_cast<unsigned>(index % 10));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(0x7F000001u);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[1024];
    for (int second = 0; second < seconds; ++second) {
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const int readers = argc > 1 ? std::atoi(argv[1]) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string program = argc > 3 ? argv[3] : QUIBEX_SERVER_PATH;
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("quibex-slow-readers-" + std::to_string(::getpid()));
  fs::create_directories(folder / "banners");
  std::ofstream(folder / "banners" / "big.gif", std::ios::binary) << std::string(4 << 20, 'b');
  std::ofstream(folder / "zone.ini", std::ios::binary)
      << "[banner]\nzone = " << kZone
      << "\nplace = P1\ncontent = big.gif\nstart = 01.01.2009\nend = 31.12.2099\n";
  Transport::SetPassPhrase(kPhrase);
  platform::SocketStartup();
  AdServer::test::ServerProcess server;
  std::string error;
  if (!server.Start(program,
                    {"--port", "0", "--zone", (folder / "zone.ini").string(), "--banners",
                     (folder / "banners").string(), "--db", (folder / "reports.db").string()},
                    kPhrase, (folder / "server.log").string(), &error)) {
    std::fprintf(stderr, "slow_readers: %s\n", error.c_str());
    return 1;
  }
  ADE::Message file(ADE::kFileKind, "", "SLOW", ADE::kProtocolVersion);
  file.placeId = "P1";
  file.contentName = "big.gif";
  const std::string request = Frame(Bytes(file));
  ADE::Message zone(ADE::kZoneKind, "", "SLOW", ADE::kProtocolVersion);
  zone.zone = kZone;
  int survived = 0;
  for (int run = 1; run <= runs; ++run) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(readers));
    for (int i = 0; i < readers; ++i) {
      threads.emplace_back(SlowReader, server.port(), i, request, 5);
    }
    for (std::thread& t : threads) t.join();
    // Past the linger time, so that the sweeper has had its turn.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::string reply;
    const bool answers =
        server.Running() && AdServer::test::Exchange(server.port(), Bytes(zone), &reply, 15000);
    std::printf(
        "run %d: %d readers of 4 MiB at 1 KiB/s closed after 5 s: server %s, %ld KiB "
        "resident\n",
        run, readers, answers ? "answers" : "DEAD OR SILENT", server.ResidentKiB());
    std::fflush(stdout);
    if (!answers) break;
    ++survived;
  }
  std::printf("slow readers: the server survived %d of %d runs\n", survived, runs);
  if (server.Running()) server.StopWith(SIGTERM);
  platform::SocketCleanup();
  fs::remove_all(folder);
  return survived == runs ? 0 : 1;
}
