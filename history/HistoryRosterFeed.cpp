/*
 * Turns what the roster reports into history batches. Event collects entries and counts drops
 * between ticks; Tick takes a snapshot of all listed clients, adds what was collected and hands
 * the batch to the recorder. An event keeps the time it was reported, while the samples and the
 * cluster row of a batch share the time of the tick.
 */
#include "history/HistoryRosterFeed.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

QString ReasonText(TDropReason AReason) {
  switch (AReason) {
    case drNoAnswer:
      return QStringLiteral("no answer");
    case drHostError:
      return QStringLiteral("host error");
    case drShareDirSwitched:
      return QStringLiteral("share directory switched");
  }
  return QString();
}

QString Identity(const TClientInfo& AClient) {
  // The five-argument arg() fills all places in one pass, so a "%1" inside a client's name is not
  // taken for a place to fill.
  return QStringLiteral("%1; %2; %3 MHz; %4 cores; %5")
      .arg(AClient.Name(), AClient.OSVersion(), QString::number(AClient.CPUSpeed()),
           QString::number(AClient.NrCores()), AClient.ExeLocation());
}

}  // namespace

int64_t HistoryNow() { return QDateTime::currentMSecsSinceEpoch(); }

void AppendHistoryEvents(const TRosterEvent& AEvent, int64_t ATime,
                         std::vector<THistoryEvent>& AEvents) {
  const auto add = [&](const TClientAddress& AClient, THistoryEventKind AKind, QString AText) {
    AEvents.push_back(THistoryEvent{ATime, AClient, AKind, std::move(AText)});
  };
  // AEvent.Client has to be set for the kinds that read it, and AEvent.Command for reCommandSent.
  switch (AEvent.Kind) {
    case TRosterEvent::reJoined:
      add(AEvent.Client->Address(), heJoined, Identity(*AEvent.Client));
      break;
    case TRosterEvent::reChanged:
      add(AEvent.Client->Address(), heChanged, Identity(*AEvent.Client));
      break;
    case TRosterEvent::reDropped:
      add(AEvent.Client->Address(), heDropped, ReasonText(AEvent.Reason));
      break;
    case TRosterEvent::reNotResponding:
      add(AEvent.Client->Address(), heNotResponding, ReasonText(AEvent.Reason));
      break;
    case TRosterEvent::reResponding:
      add(AEvent.Client->Address(), heResponding, QString());
      break;
    case TRosterEvent::reCommandSent:
      // One entry per target, all with the same time and text, so that the command shows in each
      // client's own history; no targets give no entry.
      for (const TClientAddress& target : AEvent.Command->Targets)
        add(target, heCommandSent,
            AEvent.Command->Command + QLatin1Char(' ') + AEvent.Command->Param);
      break;
    case TRosterEvent::reKeyChanged:
      add(AEvent.Client->Address(), heKeyChanged, AEvent.Text);
      break;
    // Log lines are not part of the history.
    case TRosterEvent::reLog:
      break;
  }
}

THistoryClientSample ClientSample(const TClientInfo& AInfo, bool AResponding, bool AVerified,
                                  int64_t ATime) {
  // AnswerMs keeps its default here; TakeRosterBatch fills it in when the tick has an answer.
  THistorySample sample;
  sample.Time = ATime;
  sample.State = AResponding ? hsResponding : hsNotResponding;
  sample.Verified = AVerified;
  sample.JobsDone = AInfo.NrJobsDone();
  sample.CurrentJobPos = AInfo.CurrentJobPos();
  sample.JobQueueLength = AInfo.JobQueueLength();
  sample.CurrentJob = AInfo.CurrentJob();
  return THistoryClientSample{AInfo.Address(), AInfo.Name(), std::move(sample)};
}

THistoryBatch TakeRosterBatch(const TRoster& ARoster, int64_t ATime) {
  THistoryBatch batch;
  batch.Time = ATime;
  const TClientList& list = ARoster.ClientList();
  batch.Samples.reserve(size_t(list.Count()));
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TClientInfo& info = list.GetClientInfo(i);
    // The index is shared: position i of the client list and of the roster's states must mean the
    // same client.
    const TClientState& state = ARoster.ClientState(i);
    batch.Samples.push_back(ClientSample(info, state.Responding, ARoster.Verified(i), ATime));
    // The answer time of this tick's answer; a silent client's last one is not this tick's.
    if (state.Responding && state.AnswerSeconds)
      batch.Samples.back().Sample.AnswerMs =
          int32_t(std::clamp(std::llround(*state.AnswerSeconds * 1000.0), 0LL, 3600000LL));
    // Silent clients count too, so the sum does not dip when one stops answering. It can fall when
    // a client leaves the list, which ClusterSummary takes as no work done.
    batch.Cluster.JobsDone += info.NrJobsDone();
  }
  batch.Cluster.Time = ATime;
  batch.Cluster.NotResponding = ARoster.NotRespondingCount();
  // Taken as the remainder, so both counts add up to the list: 10 clients with 3 silent give 7.
  batch.Cluster.Responding = list.Count() - ARoster.NotRespondingCount();
  return batch;
}

THistoryRosterFeed::THistoryRosterFeed(THistoryRecorder& ARecorder, std::function<int64_t()> AClock)
    : FRecorder(ARecorder), FClock(std::move(AClock)) {}

void THistoryRosterFeed::Event(const TRosterEvent& AEvent) {
  // Once the recorder has stopped, Tick no longer empties FEvents, so adding to it would let it
  // grow without end.
  if (!FRecorder.Recording()) return;
  if (AEvent.Kind == TRosterEvent::reDropped) ++FDropped;
  AppendHistoryEvents(AEvent, FClock(), FEvents);
}

void THistoryRosterFeed::Tick(const TRoster& ARoster) {
  if (!FRecorder.Recording()) return;
  THistoryBatch batch = TakeRosterBatch(ARoster, FClock());
  batch.Cluster.Dropped = FDropped;
  batch.Events = std::move(FEvents);
  // A moved-from vector has no guaranteed content, so it is cleared before reuse. Resetting
  // FDropped as well makes each drop count in one tick only.
  FEvents.clear();
  FDropped = 0;
  FRecorder.Record(std::move(batch));
}

}  // namespace tovrin
