#pragma once
// TRoster: the console's picture of which calculation clients are alive. It finds them through
// their presence files in the client folder, asks each for its "Client_Info", keeps them in
// FClientList by computing power, rescans the folder when the last scan is more than a minute
// old, and sends commands to chosen clients.
//
// A client that leaves a request unanswered at a tick, or whose port the connection reports
// unreachable, is not dropped at once: it stays listed as not responding (ClientState) and is
// asked again, and it is dropped once it has missed DropAfterMissedTicks ticks in a row. A
// request is due at a tick only when its datagram left the socket kAnswerTimeMs before; one
// still in the send queue, or younger, stays pending to the next tick. With DropAfterMissedTicks
// 1 every pending request is due at the tick and a host error drops the client at once.
//
// Within a tick an unanswered "Client_Info" request is sent again RetryAfterMs after its
// datagram left, up to RetriesPerTick times (a client not responding: SilentRetriesPerTick, at
// most RetriesPerTick); a retry is the same datagram, so an answer to any attempt settles the
// request, and it is due at the tick only when its last attempt left kAnswerTimeMs before.
// Retries share the send budget: a retry pass waits while the send queue is not empty, and the
// responding clients' retries go first, so that clients that may be gone get only what the
// living leave of a pass. RetriesPerTick 0 sends one request a tick. Commands are never retried.
// RequestCounts tells per client how its attempts fared.
//
// Answers are taken only from a declared sender that is listed or that owns a presence file of
// the last scan, and only when the description names that same address: a client is stored and
// looked up under the one address of its presence file, its description and its datagrams, so
// the rows are bounded by the presence files found. Addresses are dotted IPv4 in their
// canonical text; names are never resolved.
//
// Window thread only, like the connection it owns: create, use and destroy it there. The timer
// hands its ticks and the connection its datagrams and errors to that thread, and the two
// callbacks below run there, from within the roster's routines. A callback must not destroy the
// roster; it may read the client list.

#include <QHash>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "audit/CommandRecord.h"
#include "cluster/ClientAddress.h"
#include "cluster/ClientList.h"
#include "cluster/ServerTimer.h"
#include "net/LogLimiter.h"
#include "net/ServerUDP.h"
#include "net/ServerUDPMessage.h"
#include "net/UDPMessageList.h"
#include "platform/Environment.h"
#include "roster/AnswerCheck.h"
#include "roster/ClientState.h"
#include "roster/PresenceScan.h"
#include "roster/PresenceScanner.h"
#include "roster/RosterEvents.h"
#include "roster/SharedClientTexts.h"

namespace tovrin {

using TOnRosterChange = std::function<void(const TRosterChange&)>;
using TOnRosterEvent = std::function<void(const TRosterEvent&)>;

struct TRosterOptions {
  int32_t TickInterval = 10000;  // ms between two ticks
  // The current date-time in days (FLastFind and the rescan age).
  std::function<double()> Clock = Now;
  // Where the connection takes the local addresses from; empty: the socket layer's list.
  TLocalAddressSource LocalAddresses;
  // The ports Start tries, in order; empty: the first free of its first port and the nine after
  // it.
  std::vector<int32_t> Ports;
  // Whether a tick asks every listed client again.
  bool AutoRefresh = true;
  // Ticks in a row a client may miss before it is dropped (at least 1); empty: the value of
  // ServerSettings() when Start runs.
  std::optional<int32_t> DropAfterMissedTicks;
  // Signs every command (net/SignedDatagram.h); null: commands go unsigned, as the protocol has
  // them.
  std::shared_ptr<const TSecretKey> CommandKey;
  // How answers' signatures are judged (roster/AnswerCheck.h). RequireSignedAnswers empty: the
  // value of ServerSettings() when Start runs; KnownClientsPath empty: the user's file.
  std::optional<bool> RequireSignedAnswers;
  QString KnownClientsPath;
  // Every command is written here before its datagrams leave; null: commands are not recorded.
  // The parameter's text itself is kept only with RecordParameters (it may hold secrets); empty:
  // the settings' AuditParameters, so that the window, tovrin-ctl and tovrin-serve agree.
  std::shared_ptr<TCommandRecord> CommandRecord;
  std::optional<bool> RecordParameters;
  // Retries of unanswered requests within a tick; empty: the values of ServerSettings() when
  // Start runs.
  std::optional<int32_t> RetriesPerTick;
  std::optional<int32_t> SilentRetriesPerTick;
  std::optional<int32_t> RetryAfterMs;
  // Bytes the connection sends per drain of its queue; empty: the value of ServerSettings() when
  // Start runs.
  std::optional<int32_t> SendBytesPerDrain;
  // ms between two retry passes of the roster's own timer; 0: no timer, the owner calls
  // RetryUnanswered.
  int32_t RetryPassInterval = 250;
  // Reads each presence file of a scan, on the scanner's thread.
  TPresenceReader ReadPresence = ReadPresenceFile;
};

class TRoster {
 public:
  static constexpr int64_t kRescanAgeMs = 60000;
  // How long before a tick a request's datagram must have left for its answer to be due.
  static constexpr int64_t kAnswerTimeMs = 2000;
  // How far a signed answer's time stamp may lie from this machine's clock.
  static constexpr int64_t kAnswerSignatureWindowMs = 60000;

