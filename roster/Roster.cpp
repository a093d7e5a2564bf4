#include "roster/Roster.h"

#include <cmath>

#include "cluster/ServerSettings.h"
#include "net/Protocol.h"
#include "roster/PresenceScan.h"

TRoster::TRoster(TRosterOptions AOptions)
    : FOptions(std::move(AOptions)),
      FClientList(std::make_unique<TClientList>()),
      FMsgList(std::make_unique<TUDPMessageList>()) {}

TRoster::~TRoster() { Stop(); }

bool TRoster::Start() { return Start(ServerSettings().DefaultPortNo()); }

bool TRoster::Start(int32_t AFirstPort) {
  FConnection = std::make_unique<TUDPConnection>(AFirstPort);
  FConnection->SetOnHostError([this](const QString& ip, int32_t port) { HostError(ip, port); });
  FConnection->SetOnReceiveMethod(
      [this](std::unique_ptr<TUDPMessage> msg) { ReceiveMessage(std::move(msg)); });
  if (FOptions.LocalAddresses) FConnection->SetLocalAddressSource(FOptions.LocalAddresses);
  ForwardLog();
  if (!FConnection->SetupConnection()) return false;
  FTimer = std::make_unique<TServerTimer>([this] { TimerTick(); }, FOptions.TickInterval);
  FindClients();
  return true;
}

void TRoster::Stop() {
  // The timer first, so that no tick finds the connection closed.
  FTimer.reset();
  if (FConnection) FConnection->CloseConnection();
}

void TRoster::StampLastFind() { FLastFind = FOptions.Clock(); }

void TRoster::SetOnEvent(TOnRosterEvent AOnEvent) {
  FOnEvent = std::move(AOnEvent);
  ForwardLog();
}

void TRoster::ForwardLog() {
  if (!FConnection) return;
  if (!FOnEvent) {
    FConnection->SetOnLogMethod({});
    return;
  }
  FConnection->SetOnLogMethod([this](const QString& text, TLogMsgType type) {
    TRosterEvent event;
    event.Kind = TRosterEvent::reLog;
    event.Text = text;
    event.LogType = type;
    Notify(event);
  });
}

void TRoster::Changed(TRosterChange::TKind AKind, int32_t AFirst, int32_t ACount,
                      TRosterChange::TStage AStage) {
  if (FOnChange) FOnChange(TRosterChange{AKind, AFirst, ACount, AStage});
}

void TRoster::RemoveRows(int32_t AFirst, int32_t ACount) {
  Changed(TRosterChange::rcRowsRemoved, AFirst, ACount, TRosterChange::rsBefore);
  if (AFirst == 0 && ACount == FClientList->Count())
    FClientList->Clear();
  else
    for (int32_t i = AFirst + ACount - 1; i >= AFirst; --i) FClientList->DeleteClient(i);
  Changed(TRosterChange::rcRowsRemoved, AFirst, ACount);
}

void TRoster::Notify(const TRosterEvent& AEvent) {
  if (FOnEvent) FOnEvent(AEvent);
}

void TRoster::FindClients() {
  ForEachUnlistedOwner(ServerSettings().ClientDir(), *FClientList,
                       [this](const QString& ip, int32_t port) {
                         const auto request = CreateUDPMessage(umtRequest, protocol::kClientInfo);
                         FConnection->SendMessage(*request, ip, port);
                       });
}

void TRoster::RequestClientInfo() {
  for (int32_t i = 0; i < FClientList->Count(); ++i) {
    const TClientInfo& client = FClientList->GetClientInfo(i);
    auto request = CreateUDPMessage(umtRequest, protocol::kClientInfo);
    TUDPMessage& pending = *request;
    FMsgList->AddMessage(std::move(request), client.IPAddress(), client.IPPort());
    FConnection->SendMessage(pending, client.IPAddress(), client.IPPort());
  }
}

void TRoster::ReceiveMessage(std::unique_ptr<TUDPMessage> Msg) {
  if (Msg->MsgType() != umtInfo) return;
  FMsgList->DeleteMessagesTo(Msg->SenderIP(), Msg->SenderPort());
  if (Msg->MsgParam() != protocol::kClientInfo) return;
  // A damaged answer must not leave a listed client half overwritten.
  auto answer = std::make_unique<TClientInfo>();
  if (!answer->ReadFromStream(Msg->MsgContents())) {
    Changed(TRosterChange::rcReset);
    return;
  }
  const int32_t k = FClientList->ClientIndex(Msg->SenderIP(), Msg->SenderPort());
  if (k >= 0)
    RefreshAnswer(k, std::move(answer));
  else
    AddAnswer(std::move(answer));
}

