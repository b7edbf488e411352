// Measures the transport stack against a plain blocking TCP echo on
// loopback, interleaved in one run so that both see the same machine:
//  - request and reply times of 100-byte and 1 MiB messages: a transport
//    client sends one encrypted frame, a transport server answers with the
//    same message; the references are a blocking socket pair that echoes
//    frames of the same layout, unencrypted, and the same echo doing the
//    same RC4 work as the stack with the same cipher calls (the client
//    encrypts the request and decrypts the reply, the echo decrypts the
//    request and encrypts the reply). The references are written for speed:
//    buffers reused across frames, each frame's length and body sent with
//    one gather send, no copies beyond the cipher's own output. Printed as
//    the result lines of tools/bench/bench_lines.h, one per repetition
//    (QUIBEX_BENCH_REPETITIONS, default 9) of the median of its round trips;
//    within a repetition the three exchanges take turns, in an order that
//    rotates from one exchange to the next;
//  - the server's open descriptors after many connections that each make
//    one request, read its reply and close (plain text).
//
// Usage: transport_bench [connections]   (default 2000).
// The pass phrase is made up for the run. Everything runs on 127.0.0.1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cipher/passphrase_cipher.h"
#include "net/server.h"
#include "net/service.h"
#include "platform/socket.h"
#include "tools/bench/bench_lines.h"
#include "transport/service.h"