  // Empty lists, no connection yet.
  explicit TRoster(TRosterOptions AOptions = {});
  // Stop().
  ~TRoster();
  TRoster(const TRoster&) = delete;
  TRoster& operator=(const TRoster&) = delete;

  // Binds the connection on the first free port of AFirstPort to AFirstPort + 9 (or of the
  // options' Ports), starts the
  // timer and scans the client folder once. False, with no timer and nothing sent, when no port
  // can be bound. The errors of the settings and of the connection pass through. Once only.
  bool Start(int32_t AFirstPort);
  // Start(ServerSettings().DefaultPortNo()).
  bool Start();
  // Stops the timer, discards a scan in flight, then closes the connection (a flush of at most
  // 5 s). No tick, datagram, error or scan reaches the roster afterwards. Idempotent.
  void Stop();
  // FLastFind := the clock's now.
  void StampLastFind();

  // Scans ServerSettings().ClientDir() on the scanner's thread; once the scan is done, asks
  // every owner of a presence file that is not listed for its description, in the order of the
  // files (these requests are not pending). The owners found are the addresses whose answers
  // are taken, besides the listed clients, until the next scan. A call while a scan is in
  // flight starts one more once it is done.
  void FindClients();
  // Asks every listed client again and records each request as pending.
  void RequestClientInfo();
  // The connection's receive callback; owns Msg. An umtInfo settles every pending request to
  // its sender; an accepted "Client_Info" answer (AcceptedAnswer) adds the sender or refreshes
  // it in place and makes it respond. Every other message is dropped.
  void ReceiveMessage(std::unique_ptr<TUDPMessage> Msg);
  // The connection's host-error callback: the client at that address stops responding and is
  // asked again (once a tick); with DropAfterMissedTicks 1 it is dropped at once.
  void HostError(const QString& IP, int32_t Port);
  // Settles the due requests: each listed client that had one has missed this tick, stops
  // responding, and is dropped when it has missed DropAfterMissedTicks ticks in a row. Then asks
  // every listed client again when auto refresh is on (else only those that missed), and
  // rescans when the last scan is more than 60 s old; FLastFind is stamped once that scan is
  // done. A scan still in flight then is not started again: it is the one that stamps.
  void TimerTick();
  // Sends again each pending request, and each scan's request to an owner not listed yet, whose
  // datagram left RetryAfterMs before and whose client has retries left in this tick. Nothing
  // while the send queue holds datagrams, and no more than one drain's budget at a time: first
  // the retries of responding clients, then the scan's, then those of clients not responding.
  void RetryUnanswered();
  // Sends one umtCommand ACommand with AParam as its parameter to every target, in order, as
  // given (listed or not, responding or not); asks nobody again. With a command record, the
  // command is recorded first and the line's ID returned (else empty); a line that cannot be
  // written throws EAuditError and nothing is sent. AOperator names who gave it where that is
  // not the process's user (an API token's name); empty: the record's origin.
  struct TSendResult {
    QString RecordId;          // empty without a record
    std::vector<bool> Queued;  // per target whether the connection took it (it refuses some)
  };
  TSendResult SendCommand(const QString& ACommand, const QString& AParam,
                          const std::vector<TClientAddress>& ATargets,
                          const QString& AOperator = {});
  // Records a command that is sent later (when its targets are idle, or at ADeadline, an ISO
  // time or empty) and returns the line's ID; empty without a record. Throws EAuditError.
  QString RecordCommand(const QString& ACommand, const QString& AParam,
                        const std::vector<TClientAddress>& ATargets, bool AWhenIdle,
                        const QString& ADeadline, const QString& AOperator = {});
  // A later line of the recorded command AId: what became of it (AFields, e.g. "sent_to",
  // "effect_seen"). Nothing without a record; throws EAuditError.
  void RecordOutcome(const QString& AId, const QJsonObject& AFields);
  // Sends a command recorded before with RecordCommand, without recording it again; per target
  // whether the connection took it.
  std::vector<bool> SendRecordedCommand(const QString& ACommand, const QString& AParam,
                                        const std::vector<TClientAddress>& ATargets);
  // Sends the last command's signed datagrams again, byte for byte, to those of its targets
  // that ATargets names: the same nonce, so that a client carries it out at most once. Nothing
  // for an unsigned command, which is never sent twice. The number queued.
  int32_t ResendSignedCommand(const std::vector<TClientAddress>& ATargets);
  // Empties the list, makes AShareDir the share directory of ServerSettings (not stored) and
  // scans its client folder; a scan of the previous one still in flight is discarded, and no
  // owner of the previous one's files is taken. Pending requests and FLastFind stay.
  void SwitchShareDir(const QString& AShareDir);
  // From FindClients until the owners are asked.
  bool Scanning() const { return FScanner.Busy(); }

