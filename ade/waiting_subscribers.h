// ADE::WaitingSubscribers: the file handler's subscribers that wait for a
// file, in order of addition, found by place id and by content name. Each
// operation costs in proportion to the subscribers it finds, never to all
// that wait, so a zone of many places costs linear time in all.
//
// Thread safety: none; the file handler's subscriber lock guards it.
//
// Ownership: lists subscribers, never owns or deletes them. A subscriber's
// place id and content name must not change while it is listed.
#ifndef QUIBEX_ADE_WAITING_SUBSCRIBERS_H_
#define QUIBEX_ADE_WAITING_SUBSCRIBERS_H_

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ade/ifile_subscriber.h"

namespace ADE {

class WaitingSubscribers {
 public:
  void Add(IFileSubscriber* subscriber);
  // The first added of those that wait for `place`, or null.
  IFileSubscriber* FirstOfPlace(const std::string& place) const;
  // Takes every subscriber of `place` off.
  void RemovePlace(const std::string& place);
  // Takes every subscriber that waits for `content` off and returns them in
  // order of addition.
  std::vector<IFileSubscriber*> TakeContent(const std::string& content);
  void Clear();
  std::size_t size() const { return subscribers_.size(); }

 private:
  // Each added subscriber gets the next number; numbers sort in order of
  // addition.
  using Numbers = std::set<std::uint64_t>;

  std::uint64_t next_ = 0;
  std::unordered_map<std::uint64_t, IFileSubscriber*> subscribers_;
  std::unordered_map<std::string, Numbers> by_place_;
  std::unordered_map<std::string, Numbers> by_content_;
};

}  // namespace ADE

#endif  // QUIBEX_ADE_WAITING_SUBSCRIBERS_H_