namespace {

using Clock = std::chrono::steady_clock;

// --- plain sockets -------------------------------------------------------

std::string LengthField(std::uint32_t n) {
  std::string field(4, '\0');
  for (int i = 0; i < 4; ++i) field[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return field;
}

bool WriteAll(platform::Socket s, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int error = 0;
    int n =
        platform::SocketSend(s, bytes.data() + done, static_cast<int>(bytes.size() - done), &error);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The frame's length and body in one gather send, the rest (if the socket
// took less) in plain sends.
bool WriteFrame(platform::Socket s, const void* body, std::uint32_t length) {
  unsigned char head[4];
  for (int i = 0; i < 4; ++i) head[i] = static_cast<unsigned char>((length >> (8 * i)) & 0xFF);
  int error = 0;
  const int n = platform::SocketSendGather(s, head, 4, body, static_cast<int>(length), &error);
  if (n < 0) return false;
  std::size_t done = static_cast<std::size_t>(n);
  const std::size_t total = 4 + static_cast<std::size_t>(length);
  while (done < total) {
    const int more = done < 4
                         ? platform::SocketSend(s, head + done, static_cast<int>(4 - done), &error)
                         : platform::SocketSend(s, static_cast<const char*>(body) + (done - 4),
                                                static_cast<int>(total - done), &error);
    if (more <= 0) return false;
    done += static_cast<std::size_t>(more);
  }
  return true;
}

bool ReadExactly(platform::Socket s, char* into, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    int error = 0;
    int n = platform::SocketRecv(s, into + got, static_cast<int>(count - got), &error);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// One frame: length then body, into `*body`, whose capacity is kept from
// frame to frame.
bool ReadFrame(platform::Socket s, std::string* body) {
  char length[4];
  if (!ReadExactly(s, length, 4)) return false;
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(length[i]);
  body->resize(n);
  return ReadExactly(s, &(*body)[0], n);
}

platform::Socket Listen(std::uint16_t* port) {
  platform::Socket s = platform::SocketOpenTcp();
  platform::SocketBindLoopback(s, 0);
  platform::SocketListen(s, 128);
  *port = platform::SocketLocalPort(s);
  return s;
}

// A blocking connection to 127.0.0.1:port with Nagle off, or invalid.
platform::Socket Connect(std::uint16_t port) {
  platform::Socket s = platform::SocketOpenTcp();
  std::uint32_t address = 0;
  platform::SocketResolve("127.0.0.1", &address);
  int rc = platform::SocketConnectStart(s, address, port);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (rc == platform::kErrWouldBlock && Clock::now() < deadline) {
    rc = platform::SocketConnectWait(s, 50);
  }
  if (rc != 0) {
    platform::SocketClose(s);
    return platform::kInvalidSocket;
  }
  platform::SocketSetNoDelay(s);
  return s;
}

// The reference: a thread that echoes every frame of one connection; with
// `cipher`, both ends make the stack's cipher calls (one EncryptInto per
// frame sent, one DecryptInto per frame received, into reused buffers).
class PlainEcho {
 public:
  explicit PlainEcho(bool cipher) : cipher_(cipher) {
    listening_ = Listen(&port_);
    thread_ = std::thread([this] { Serve(); });
    client_ = Connect(port_);
  }
  ~PlainEcho() {
    platform::SocketShutdown(client_, platform::kShutdownBoth);
    thread_.join();
    platform::SocketClose(client_);
    platform::SocketClose(listening_);
  }
  bool RoundTrip(const std::string& message) {
    const auto length = static_cast<std::uint32_t>(message.size());
    if (!cipher_) {
      return WriteFrame(client_, message.data(), length) && ReadFrame(client_, &reply_) &&
             reply_.size() == message.size();
    }
    sent_.resize(message.size());
    if (!Transport::EncryptInto(message.data(), static_cast<int>(length), &sent_[0]) ||
        !WriteFrame(client_, sent_.data(), length) || !ReadFrame(client_, &reply_)) {
      return false;
    }
    return Transport::DecryptInto(reply_.data(), static_cast<int>(reply_.size()), &reply_[0]) &&
           reply_.size() == message.size();
  }

 private:
  void Serve() {
    int error = 0;
    platform::Socket s = platform::SocketAccept(listening_, &error);
    if (s == platform::kInvalidSocket) return;
    platform::SocketSetNoDelay(s);
    std::string body;
    while (ReadFrame(s, &body)) {
      const auto length = static_cast<std::uint32_t>(body.size());
      if (!cipher_) {
        if (!WriteFrame(s, body.data(), length)) break;
        continue;
      }
      // In place: the frame's buffer is read again for the next frame.
      if (!Transport::DecryptInto(body.data(), static_cast<int>(length), &body[0]) ||
          !Transport::EncryptInto(body.data(), static_cast<int>(length), &body[0]) ||
          !WriteFrame(s, body.data(), length)) {
        break;
      }
    }
    platform::SocketClose(s);
  }

  const bool cipher_;
  std::uint16_t port_ = 0;
  platform::Socket listening_;
  platform::Socket client_;
  std::thread thread_;
  std::string sent_;   // reused from frame to frame
  std::string reply_;  // reused from frame to frame
};

// --- the transport stack -------------------------------------------------

// A server-side connection: answers every message with itself.
class Echo : public Transport::IHandler {
 public:
  explicit Echo(Transport::IPipe* pipe) : pipe_(pipe) {}
  void OnMessage(const void* data, int length) override { pipe_->Send(data, length); }

 private:
  Transport::IPipe* pipe_;
};

class EchoServer : public Transport::IConnectionHandler {
 public:
  void OnConnected(Transport::IPipe* pipe) override {
    std::lock_guard<std::mutex> lock(mutex_);
    echoes_.push_back(std::make_unique<Echo>(pipe));
    pipe->SetHandler(echoes_.back().get());
  }
  void OnDisconnected(Transport::IPipe*) override {}
  void OnConnectFailed() override {}

 private:
  std::mutex mutex_;
  // Kept to the end: a handler must outlive its pipe.
  std::vector<std::unique_ptr<Echo>> echoes_;
};

// The client side: waits for the reply to each request.
class Requester : public Transport::IConnectionHandler, public Transport::IHandler {
 public:
  void OnConnected(Transport::IPipe* pipe) override {
    pipe->SetHandler(this);
    std::lock_guard<std::mutex> lock(mutex_);
    pipe_ = pipe;
    changed_.notify_all();
  }
  void OnDisconnected(Transport::IPipe*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pipe_ = nullptr;
  }
  void OnConnectFailed() override {}
  void OnMessage(const void*, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    replied_ = length;
    changed_.notify_all();
  }
  bool WaitConnected() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return pipe_ != nullptr; });
  }
  bool RoundTrip(const std::string& message) {
    Transport::IPipe* pipe;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pipe = pipe_;
      replied_ = -1;
    }
    if (pipe == nullptr || pipe->Send(message.data(), static_cast<int>(message.size())) < 0) {
      return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return replied_ >= 0; }) &&
           replied_ == static_cast<int>(message.size());
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Transport::IPipe* pipe_ = nullptr;
  int replied_ = -1;
};

