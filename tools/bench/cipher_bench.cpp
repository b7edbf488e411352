// Group "cipher": what one call of the pass-phrase cipher costs, against an
// RC4 that keeps its key schedule (the least work that gives the same bytes:
// copy the scheduled state, run the keystream, into a fresh malloc'd buffer
// like the cipher's). The cipher hashes the pass phrase and schedules the key
// once, when the pass phrase is set, and copies the scheduled state on every
// call; the "set-up" case, an empty input, shows what a call costs besides
// the keystream, and the two parts of making the key are measured on their
// own.
//
// References: nettle's ARCFOUR always, into a fresh buffer as above and into
// a buffer the caller keeps (the least any call can cost: what the cipher's
// allocation and lock add shows against it); OpenSSL's RC4 through its
// legacy provider when the program was built with OpenSSL and the provider
// loads (a note line says why it is missing otherwise), which copies a
// cipher context per call and so is no floor.
//
// Usage: cipher_bench [Google Benchmark flags]; see gbench_lines.h.
#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ade/file_cipher.h"
#include "cipher/passphrase_cipher.h"
#include "tools/bench/gbench_lines.h"

#if QUIBEX_BENCH_OPENSSL
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace {

const char kGroup[] = "cipher";
const char kNettle[] = "ARCFOUR, schedule kept (nettle)";
// The least the same work can cost: no allocation, the output written into a
// buffer the caller keeps. The cipher's own calls allocate their output.
const char kNettleInto[] = "ARCFOUR, schedule kept, caller's buffer (nettle)";
// OpenSSL cannot copy a scheduled state as a plain value: each call copies a
// cipher context (EVP_CIPHER_CTX_copy), work that nettle and the cipher do
// not do, so it is shown beside them, not as their floor.
const char kOpenSsl[] = "RC4, schedule kept, context copied per call (OpenSSL)";

struct Case {
  const char* name;
  int size;
};

const Case kCases[] = {{"set-up (0 B)", 0},
                       {"64 B", 64},
                       {"1 KiB", 1024},
                       {"64 KiB", 64 * 1024},
                       {"1 MiB", 1024 * 1024}};

std::vector<unsigned char> RandomBytes(std::size_t size, std::mt19937& random) {
  std::vector<unsigned char> bytes(size);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

// A pass phrase drawn at start-up: none is built in.
std::string RandomPassPhrase() {
  std::random_device device;
  std::string phrase;
  for (int i = 0; i < 19; ++i) phrase += static_cast<char>('!' + device() % 94);
  return phrase;
}

void Md5(const std::string& text, std::uint8_t key[MD5_DIGEST_SIZE]) {
  md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  md5_digest(&md5, MD5_DIGEST_SIZE, key);
}

unsigned char* NewOutput(int size) {
  return static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1));
}

// RC4 keyed once; every call starts the keystream afresh from a copy.
class NettleKept {
 public:
  explicit NettleKept(const std::string& pass_phrase) {
    std::uint8_t key[MD5_DIGEST_SIZE];
    Md5(pass_phrase, key);
    arcfour_set_key(&scheduled_, sizeof key, key);
  }
  unsigned char* Crypt(const unsigned char* data, int size) const {
    unsigned char* out = NewOutput(size);
    arcfour_ctx rc4 = scheduled_;
    arcfour_crypt(&rc4, static_cast<std::size_t>(size), out, data);
    return out;
  }
  void CryptInto(const unsigned char* data, int size, unsigned char* out) const {
    arcfour_ctx rc4 = scheduled_;
    arcfour_crypt(&rc4, static_cast<std::size_t>(size), out, data);
  }

 private:
  arcfour_ctx scheduled_;
};

#if QUIBEX_BENCH_OPENSSL
class OpenSslKept {
 public:
  // Null when the legacy provider or its RC4 is not there.
  static OpenSslKept* Load(const std::string& pass_phrase, std::string* why) {
    if (OSSL_PROVIDER_load(nullptr, "legacy") == nullptr) {
      *why = "the OpenSSL legacy provider did not load";
      return nullptr;
    }
    OSSL_PROVIDER_load(nullptr, "default");
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    if (rc4 == nullptr) {
      *why = "the OpenSSL legacy provider has no RC4";
      return nullptr;
    }
    auto* kept = new OpenSslKept;
    std::uint8_t key[MD5_DIGEST_SIZE];
    Md5(pass_phrase, key);
    const bool keyed = kept->scheduled_ != nullptr && kept->work_ != nullptr &&
                       EVP_EncryptInit_ex2(kept->scheduled_, rc4, key, nullptr, nullptr) == 1;
    EVP_CIPHER_free(rc4);  // the context holds its own reference
    if (!keyed) {
      *why = "OpenSSL refused the RC4 key";
      delete kept;
      return nullptr;
    }
    return kept;
  }
  ~OpenSslKept() {
    EVP_CIPHER_CTX_free(scheduled_);
    EVP_CIPHER_CTX_free(work_);
  }
  // Null when OpenSSL refused a step.
  unsigned char* Crypt(const unsigned char* data, int size) const {
    unsigned char* out = NewOutput(size);
    int written = 0;
    if (EVP_CIPHER_CTX_copy(work_, scheduled_) != 1 ||
        EVP_EncryptUpdate(work_, out, &written, data, size) != 1 || written != size) {
      std::free(out);
      return nullptr;
    }
    return out;
  }

