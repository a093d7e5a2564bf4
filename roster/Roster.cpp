#include "roster/Roster.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "cluster/ServerSettings.h"
#include "net/Address.h"
#include "net/Protocol.h"
#include "roster/PresenceScan.h"

namespace tovrin {

namespace {

// Compared in whole milliseconds, the clock's resolution: date-time doubles near today's date
// cannot tell exactly 60 s from a hair more.
int64_t MillisecondsBetween(double AEarlier, double ALater) {
  // A day has 86400000 ms, so 1/1440 of a day, inexact as a double, still comes out as 60000.
  return std::llround((ALater - AEarlier) * 86400000.0);
}

// More than a "Client_Info" request's datagram takes, to keep a retry pass within one drain.
constexpr int32_t kRequestBytesAtMost = 128;

}  // namespace

TRoster::TRoster(TRosterOptions AOptions)
    : FOptions(std::move(AOptions)),
      FClientList(std::make_unique<TClientList>()),
      FMsgList(std::make_unique<TUDPMessageList>()),
      FScanner(FOptions.ReadPresence) {
  // Raised to at least 1, because HostError and RequestDue test for exactly 1 to recognise
  // dropping at the first miss.
  if (FOptions.DropAfterMissedTicks) FDropAfter = std::max(*FOptions.DropAfterMissedTicks, 1);
}

TRoster::~TRoster() { Stop(); }

bool TRoster::Start() { return Start(ServerSettings().DefaultPortNo()); }

bool TRoster::Start(int32_t AFirstPort) {
  if (!FOptions.DropAfterMissedTicks) FDropAfter = ServerSettings().DropAfterMissedTicks();
  FRetries = std::max(FOptions.RetriesPerTick.value_or(ServerSettings().RetriesPerTick()), 0);
  FSilentRetries = std::clamp(
      FOptions.SilentRetriesPerTick.value_or(ServerSettings().SilentRetriesPerTick()), 0, FRetries);
  FRetryAfterMs = std::max(FOptions.RetryAfterMs.value_or(ServerSettings().RetryAfterMs()), 1);
  TAnswerCheckOptions check;
  check.RequireSignedAnswers =
      FOptions.RequireSignedAnswers.value_or(ServerSettings().RequireSignedAnswers());
  check.WindowMs = kAnswerSignatureWindowMs;
  check.KnownClientsPath = FOptions.KnownClientsPath;
  FAnswerCheck = std::make_unique<TAnswerCheck>(check);
  FConnection = std::make_unique<TUDPConnection>(AFirstPort);
  FConnection->SetSigningKey(FOptions.CommandKey);
  FConnection->SetBytesPerDrain(
      FOptions.SendBytesPerDrain.value_or(ServerSettings().SendBytesPerDrain()));
  // Clients answer at the address a request declares: it must be one their network reaches.
  FConnection->SetSenderPerDestination(true);
  FConnection->SetOnHostError([this](const QString& ip, int32_t port) { HostError(ip, port); });
  FConnection->SetOnReceiveMethod(
      [this](std::unique_ptr<TUDPMessage> msg) { ReceiveMessage(std::move(msg)); });
  if (FOptions.LocalAddresses) FConnection->SetLocalAddressSource(FOptions.LocalAddresses);
  FConnection->SetPortsToTry(FOptions.Ports);
  ForwardLog();
  if (!FConnection->SetupConnection()) return false;
  FTimer = std::make_unique<TServerTimer>([this] { TimerTick(); }, FOptions.TickInterval);
  if (FRetries > 0 && FOptions.RetryPassInterval > 0)
    FRetryTimer =
        std::make_unique<TServerTimer>([this] { RetryUnanswered(); }, FOptions.RetryPassInterval);
  FindClients();
  return true;
}

void TRoster::Stop() {
  // The timers first, so that no tick finds the connection closed.
  FTimer.reset();
  FRetryTimer.reset();
  FScanner.Discard();
  FScanAgain = false;
  if (FConnection) FConnection->CloseConnection();
}

void TRoster::StampLastFind() { FLastFind = FOptions.Clock(); }

void TRoster::SetOnEvent(TOnRosterEvent AOnEvent) {
  FOnEvent = std::move(AOnEvent);
  ForwardLog();
}

// Called when the observer changes and when the connection is made, so either may come first.
// Without an observer the connection gets an empty log method.
void TRoster::ForwardLog() {
  if (!FConnection) return;
  if (!FOnEvent) {
    FConnection->SetOnLogMethod({});
    return;
  }
  FConnection->SetOnLogMethod([this](const QString& text, TLogMsgType type) { Log(text, type); });
}

void TRoster::Log(const QString& AText, TLogMsgType AType) {
  if (!FOnEvent) return;
  TRosterEvent event;
  event.Kind = TRosterEvent::reLog;
  event.Text = AText;
  event.LogType = AType;
  Notify(event);
}

void TRoster::Changed(TRosterChange::TKind AKind, int32_t AFirst, int32_t ACount,
                      TRosterChange::TStage AStage) {
  if (FOnChange) FOnChange(TRosterChange{AKind, AFirst, ACount, AStage});
}

// Told before and after the removal, so that a table can prepare while the old rows still stand.
// The states are forgotten first, since the addresses are read from the rows.
void TRoster::RemoveRows(int32_t AFirst, int32_t ACount) {
  Changed(TRosterChange::rcRowsRemoved, AFirst, ACount, TRosterChange::rsBefore);
  for (int32_t i = AFirst; i < AFirst + ACount; ++i)
    Forget(FClientList->GetClientInfo(i).Address());
  if (AFirst == 0 && ACount == FClientList->Count())
    FClientList->Clear();
  else
    FClientList->DeleteClients(AFirst, ACount);
  Changed(TRosterChange::rcRowsRemoved, AFirst, ACount);
}

void TRoster::Notify(const TRosterEvent& AEvent) {
  if (FOnEvent) FOnEvent(AEvent);
}

// The event points at the listed client itself, so it must be sent while the row exists: a drop is
// announced first and the row removed afterwards.
void TRoster::NotifyClient(TRosterEvent::TKind AKind, int32_t AIndex, TDropReason AReason) {
  if (!FOnEvent) return;
  TRosterEvent event;
  event.Kind = AKind;
  event.Client = &FClientList->GetClientInfo(AIndex);
  event.Reason = AReason;
  Notify(event);
}

const TClientState& TRoster::ClientState(int32_t ARow) const {
  // Relies on every row having its entry in FTracked. The result refers into that hash and must
  // not be kept across a change to it.
  return FTracked.find(FClientList->GetClientInfo(ARow).Address())->State;
}

const TRequestCounts& TRoster::RequestCounts(int32_t ARow) const {
  return FTracked.find(FClientList->GetClientInfo(ARow).Address())->Counts;
}

TRoster::TTracked& TRoster::Tracked(const TClientAddress& AClient) {
  // Every listed client has its entry, made when it was added.
  return *FTracked.find(AClient);
}

void TRoster::Forget(const TClientAddress& AClient) {
  const auto tracked = FTracked.find(AClient);
  if (tracked == FTracked.end()) return;
  // FNotResponding counts the entries that are not responding, so it is lowered while the entry
  // can still be read.
  if (!tracked->State.Responding) --FNotResponding;
  FTracked.erase(tracked);
  FAnswerCheck->Forget(AClient);
}

// To be called only for a client that still responds, or FNotResponding would count it twice; both
// callers check this first.
void TRoster::StopResponding(const TClientAddress& AClient, TTracked& ATracked,
                             TDropReason AReason) {
  ATracked.State.Responding = false;
  ATracked.State.NotRespondingSince = FOptions.Clock();
  ++FNotResponding;
  NotifyClient(TRosterEvent::reNotResponding, FClientList->ClientIndex(AClient.IP, AClient.Port),
               AReason);
}

// Calls made during a scan are not queued one by one: however many there are, they lead to one
// further scan when the current one ends.
void TRoster::FindClients() {
  if (FScanner.Busy()) {
    FScanAgain = true;
    return;
  }
  StartScan();
}

void TRoster::StartScan() {
  const auto started = std::chrono::steady_clock::now();
  FScanner.Scan(ServerSettings().ClientDir(), [this, started](std::vector<TPresence> files) {
    FCounters.ScanSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Scanned(files);
    if (FStampWhenScanned) {
      FStampWhenScanned = false;
      StampLastFind();
    }
    if (FScanAgain) {
      FScanAgain = false;
      StartScan();
    }
  });
}

void TRoster::Scanned(const std::vector<TPresence>& AFiles) {
  // Answers are taken from these and from listed clients only: what no scan found adds no row.
  FAsked.clear();
  FPresence.clear();
  FScanAsks.clear();
  for (const TPresence& file : AFiles) {
    const TClientAddress& found = file.Owner;
    const std::optional<QString> canonical = CanonicalIPv4(found.IP);
    const TClientAddress owner{FSharedTexts.ShareIP(canonical.value_or(found.IP)), found.Port};
    if (canonical) {
      FAsked.insert(owner);
      if (!FPresence.contains(owner)) FPresence.insert(owner, file);
    }
    if (FClientList->ClientIndex(owner.IP, owner.Port) >= 0) continue;
    // A name or a bad port is refused by the connection, with a log line.
    auto request = CreateUDPMessage(umtRequest, protocol::kClientInfo);
    auto sent = std::make_shared<TSentTime>();
    if (!Resend(*request, owner, sent)) continue;
    FAnswerCheck->RequestSent(owner, request->MessageID());
    if (canonical) FScanAsks.insert(owner, TScanAsk{std::move(request), sent});
  }
}

bool TRoster::Resend(TUDPMessage& ARequest, const TClientAddress& AClient,
                     const std::shared_ptr<TSentTime>& ASent) {
  ASent->Left = false;
  const auto stamp = [this, ASent](bool) {
    ASent->Left = true;
    ASent->At = FOptions.Clock();
  };
  const bool queued = FConnection->SendMessage(ARequest, AClient.IP, AClient.Port, acByType, stamp);
  // One that cannot be queued never leaves: it falls due like one that went unanswered.
  if (!queued) stamp(false);
  if (queued) ++FCounters.RequestsSent;
  return queued;
}

bool TRoster::RetryWaited(const TSentTime& ASent, double ANow) const {
  return ASent.Left && MillisecondsBetween(ASent.At, ANow) >= FRetryAfterMs;
}

void TRoster::RetryUnanswered() {
  if (FRetries == 0 || !FConnection || !FConnection->Active()) return;
  // Retries wait for the first requests of a tick, which the budget lets out first.
  if (FConnection->SendQueueCount() > 0) return;
  int32_t room = FConnection->BytesPerDrain() / kRequestBytesAtMost;
  const double now = FOptions.Clock();
  RetryPending(true, now, room);
  for (auto ask = FScanAsks.begin(); ask != FScanAsks.end() && room > 0; ++ask) {
    if (ask->Retries >= FRetries || !RetryWaited(*ask->Sent, now)) continue;
    ++ask->Retries;
    ++FCounters.Retries;
    Resend(*ask->Request, ask.key(), ask->Sent);
    --room;
  }
  // A client that stopped responding may be gone: it must not take the budget of the living.
  RetryPending(false, now, room);
}

void TRoster::RetryPending(bool AResponding, double ANow, int32_t& ARoom) {
  const int32_t allowed = AResponding ? FRetries : FSilentRetries;
  for (int32_t i = 0; i < FMsgList->Count() && ARoom > 0; ++i) {
    TUDPMessageInfo& entry = FMsgList->GetMessage(i);
    if (!RetryWaited(*entry.SentTime(), ANow)) continue;
    const TClientAddress client{entry.DestIP(), entry.DestPort()};
    const auto tracked = FTracked.find(client);
    if (tracked == FTracked.end() || tracked->State.Responding != AResponding) continue;
    if (tracked->RetriedAtTick != FTicks) {
      tracked->RetriedAtTick = FTicks;
      tracked->RetriesInTick = 0;
    }
    if (tracked->RetriesInTick >= allowed) continue;
    ++tracked->RetriesInTick;
    ++tracked->Counts.Attempts;
    ++tracked->Counts.Retries;
    ++FCounters.Retries;
    ++tracked->PendingAttempts;
    entry.SetNrSendAttempts(entry.NrSendAttempts() + 1);
    Resend(entry.Msg(), client, entry.SentTime());
    --ARoom;
  }
}

void TRoster::Ask(const TClientInfo& AClient) {
  auto entry = std::make_unique<TUDPMessageInfo>(
      AClient.IPAddress(), AClient.IPPort(), CreateUDPMessage(umtRequest, protocol::kClientInfo));
  entry->SetNrSendAttempts(1);
  TUDPMessage& request = entry->Msg();
  const std::shared_ptr<TSentTime> sent = entry->SentTime();
  FMsgList->AddMessage(std::move(entry));
  TTracked& tracked = Tracked(AClient.Address());
  ++tracked.Counts.Attempts;
  ++tracked.PendingAttempts;
  tracked.LastSent = sent;
  if (Resend(request, AClient.Address(), sent))
    FAnswerCheck->RequestSent(AClient.Address(), request.MessageID());
}

void TRoster::SettleRequestsTo(const TClientAddress& AClient) {
  FMsgList->DeleteMessagesTo(AClient.IP, AClient.Port);
  const auto tracked = FTracked.find(AClient);
  if (tracked == FTracked.end() || tracked->PendingAttempts == 0) return;
  tracked->Counts.Unanswered += uint64_t(tracked->PendingAttempts - 1);
  tracked->PendingAttempts = 0;
}

void TRoster::RequestClientInfo() {
  for (int32_t i = 0; i < FClientList->Count(); ++i) Ask(FClientList->GetClientInfo(i));
}

std::unique_ptr<TClientInfo> TRoster::AcceptedAnswer(TUDPMessage& AMsg, TAnswerResult& ASignature) {
  const TClientAddress sender{AMsg.SenderIP(), AMsg.SenderPort()};
  const auto refuse = [&](uint64_t& ACounter, const QString& AWhat) {
    ++ACounter;
    if (!FOnEvent) return;
    const QString line =
        QStringLiteral("%1 from %2:%3 dropped").arg(AWhat, sender.IP, QString::number(sender.Port));
    for (const QString& text : FLogLimiter.Admit(AMsg.SourceIP(), line)) Log(text, lmtNetError);
  };
  // The connection has checked that the declared sender is a dotted IPv4 address, in its
  // canonical text, and the datagram's source port.
  if (FClientList->ClientIndex(sender.IP, sender.Port) < 0 && !FAsked.contains(sender)) {
    refuse(FCounters.Unsolicited, QStringLiteral("Unsolicited Client_Info answer"));
    return nullptr;
  }
  const auto settle = [&] { SettleRequestsTo(sender); };
  auto answer = std::make_unique<TClientInfo>();
  if (!answer->ReadFromStream(AMsg.MsgContents())) {
    settle();
    return nullptr;
  }
  if (answer->Address() != sender) {
    settle();
    refuse(FCounters.ForeignAddress,
           QStringLiteral("Client_Info answer describing %1:%2")
               .arg(answer->IPAddress(), QString::number(answer->IPPort())));
    return nullptr;
  }
  const TAnswerResult& signature = ASignature =
      FAnswerCheck->Check(sender, AMsg.SourceIP(), AMsg.ReplyID(), AMsg.Datagram(),
                          static_cast<int32_t>(AMsg.MsgContents().Size()),
                          static_cast<int32_t>(AMsg.MsgContents().Position()),
                          FConnection->LocalAddresses(), FConnection->ConnectionPort());
  if (!signature.Note.isEmpty() && FOnEvent) {
    const QString line = QStringLiteral("Client_Info answer from %1:%2: %3")
                             .arg(sender.IP, QString::number(sender.Port), signature.Note);
    const TLogMsgType type =
        signature.Verdict == TAnswerVerdict::KeyChanged ? lmtError : lmtNetError;
    // A pin is news; refusals come in floods from forgers and are limited per source.
    if (signature.Verdict == TAnswerVerdict::Verified)
      Log(line, lmtInfo);
    else
      for (const QString& text : FLogLimiter.Admit(AMsg.SourceIP(), line)) Log(text, type);
  }
  if (!signature.ClockWarning.isEmpty())
    Log(QStringLiteral("Client_Info answer from %1:%2: %3")
            .arg(sender.IP, QString::number(sender.Port), signature.ClockWarning),
        lmtWarning);
  for (const QString& problem : FAnswerCheck->TakeProblems()) Log(problem, lmtErrFile);
  // An answer that proves nothing about a verified client does not settle its requests either.
  if (!signature.Take) {
    if (signature.Verdict == TAnswerVerdict::KeyChanged) {
      ChangedVerification(sender);
      const int32_t k = FClientList->ClientIndex(sender.IP, sender.Port);
      TRosterEvent event;
      event.Kind = TRosterEvent::reKeyChanged;
      event.Client = k >= 0 ? &FClientList->GetClientInfo(k) : answer.get();
      event.Text = signature.Note;
      Notify(event);
    }
    return nullptr;
  }
  settle();
  return answer;
}

void TRoster::ChangedVerification(const TClientAddress& AClient) {
  const int32_t k = FClientList->ClientIndex(AClient.IP, AClient.Port);
  if (k >= 0) Changed(TRosterChange::rcRowChanged, k, 1);
}

// Kept in the options as well, so that a connection made by a later Start also gets it.
void TRoster::SetCommandKey(std::shared_ptr<const TSecretKey> AKey) {
  FOptions.CommandKey = std::move(AKey);
  if (FConnection) FConnection->SetSigningKey(FOptions.CommandKey);
}

bool TRoster::Verified(int32_t ARow) const {
  // Before the first Start there is no answer check, and every client counts as unverified.
  return FAnswerCheck && FAnswerCheck->Verified(FClientList->GetClientInfo(ARow).Address());
}

int32_t TRoster::VerifiedCount() const { return FAnswerCheck ? FAnswerCheck->VerifiedCount() : 0; }

const TPresence* TRoster::Presence(const TClientAddress& AClient) const {
  const auto found = FPresence.constFind(AClient);
  return found == FPresence.constEnd() ? nullptr : &*found;
}

void TRoster::ReceiveMessage(std::unique_ptr<TUDPMessage> Msg) {
  if (Msg->MsgType() != umtInfo) return;
  if (Msg->MsgParam() != protocol::kClientInfo) {
    SettleRequestsTo(TClientAddress{Msg->SenderIP(), Msg->SenderPort()});
    return;
  }
  // A damaged answer must not leave a listed client half overwritten.
  TAnswerResult signature;
  std::unique_ptr<TClientInfo> answer = AcceptedAnswer(*Msg, signature);
  if (!answer) return;
  FSharedTexts.Share(*answer);
  ++FCounters.Answers;
  FLastAnswer = FOptions.Clock();
  const int32_t k = FClientList->ClientIndex(Msg->SenderIP(), Msg->SenderPort());
  if (k < 0) {
    AddAnswer(std::move(answer), signature);
    return;
  }
  TTracked& tracked = Tracked(answer->Address());
  const bool back = !tracked.State.Responding;
  TakeAnswer(tracked.State, tracked.LastSent.get(), signature);
  if (back) --FNotResponding;
  RefreshAnswer(k, std::move(answer));
  if (back) NotifyClient(TRosterEvent::reResponding, k);
}

void TRoster::TakeAnswer(TClientState& AState, const TSentTime* ASent,
                         const TAnswerResult& ASignature) {
  AState.Responding = true;
  AState.MissedTicks = 0;
  AState.NotRespondingSince = 0;
  AState.LastAnswer = FLastAnswer;
  if (AState.FirstSeen == 0) AState.FirstSeen = FLastAnswer;
  AState.AnswerSeconds = ASent && ASent->Left && ASent->At <= FLastAnswer
                             ? std::optional((FLastAnswer - ASent->At) * 86400.0)
                             : std::nullopt;
  const bool verified = ASignature.Verdict == TAnswerVerdict::Verified;
  AState.KeyID = verified ? ASignature.KeyID : QString();
  AState.ClockSkewMs = verified ? ASignature.ClockSkewMs : std::nullopt;
}

void TRoster::AddAnswer(std::unique_ptr<TClientInfo> AAnswer, const TAnswerResult& ASignature) {
  const TClientInfo& added = *AAnswer;
  const int32_t at = FClientList->InsertionIndex(added);
  Changed(TRosterChange::rcRowsInserted, at, 1, TRosterChange::rsBefore);
  TTracked tracked;
  const auto ask = FScanAsks.constFind(added.Address());
  TakeAnswer(tracked.State, ask == FScanAsks.constEnd() ? nullptr : ask->Sent.get(), ASignature);
  FTracked.insert(added.Address(), tracked);
  FScanAsks.remove(added.Address());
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
  // The old description has to be copied before ReplaceClient puts the new one in its place. When
  // the identity is the same there is no copy and no event, only the notice that the row changed.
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

void TRoster::HostError(const QString& IP, int32_t Port) {
  const int32_t k = FClientList->ClientIndex(IP, Port);
  // An error for an address that is not listed changes nothing; telling the table would let a
  // stream of junk datagrams keep the window thread painting.
  if (k < 0) return;
  if (FDropAfter == 1) {
    NotifyClient(TRosterEvent::reDropped, k, drHostError);
    ++FCounters.Drops[drHostError];
    RemoveRows(k, 1);
    return;
  }
  // A forged ICMP error can name any client: the client only has to answer again.
  const TClientAddress client{IP, Port};
  TTracked& tracked = Tracked(client);
  if (tracked.State.Responding) {
    StopResponding(client, tracked, drHostError);
    Changed(TRosterChange::rcRowChanged, k, 1);
  }
  // A refused port answers every request with another error: once a tick is enough.
  if (tracked.AskedAfterError == FTicks) return;
  tracked.AskedAfterError = FTicks;
  Ask(FClientList->GetClientInfo(k));
}

// With a limit of 1, each open request is due at the next tick, whenever it left. Otherwise one
// still waiting to be sent is not due, and one that left is due from exactly kAnswerTimeMs on.
bool TRoster::RequestDue(const TUDPMessageInfo& AEntry, double ANow) const {
  if (FDropAfter == 1) return true;
  const TSentTime& sent = *AEntry.SentTime();
  return sent.Left && MillisecondsBetween(sent.At, ANow) >= kAnswerTimeMs;
}

std::vector<TClientAddress> TRoster::SettleDueRequests() {
  const double now = FOptions.Clock();
  std::vector<TClientAddress> missed;
  FMsgList->DeleteIf([&](const TUDPMessageInfo& entry) {
    if (!RequestDue(entry, now)) return false;
    const auto tracked = FTracked.find(TClientAddress{entry.DestIP(), entry.DestPort()});
    if (tracked == FTracked.end()) return true;
    tracked->Counts.Unanswered += uint64_t(entry.NrSendAttempts());
    tracked->PendingAttempts = std::max(tracked->PendingAttempts - entry.NrSendAttempts(), 0);
    if (tracked->MissedAtTick != FTicks) {
      tracked->MissedAtTick = FTicks;
      missed.push_back(tracked.key());
    }
    return true;
  });
  return missed;
}

void TRoster::DropClients(const std::vector<TClientAddress>& AClients, TDropReason AReason) {
  FCounters.Drops[AReason] += AClients.size();
  std::vector<int32_t> rows;
  rows.reserve(AClients.size());
  for (const TClientAddress& client : AClients) {
    rows.push_back(FClientList->ClientIndex(client.IP, client.Port));
    NotifyClient(TRosterEvent::reDropped, rows.back(), AReason);
  }
  // Each run of neighbouring rows goes as one removal, the last run first, so that the rows
  // still to go keep their places and a table moves only the rows behind each run.
  std::sort(rows.begin(), rows.end(), std::greater<>());
  for (size_t i = 0; i < rows.size();) {
    size_t j = i + 1;
    while (j < rows.size() && rows[j] == rows[j - 1] - 1) ++j;
    RemoveRows(rows[j - 1], int32_t(j - i));
    i = j;
  }
}

bool TRoster::RescanDue() const {
  return MillisecondsBetween(FLastFind, FOptions.Clock()) > kRescanAgeMs;
}

void TRoster::TimerTick() {
  ++FTicks;
  ++FCounters.Ticks;
  FConnection->RefreshRoutes();
  std::vector<TClientAddress> dropped;
  std::vector<TClientAddress> kept;
  std::vector<TClientAddress> stopped;
  for (const TClientAddress& client : SettleDueRequests()) {
    TTracked& tracked = Tracked(client);
    if (++tracked.State.MissedTicks >= FDropAfter) {
      dropped.push_back(client);
      continue;
    }
    kept.push_back(client);
    if (!tracked.State.Responding) continue;
    StopResponding(client, tracked, drNoAnswer);
    stopped.push_back(client);
  }
  DropClients(dropped, drNoAnswer);
  // Many rows greyed at once are told as one refresh of all rows, which moves none.
  if (stopped.size() == 1)
    Changed(TRosterChange::rcRowChanged, FClientList->ClientIndex(stopped[0].IP, stopped[0].Port),
            1);
  else if (stopped.size() > 1)
    Changed(TRosterChange::rcReset);

  if (FOptions.AutoRefresh) {
    RequestClientInfo();
  } else {
    for (const TClientAddress& client : kept)
      Ask(FClientList->GetClientInfo(FClientList->ClientIndex(client.IP, client.Port)));
  }
  if (RescanDue()) {
    FStampWhenScanned = true;
    if (!FScanner.Busy()) StartScan();
  }
  for (const QString& line : FLogLimiter.DueSummaries()) Log(line, lmtNetError);
  if (FOnTick) FOnTick();
}

TRoster::TSendResult TRoster::SendCommand(const QString& ACommand, const QString& AParam,
                                          const std::vector<TClientAddress>& ATargets,
                                          const QString& AOperator) {
  TSendResult result;
  result.RecordId = RecordCommand(ACommand, AParam, ATargets, false, QString(), AOperator);
  result.Queued = SendRecordedCommand(ACommand, AParam, ATargets);
  return result;
}

QString TRoster::RecordCommand(const QString& ACommand, const QString& AParam,
                               const std::vector<TClientAddress>& ATargets, bool AWhenIdle,
                               const QString& ADeadline, const QString& AOperator) {
  if (!FOptions.CommandRecord) return {};
  TAuditCommand entry;
  entry.Command = ACommand;
  entry.Param = AParam;
  entry.KeepParam = FOptions.RecordParameters.value_or(ServerSettings().AuditParameters());
  entry.Operator = AOperator;
  if (FOptions.CommandKey) entry.KeyId = KeyIDText(FOptions.CommandKey->PublicKey().ID());
  entry.WhenIdle = AWhenIdle;
  entry.Deadline = ADeadline;
  entry.Targets.reserve(ATargets.size());
  for (const TClientAddress& target : ATargets) {
    const int32_t k = FClientList->ClientIndex(target.IP, target.Port);
    entry.Targets.push_back({k >= 0 ? FClientList->GetClientInfo(k).Name() : QString(),
                             target.IP + QLatin1Char(':') + QString::number(target.Port)});
  }
  return FOptions.CommandRecord->Append(QStringLiteral("command"), AuditCommandFields(entry));
}

void TRoster::RecordOutcome(const QString& AId, const QJsonObject& AFields) {
  if (FOptions.CommandRecord)
    FOptions.CommandRecord->Append(QStringLiteral("outcome"), AFields, AId);
}

std::vector<bool> TRoster::SendRecordedCommand(const QString& ACommand, const QString& AParam,
                                               const std::vector<TClientAddress>& ATargets) {
  const auto command = CreateUDPMessage(umtCommand, ACommand);
  protocol::WriteCommandParam(command->MsgContents(), AParam);
  // One message for all: every target sees the same MessageID.
  std::vector<bool> queued;
  queued.reserve(ATargets.size());
  FSignedCommand.clear();
  for (const TClientAddress& target : ATargets) {
    queued.push_back(FConnection->SendMessage(*command, target.IP, target.Port));
    if (queued.back() && SignsCommands())
      FSignedCommand.insert(target, FConnection->LastQueuedDatagram());
  }
  if (!FOnEvent) return queued;
  TSentCommand sent{ACommand, AParam, ATargets, {}, {}, queued, SignsCommands()};
  sent.Names.reserve(ATargets.size());
  sent.NotResponding.reserve(ATargets.size());
  for (const TClientAddress& target : ATargets) {
    const int32_t k = FClientList->ClientIndex(target.IP, target.Port);
    sent.Names.push_back(k >= 0 ? FClientList->GetClientInfo(k).Name() : QString());
    sent.NotResponding.push_back(k >= 0 && !ClientState(k).Responding);
  }
  TRosterEvent event;
  event.Kind = TRosterEvent::reCommandSent;
  event.Command = &sent;
  Notify(event);
  return queued;
}

int32_t TRoster::ResendSignedCommand(const std::vector<TClientAddress>& ATargets) {
  int32_t queued = 0;
  for (const TClientAddress& target : ATargets) {
    const auto datagram = FSignedCommand.find(target);
    if (datagram != FSignedCommand.end() &&
        FConnection->SendDatagram(*datagram, target.IP, target.Port))
      ++queued;
  }
  return queued;
}

void TRoster::SwitchShareDir(const QString& AShareDir) {
  const int32_t listed = FClientList->Count();
  for (int32_t i = 0; i < listed && FOnEvent; ++i)
    NotifyClient(TRosterEvent::reDropped, i, drShareDirSwitched);
  FCounters.Drops[drShareDirSwitched] += listed;
  if (listed > 0) RemoveRows(0, listed);
  ServerSettings().SetShareDir(AShareDir);
  FScanner.Discard();
  FScanAgain = false;
  FAsked.clear();
  FPresence.clear();
  FScanAsks.clear();
  StartScan();
}

}  // namespace tovrin
