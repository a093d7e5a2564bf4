/*
 * Routes a parsed command line to the function for its command and turns the result into an exit
 * code, with results on Out and remarks on Err. Listing, sending and cancelling by expression
 * share one path: build session options, open the session, await the answers, take Clients() and
 * narrow them by the selection. A command to clients then leaves through the session's roster or,
 * with --via, is handed to a service that records and sends it. Without --via, a wait for the
 * effect compares the presence files from before the sending with those found later. Exceptions a
 * command does not handle end in RunCtl as a setup failure.
 */
#include "tools/ctl/CtlTool.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <limits>

#include "audit/CommandRecord.h"
#include "audit/RecordVerify.h"
#include "cluster/ServerIdentity.h"
#include "cluster/ServerSettings.h"
#include "history/HistorySettings.h"
#include "net/CommandLimit.h"
#include "net/Protocol.h"
#include "net/SigningKeys.h"
#include "platform/Exceptions.h"
#include "platform/QuitOnSignal.h"
#include "roster/ClientWhere.h"
#include "roster/PendingCommands.h"
#include "support/PrintableText.h"
#include "tools/ctl/CtlCompletion.h"
#include "tools/ctl/CtlFormat.h"
#include "tools/ctl/CtlHealth.h"
#include "tools/ctl/CtlHistory.h"
#include "tools/ctl/CtlOptions.h"
#include "tools/ctl/CtlSession.h"
#include "tools/ctl/CtlSilence.h"
#include "tools/ctl/CtlVia.h"

namespace tovrin {

namespace {

// How often a wait looks for its end. Each look reads the presence files anew, or ticks the
// pending commands in SendWhenIdle, so RunUntil's default of 10 ms would do that work up to ten
// times as often.
constexpr int32_t kEffectPollMs = 100;
// A signed command whose effect is not seen this long after it went is sent again.
constexpr int64_t kResendAfterMs = 1000;

// Sets what the commands have in common. AutoRefresh, CommandKey and CommandRecord keep their
// defaults, so a caller that refreshes, signs or records has to set them itself before it makes
// the session.
TCtlSessionOptions SessionOptions(const TCtlOptions& AOptions, const TCtlContext& AContext) {
  TCtlSessionOptions options;
  options.ShareDir = AOptions.ShareDir;
  options.Port = AOptions.Port;
  options.SendBytesPerDrain = AOptions.SendBudget;
  options.LocalAddresses = AContext.LocalAddresses;
  return options;
}

int SetupFailed(TCtlContext& AContext, const QString& ALine) {
  AContext.Err << QStringLiteral("tovrin-ctl: %1\n").arg(ALine);
  return kCtlSetup;
}

// kCtlOk once the session is open; a missing client folder is said, not made.
int Opened(TCtlSession& ASession, TCtlContext& AContext) {
  // Open() answers with the error text, so an empty string is success. The missing folder below is
  // only a remark: the code stays kCtlOk and the command goes on.
  const QString failure = ASession.Open();
  if (!failure.isEmpty()) return SetupFailed(AContext, failure);
  if (!QFileInfo::exists(ASession.ClientDir()))
    AContext.Err << QStringLiteral(
                        "tovrin-ctl: the client folder %1 is missing: no client has started in "
                        "this share directory yet\n")
                        .arg(ASession.ClientDir());
  return kCtlOk;
}

// Goes by the directory CtlShareDir resolves, not by the raw option, so a run without the option
// still finds the list that belongs to the directory in use.
QString PendingPath(const TCtlOptions& AOptions) {
  return TPendingCommands::DefaultPath(CtlShareDir(AOptions.ShareDir));
}

// Each client's command of the user's pending list, for pending_command.
void ShowPending(TCtlSession& ASession, const TCtlOptions& AOptions,
                 std::vector<TCtlClient>& AClients) {
  // The list is only read here: loaded and looked up by address, with nothing added, ticked or
  // cancelled. If it cannot be loaded, Pending stays unset and the listing goes on without a
  // remark.
  try {
    TPendingCommands pending(ASession.Roster(), PendingPath(AOptions));
    if (!pending.Load().isEmpty()) return;  // the listing stands without it
    for (TCtlClient& client : AClients)
      if (const TPendingCommand* command = pending.PendingFor(client.Address))
        client.Pending = *command;
  } catch (const EFCreateError&) {
    // No state folder: nothing is pending.
  }
}

int List(const TCtlOptions& AOptions, TCtlContext& AContext) {
  TCtlSession session(SessionOptions(AOptions, AContext));
  if (const int code = Opened(session, AContext); code != kCtlOk) return code;
  session.AwaitAnswers(AOptions.TimeoutMs, AContext.Err);
  std::vector<TCtlClient> clients = session.Clients();
  // Gets the full list, before the selection cuts it, so what is remembered does not depend on
  // this run's filter.
  RememberClients(clients);
  ShowPending(session, AOptions, clients);
  const TCtlSelection& selection = AOptions.Selection;
  if (!selection.Empty())
    std::erase_if(clients, [&](const TCtlClient& c) { return !Names(selection, c); });
  // Columns given replace the defaults of text and TSV; for JSON they also choose the writer, as
  // only a listing without them carries the health figures.
  const bool columns = !AOptions.Columns.empty();
  switch (AOptions.Format) {
    case TCtlFormat::Text:
      AContext.Out << FormatTable(clients, columns ? AOptions.Columns : DefaultColumns(),
                                  AOptions.Headers);
      break;
    case TCtlFormat::Csv:  // history's only: the parser refuses it for list
    case TCtlFormat::Tsv:
      AContext.Out << FormatTsv(clients, columns ? AOptions.Columns : DefaultColumns(),
                                AOptions.Headers);
      break;
    case TCtlFormat::Json:
      // The health figures come from the history, beside the field table: with every field.
      if (columns)
        WriteJson(AContext.Out, clients, AOptions.Columns);
      else
        WriteJsonWithHealth(AContext.Out, clients,
                            RecordedHealth(clients, CtlShareDir(AOptions.ShareDir),
                                           QDateTime::currentMSecsSinceEpoch(),
                                           ReadHistorySettings().StallMinutes));
      break;
    case TCtlFormat::Prometheus:
      AContext.Out << FormatPrometheus(clients);
      break;
  }
  // Checked after the output, so an empty match still goes through the formatter, and the exit
  // code tells it from a listing with clients. Without a selection an empty list is no failure and
  // ends as kCtlOk.
  if (!selection.Empty() && clients.empty()) {
    AContext.Err << QStringLiteral("tovrin-ctl: no client matches the selection\n");
    return kCtlNothing;
  }
  // Looks at the clients left after the filter, so the remark can appear although others outside
  // the selection did answer.
  const bool answered = std::any_of(clients.begin(), clients.end(), [](const TCtlClient& c) {
    return c.State == TCtlState::csResponding;
  });
  // Said, but the listing itself is complete: scripts and scrapers take it as it is.
  if (!answered) AContext.Err << QStringLiteral("tovrin-ctl: no client answered\n");
  return kCtlOk;
}

// Who owns which address, from the presence files, read again when an address is missing.
class TOwnerBook {
 public:
  explicit TOwnerBook(const TCtlSession& ASession) : FSession(ASession) {}
  // A hit is served from memory, even if the files changed since; a miss clears the map and reads
  // them all again. A new client is thus found at its first event, and a dropped one can still be
  // named after its file is gone, unless a miss for another address refilled the map meanwhile. An
  // address that no file names costs a read at each call.
  std::optional<QString> Owner(const TClientAddress& AAddress) {
    if (!FOwners.contains(AAddress)) {
      FOwners.clear();
      // When several files name one address, the first one read gives the name.
      for (const TPresence& presence : FSession.ReadPresenceFiles())
        if (!FOwners.contains(presence.Owner)) FOwners.insert(presence.Owner, presence.OwnerName);
    }
    const auto found = FOwners.constFind(AAddress);
    return found == FOwners.constEnd() ? std::nullopt : std::optional<QString>(*found);
  }

