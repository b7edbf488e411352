// NET::Service: the root of the network layer. Starts and stops the socket
// library and creates, keeps and destroys clients and servers.
#ifndef QUIBEX_NET_SERVICE_H_
#define QUIBEX_NET_SERVICE_H_

#include <cstddef>
#include <list>

#include "net/iservice.h"
#include "platform/mutex.h"

namespace NET {

// How long Shutdown waits for name lookups that clients have given up and
// that are still with the resolver. A lookup that takes longer ends on its
// own thread later, touching nothing of the service (the module stays loaded
// for it).
constexpr int kShutdownLookupWaitMs = 500;

// Thread safety: as net/iservice.h says; one lock guards the lists and is
// never held while a client or server is stopped or deleted. See
// THREADS.md.
//
// Ownership: owns every client and server it created until Destroy*,
// Shutdown or the destructor deletes it.
class Service : public IService {
 public:
  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // Shutdown, then deletes whatever is left, started or not.
  ~Service() override;

  // The contracts of these are in net/iservice.h. Shutdown waits at most
  // kShutdownLookupWaitMs for name lookups; CreateServer makes a server
  // with the default watch interval.
  bool Init() override EXCLUDES(mutex_);
  bool Shutdown() override EXCLUDES(mutex_);
  IClient* CreateClient() override EXCLUDES(mutex_);
  void DestroyClient(IClient* client) override EXCLUDES(mutex_);
  IServer* CreateServer() override EXCLUDES(mutex_);
  void DestroyServer(IServer* server) override EXCLUDES(mutex_);

  bool StartedForTesting() const EXCLUDES(mutex_);
  std::size_t ClientCountForTesting() const EXCLUDES(mutex_);
  std::size_t ServerCountForTesting() const EXCLUDES(mutex_);

 private:
  void DeleteEverything() EXCLUDES(mutex_);

  mutable platform::Mutex mutex_;
  std::list<IClient*> clients_ GUARDED_BY(mutex_);
  std::list<IServer*> servers_ GUARDED_BY(mutex_);
  bool started_ GUARDED_BY(mutex_) = false;
};

}  // namespace NET

#endif  // QUIBEX_NET_SERVICE_H_