 private:
  EVP_CIPHER_CTX* scheduled_ = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* work_ = EVP_CIPHER_CTX_new();
};
#endif

// Same bytes as the cipher, or the reference measures other work.
bool SameAsCipher(const unsigned char* reference, const std::vector<unsigned char>& input) {
  Transport::CipherBuffer expected =
      Transport::EncryptBuffer(input.data(), static_cast<int>(input.size()));
  const bool same =
      expected && reference != nullptr && std::memcmp(expected.get(), reference, input.size()) == 0;
  std::free(const_cast<unsigned char*>(reference));
  return same;
}

template <typename Call>
void Loop(benchmark::State& state, int size, Call call) {
  for (auto _ : state) {
    unsigned char* out = call();
    if (out == nullptr) {
      state.SkipWithError("the cipher failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

}  // namespace

int main(int argc, char** argv) {
  std::mt19937 random(20240601);
  const std::string pass_phrase = RandomPassPhrase();
  Transport::SetPassPhrase(pass_phrase);
  static const NettleKept nettle(pass_phrase);
  std::vector<std::string> references = {kNettle, kNettleInto};
#if QUIBEX_BENCH_OPENSSL
  std::string why;
  static const OpenSslKept* openssl = OpenSslKept::Load(pass_phrase, &why);
  if (openssl != nullptr) {
    references.push_back(kOpenSsl);
  } else {
    bench::PrintNote(kGroup, std::string(kOpenSsl) + " skipped: " + why);
  }
#else
  bench::PrintNote(kGroup,
                   std::string(kOpenSsl) + " skipped: built without OpenSSL 3 (libssl-dev)");
#endif

  static std::vector<std::vector<unsigned char>> inputs;
  for (const Case& c : kCases) inputs.push_back(RandomBytes(c.size, random));
  if (!SameAsCipher(nettle.Crypt(inputs[2].data(), kCases[2].size), inputs[2])) {
    std::fprintf(stderr, "cipher_bench: the nettle reference gives other bytes\n");
    return 1;
  }
#if QUIBEX_BENCH_OPENSSL
  if (openssl != nullptr &&
      !SameAsCipher(openssl->Crypt(inputs[2].data(), kCases[2].size), inputs[2])) {
    std::fprintf(stderr, "cipher_bench: the OpenSSL reference gives other bytes\n");
    return 1;
  }
#endif

  for (std::size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    const Case c = kCases[i];
    const unsigned char* data = inputs[i].data();
    bench::Register({kGroup, c.name, "EncryptBuffer", references}, [=](benchmark::State& s) {
      Loop(s, c.size, [&] { return Transport::EncryptBuffer(data, c.size).release(); });
    });
    bench::Register({kGroup, c.name, "EncryptFileData", references}, [=](benchmark::State& s) {
      Loop(s, c.size, [&] {
        int length = c.size;
        return ADE::EncryptFileData(data, length).release();
      });
    });
    // The variant the transport and the file cipher use, into a reused buffer
    // as the nettle reference writes.
    bench::Register({kGroup, c.name, "EncryptInto", {kNettleInto}}, [=](benchmark::State& s) {
      std::vector<unsigned char> out(c.size > 0 ? c.size : 1);
      for (auto _ : s) {
        if (!Transport::EncryptInto(data, c.size, out.data())) {
          s.SkipWithError("the cipher failed");
          break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      }
      s.SetBytesProcessed(s.iterations() * c.size);
    });
    bench::Register({kGroup, c.name, kNettle, {kNettleInto}}, [=](benchmark::State& s) {
      Loop(s, c.size, [&] { return nettle.Crypt(data, c.size); });
    });
    bench::Register({kGroup, c.name, kNettleInto, {}}, [=](benchmark::State& s) {
      std::vector<unsigned char> out(c.size > 0 ? c.size : 1);
      for (auto _ : s) {
        nettle.CryptInto(data, c.size, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
      }
      s.SetBytesProcessed(s.iterations() * c.size);
    });
#if QUIBEX_BENCH_OPENSSL
    if (openssl != nullptr) {
      bench::Register({kGroup, c.name, kOpenSsl, {kNettle}}, [=](benchmark::State& s) {
        Loop(s, c.size, [&] { return openssl->Crypt(data, c.size); });
      });
    }
#endif
  }

  // The two parts of making the key, done once per pass phrase.
  bench::Register({kGroup, kCases[0].name, "MD5 of the pass phrase", {}},
                  [&pass_phrase](benchmark::State& s) {
                    std::uint8_t key[MD5_DIGEST_SIZE];
                    for (auto _ : s) {
                      Md5(pass_phrase, key);
                      benchmark::DoNotOptimize(key);
                    }
                  });
  bench::Register({kGroup, kCases[0].name, "ARCFOUR key schedule", {}},
                  [&pass_phrase](benchmark::State& s) {
                    std::uint8_t key[MD5_DIGEST_SIZE];
                    Md5(pass_phrase, key);
                    arcfour_ctx rc4;
                    for (auto _ : s) {
                      arcfour_set_key(&rc4, sizeof key, key);
                      benchmark::DoNotOptimize(rc4);
                    }
                  });
  return bench::RunBenchmarks(argc, argv);
}
