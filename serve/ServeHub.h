#pragma once
// TServeHub: what the roster's thread hands the HTTP side, and the one place the two threads
// meet. The roster's thread publishes a snapshot after each tick and change, and appends every
// event as the JSON line of `tovrin-ctl watch --json`; the server's thread reads the latest
// snapshot and the events after a given id. Both sides only copy under the lock, never work
// under it.
//
// Events are numbered from 1 on; the last kKeptEvents are kept, so that a stream that
// reconnects with the id it saw last misses nothing younger.

#include <QByteArray>
#include <QHash>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "history/ClientHealth.h"
#include "serve/ServeSnapshot.h"

namespace tovrin {

// The recorded health of the listed clients (serve/ServeHealthReader.h); a client missing from it
// has none recorded.
using TServeHealth = QHash<TClientAddress, TClientHealth>;

struct TServeEvent {
  uint64_t ID = 0;
  QByteArray Json;
};

class TServeHub {
 public:
  static constexpr size_t kKeptEvents = 4096;

  TServeHub();

  // Any thread. AOnEvent runs on the publishing thread after each event, outside the lock; it
  // should only post work to its own thread.
  void SetOnEvent(std::function<void()> AOnEvent);

  void Publish(std::shared_ptr<const TServeSnapshot> ASnapshot);
  std::shared_ptr<const TServeSnapshot> Snapshot() const;
  // Never null: empty until the first is published.
  void PublishHealth(std::shared_ptr<const TServeHealth> AHealth);
  std::shared_ptr<const TServeHealth> Health() const;

  // Appends one event; its id.
  uint64_t AddEvent(QByteArray AJson);
  // The kept events whose id is above AAfter, at most AMax, oldest first.
  std::vector<TServeEvent> EventsAfter(uint64_t AAfter, size_t AMax = kKeptEvents) const;
  uint64_t LastEventID() const;

 private:
  mutable std::mutex FMutex;
  std::shared_ptr<const TServeSnapshot> FSnapshot;
  std::shared_ptr<const TServeHealth> FHealth;
  std::deque<TServeEvent> FEvents;
  uint64_t FLastID = 0;
  std::function<void()> FOnEvent;
};

}  // namespace tovrin