std::uint16_t WaitForPort(Transport::IServer* server) {
  auto* network =
      dynamic_cast<NET::Server*>(dynamic_cast<Transport::Server*>(server)->network_server());
  for (int i = 0; i < 1000 && network->ListeningPort() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return network->ListeningPort();
}

// Open descriptors of this process, or -1 where /proc does not tell.
int OpenDescriptors() {
  std::error_code error;
  int count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return error || count == 0 ? -1 : count;
}

double Median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

double MicrosecondsOf(const std::function<bool()>& action, bool* ok) {
  const auto start = Clock::now();
  *ok = action() && *ok;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::string MadeUpPassPhrase() {
  std::random_device random;
  std::string phrase;
  for (int i = 0; i < 24; ++i) phrase += static_cast<char>('a' + random() % 26);
  return phrase;
}

struct Sizes {
  const char* name;
  std::size_t bytes;
  int per_round;
};

bool MeasureRoundTrips(int repetitions, Requester* requester) {
  const Sizes sizes[] = {{"100 B", 100, 200}, {"1 MiB", 1u << 20, 10}};
  bool ok = true;
  for (const Sizes& size : sizes) {
    const std::string message(size.bytes, 'm');
    PlainEcho plain(false), ciphered(true);
    const bench::Measurement stack{"transport",
                                   std::string("request-reply ") + size.name,
                                   "transport stack",
                                   {"plain echo", "plain echo with RC4"}};
    const bench::Measurement plain_m{"transport", stack.kase, "plain echo", {}};
    const bench::Measurement ciphered_m{"transport", stack.kase, "plain echo with RC4", {}};
    // Interleaved: the three exchanges take turns, so that all three see
    // the same load, and the one that goes first rotates, so that none
    // always runs with the caches another has just warmed.
    const std::function<bool()> exchanges[3] = {[&] { return requester->RoundTrip(message); },
                                                [&] { return plain.RoundTrip(message); },
                                                [&] { return ciphered.RoundTrip(message); }};
    for (int repetition = 0; repetition < repetitions; ++repetition) {
      std::vector<double> us[3];
      for (int i = 0; i < size.per_round; ++i) {
        for (int k = 0; k < 3; ++k) {
          const int which = (i + k) % 3;
          us[which].push_back(MicrosecondsOf(exchanges[which], &ok));
        }
      }
      const std::vector<double>& stack_us = us[0];
      const std::vector<double>& plain_us = us[1];
      const std::vector<double>& ciphered_us = us[2];
      bench::PrintSample(stack, "ns", repetition, 1000 * Median(stack_us));
      bench::PrintSample(plain_m, "ns", repetition, 1000 * Median(plain_us));
      bench::PrintSample(ciphered_m, "ns", repetition, 1000 * Median(ciphered_us));
      std::fflush(stdout);
    }
  }
  if (!ok) std::fprintf(stderr, "transport_bench: some exchanges failed\n");
  return ok;
}

// One request per connection, as a raw client does it: connect, send one
// encrypted frame, read the reply, close.
void MeasureDescriptors(std::uint16_t port, int connections) {
  const std::string request = "one request";
  Transport::CipherBuffer body =
      Transport::EncryptBuffer(request.data(), static_cast<int>(request.size()));
  const std::string frame = LengthField(static_cast<std::uint32_t>(request.size())) +
                            std::string(reinterpret_cast<const char*>(body.get()), request.size());
  const int before = OpenDescriptors();
  int served = 0;
  const auto start = Clock::now();
  for (int i = 0; i < connections; ++i) {
    platform::Socket s = Connect(port);
    if (s == platform::kInvalidSocket) break;
    std::string reply;
    const bool ok = WriteAll(s, frame) && ReadFrame(s, &reply);
    platform::SocketClose(s);
    if (!ok) break;
    ++served;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const int right_after = OpenDescriptors();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int settled = OpenDescriptors();
  std::printf("%d of %d one-request connections served in %.2f s\n", served, connections, seconds);
  if (before < 0) {
    std::printf("open descriptors: not shown on this platform\n");
  } else {
    std::printf("server's extra open descriptors: %d right after, %d after 0.5 s\n",
                right_after - before, settled - before);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const int repetitions = bench::Repetitions();
  Transport::SetPassPhrase(MadeUpPassPhrase());
  NET::Service network;
  if (!network.Init()) {
    std::fprintf(stderr, "transport_bench: the socket library did not start\n");
    return 1;
  }
  Transport::Service transport;
  transport.Init(&network);
  EchoServer echo_server;
  Transport::IServer* server = transport.CreateServer();
  server->SetHandler(&echo_server);
  server->Start("", 0);
  const std::uint16_t port = WaitForPort(server);
  if (port == 0) {
    std::fprintf(stderr, "transport_bench: the server did not listen\n");
    return 1;
  }
  Requester requester;
  Transport::IClient* client = transport.CreateClient();
  client->SetHandler(&requester);
  client->Start("127.0.0.1", port);
  if (!requester.WaitConnected()) {
    std::fprintf(stderr, "transport_bench: the client did not connect\n");
    return 1;
  }
  const bool ok = MeasureRoundTrips(repetitions, &requester);
  transport.DestroyClient(client);
  MeasureDescriptors(port, connections);
  transport.DestroyServer(server);
  transport.Shutdown();
  network.Shutdown();
  Transport::ClearPassPhrase();
  return ok ? 0 : 1;
}
