#pragma once
// TServeFeed: the roster's side of the service. It follows a TRoster's events, hands each client
// event to the hub as one JSON line (the objects of `tovrin-ctl watch --json`, and
// "not_responding" and "responding" besides), and publishes a snapshot of the list once a second
// and 100 ms after a client event, so that what the HTTP side serves is never older than that.
//
// Roster thread only: create it there after the roster, destroy it before the roster. It takes
// the roster's event callback; AOnEvent, when given, sees every event after it.

#include <QByteArray>
#include <QTimer>
#include <memory>

#include "roster/Roster.h"
#include "serve/ServeHub.h"

namespace tovrin {

class TServeFeed {
 public:
  static constexpr int kPublishMs = 1000;
  // How soon after a client event the next snapshot goes.
  static constexpr int kSoonMs = 100;

  // APending (may be null, else outlives the feed): the pending commands its snapshots show.
  TServeFeed(TRoster& ARoster, TServeHub& AHub, TOnRosterEvent AOnEvent = {},
             const TPendingCommands* APending = nullptr);
  ~TServeFeed();
  TServeFeed(const TServeFeed&) = delete;
  TServeFeed& operator=(const TServeFeed&) = delete;

  // A snapshot now.
  void Publish();
  // Each snapshot from now on carries what ASource gives (empty: none).
  void SetAlerts(std::function<std::shared_ptr<const TServeAlerts>()> ASource) {
    FAlerts = std::move(ASource);
  }

 private:
  void Event(const TRosterEvent& AEvent);

  TRoster& FRoster;
  TServeHub& FHub;
  TOnRosterEvent FOnEvent;
  const TPendingCommands* FPending;
  std::function<std::shared_ptr<const TServeAlerts>()> FAlerts;
  QTimer FTimer;
  QTimer FSoon;
};

// The JSON line of an event about a client: time (RFC 3339, UTC), event, the client's keys
// (serve/ClientJson.h; a dropped one's state is no_answer), and reason (dropped) or previous
// (changed). Empty for other events.
QByteArray ServeEventJson(const TRosterEvent& AEvent, const TClientRecord& AClient);

}  // namespace tovrin
