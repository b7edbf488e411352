// libFuzzer harness for the engine's stored files as it loads them
// (ADE::LoadMessage): a stored report, a zone cache and a file cache.
//
// The input is the plaintext of a file: the harness encrypts it with its own
// pass phrase, writes it into a folder of its own under each of the three
// kinds of name and loads it as the engine does. Properties: every file that
// decrypts loads; what loads is exactly what the bytes parse to, with its
// serialized form in `buffer`; a file that does not parse loads as the empty
// message the handlers skip.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "ade/file_cipher.h"
#include "ade/message.h"
#include "cipher/passphrase_cipher.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "stored_file_fuzz: %s\n", what);
  std::abort();
}

// The folder is set up once for the whole run and removed at exit.
struct Folder {
  Folder() {
    Transport::SetPassPhrase("stored file fuzz phrase");
    std::error_code error;
    path = (std::filesystem::temp_directory_path(error) /
            ("quibex_stored_file_fuzz_" + std::to_string(std::rand())))
               .string();
    std::filesystem::create_directories(path, error);
  }
  ~Folder() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
  std::string path;
};

// name and prefix as the report handler, the zone handler and the file
// handler load them.
struct StoredName {
  const char* name;
  const char* prefix;
};
constexpr StoredName kNames[] = {{"200935749123", ""}, {"MAIN", "ez_"}, {"top.gif", "gf_"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  if (size > static_cast<std::size_t>(INT_MAX)) return 0;
  int length = static_cast<int>(size);
  const platform::MallocBuffer stored = ADE::EncryptFileData(data, length);
  if (stored == nullptr) Fail("the file cipher refused to encrypt");
  const ADE::Message expected(data, static_cast<int>(size));
  for (const StoredName& file : kNames) {
    const std::string path = folder.path + "/" + file.prefix + file.name;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(stored.get()), length);
      if (!out) Fail("the stored file cannot be written");
    }
    ADE::Message loaded;
    if (!ADE::LoadMessage(&loaded, folder.path, file.name, file.prefix)) {
      Fail("a file that decrypts does not load");
    }
    if (!(loaded == expected)) Fail("what loads is not what the bytes parse to");
    ADE::Message reserialized = expected;
    reserialized.Serialize();
    if (loaded.buffer != reserialized.buffer) Fail("the loaded buffer is not the message's form");
    if (loaded.version != ADE::kProtocolVersion && loaded.kind != 0) {
      Fail("bytes that do not parse load as a message");
    }
  }
  return 0;
}
