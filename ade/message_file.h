// Message files: a message's serialized form, encrypted whole with the file
// cipher, stored at folder + separator + prefix + name. The file has no header
// or length of its own. Included by message.h.
//
// Only plain file names are accepted (see IsPlainFileName): neither the name
// nor prefix + name may hold a separator, a colon or a NUL byte, be "." or
// "..", or be empty, so that no file outside the folder is ever touched,
// whatever name a reply carries. An empty folder means no storage.
//
// Thread safety: stateless; any thread, with the message owned by the caller.
// Saving replaces a file atomically and durably (see file_utilities.h), so a
// concurrent load, or a restart after a crash or a power loss, sees the old
// message or the new one whole.
#ifndef QUIBEX_ADE_MESSAGE_FILE_H_
#define QUIBEX_ADE_MESSAGE_FILE_H_

#include <string>

namespace ADE {

class Message;

// Writes the message, serialized and encrypted, replacing any file of that
// name. Writes nothing when the message is null, the folder empty, the name
// not plain, or the cipher unavailable. True when the file was written. The
// message, its buffer included, is not changed.
bool SaveMessage(const Message* message, const std::string& folder, const std::string& name,
                 const std::string& prefix);

// Reads, decrypts and parses the file into the message, then serializes it so
// that `buffer` holds its serialized form. False, with the message unchanged,
// when the message is null, the folder empty, the name not plain, or the file
// missing, unreadable or undecryptable. True also when the bytes did not parse
// and the message is left empty (kind 0): callers that care test the kind.
bool LoadMessage(Message* message, const std::string& folder, const std::string& name,
                 const std::string& prefix);

}  // namespace ADE

#endif  // QUIBEX_ADE_MESSAGE_FILE_H_
