/*
 * Turns a message into encrypted bytes on disk and back. Saving runs SerializeTo, EncryptFileData
 * and WriteWholeFile; loading runs ReadWholeFile, DecryptFileData and Parse. Both take their path
 * from StoredFilePath, whose empty result ends them before any file access.
 */
#include "ade/message_file.h"

#include <climits>

#include "ade/file_cipher.h"
#include "ade/file_utilities.h"
#include "ade/message.h"

namespace ADE {

bool SaveMessage(const Message* message, const std::string& folder, const std::string& name,
                 const std::string& prefix) {
  if (message == nullptr) return false;
  const std::string path = StoredFilePath(folder, name, prefix);
  if (path.empty()) return false;
  std::string bytes;
  message->SerializeTo(bytes);
  // The length is passed on as an int, so a larger size would not survive the cast.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return false;
  int length = static_cast<int>(bytes.size());
  platform::MallocBuffer encrypted = EncryptFileData(bytes.data(), length);
  if (encrypted == nullptr) return false;
  return WriteWholeFile(path, encrypted.get(), length, false);
}

bool LoadMessage(Message* message, const std::string& folder, const std::string& name,
                 const std::string& prefix) {
  if (message == nullptr) return false;
  const std::string path = StoredFilePath(folder, name, prefix);
  if (path.empty()) return false;
  int length = 0;
  platform::MallocBuffer stored = ReadWholeFile(path, length);
  if (stored == nullptr) return false;
  platform::MallocBuffer plain = DecryptFileData(stored.get(), length);
  stored.reset();
  if (plain == nullptr) return false;
  // The first step that changes the message: each earlier return leaves it as the caller passed
  // it.
  message->Parse(plain.get(), length);
  message->Serialize();
  return true;
}

}  // namespace ADE
