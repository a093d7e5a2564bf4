#pragma once
// What the history keeps: a client's sample of one tick, the events of the roster, and the
// cluster's counts per tick. Times are milliseconds since the Unix epoch (UTC), so that a stored
// day means the same after a change of zone.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "cluster/ClientAddress.h"

namespace tovrin {

inline constexpr int64_t kHistoryBlockMs = 20 * 60 * 1000;
// Client ids per staged row of a tick: a reader of one client reads its chunk only.
inline constexpr int64_t kHistoryStageChunk = 512;
inline constexpr int64_t kHistoryHourMs = 60 * 60 * 1000;
inline constexpr int64_t kHistoryDayMs = 24 * kHistoryHourMs;

// The start of the AUnit-long period that holds ATime, also before the epoch.
constexpr int64_t HistoryFloor(int64_t ATime, int64_t AUnit) {
  return (ATime / AUnit - (ATime % AUnit < 0 ? 1 : 0)) * AUnit;
}

enum THistoryState : uint8_t { hsResponding = 0, hsNotResponding = 1 };

struct THistorySample {
  int64_t Time = 0;
  THistoryState State = hsResponding;
  bool Verified = false;
  int32_t AnswerMs = -1;  // the last answer's time from request to answer; -1 unknown
  int32_t JobsDone = 0;
  int32_t CurrentJobPos = 0;
  int32_t JobQueueLength = 0;
  QString CurrentJob;
  // The "Client_Info" datagrams sent to it since the previous tick, and those of them known to
  // have got no answer (retried, or of a request that fell due unanswered); 0 and 0 where not
  // recorded (files of before).
  int32_t Attempts = 0;
  int32_t Unanswered = 0;
  // Its last verified answer's time stamp minus this machine's clock; none for an unsigned one.
  std::optional<int32_t> ClockSkewMs;

  bool operator==(const THistorySample&) const = default;
};

enum THistoryEventKind : uint8_t {
  heJoined = 1,
  heChanged = 2,  // another identity (name, OS, CPU, cores, location); Text the new one
  heDropped = 3,  // Text the reason
  heKeyChanged = 4,
  heCommandSent = 5,  // Text the command and its parameter
  heNotResponding = 6,
  heResponding = 7,
};

struct THistoryEvent {
  int64_t Time = 0;
  TClientAddress Client;
  THistoryEventKind Kind = heJoined;
  QString Text;

  bool operator==(const THistoryEvent&) const = default;
};

// The cluster at one tick: for the overview, without reading every client.
struct TClusterTick {
  int64_t Time = 0;
  int32_t Responding = 0;
  int32_t NotResponding = 0;
  int32_t Dropped = 0;   // clients dropped since the previous tick
  int64_t JobsDone = 0;  // summed over the listed clients
  // The median of the tick's answer times; -1 when none is known. The writer takes it from the
  // batch's samples.
  int32_t AnswerMs = -1;

  bool operator==(const TClusterTick&) const = default;
};

struct THistoryClientSample {
  TClientAddress Client;
  QString Name;
  THistorySample Sample;
};

// What the window thread hands the writer per tick: copies, never references into the roster.
struct THistoryBatch {
  int64_t Time = 0;
  std::vector<THistoryClientSample> Samples;  // empty with Tick false: events only
  std::vector<THistoryEvent> Events;
  bool Tick = true;
  TClusterTick Cluster;
};

// An hour of one client, rolled up from its ticks.
struct THourRollup {
  int64_t Hour = 0;  // the hour's start
  int32_t Ticks = 0;
  int32_t RespondingTicks = 0;
  int32_t AnswerMsMin = -1;  // -1: no answer time known in the hour
  int32_t AnswerMsMax = -1;
  int32_t AnswerMsMean = -1;
  int32_t JobsDoneLast = 0;
  int32_t JobsDoneMin = 0;
  int32_t JobQueueMax = 0;

  bool operator==(const THourRollup&) const = default;
};

}  // namespace tovrin
