/*
 * Keeps each waiting subscriber under a rising number, with two indexes from place id and content
 * name to sets of those numbers. Add fills all three maps; a removal starts from one index, then
 * uses the subscriber's other key to clean the second. Listed subscribers must therefore stay
 * alive until taken off.
 */
#include "ade/waiting_subscribers.h"

#include <utility>

namespace ADE {

namespace {

// Takes `number` out of the set of `key`, and the set once it is empty.
void Forget(std::unordered_map<std::string, std::set<std::uint64_t>>* index, const std::string& key,
            std::uint64_t number) {
  const auto found = index->find(key);
  if (found == index->end()) return;
  found->second.erase(number);
  if (found->second.empty()) index->erase(found);
}

}  // namespace

// Adding the same subscriber twice lists it under two numbers, so TakeContent would return it
// twice.
void WaitingSubscribers::Add(IFileSubscriber* subscriber) {
  const std::uint64_t number = next_++;
  subscribers_.emplace(number, subscriber);
  by_place_[subscriber->GetPlaceId()].insert(number);
  by_content_[subscriber->GetContentName()].insert(number);
}

IFileSubscriber* WaitingSubscribers::FirstOfPlace(const std::string& place) const {
  const auto found = by_place_.find(place);
  if (found == by_place_.end()) return nullptr;
  // The set is never empty here, because Forget drops a set with its last number; its smallest
  // number is the earliest addition.
  return subscribers_.at(*found->second.begin());
}

void WaitingSubscribers::RemovePlace(const std::string& place) {
  const auto found = by_place_.find(place);
  if (found == by_place_.end()) return;
  // Moved out before the erase, which destroys the set in the map.
  const Numbers numbers = std::move(found->second);
  by_place_.erase(found);
  for (std::uint64_t number : numbers) {
    Forget(&by_content_, subscribers_.at(number)->GetContentName(), number);
    subscribers_.erase(number);
  }
}

std::vector<IFileSubscriber*> WaitingSubscribers::TakeContent(const std::string& content) {
  std::vector<IFileSubscriber*> taken;
  const auto found = by_content_.find(content);
  if (found == by_content_.end()) return taken;
  const Numbers numbers = std::move(found->second);
  by_content_.erase(found);
  taken.reserve(numbers.size());
  // Ascending numbers give the order of addition.
  for (std::uint64_t number : numbers) {
    IFileSubscriber* subscriber = subscribers_.at(number);
    taken.push_back(subscriber);
    Forget(&by_place_, subscriber->GetPlaceId(), number);
    subscribers_.erase(number);
  }
  return taken;
}

void WaitingSubscribers::Clear() {
  subscribers_.clear();
  by_place_.clear();
  by_content_.clear();
}

}  // namespace ADE
