#include "ade/file_handler.h"

#include <memory>
#include <new>

#include "ade/file_utilities.h"
#include "ade/message_file.h"
#include "platform/files.h"

namespace ADE {

const char kFileCachePrefix[] = "gf_";

FileHandler::FileHandler(const MessageHandlerTimings& timings) : MessageHandler(timings) {}

FileHandler::~FileHandler() { Stop(); }

bool FileHandler::Start(Transport::IService* service, const std::string& application_id,
                        const std::string& version, const std::string& remote_host, int remote_port,
                        const std::string& local_host, int local_port) {
  try {
    platform::MutexLock lock(&subscriber_lock_);
    application_id_ = application_id;
    version_ = version;
  } catch (...) {
    return false;
  }
  return MessageHandler::Start(service, remote_host, remote_port, local_host, local_port);
}

void FileHandler::Stop() {
  // First: the worker may be waiting for the subscriber lock inside a hook.
  MessageHandler::Stop();
  platform::MutexLock lock(&subscriber_lock_);
  application_id_.clear();
  version_.clear();
  waiting_.Clear();
}

void FileHandler::SetFolder(const std::string& folder) {
  try {
    platform::MutexLock lock(&subscriber_lock_);
    folder_ = folder;
  } catch (...) {
    // The folder stays as it was.
  }
}

bool FileHandler::AddSubscriber(IFileSubscriber* subscriber) {
  if (subscriber == nullptr) return false;
  try {
    std::string folder;
    {
      platform::MutexLock lock(&subscriber_lock_);
      folder = folder_;
    }
    if (ServeFromCache(subscriber, folder)) return false;
    std::unique_ptr<Message> request;
    {
      platform::MutexLock lock(&subscriber_lock_);
      waiting_.Add(subscriber);
      request = std::make_unique<Message>(kFileKind, "", application_id_, version_);
    }
    request->placeId = subscriber->GetPlaceId();
    request->contentName = subscriber->GetContentName();
    request->Serialize();
    // Posting throws nothing; a request it does not take is deleted here.
    // Refused or not, the subscriber now waits for its file.
    Message* posting = request.release();
    if (PostRequestUnlessQueued(posting, subscriber->GetContentName()) != PostResult::kPosted) {
      delete posting;
    }
    return true;
  } catch (...) {
    // Without memory the subscriber waits for a later reply of its file.
    return false;
  }
}

bool FileHandler::ServeFromCache(IFileSubscriber* subscriber, const std::string& folder) {
  Message cached;
  if (!LoadMessage(&cached, folder, subscriber->GetContentName(), kFileCachePrefix)) return false;
  // A cached file without bytes (never written here) would serve nothing.
  if (cached.kind != kFileKind || cached.blob1.empty()) return false;
  // Windows finds one file under names that differ in case or in trailing
  // dots and spaces, so the file may hold another banner: that is a miss,
  // and the fetched reply replaces it.
  if (cached.contentName != subscriber->GetContentName()) return false;
  // A banner in use never looks old to the zone handler's clean-up of the
  // cache.
  platform::TouchFile(StoredFilePath(folder, subscriber->GetContentName(), kFileCachePrefix));
  if (subscriber->RequestDownload()) {
    subscriber->CompleteDownload(cached.blob1.data(), static_cast<int>(cached.blob1.size()));
  }
  return true;
}

void FileHandler::RemoveSubscriber(IFileSubscriber* subscriber) {
  if (subscriber == nullptr) return;
  const std::string& place = subscriber->GetPlaceId();
  platform::MutexLock lock(&subscriber_lock_);
  waiting_.RemovePlace(place);
}

std::size_t FileHandler::WaitingCountForTesting() {
  platform::MutexLock lock(&subscriber_lock_);
  return waiting_.size();
}

bool FileHandler::PrepareRequest(Message* request) {
  current_content_.clear();
  if (request == nullptr) return false;
  current_content_ = request->contentName;
  platform::MutexLock lock(&subscriber_lock_);
  IFileSubscriber* first = waiting_.FirstOfPlace(request->placeId);
  return first != nullptr && first->RequestDownload();
}

void FileHandler::HandleReply(Message* message) {
  if (message == nullptr || message->kind != kFileKind) return;
  // A reply for another file must not overwrite that file's cache for good.
  if (message->contentName != current_content_) return;
  if (message->blob1.empty()) {
    HandleFailure(message);
    return;
  }
  std::string folder;
  {
    platform::MutexLock lock(&subscriber_lock_);
    folder = folder_;
  }
  // Refused for a content name that is not a plain file name: such a file
  // is never cached, but still served below.
  SaveMessage(message, folder, message->contentName, kFileCachePrefix);
  const void* data = message->blob1.data();
  const int length = static_cast<int>(message->blob1.size());
  platform::MutexLock lock(&subscriber_lock_);
  // One banner may serve thousands of places, each a callback: a stop is
  // seen between two of them. The places not served stay off the list; the
  // stop empties it anyway.
  for (IFileSubscriber* waiting : waiting_.TakeContent(message->contentName)) {
    if (StopRequested()) break;
    waiting->CompleteDownload(data, length);
  }
}

void FileHandler::HandleFailure(Message* /*request*/) {}

}  // namespace ADE