 private:
  // Held by reference, so the session must outlive the book; Watch declares it first for that.
  const TCtlSession& FSession;
  QHash<TClientAddress, QString> FOwners;
};

int Watch(const TCtlOptions& AOptions, TCtlContext& AContext) {
  TCtlSessionOptions options = SessionOptions(AOptions, AContext);
  options.AutoRefresh = true;  // the console's cycle
  TCtlSession session(options);
  TOwnerBook owners(session);
  const bool json = AOptions.Format == TCtlFormat::Json;
  // Turns one roster event into one line on Out. It runs inside the event loop, from the roster's
  // callback, and takes state and answers from the roster as they stand at that moment.
  const auto print = [&](TRoster& roster, const TRosterEvent& event) {
    const bool aboutAClient = event.Kind == TRosterEvent::reJoined ||
                              event.Kind == TRosterEvent::reDropped ||
                              event.Kind == TRosterEvent::reChanged;
    if (!aboutAClient) return;
    TWatchEvent seen;
    seen.Time = QDateTime::currentDateTimeUtc();
    TCtlClient& client = seen.Client;
    client.Address = event.Client->Address();
    // A clone, so the record to print holds its own description rather than pointing into the
    // event's client.
    client.Info = event.Client->Clone();
    client.Owner = owners.Owner(client.Address);
    // Negative when the list does not hold the address; the state is then no answer, and Answers
    // is left alone rather than read at an index out of range.
    const int32_t index = roster.ClientList().ClientIndex(client.Address.IP, client.Address.Port);
    client.State = index >= 0 ? ListedStatus(roster, index) : TCtlState::csNoAnswer;
    if (index >= 0) client.Answers = roster.ClientState(index);
    switch (event.Kind) {
      case TRosterEvent::reJoined:
        seen.Event = QStringLiteral("joined");
        break;
      case TRosterEvent::reDropped:
        seen.Event = QStringLiteral("dropped");
        seen.Reason = DropReasonName(event.Reason);
        client.State = TCtlState::csNoAnswer;
        // Overrides what the lookup above gave, so a drop reads as no answer even while the
        // address is still listed.
        break;
      case TRosterEvent::reChanged:
        seen.Event = QStringLiteral("changed");
        // Only the description is from before; address, state and owner are the present ones.
        seen.Previous =
            TCtlClient{client.Address, client.State, event.Previous->Clone(), client.Owner};
        break;
      default:
        break;
    }
    // A drop is shown for a client the expression selected as it was before.
    if (const auto& where = AOptions.Selection.Where) {
      // A copy is judged, because the drop has just set the state to no answer: an expression that
      // picks responding clients would otherwise hide each drop. The line printed keeps the real
      // state.
      TCtlClient judged = client;
      if (event.Kind == TRosterEvent::reDropped) judged.State = TCtlState::csResponding;
      if (!ClientMatches(*where, judged.View())) return;
    }
    AContext.Out << (json ? QString::fromUtf8(FormatWatchJson(seen)) : FormatWatchText(seen))
                 << '\n';
    // Flushed for each event, so a reader at the other end of a pipe sees it when it happens and
    // not once a buffer is full.
    AContext.Out.flush();
  };
  QEventLoop loop;
  // A signal ends loop.exec() below, after which the roster is stopped and the run returns kCtlOk:
  // interrupting a watch is its normal end.
  TQuitOnSignal quit([&loop](int) { loop.quit(); });
  if (const int code = Opened(session, AContext); code != kCtlOk) return code;
  TRoster& roster = session.Roster();
  roster.SetOnEvent([&](const TRosterEvent& event) { print(roster, event); });
  loop.exec();
  roster.Stop();
  roster.SetOnEvent({});  // the printer goes before the session
  return kCtlOk;
}

// The file IDs of the presence files that name each address.
QHash<TClientAddress, QSet<int32_t>> FileIDs(const std::vector<TPresence>& APresences) {
  // A set for each address, as several files can name the same owner. An address without a file
  // has no entry at all, which is what EffectSeen tests for.
  QHash<TClientAddress, QSet<int32_t>> ids;
  for (const TPresence& presence : APresences) ids[presence.Owner].insert(presence.FileID);
  return ids;
}

// Whether the client at AAddress shows what the command does: a Restart rewrites its presence
// file under a new file ID, a Shut_Down removes it.
bool EffectSeen(const QString& ACommand, const TClientAddress& AAddress,
                const QHash<TClientAddress, QSet<int32_t>>& ABefore,
                const QHash<TClientAddress, QSet<int32_t>>& ANow) {
  // A shutdown is judged by the present files alone; ABefore plays no part in it.
  if (ACommand == protocol::kShutDown) return !ANow.contains(AAddress);
  // A restart needs a file at both times. While the address is absent from ANow the new file is
  // not there yet, so the wait goes on.
  if (!ABefore.contains(AAddress) || !ANow.contains(AAddress)) return false;
  const QSet<int32_t>& before = ABefore[AAddress];
  const QSet<int32_t>& now = ANow[AAddress];
  // One new ID is enough: with {4} before, {4, 9} or {9} now counts as restarted, while {4} does
  // not.
  return std::any_of(now.begin(), now.end(), [&](int32_t id) { return !before.contains(id); });
}

QString ClientLabel(const TCtlClient& AClient) {
  return QStringLiteral("%1:%2 %3")
      .arg(AClient.Address.IP)
      .arg(AClient.Address.Port)
      .arg(PrintableText(AClient.Info ? AClient.Info->Name() : QString()));
}

// Consent is y or yes, in upper or lower case and with blanks around it; an empty answer or a
// context without a reader counts as no. Question and targets go to Err, so Out holds results
// only.
bool Confirmed(const std::vector<TCtlClient>& ATargets, TCtlContext& AContext) {
  AContext.Err << QStringLiteral("Shut down %1 client(s)?\n").arg(ATargets.size());
  for (const TCtlClient& target : ATargets) AContext.Err << "  " << ClientLabel(target) << '\n';
  AContext.Err << "[y/N] ";
  // The prompt has no line end, so without the flush it could still sit in the buffer while the
  // reader waits.
  AContext.Err.flush();
  const QString answer = AContext.ReadLine ? AContext.ReadLine().trimmed().toLower() : QString();
  return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

QString HowSigned(const TCtlSessionOptions& AOptions) {
  return AOptions.CommandKey ? QStringLiteral("signed") : QStringLiteral("unsigned");
}

// Sends each target its command once an answer shows it idle, or at the deadline; progress on
// standard error. Exit 0 when every target got it, 1 when the deadline cancelled it for some.
int SendWhenIdle(const TCtlOptions& AOptions, TCtlContext& AContext, TCtlSession& ASession,
                 const QString& AHow, const QString& ACommand,
                 const std::vector<TCtlClient>& ATargets) {
  TRoster& roster = ASession.Roster();
  TPendingCommands pending(roster, PendingPath(AOptions));
  int32_t cancelled = 0;
  // The outcome is judged by how its text begins: "sent" is success, and any other ending counts
  // as cancelled and decides the exit code. Set before Add, so that no ending goes by uncounted.
  pending.SetOnFinished([&](const TPendingCommand& AEnded, const QString& AOutcome) {
    const bool sent = AOutcome.startsWith(QLatin1String("sent"));
    cancelled += sent ? 0 : 1;
    const QString name = PrintableText(AEnded.TargetName);
    AContext.Out
        << (sent ? QStringLiteral("sent %1 (%2) to %3 (%4)\n").arg(ACommand, AHow, name, AOutcome)
                 : QStringLiteral("not sent to %1 (%2)\n").arg(name, AOutcome));
    AContext.Out.flush();
  });
  std::vector<TClientAddress> addresses;
  for (const TCtlClient& target : ATargets) addresses.push_back(target.Address);
  // The roster's clock counts in days, so milliseconds are divided by 86400000: one hour, 3600000,
  // adds about 0.0417. Without a deadline, 0 is passed.
  const double deadline =
      AOptions.DeadlineMs > 0 ? roster.CurrentTime() + double(AOptions.DeadlineMs) / 86400000.0 : 0;
  pending.Add(ACommand, AOptions.Param, addresses, deadline, AOptions.DeadlineCancel);
  // No count equals -1, so the first look reports if anything is pending; later looks report only
  // when the count has changed.
  int32_t shown = -1;
  // Both the test for the end and the step that moves the work on: nothing would be sent if it
  // were not polled. Answers are taken in before Tick, so Tick acts on the newest ones, and the
  // count is read last.
  const auto done = [&] {
    pending.TakeAnswers();
    pending.Tick();
    if (pending.Count() != shown && pending.Count() > 0) {
      AContext.Err << QStringLiteral("tovrin-ctl: waiting for %1 of %2 client(s) to be idle\n")
                          .arg(pending.Count())
                          .arg(ATargets.size());
      AContext.Err.flush();
    }
    shown = pending.Count();
    return shown == 0;
  };
  // Fresh answers are what shows a client to be idle, so the roster has to keep asking during the
  // wait; the session was opened without the refresh cycle.
  roster.SetAutoRefresh(true);
  // The limit is about 24.8 days in milliseconds, so in practice the wait ends when the pending
  // list is empty.
  TCtlSession::RunUntil(done, std::numeric_limits<int32_t>::max(), kEffectPollMs);
  // The last command may only have been queued when the wait ends; it has to go out before the
  // session is destroyed.
  ASession.FlushQueue();
  return cancelled == 0 ? kCtlOk : kCtlNothing;
}

// Also the form in which HandOver matches the service's not_sent entries to its targets, and the
// last part of the path in Cancel's requests, so a change here affects both.
QString AddressText(const TClientAddress& AAddress) {
  return AAddress.IP + QLatin1Char(':') + QString::number(AAddress.Port);
}

// The service's refusal, said; kCtlNothing.
int Refused(const TViaReply& AReply, TCtlContext& AContext) {
  AContext.Err << QStringLiteral("tovrin-ctl: the service refused (%1): %2\n")
                      .arg(AReply.Status)
                      .arg(PrintableText(AReply.Error));
  return kCtlNothing;
}

// restart, shutdown --via: the service records the command and sends it, or holds it until idle.
int HandOver(const TViaService& AVia, const TCtlOptions& AOptions, TCtlContext& AContext,
             bool AShutdown, const std::vector<TCtlClient>& ATargets) {
  QJsonArray targets;
  for (const TCtlClient& target : ATargets) targets.append(AddressText(target.Address));
  QJsonObject body{{QStringLiteral("command"),
                    AShutdown ? QStringLiteral("shut_down") : QStringLiteral("restart")},
                   {QStringLiteral("targets"), targets},
                   {QStringLiteral("param"), AOptions.Param}};
  // Asked already (or --yes): the service wants to hear it.
  if (AShutdown) body.insert(QStringLiteral("confirm"), true);
  // Options not given are left out of the body rather than sent as false or zero.
  if (AOptions.WhenIdle) body.insert(QStringLiteral("when_idle"), true);
  // Seconds with their unit: 90000 ms becomes "90s" and 1500 ms becomes "1.5s".
  if (AOptions.DeadlineMs > 0)
    body.insert(QStringLiteral("deadline"),
                QStringLiteral("%1s").arg(double(AOptions.DeadlineMs) / 1000.0));
  if (AOptions.DeadlineCancel) body.insert(QStringLiteral("deadline_cancel"), true);
  const TViaReply reply = AVia.Request("POST", QStringLiteral("/api/v1/commands"), body);
  // 202, accepted, is the one status taken as success; it says the service took the command on,
  // not that a client has it.
  if (reply.Status != 202) return Refused(reply, AContext);
  QSet<QString> unsent;
  // A reply without not_sent reads as an empty array, and all targets then count as handed over.
  for (const QJsonValue& address : reply.Json.value(QStringLiteral("not_sent")).toArray())
    unsent.insert(address.toString());
  const QString command = AShutdown ? protocol::kShutDown : protocol::kRestart;
  for (const TCtlClient& target : ATargets)
    AContext.Out << (unsent.contains(AddressText(target.Address))
                         ? QStringLiteral("not sent %1 to %2 (the service's connection refused "
                                          "its datagram)\n")
                     : AOptions.WhenIdle
                         ? QStringLiteral("handed %1 to %3 for %2, sent when idle\n")
                         : QStringLiteral("handed %1 to %3 for %2\n"))
                        .arg(command, ClientLabel(target), AVia.Url());
  AContext.Out << QStringLiteral("recorded by the service as %1\n")
                      .arg(PrintableText(reply.Json.value(QStringLiteral("id")).toString()));
  // One datagram the service could not send is enough for kCtlNothing, although the other targets
  // were handed over.
  return unsent.isEmpty() ? kCtlOk : kCtlNothing;
}

int Command(const TCtlOptions& AOptions, TCtlContext& AContext) {
  const bool shutdown = AOptions.Command == TCtlCommand::Shutdown;
  // Decided before a session is opened or a client asked. A dry run sends nothing, so it needs
  // neither a terminal nor --yes.
  if (shutdown && !AOptions.Yes && !AOptions.DryRun && !AContext.InputIsTerminal) {
    AContext.Err << QStringLiteral(
        "tovrin-ctl: shutdown asks for confirmation on a terminal; standard input is not one, "
        "so give --yes\n");
    return kCtlUsage;
  }
  const QString command = shutdown ? protocol::kShutDown : protocol::kRestart;
  TCtlSessionOptions options = SessionOptions(AOptions, AContext);
  // Handed over, the command is signed, recorded and sent by the service.
  std::optional<TViaService> via;
  if (!AOptions.Via.isEmpty()) via.emplace(AOptions.Via, AOptions.TokenFile, AOptions.TimeoutMs);
  // The option wins over the console's setting; with both empty the command goes unsigned. The
  // setting is not read when the option is given.
  const QString keyFile =
      AOptions.KeyFile.isEmpty() ? ServerSettings().CommandKeyFile() : AOptions.KeyFile;
  // A key that is refused is an error: sending unsigned instead would surprise the operator.
  if (!keyFile.isEmpty() && !via) options.CommandKey = LoadSecretKey(keyFile);
  // A dry run sends nothing and so opens no record; with --via the service keeps its own.
  if (!AOptions.DryRun && !via)
    options.CommandRecord = std::make_shared<TCommandRecord>(
        DefaultAuditPath(), TAuditOrigin::CurrentProcess(QStringLiteral("tovrin-ctl")));
  // The session takes its options by value, so the local ones can still be asked below whether a
  // key is set.
  TCtlSession session(options);
  if (const int code = Opened(session, AContext); code != kCtlOk) return code;
  // What one datagram holds besides the parameter, as this tool sends it.
  const int32_t limit =
      MaxCommandParamLength(session.Roster().Connection().ConnectionIP(), LocalSenderName());
  // The limit depends on the IP of the open connection and on the sender's name, so a parameter
  // that is too long is refused only after setup, yet before any client is awaited.
  if (AOptions.Param.size() > limit) {
    AContext.Err << QStringLiteral(
                        "tovrin-ctl: the parameter has %1 characters; a command "
                        "holds at most %2 (one datagram)\n")
                        .arg(AOptions.Param.size())
                        .arg(limit);
    return kCtlUsage;
  }
  session.AwaitAnswers(AOptions.TimeoutMs, AContext.Err);
  std::vector<TCtlClient> targets;
  // The vector Clients() returns lives until the loop ends, so its elements can be moved out
  // instead of copied.
  for (TCtlClient& client : session.Clients())
    if (Selects(AOptions.Selection, client)) targets.push_back(std::move(client));
  if (targets.empty()) {
    AContext.Err << QStringLiteral("tovrin-ctl: no answering client matches the selection\n");
    return kCtlNothing;
  }
  const QString how = via ? QStringLiteral("via %1").arg(via->Url()) : HowSigned(options);
  // Comes after the selection and before the question, so it names the clients a real run would
  // choose at this moment and never asks.
  if (AOptions.DryRun) {
    for (const TCtlClient& target : targets)
      AContext.Out
          << QStringLiteral("would send %1 (%2) to %3\n").arg(command, how, ClientLabel(target));
    return kCtlOk;
  }
  if (shutdown && !AOptions.Yes && !Confirmed(targets, AContext)) {
    AContext.Err << QStringLiteral("tovrin-ctl: nothing sent\n");
    return kCtlNothing;
  }
  // Ends the run on this path: the resending and the wait for an effect below belong to commands
  // this session sends itself.
  if (via) return HandOver(*via, AOptions, AContext, shutdown, targets);
  try {
    if (AOptions.WhenIdle) return SendWhenIdle(AOptions, AContext, session, how, command, targets);

    // Has to be taken before the sending: a client that restarts quickly could already have its
    // new file ID in a later snapshot, and its effect would never be seen.
    const auto before = FileIDs(session.ReadPresenceFiles());
    std::vector<TClientAddress> addresses;
    for (const TCtlClient& target : targets) addresses.push_back(target.Address);
    // Queued runs parallel to the addresses and so to the targets: index i means the same client
    // in all three.
    const TRoster::TSendResult sent =
        session.Roster().SendCommand(command, AOptions.Param, addresses);
    // A signed command may go again, byte for byte, while its effect is awaited: the connection
    // stays open until then.
    const bool resend = AOptions.Wait && options.CommandKey;
    // With resending ahead, 0 stands for not flushed yet; that branch flushes after its wait.
    const int32_t unsent = resend ? 0 : session.FlushQueue();
    bool refused = false;
    // All targets are reported before the exit code is settled, so a refusal for one does not hide
    // what happened to the others.
    for (size_t i = 0; i < targets.size(); ++i) {
      refused = refused || !sent.Queued[i];
      AContext.Out << (sent.Queued[i] ? QStringLiteral("sent %1 (%2) to %3\n").arg(command, how)
                                      : QStringLiteral("not sent %1 to %3 (the connection "
                                                       "refused its datagram)\n")
                                            .arg(command))
                          .arg(ClientLabel(targets[i]));
    }
    AContext.Out.flush();
    if (unsent > 0)
      AContext.Err << QStringLiteral("tovrin-ctl: %1 datagram(s) could not be sent\n").arg(unsent);
    // Leaves before the wait: a command that never got out has no effect to show, and waiting for
    // all targets would run to the timeout.
    if (refused || unsent > 0) return kCtlNothing;
    if (!AOptions.Wait) return kCtlOk;

    // Reads the presence files again at each call and holds only when the effect shows at all
    // targets at once.
    const auto allSeen = [&] {
      const auto now = FileIDs(session.ReadPresenceFiles());
      return std::all_of(targets.begin(), targets.end(), [&](const TCtlClient& target) {
        return EffectSeen(command, target.Address, before, now);
      });
    };
    if (resend) {
      QElapsedTimer waited;
      waited.start();
      // Goes in rounds of at most kResendAfterMs, the last one cut to what is left: a timeout of
      // 2500 ms gives rounds of about 1000, 1000 and 500 ms. A round ends early once all effects
      // are seen.
      while (!allSeen() && waited.elapsed() < AOptions.TimeoutMs) {
        TCtlSession::RunUntil(
            allSeen, std::min<int64_t>(kResendAfterMs, AOptions.TimeoutMs - waited.elapsed()),
            kEffectPollMs);
        // Read anew after the round, so a client that acted at its very end is not sent the
        // command again. After success the list of missing ones is normally empty.
        const auto seen = FileIDs(session.ReadPresenceFiles());
        std::vector<TClientAddress> missing;
        for (const TCtlClient& target : targets)
          if (!EffectSeen(command, target.Address, before, seen)) missing.push_back(target.Address);
        session.Roster().ResendSignedCommand(missing);
      }
      session.FlushQueue();
    } else {
      // An unsigned command is sent once, so all that is left is to watch for its effect until the
      // timeout.
      TCtlSession::RunUntil(allSeen, AOptions.TimeoutMs, kEffectPollMs);
    }
    // One last reading on which the printed lines, the recorded outcome and the exit code all
    // rest, so they cannot disagree.
    const auto now = FileIDs(session.ReadPresenceFiles());
    bool all = true;
    QJsonArray seen, notSeen;
    for (const TCtlClient& target : targets) {
      const bool effect = EffectSeen(command, target.Address, before, now);
      all = all && effect;
      (effect ? seen : notSeen)
          .append(QStringLiteral("%1:%2").arg(target.Address.IP).arg(target.Address.Port));
      AContext.Out << (effect ? QStringLiteral("done ") : QStringLiteral("not seen "))
                   << ClientLabel(target) << '\n';
    }
    // Filed under the ID the sending got, so the outcome can be matched with its command in the
    // record; both lists hold addresses as IP:port.
    session.Roster().RecordOutcome(sent.RecordId, {{QStringLiteral("effect_seen"), seen},
                                                   {QStringLiteral("effect_not_seen"), notSeen}});
    return all ? kCtlOk : kCtlNothing;
  } catch (const EAuditError& e) {
    AContext.Err << QStringLiteral("tovrin-ctl: not sent: %1\n").arg(e.Message());
    return kCtlNothing;
  }
}

// A command waiting for a client, as cancel chooses among them.
struct TWaiting {
  TClientAddress Address;
  QString Name;
  QString Command;
};

// Whether cancel's selection names AWaiting: by address or name as it was kept, and with --where
// by the fields of the client as it answers now (ALive; one that does not answer is not chosen).
bool CancelSelects(const TCtlSelection& ASelection, const TWaiting& AWaiting,
                   const std::vector<TCtlClient>& ALive) {
  // An expression needs current fields, so a client that is not among the live ones fails here
  // whatever its kept name or address says.
  if (ASelection.Where) {
    const auto live = std::find_if(ALive.begin(), ALive.end(), [&](const TCtlClient& client) {
      return client.Address == AWaiting.Address;
    });
    if (live == ALive.end() || !Selects(ASelection, *live)) return false;
  }
  // With --all, or with an expression and no names or addresses, nothing is left to narrow.
  if (ASelection.All || !ASelection.Named()) return true;
  // Either is enough: a listed address, or a kept name that fits one of the patterns.
  return std::find(ASelection.Addresses.begin(), ASelection.Addresses.end(), AWaiting.Address) !=
             ASelection.Addresses.end() ||
         NameMatches(ASelection.NamePatterns, AWaiting.Name);
}

int Cancel(const TCtlOptions& AOptions, TCtlContext& AContext) {
  std::optional<TViaService> via;
  if (!AOptions.Via.isEmpty()) via.emplace(AOptions.Via, AOptions.TokenFile, AOptions.TimeoutMs);
  TCtlSessionOptions options = SessionOptions(AOptions, AContext);
  // With --via the service does the cancelling, so no record is opened here.
  if (!via)
    options.CommandRecord = std::make_shared<TCommandRecord>(
        DefaultAuditPath(), TAuditOrigin::CurrentProcess(QStringLiteral("tovrin-ctl")));
  TCtlSession session(options);
  // Only an expression over the clients' fields needs them to answer; else a roster that is
  // never started records the cancels.
  std::vector<TCtlClient> live;
  std::unique_ptr<TRoster> unstarted;
  if (AOptions.Selection.Where) {
    if (const int code = Opened(session, AContext); code != kCtlOk) return code;
    session.AwaitAnswers(AOptions.TimeoutMs, AContext.Err);
    live = session.Clients();
  } else {
    // Shares the record made above, so cancels are recorded although this roster never opens a
    // connection.
    TRosterOptions recorded;
    recorded.CommandRecord = options.CommandRecord;
    unstarted = std::make_unique<TRoster>(recorded);
  }

  // Both sources, the user's own list and the service's, are brought to this one form, so the
  // selection treats them alike.
  std::vector<TWaiting> waiting;
  // Declared after both rosters it may refer to, so it is destroyed before them. With --via it is
  // neither loaded nor asked to cancel.
  TPendingCommands pending(unstarted ? *unstarted : session.Roster(),
                           via ? QString() : PendingPath(AOptions));
  if (via) {
    const TViaReply reply = via->Request("GET", QStringLiteral("/api/v1/clients"));
    if (reply.Status != 200) return Refused(reply, AContext);
    // The service lists its clients, not its commands: an entry counts only if it has a pending
    // command and an address that can be parsed.
    for (const QJsonValue& value : reply.List) {
      const QJsonObject client = value.toObject();
      const QString command = client.value(QStringLiteral("pending_command")).toString();
      const std::optional<TClientAddress> address =
          ParseAddress(client.value(QStringLiteral("address")).toString());
      if (!command.isEmpty() && address)
        waiting.push_back({*address, client.value(QStringLiteral("name")).toString(), command});
    }
  } else {
    // Unlike in a listing, a list that cannot be read is an error here, since nothing could be
    // said about what is waiting.
    if (const QString unread = pending.Load(); !unread.isEmpty())
      return SetupFailed(AContext, unread);
    for (const TPendingCommand& command : pending.All())
      waiting.push_back({command.Target, command.TargetName, command.Command});
  }
  std::erase_if(waiting, [&](const TWaiting& AWaiting) {
    return !CancelSelects(AOptions.Selection, AWaiting, live);
  });
  if (waiting.empty()) {
    AContext.Err << QStringLiteral("tovrin-ctl: no pending command matches the selection\n");
    return kCtlNothing;
  }

  std::vector<TPendingCommand> cancelled;
  if (via) {
    for (const TWaiting& one : waiting) {
      const TViaReply reply =
          via->Request("DELETE", QStringLiteral("/api/v1/pending/") + AddressText(one.Address));
      if (reply.Status == 404) continue;  // sent or cancelled meanwhile
      if (reply.Status != 200) return Refused(reply, AContext);
      // Filled with just the fields the output below reads; the command is named as the service's
      // reply names it.
      TPendingCommand ended;
      ended.Target = one.Address;
      ended.TargetName = one.Name;
      ended.Command = reply.Json.value(QStringLiteral("cancelled")).toString();
      cancelled.push_back(ended);
    }
  } else {
    std::vector<TClientAddress> addresses;
    for (const TWaiting& one : waiting) addresses.push_back(one.Address);
    try {
      // The commands it gives back are reported, not the addresses asked for, as a command can end
      // between the loading and this call.
      cancelled = pending.Cancel(addresses);
    } catch (const EAuditError& e) {
      AContext.Err << QStringLiteral("tovrin-ctl: not cancelled: %1\n").arg(e.Message());
      return kCtlNothing;
    }
  }
  for (const TPendingCommand& ended : cancelled)
    AContext.Out << QStringLiteral("cancelled %1 for %2 %3\n")
                        .arg(ended.Command, AddressText(ended.Target),
                             PrintableText(ended.TargetName));
  // The selection did match, but each command was gone by the time its cancel arrived; the remark
  // sets this apart from a selection that matched nothing.
  if (cancelled.empty()) {
    AContext.Err << QStringLiteral("tovrin-ctl: the matching commands ended meanwhile\n");
    return kCtlNothing;
  }
  return kCtlOk;
}

int Audit(const TCtlOptions& AOptions, TCtlContext& AContext) {
  const QString path = DefaultAuditPath();
  if (AOptions.Verify) {
    // Three verdicts get three exit codes, so a script can tell them apart: kCtlSetup for a record
    // that cannot be read, kCtlNothing for a broken chain and kCtlOk for an intact one.
    const TAuditVerdict verdict = VerifyAuditRecord(path);
    if (!verdict.Readable)
      return SetupFailed(AContext,
                         QStringLiteral("%1 cannot be read: %2").arg(path, verdict.Problem));
    if (!verdict.Intact) {
      AContext.Out << QStringLiteral("%1: broken at line %2: %3\n")
                          .arg(path)
                          .arg(verdict.FirstBadLine)
                          .arg(verdict.Problem);
      return kCtlNothing;
    }
    AContext.Out << QStringLiteral(
                        "%1: %2 line(s), chain intact; last entry %3, head %4 (compare "
                        "with the journal's last TOVRIN_AUDIT_HEAD)\n")
                        .arg(path)
                        .arg(verdict.Lines)
                        .arg(verdict.LastSeq)
                        .arg(verdict.Head);
    return kCtlOk;
  }
  QString error;
  // Counts back from now: with SinceMs at 3600000 the listing starts one hour ago. Not given, it
  // starts at 0, the epoch.
  const int64_t since =
      AOptions.SinceGiven ? QDateTime::currentMSecsSinceEpoch() - AOptions.SinceMs : 0;
  const std::vector<QJsonObject> lines = ReadAuditRecord(path, since, &error);
  // Checked before anything is printed, so an error does not follow a partial listing.
  if (!error.isEmpty())
    return SetupFailed(AContext, QStringLiteral("%1 cannot be read: %2").arg(path, error));
  for (const QJsonObject& line : lines) {
    // One compact object on each line rather than one array, so a reader can take the entries line
    // by line. Here the entry goes out with all its fields, where the text form picks some.
    if (AOptions.Format == TCtlFormat::Json) {
      AContext.Out << QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) << '\n';
      continue;
    }
    // Going through a variant gives text for numbers and strings alike, and an empty string for a
    // key the entry lacks.
    const auto text = [&](const char* AKey) {
      return PrintableText(line.value(QLatin1String(AKey)).toVariant().toString());
    };
    QStringList targets;
    for (const QJsonValue& target : line.value(QStringLiteral("targets")).toArray())
      targets << PrintableText(target.toObject().value(QStringLiteral("name")).toString());
    // Takes one of three shapes: an outcome entry shows its outcome or, lacking one, its target;
    // an entry with targets reads like "X (signed) to 2 client(s): a, b"; any other shows its
    // command alone.
    QString what = text("command");
    if (line.value(QStringLiteral("kind")).toString() == QLatin1String("outcome"))
      what = QStringLiteral("outcome %1")
                 .arg(text("outcome").isEmpty() ? text("target") : text("outcome"));
    else if (!targets.isEmpty())
      what += QStringLiteral(" (%1) to %2 client(s): %3")
                  .arg(line.value(QStringLiteral("signed")).toBool() ? QStringLiteral("signed")
                                                                     : QStringLiteral("unsigned"))
                  .arg(targets.size())
                  .arg(targets.join(QStringLiteral(", ")));
    AContext.Out << QStringLiteral("%1 %2 %3@%4 %5 [%6]\n")
                        .arg(text("time"), text("program"), text("operator"), text("host"), what,
                             text("id"));
  }
  return kCtlOk;
}

// Makes the missing folders above AFile owner-only, as a secret key's folder should be (the key
// file's checks refuse one that others can write to); folders that exist stay as they are.
void MakeKeyFolder(const QString& AFile) {
  const QString folder = QFileInfo(AFile).absolutePath();
  QStringList missing;
  // Climbs until a level exists or is a symbolic link. exists() follows links, so a dangling one
  // looks missing and isSymLink() has to stop the climb there. Prepending puts the outermost
  // folder first, the order mkdir needs: for /a/b/c with only /a present the list is /a/b, /a/b/c.
  for (QString level = folder; !QFileInfo(level).exists() && !QFileInfo(level).isSymLink();
       level = QFileInfo(level).path())
    missing.prepend(level);
  // EEXIST is accepted because another process may have made the folder since the climb. The mode
  // is given at creation, so the folder is at no moment open to others.
  for (const QString& level : missing)
    if (::mkdir(QFile::encodeName(level).constData(), 0700) != 0 && errno != EEXIST)
      throw EKeyFileError(
          QStringLiteral("%1: %2").arg(level, QString::fromLocal8Bit(std::strerror(errno))));
}

int Keygen(const TCtlOptions& AOptions, TCtlContext& AContext) {
  // Comes first, so a folder that cannot be made ends the command before a key is generated, and
  // the files have a place to go.
  MakeKeyFolder(AOptions.KeygenFile);
  const std::unique_ptr<TSecretKey> key = TSecretKey::Generate();
  WriteKeyPair(AOptions.KeygenFile, *key,
               CurrentUserName() + QLatin1Char('@') + CurrentComputerName());
  // Shows file names and the key ID, which is taken from the public half; nothing of the secret
  // key is printed.
  AContext.Out << QStringLiteral("wrote %1 and %1.pub, key ID %2\n")
                      .arg(AOptions.KeygenFile, KeyIDText(key->PublicKey().ID()))
               << QStringLiteral(
                      "to limit what the key may command, put options before it in the "
                      "clients' copy of %1.pub: "
                      "commands=restart,names=\"lab-*,gpu-*\",from=10.0.0.0/8\n")
                      .arg(AOptions.KeygenFile);
  return kCtlOk;
}

}  // namespace

int RunCtl(const QStringList& AArguments, TCtlContext& AContext) {
  // silence has its own parser, so it branches off before the general one could refuse its
  // options. value(1) gives an empty string when there is no argument, so a bare call goes on to
  // the general parser.
  if (AArguments.value(1) == QLatin1String("silence")) return RunCtlSilence(AArguments, AContext);
  const TCtlParsed parsed = ParseCtlOptions(AArguments);
  // A code of 0 or more means the parser has already settled the run and only its two texts are
  // left to print; a negative one means there is a command to carry out.
  if (parsed.ExitCode >= 0) {
    AContext.Out << parsed.Output;
    AContext.Err << parsed.Error;
    return parsed.ExitCode;
  }
  try {
    switch (parsed.Options.Command) {
      case TCtlCommand::List:
        return List(parsed.Options, AContext);
      case TCtlCommand::Watch:
        return Watch(parsed.Options, AContext);
      case TCtlCommand::Keygen:
        return Keygen(parsed.Options, AContext);
      case TCtlCommand::History:
        return RunHistory(parsed.Options, AContext, QDateTime::currentMSecsSinceEpoch());
      case TCtlCommand::Audit:
        return Audit(parsed.Options, AContext);
      case TCtlCommand::Cancel:
        return Cancel(parsed.Options, AContext);
      case TCtlCommand::Completion:
        AContext.Out << CompletionScript(parsed.Options.Shell);
        return kCtlOk;
      // Both leave the switch for the shared Command below, which tells them apart again by the
      // same field.
      case TCtlCommand::Restart:
      case TCtlCommand::Shutdown:
        break;
    }
    return Command(parsed.Options, AContext);
  } catch (const Exception& e) {
    // What a command did not handle itself gets the same form of line and the same code as a
    // session that could not be opened.
    return SetupFailed(AContext, e.Message());
  }
}

}  // namespace tovrin
