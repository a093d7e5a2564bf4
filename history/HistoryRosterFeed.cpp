#include "history/HistoryRosterFeed.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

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
      for (const TClientAddress& target : AEvent.Command->Targets)
        add(target, heCommandSent,
            AEvent.Command->Command + QLatin1Char(' ') + AEvent.Command->Param);
      break;
    case TRosterEvent::reKeyChanged:
      add(AEvent.Client->Address(), heKeyChanged, AEvent.Text);
      break;
    case TRosterEvent::reLog:
      break;
  }
}

THistoryClientSample ClientSample(const TClientInfo& AInfo, const TClientState& AState,
                                  bool AVerified, const TRequestCounts& ARequests,
                                  std::optional<int32_t> ASkewMs, int64_t ATime) {
  THistorySample sample;
  sample.Time = ATime;
  sample.State = AState.Responding ? hsResponding : hsNotResponding;
  sample.Verified = AVerified;
  // A client not responding has no answer time of this tick: its last one is old.
  if (AState.Responding && AState.AnswerSeconds)
    sample.AnswerMs = int32_t(std::clamp(std::llround(*AState.AnswerSeconds * 1000.0), 0LL,
                                         (long long)std::numeric_limits<int32_t>::max()));
  sample.JobsDone = AInfo.NrJobsDone();
  sample.CurrentJobPos = AInfo.CurrentJobPos();
  sample.JobQueueLength = AInfo.JobQueueLength();
  sample.CurrentJob = AInfo.CurrentJob();
  const auto count = [](uint64_t AValue) {
    return int32_t(std::min<uint64_t>(AValue, uint64_t(std::numeric_limits<int32_t>::max())));
  };
  sample.Attempts = count(ARequests.Attempts);
  sample.Unanswered = count(ARequests.Unanswered);
  sample.ClockSkewMs = ASkewMs;
  return THistoryClientSample{AInfo.Address(), AInfo.Name(), std::move(sample)};
}

THistoryRosterFeed::THistoryRosterFeed(THistoryRecorder& ARecorder, std::function<int64_t()> AClock)
    : FRecorder(ARecorder), FClock(std::move(AClock)) {}

THistoryBatch THistoryRosterFeed::TakeBatch(const TRoster& ARoster, int64_t ATime) {
  THistoryBatch batch;
  batch.Time = ATime;
  const TClientList& list = ARoster.ClientList();
  batch.Samples.reserve(size_t(list.Count()));
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TClientInfo& info = list.GetClientInfo(i);
    const TClientState& state = ARoster.ClientState(i);
    const TRequestCounts& counts = ARoster.RequestCounts(i);
    TRecorded& recorded = FRecorded[info.Address()];
    // Counts that fell belong to a new entry of the roster: they count from 0.
    const auto since = [](uint64_t ANow, uint64_t ABefore) {
      return ANow >= ABefore ? ANow - ABefore : ANow;
    };
    const TRequestCounts change{since(counts.Attempts, recorded.Counts.Attempts),
                                since(counts.Retries, recorded.Counts.Retries),
                                since(counts.Unanswered, recorded.Counts.Unanswered)};
    recorded.Counts = counts;
    std::optional<int32_t> skew;
    if (state.ClockSkewMs)
      skew = int32_t(std::clamp<int64_t>(*state.ClockSkewMs, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max()));
    if (!(skew && recorded.SkewMs && std::abs(int64_t(*skew) - *recorded.SkewMs) < kSkewStepMs))
      recorded.SkewMs = skew;
    batch.Samples.push_back(
        ClientSample(info, state, ARoster.Verified(i), change, recorded.SkewMs, ATime));
    batch.Cluster.JobsDone += info.NrJobsDone();
  }
  batch.Cluster.Time = ATime;
  batch.Cluster.NotResponding = ARoster.NotRespondingCount();
  batch.Cluster.Responding = list.Count() - ARoster.NotRespondingCount();
  return batch;
}

void THistoryRosterFeed::Event(const TRosterEvent& AEvent) {
  // A client listed again starts its counts anew.
  if (AEvent.Kind == TRosterEvent::reDropped) FRecorded.remove(AEvent.Client->Address());
  if (!FRecorder.Recording()) return;
  if (AEvent.Kind == TRosterEvent::reDropped) ++FDropped;
  AppendHistoryEvents(AEvent, FClock(), FEvents);
}

void THistoryRosterFeed::Tick(const TRoster& ARoster) {
  if (!FRecorder.Recording()) return;
  THistoryBatch batch = TakeBatch(ARoster, FClock());
  batch.Cluster.Dropped = FDropped;
  batch.Events = std::move(FEvents);
  FEvents.clear();
  FDropped = 0;
  FRecorder.Record(std::move(batch));
}

}  // namespace tovrin
