#include "serve/ServeHub.h"

#include <algorithm>

namespace tovrin {

TServeHub::TServeHub()
    : FSnapshot(std::make_shared<TServeSnapshot>()), FHealth(std::make_shared<TServeHealth>()) {}

void TServeHub::SetOnEvent(std::function<void()> AOnEvent) {
  std::lock_guard lock(FMutex);
  FOnEvent = std::move(AOnEvent);
}

void TServeHub::Publish(std::shared_ptr<const TServeSnapshot> ASnapshot) {
  std::shared_ptr<const TServeSnapshot> old;
  std::lock_guard lock(FMutex);
  // The old one is freed outside the lock, by whoever holds it last.
  old = std::exchange(FSnapshot, std::move(ASnapshot));
}

std::shared_ptr<const TServeSnapshot> TServeHub::Snapshot() const {
  std::lock_guard lock(FMutex);
  return FSnapshot;
}

void TServeHub::PublishHealth(std::shared_ptr<const TServeHealth> AHealth) {
  std::shared_ptr<const TServeHealth> old;
  std::lock_guard lock(FMutex);
  old = std::exchange(FHealth, std::move(AHealth));
}

std::shared_ptr<const TServeHealth> TServeHub::Health() const {
  std::lock_guard lock(FMutex);
  return FHealth;
}

uint64_t TServeHub::AddEvent(QByteArray AJson) {
  uint64_t id = 0;
  std::function<void()> notify;
  {
    std::lock_guard lock(FMutex);
    id = ++FLastID;
    FEvents.push_back(TServeEvent{id, std::move(AJson)});
    if (FEvents.size() > kKeptEvents) FEvents.pop_front();
    notify = FOnEvent;
  }
  if (notify) notify();
  return id;
}

std::vector<TServeEvent> TServeHub::EventsAfter(uint64_t AAfter, size_t AMax) const {
  std::lock_guard lock(FMutex);
  const auto first =
      std::upper_bound(FEvents.begin(), FEvents.end(), AAfter,
                       [](uint64_t id, const TServeEvent& event) { return id < event.ID; });
  const size_t count = std::min<size_t>(AMax, size_t(FEvents.end() - first));
  return std::vector<TServeEvent>(first, first + ptrdiff_t(count));
}

uint64_t TServeHub::LastEventID() const {
  std::lock_guard lock(FMutex);
  return FLastID;
}

}  // namespace tovrin
