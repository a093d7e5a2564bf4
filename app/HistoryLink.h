#pragma once
// THistoryLink: the window's recording of its roster into the history of the share directory
// (history/): the roster's events and ticks go to a recorder whose writer runs on a thread of
// its own, and what the recorder has to say (another console records, recording stopped, a
// damaged file moved aside) becomes a log line. "RecordHistory" 0 in the console's settings
// group turns it off.
//
// Window thread, like the roster it follows; it must not outlive the roster.

#include <QString>
#include <functional>
#include <memory>

#include "history/HistoryRecorder.h"
#include "history/HistoryRosterFeed.h"
#include "history/HistorySettings.h"
#include "roster/Roster.h"

namespace tovrin {

class THistoryLink {
 public:
  // Starts recording for AShareDir; ALog takes the lines.
  THistoryLink(const TRoster& ARoster, const QString& AShareDir,
               std::function<void(const QString&)> ALog);
  ~THistoryLink();

  void Event(const TRosterEvent& AEvent);
  void Tick();
  // Records for another share directory from now on.
  void SwitchShareDir(const QString& AShareDir);
  // Null when recording is off.
  const THistoryRecorder* Recorder() const { return FRecorder.get(); }
  // The history file of the share directory, recorded here or by another console or the
  // service; empty when the state folder cannot be had.
  QString FileName() const;

 private:
  void TellNotice();

  const TRoster& FRoster;
  std::function<void(const QString&)> FLog;
  THistorySettings FSettings;
  QString FShareDir;
  std::unique_ptr<THistoryRecorder> FRecorder;
  std::unique_ptr<THistoryRosterFeed> FFeed;
};

}  // namespace tovrin
