// An event source with a list of subscribers that may attach and detach at
// any time, from any thread, even while events are being delivered.
//
// Threads and locks of the whole stack: THREADS.md.
#ifndef QUIBEX_NET_IEVOKER_H_
#define QUIBEX_NET_IEVOKER_H_

namespace NET {

// The one kind of subscriber in this system: a pipe's receivers of frame
// bodies. Taking the real type (not void*) keeps a caller from passing a
// pointer to the wrong base of a multiply derived object.
class IPipeSubscriber;

class IEvoker {
 public:
  virtual ~IEvoker() = default;
  // Attaches `subscriber`, now or after the delivery under way. False only
  // for null. The evoker never owns or deletes a subscriber.
  virtual bool Subscribe(IPipeSubscriber* subscriber) = 0;
  // Detaches one occurrence of `subscriber`. True only if it was detached at
  // once.
  virtual bool Unsubscribe(IPipeSubscriber* subscriber) = 0;
};

}  // namespace NET

#endif  // QUIBEX_NET_IEVOKER_H_
