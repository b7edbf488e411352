// ADE::FileHandler: fetches banner files for the zone subscribers. A file in
// the encrypted file cache (folder + separator + "gf_" + content name, the
// whole serialized file reply) is handed to the subscriber at once; otherwise
// the subscriber waits on a list and one file request (kind 6) is queued for
// its content name. A reply is cached and then handed to every subscriber
// that waits for its content name. A cache file counts only when the reply
// it holds names exactly the content asked for: Windows opens one file under
// names that differ in case or trailing dots and spaces. Serving a cache
// file sets its modification time to now, so that a banner in use never
// looks old to the zone handler, which removes cache files that no zone
// reply names and nobody used for a month.
//
// Thread safety: SetFolder, Start and Stop come from the owner's threads
// (not from a hook or a subscriber's callback); AddSubscriber and
// RemoveSubscriber from any thread (the zone handler's, with its lock held).
// The hooks run on the handler's worker. The subscriber lock guards the list
// and the request texts; it is taken after the zone handler's lock and never
// together with the base's queue lock. Subscribers are called with it held
// (except on a cache hit, on AddSubscriber's thread without it).
//
// Ownership: subscribers are only listed, never deleted: their owner removes
// them (RemoveSubscriber or Stop) before deleting them. Requests belong to
// the base from the moment they are posted; a refused one is deleted here.
//
// Failure: nothing is reported. A cache file that cannot be read or
// decrypted is a cache miss; a cache file that cannot be written is not
// noticed; a request that gets no reply leaves its subscribers waiting.
#ifndef QUIBEX_ADE_FILE_HANDLER_H_
#define QUIBEX_ADE_FILE_HANDLER_H_

#include <string>

#include "ade/ifile_subscriber.h"
#include "ade/message_handler.h"
#include "ade/waiting_subscribers.h"
#include "platform/mutex.h"

namespace ADE {

// The file name prefix of the file cache.
extern const char kFileCachePrefix[];

class FileHandler : public MessageHandler {
 public:
  explicit FileHandler(const MessageHandlerTimings& timings = MessageHandlerTimings());
  ~FileHandler() override;

  // Keeps the two texts for the file requests, then starts the base (see
  // MessageHandler::Start for the endpoints and for false).
  bool Start(Transport::IService* service, const std::string& application_id,
             const std::string& version, const std::string& remote_host, int remote_port,
             const std::string& local_host, int local_port);
  // Stops the base (ending the worker and freeing the queued requests), then
  // empties the list and the request texts. No subscriber is deleted.
  void Stop();
  // The storage folder of the file cache; empty: no cache. Set before Start.
  void SetFolder(const std::string& folder);

  // A cached file goes to the subscriber at once (if its RequestDownload
  // agrees) and the result is false. Otherwise the subscriber waits and the
  // result is true: a request for its content name is queued (a new one, or
  // one still queued already), or, when the handler is not started, none is,
  // and the subscriber waits for a later reply of its content name. False
  // also for null.
  bool AddSubscriber(IFileSubscriber* subscriber);
  // Takes every waiting subscriber of `subscriber`'s place id off the list.
  // Queued requests stay.
  void RemoveSubscriber(IFileSubscriber* subscriber);

  // For tests: the number of waiting subscribers.
  std::size_t WaitingCountForTesting();

 protected:
  // A file reply for the request under way: cached, then handed to the
  // waiting subscribers of its content name. A reply of another kind, of
  // another content name, or with an empty file changes nothing.
  void HandleReply(Message* message) override;
  // Nothing: the subscribers keep waiting.
  void HandleFailure(Message* request) override;
  // Asks the first waiting subscriber of the request's place whether to go
  // on (the request is sent either way).
  bool PrepareRequest(Message* request) override;

 private:
  // Serves `subscriber` from the cache; false on a miss.
  bool ServeFromCache(IFileSubscriber* subscriber, const std::string& folder);

  platform::Mutex subscriber_lock_;
  WaitingSubscribers waiting_ GUARDED_BY(subscriber_lock_);
  std::string application_id_ GUARDED_BY(subscriber_lock_);
  std::string version_ GUARDED_BY(subscriber_lock_);
  std::string folder_ GUARDED_BY(subscriber_lock_);
  // The content name of the request under way, taken before it is sent, so
  // that a reply for another file is not taken for it. Worker thread only.
  std::string current_content_;
};

}  // namespace ADE

#endif  // QUIBEX_ADE_FILE_HANDLER_H_
