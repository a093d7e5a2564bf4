#pragma once
// TFakeCluster: a roster's ticks made up for the alert tests and benchmark: ACount clients named
// APrefix + number, at 10.0.x.y:21000, listed and responding, each tick 10 s after the last.
// Changes made between two ticks come out as the next tick's snapshot and events, the way the
// roster reports them.

#include <memory>
#include <vector>

#include "alerts/AlertEngine.h"

namespace tovrin {

class TFakeCluster {
 public:
  static constexpr int64_t kTickMs = 10000;

  explicit TFakeCluster(int32_t ACount, const QString& APrefix = QStringLiteral("lab-"),
                        int64_t AStartMs = 1'800'000'000'000)
      : FNowMs(AStartMs) {
    for (int32_t i = 0; i < ACount; ++i) {
      auto info = std::make_shared<TClientInfo>();
      info->SetName(APrefix + QString::number(i));
      info->SetIPAddress(QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1));
      info->SetIPPort(21000);
      info->SetCurrentJob(QStringLiteral("job-%1").arg(i));
      TClientRecord record;
      record.Address = info->Address();
      record.State = TClientStatus::csResponding;
      record.Info = info;
      record.Verified = true;
      record.Answers = TClientState{};
      FClients.push_back({record, true});
    }
  }

  const TClientRecord& Client(int32_t AIndex) const { return FClients[AIndex].Record; }
  void SetResponding(int32_t AIndex, bool AResponding) {
    FClients[AIndex].Record.State =
        AResponding ? TClientStatus::csResponding : TClientStatus::csNotResponding;
  }
  void Drop(int32_t AIndex) {
    FClients[AIndex].Listed = false;
    FEvents.push_back({TAlertEvent::aeDropped, FClients[AIndex].Record, drNoAnswer});
  }
  void Rejoin(int32_t AIndex) {
    FClients[AIndex].Listed = true;
    SetResponding(AIndex, true);
    FEvents.push_back({TAlertEvent::aeJoined, FClients[AIndex].Record, drNoAnswer});
  }
  void ChangeKey(int32_t AIndex) {
    FClients[AIndex].Record.Verified = false;
    FEvents.push_back({TAlertEvent::aeKeyChanged, FClients[AIndex].Record, drNoAnswer});
  }
  void SetVerified(int32_t AIndex) { FClients[AIndex].Record.Verified = true; }
  // The client's job moves on by one position.
  void Progress(int32_t AIndex) {
    std::shared_ptr<TClientInfo> info = FClients[AIndex].Record.Info->Clone();
    info->SetCurrentJobPos(info->CurrentJobPos() + 1);
    FClients[AIndex].Record.Info = info;
  }

  TAlertTick NextTick(int64_t AStepMs = kTickMs) {
    FNowMs += AStepMs;
    TAlertTick tick;
    tick.NowMs = FNowMs;
    tick.Clients.reserve(FClients.size());
    for (const TEntry& entry : FClients)
      if (entry.Listed) tick.Clients.push_back(entry.Record);
    tick.Events = std::move(FEvents);
    FEvents.clear();
    return tick;
  }
  int64_t NowMs() const { return FNowMs; }

 private:
  struct TEntry {
    TClientRecord Record;
    bool Listed;
  };
  int64_t FNowMs;
  std::vector<TEntry> FClients;
  std::vector<TAlertEvent> FEvents;
};

}  // namespace tovrin
