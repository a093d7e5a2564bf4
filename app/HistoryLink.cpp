/*
 * Owns the recorder and the feed that hands it the roster's events and ticks, and passes its
 * notices to the log. The feed is made last, so a non-null FFeed implies a recorder, which Tick
 * relies on. Without a feed, events and ticks are dropped.
 */
#include "app/HistoryLink.h"

#include <QCoreApplication>

#include "platform/Exceptions.h"

namespace tovrin {

THistoryLink::THistoryLink(const TRoster& ARoster, const QString& AShareDir,
                           std::function<void(const QString&)> ALog)
    : FRoster(ARoster), FLog(std::move(ALog)), FSettings(ReadHistorySettings()) {
  SwitchShareDir(AShareDir);
}

THistoryLink::~THistoryLink() = default;

QString THistoryLink::FileName() const {
  if (FRecorder) return FRecorder->FileName();
  // Without a recorder the name is worked out from the directory, as another process may be
  // recording there.
  try {
    return HistoryFileName(FShareDir);
  } catch (const Exception&) {
    return QString();
  }
}

void THistoryLink::SwitchShareDir(const QString& AShareDir) {
  FShareDir = AShareDir;
  // The feed was built on the recorder, so it goes first.
  FFeed.reset();
  FRecorder.reset();
  if (!FSettings.Record) return;
  try {
    FRecorder = std::make_unique<THistoryRecorder>(AShareDir, FSettings.Retention);
    FFeed = std::make_unique<THistoryRosterFeed>(*FRecorder);
  } catch (const Exception& e) {
    FLog(QCoreApplication::translate("THistoryLink", "不记录历史: %1").arg(e.Message()));
    return;
  }
  TellNotice();
}

void THistoryLink::Event(const TRosterEvent& AEvent) {
  if (FFeed) FFeed->Event(AEvent);
}

void THistoryLink::Tick() {
  if (!FFeed) return;
  FFeed->Tick(FRoster);
  TellNotice();
}

void THistoryLink::TellNotice() {
  const QString notice = FRecorder->TakeNotice();
  if (!notice.isEmpty()) FLog(notice);
}

}  // namespace tovrin
