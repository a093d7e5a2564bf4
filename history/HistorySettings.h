#pragma once
// How long the history keeps what, and when a client counts as stalled: values of the console's
// settings group beside ShareDir ("HistoryHours" 48, "HistoryDays" 30, "EventDays" 90,
// "StallMinutes" 15); a value below 1 takes the default. "RecordHistory" 0 keeps a console from
// recording. Window thread, like the settings.

#include <cstdint>

#include "history/HistoryWriter.h"

namespace tovrin {

struct THistorySettings {
  THistoryRetention Retention;
  int32_t StallMinutes = 15;
  bool Record = true;
};

THistorySettings ReadHistorySettings();

}  // namespace tovrin
