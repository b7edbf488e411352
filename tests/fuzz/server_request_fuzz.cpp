// libFuzzer harness for the reference server's request handling
// (AdServer::RequestHandler): a decrypted request body in, a reply or a
// refusal out, with a zone table, a banner folder of one file and an
// in-memory report store that is opened afresh every few thousand inputs
// (every stored report stays in it, so one store for a whole run would grow
// until the process runs out of memory).
//
// Checks that a reply is only made for bytes that parse as a request of the
// protocol's version, that it parses itself, answers with the request's
// kind and carries the protocol version; and that a file reply never holds
// more than the served limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "ade/message.h"
#include "server/core/request_handler.h"
#include "server/core/zone_file.h"
#include "server/store/report_store.h"

namespace {

constexpr std::size_t kMaxFileBytes = 64;
constexpr int kInputsPerStore = 4096;

void Fail(const char* what) {
  std::fprintf(stderr, "server_request_fuzz: %s\n", what);
  std::abort();
}

// Set up once for the whole run; the banner folder is removed at exit.
struct Server {
  Server() {
    std::error_code error;
    folder = (std::filesystem::temp_directory_path(error) /
              ("quibex_request_fuzz_" + std::to_string(std::rand())))
                 .string();
    std::filesystem::create_directories(folder, error);
    std::ofstream(folder + "/top.gif", std::ios::binary) << "GIF89a banner";
    std::ofstream(folder + "/big.gif", std::ios::binary) << std::string(2 * kMaxFileBytes, 'b');
    ADE::BannerItem item;
    item.placeId = "P1";
    item.contentName = "top.gif";
    item.startTime = "01.01.2009 00:00:00";
    item.endTime = "31.12.2099 23:59:59";
    zones["MAIN"] = {item};
    Reopen();
  }
  void Reopen() {
    handler.reset();
    store.reset();
    std::string why;
    store = AdServer::ReportStore::Open(":memory:", &why);
    if (store == nullptr) Fail("the in-memory report store does not open");
    handler =
        std::make_unique<AdServer::RequestHandler>(&zones, folder, store.get(), kMaxFileBytes);
    inputs = 0;
  }
  ~Server() {
    handler.reset();
    store.reset();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
  std::string folder;
  AdServer::ZoneTable zones;
  std::unique_ptr<AdServer::ReportStore> store;
  std::unique_ptr<AdServer::RequestHandler> handler;
  int inputs = 0;  // handled by this store
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  if (size > 1u << 20) return 0;
  if (++server.inputs > kInputsPerStore) server.Reopen();
  // An exactly sized copy, so that a read past the end is seen.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size == 0 ? 1 : size]);
  for (std::size_t i = 0; i < size; ++i) copy[i] = data[i];
  const AdServer::Outcome outcome =
      server.handler->Handle(copy.get(), static_cast<int>(size), "127.0.0.1");
  if (outcome.refused) return 0;
  const ADE::Message request(copy.get(), static_cast<int>(size));
  if (request.version != ADE::kProtocolVersion) Fail("a request of another version was answered");
  const ADE::Message reply(outcome.reply.data(), static_cast<int>(outcome.reply.size()));
  if (reply.kind != request.kind) Fail("the reply's kind is not the request's");
  if (reply.version != ADE::kProtocolVersion) Fail("the reply does not carry the version");
  if (reply.kind == ADE::kFileKind && reply.blob1.size() > kMaxFileBytes) {
    Fail("a file above the limit was served");
  }
  return 0;
}