  bool AutoRefresh() const { return FOptions.AutoRefresh; }
  void SetAutoRefresh(bool AValue) { FOptions.AutoRefresh = AValue; }
  // Empty functions clear them. Setting the event callback also forwards the connection's log
  // lines as reLog events; without it they go nowhere.
  void SetOnChange(TOnRosterChange AOnChange) { FOnChange = std::move(AOnChange); }
  void SetOnEvent(TOnRosterEvent AOnEvent);
  // Called at the end of every tick, once the due requests are settled and the clients asked
  // again: where a recorder takes the tick's picture of the list.
  void SetOnTick(std::function<void()> AOnTick) { FOnTick = std::move(AOnTick); }

  const TClientList& ClientList() const { return *FClientList; }
  const TUDPMessageList& MsgList() const { return *FMsgList; }
  // Valid from Start on.
  const TUDPConnection& Connection() const { return *FConnection; }
  double LastFind() const { return FLastFind; }

  // The state of client ARow of ClientList(): a hash look-up. Throws EListError
  // "List index out of bounds (<row>)" outside the list.
  const TClientState& ClientState(int32_t ARow) const;
  // Whether client ARow's last answer that was taken carried the key pinned for it
  // (roster/AnswerCheck.h), and how many listed clients are verified.
  bool Verified(int32_t ARow) const;
  int32_t VerifiedCount() const;
  // The first presence file of the last scan that names AClient (its canonical address); null
  // when none does.
  const TPresence* Presence(const TClientAddress& AClient) const;
  // Replaces the options' command key, from the next command on.
  void SetCommandKey(std::shared_ptr<const TSecretKey> AKey);
  // Whether commands go out signed (a command key was given).
  bool SignsCommands() const { return FOptions.CommandKey != nullptr; }
  // Listed clients that are not responding now; ClientList().Count() are listed.
  int32_t NotRespondingCount() const { return FNotResponding; }
  // The date-time of the last accepted answer, 0 before the first.
  double LastAnswer() const { return FLastAnswer; }
  const TRosterCounters& Counters() const { return FCounters; }
  // As given by the options or read at Start (2 before Start without options).
  int32_t DropAfterMissedTicks() const { return FDropAfter; }
  // As given by the options or read at Start.
  int32_t RetriesPerTick() const { return FRetries; }
  int32_t SilentRetriesPerTick() const { return FSilentRetries; }
  int32_t RetryAfterMs() const { return FRetryAfterMs; }
  // How the requests to client ARow of ClientList() fared since it was listed (a history can
  // derive the loss per attempt from it). Same index error as ClientState.
  const TRequestCounts& RequestCounts(int32_t ARow) const;
  // The roster's clock: the current date-time in days.
  double CurrentTime() const { return FOptions.Clock(); }

 private:
  struct TTracked {
    TClientState State;
    int64_t MissedAtTick = -1;     // the tick that last counted a miss
    int64_t AskedAfterError = -1;  // the tick during which a host error last asked it again
    int64_t RetriedAtTick = -1;    // the tick of RetriesInTick
    int32_t RetriesInTick = 0;
    int32_t PendingAttempts = 0;          // the attempts of its pending requests
    std::shared_ptr<TSentTime> LastSent;  // of its last request
    TRequestCounts Counts;
  };
  // A scan's request to an owner not listed yet, kept for its retries and its answer time until
  // the next scan.
  struct TScanAsk {
    std::shared_ptr<TUDPMessage> Request;  // shared: QHash copies its values
    std::shared_ptr<TSentTime> Sent;
    int32_t Retries = 0;
  };