void TRoster::AddAnswer(std::unique_ptr<TClientInfo> AAnswer) {
  const TClientInfo& added = *AAnswer;
  const int32_t at = FClientList->InsertionIndex(added);
  Changed(TRosterChange::rcRowsInserted, at, 1, TRosterChange::rsBefore);
  FClientList->AddClient(std::move(AAnswer));
  Changed(TRosterChange::rcRowsInserted, at, 1);
  TRosterEvent event;
  event.Kind = TRosterEvent::reJoined;
  event.Client = &added;
  Notify(event);
}

void TRoster::RefreshAnswer(int32_t AIndex, std::unique_ptr<TClientInfo> AAnswer) {
  // Compared only for an observer: a refresh is the hot path at thousands of clients.
  std::unique_ptr<TClientInfo> previous;
  if (FOnEvent && IdentityDiffers(FClientList->GetClientInfo(AIndex), *AAnswer))
    previous = FClientList->GetClientInfo(AIndex).Clone();
  const TClientInfo& refreshed = *AAnswer;
  FClientList->ReplaceClient(AIndex, std::move(AAnswer));
  Changed(TRosterChange::rcRowChanged, AIndex, 1);
  if (!previous) return;
  TRosterEvent event;
  event.Kind = TRosterEvent::reChanged;
  event.Client = &refreshed;
  event.Previous = previous.get();
  Notify(event);
}

void TRoster::NotifyDropped(int32_t AIndex, TDropReason AReason) {
  if (!FOnEvent) return;
  TRosterEvent event;
  event.Kind = TRosterEvent::reDropped;
  event.Client = &FClientList->GetClientInfo(AIndex);
  event.Reason = AReason;
  Notify(event);
}

void TRoster::HostError(const QString& IP, int32_t Port) {
  const int32_t k = FClientList->ClientIndex(IP, Port);
  // An error for an address that is not listed changes nothing; telling the table would let a
  // stream of junk datagrams keep the window thread painting.
  if (k < 0) return;
  NotifyDropped(k, drHostError);
  RemoveRows(k, 1);
}

int32_t TRoster::ListedDestination(int32_t AEntry) const {
  const TUDPMessageInfo& entry = FMsgList->GetMessage(AEntry);
  return FClientList->ClientIndex(entry.DestIP(), entry.DestPort());
}

void TRoster::DropUnanswered() {
  const int32_t pending = FMsgList->Count();
  int32_t first = -1;
  bool more = false;
  for (int32_t i = 0; i < pending && !more; ++i) {
    const int32_t k = ListedDestination(i);
    if (k < 0) continue;
    more = first >= 0;
    if (first < 0) first = k;
  }
  if (first < 0) return;
  if (!more) {
    NotifyDropped(first, drNoAnswer);
    RemoveRows(first, 1);
    return;
  }
  // Many go: one change for all, so that a tick that drops thousands does not move the rows
  // thousands of times.
  for (int32_t i = 0; i < pending; ++i) {
    const int32_t k = ListedDestination(i);
    if (k < 0) continue;
    NotifyDropped(k, drNoAnswer);
    FClientList->DeleteClient(k);
  }
  Changed(TRosterChange::rcReset);
}

bool TRoster::RescanDue() const {
  // Compared in whole milliseconds, the clock's resolution: date-time doubles near today's date
  // cannot tell exactly 60 s from a hair more.
  return std::llround((FOptions.Clock() - FLastFind) * 86400000.0) > kRescanAgeMs;
}

void TRoster::TimerTick() {
  DropUnanswered();
  FMsgList->Clear();
  if (FOptions.AutoRefresh) RequestClientInfo();
  if (RescanDue()) {
    FindClients();
    StampLastFind();
  }
}

void TRoster::SendCommand(const QString& ACommand, const QString& AParam,
                          const std::vector<TClientAddress>& ATargets) {
  const auto command = CreateUDPMessage(umtCommand, ACommand);
  protocol::WriteCommandParam(command->MsgContents(), AParam);
  // One message for all: every target sees the same MessageID.
  std::vector<bool> queued;
  queued.reserve(ATargets.size());
  for (const TClientAddress& target : ATargets)
    queued.push_back(FConnection->SendMessage(*command, target.IP, target.Port));
  if (!FOnEvent) return;
  TSentCommand sent{ACommand, AParam, ATargets, {}, std::move(queued)};
  sent.Names.reserve(ATargets.size());
  for (const TClientAddress& target : ATargets) {
    const int32_t k = FClientList->ClientIndex(target.IP, target.Port);
    sent.Names.push_back(k >= 0 ? FClientList->GetClientInfo(k).Name() : QString());
  }
  TRosterEvent event;
  event.Kind = TRosterEvent::reCommandSent;
  event.Command = &sent;
  Notify(event);
}

void TRoster::SwitchShareDir(const QString& AShareDir) {
  const int32_t listed = FClientList->Count();
  for (int32_t i = 0; i < listed && FOnEvent; ++i) NotifyDropped(i, drShareDirSwitched);
  if (listed > 0) RemoveRows(0, listed);
  ServerSettings().SetShareDir(AShareDir);
  FindClients();
}
