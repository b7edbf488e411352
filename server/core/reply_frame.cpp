#include "server/core/reply_frame.h"

#include "ade/message.h"
#include "cipher/passphrase_cipher.h"

namespace AdServer {

std::shared_ptr<const std::string> ReplyFrame(const std::string& message) {
  const Transport::CipherBuffer body =
      Transport::EncryptBuffer(message.data(), static_cast<int>(message.size()));
  if (body == nullptr) return nullptr;
  auto frame = std::make_shared<std::string>(4, '\0');
  for (int i = 0; i < 4; ++i) (*frame)[i] = static_cast<char>((message.size() >> (8 * i)) & 0xFF);
  frame->append(reinterpret_cast<const char*>(body.get()), message.size());
  return frame;
}

std::shared_ptr<const std::string> FileReplyFrame(const std::string& name, std::string bytes) {
  // The reply RequestHandler makes for a file request: kind, version, the
  // content name and the bytes; nothing of the request besides the name.
  // Each copy of a large banner goes as soon as the next is made.
  std::string message;
  {
    ADE::Message reply(ADE::kFileKind, "", "", ADE::kProtocolVersion);
    reply.contentName = name;
    reply.SetBlob1(bytes.data(), static_cast<int>(bytes.size()));
    std::string().swap(bytes);
    reply.SerializeTo(message);
  }
  return ReplyFrame(message);
}

}  // namespace AdServer