  // The description of an accepted "Client_Info" answer: from a sender listed or asked by the
  // last scan, reading correctly, naming its sender's address. Null otherwise; a refusal is
  // counted and logged under its source's limit.
  // ASignature learns what its signature showed.
  std::unique_ptr<TClientInfo> AcceptedAnswer(TUDPMessage& AMsg, TAnswerResult& ASignature);
  // Sends a pending request to AClient; the entry learns when its datagram left.
  void Ask(const TClientInfo& AClient);
  // Removes the pending requests to AClient, which has answered.
  void SettleRequestsTo(const TClientAddress& AClient);
  // Removes the due pending requests; the listed clients they went to, once each, in order.
  std::vector<TClientAddress> SettleDueRequests();
  bool RequestDue(const TUDPMessageInfo& AEntry, double ANow) const;
  // Queues ARequest to AClient once more; ASent learns when it left.
  bool Resend(TUDPMessage& ARequest, const TClientAddress& AClient,
              const std::shared_ptr<TSentTime>& ASent);
  bool RetryWaited(const TSentTime& ASent, double ANow) const;
  // Retries the waited pending requests to clients that are responding (or not, AResponding
  // false) while ARoom lasts, taking one from it for each.
  void RetryPending(bool AResponding, double ANow, int32_t& ARoom);
  // Drops the listed clients given (each once): one removal for each run of neighbouring rows.
  void DropClients(const std::vector<TClientAddress>& AClients, TDropReason AReason);
  TTracked& Tracked(const TClientAddress& AClient);
  void StopResponding(const TClientAddress& AClient, TTracked& ATracked, TDropReason AReason);
  // Forgets the state of a client that leaves the list.
  void Forget(const TClientAddress& AClient);
  // Tells the observer about the client at AIndex (reDropped: it is about to leave the list).
  void NotifyClient(TRosterEvent::TKind AKind, int32_t AIndex, TDropReason AReason = drNoAnswer);
  void Log(const QString& AText, TLogMsgType AType);
  // The table shows a client's verification: its row changed.
  void ChangedVerification(const TClientAddress& AClient);
  bool RescanDue() const;
  void StartScan();
  // Asks the owners of a scan's files that are not listed; they are FAsked from now on.
  void Scanned(const std::vector<TPresence>& AFiles);
  void AddAnswer(std::unique_ptr<TClientInfo> AAnswer, const TAnswerResult& ASignature);
  // What an accepted answer tells of the client beside its description: when it came, how long
  // it took since its request's datagram ASent left (none when unknown), and its signature.
  void TakeAnswer(TClientState& AState, const TSentTime* ASent, const TAnswerResult& ASignature);
  void RefreshAnswer(int32_t AIndex, std::unique_ptr<TClientInfo> AAnswer);
  void Changed(TRosterChange::TKind AKind, int32_t AFirst = 0, int32_t ACount = 0,
               TRosterChange::TStage AStage = TRosterChange::rsAfter);
  // Removes the clients from AFirst to AFirst + ACount - 1 between the two stages of a removal.
  void RemoveRows(int32_t AFirst, int32_t ACount);
  void Notify(const TRosterEvent& AEvent);
  void ForwardLog();

  TRosterOptions FOptions;
  TOnRosterChange FOnChange;
  TOnRosterEvent FOnEvent;
  std::function<void()> FOnTick;

  std::unique_ptr<TClientList> FClientList;
  std::unique_ptr<TUDPMessageList> FMsgList;
  std::unique_ptr<TUDPConnection> FConnection;
  std::unique_ptr<TServerTimer> FTimer;
  double FLastFind = 0;

  int32_t FDropAfter = 2;
  int32_t FRetries = 0;
  int32_t FSilentRetries = 0;
  int32_t FRetryAfterMs = 1000;
  std::unique_ptr<TServerTimer> FRetryTimer;
  QHash<TClientAddress, TScanAsk> FScanAsks;
  int64_t FTicks = 0;
  QHash<TClientAddress, TTracked> FTracked;    // one per listed client
  QSet<TClientAddress> FAsked;                 // the owners of the last scan's presence files
  QHash<TClientAddress, TPresence> FPresence;  // the first file of the last scan of each owner
  int32_t FNotResponding = 0;
  double FLastAnswer = 0;
  TRosterCounters FCounters;
  TLogLimiter FLogLimiter;
  std::unique_ptr<TAnswerCheck> FAnswerCheck;  // from Start on
  TPresenceScanner FScanner;
  bool FScanAgain = false;         // FindClients came while a scan was in flight
  bool FStampWhenScanned = false;  // the tick's rescan: FLastFind follows the scan in flight
  QHash<TClientAddress, QByteArray> FSignedCommand;  // the last command's, when signed
  TSharedClientTexts FSharedTexts;                   // of the answers and presence files taken
};

}  // namespace tovrin
