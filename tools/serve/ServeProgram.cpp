#include "tools/serve/ServeProgram.h"

#include <sys/resource.h>

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <future>

#include "audit/CommandRecord.h"
#include "cluster/ServerSettings.h"
#include "history/HistoryRosterFeed.h"
#include "history/HistorySettings.h"
#include "net/SigningKeys.h"
#include "platform/QuitOnSignal.h"
#include "roster/PendingCommands.h"
#include "serve/HttpServer.h"
#include "serve/ServeApi.h"
#include "serve/ServeFeed.h"
#include "serve/ServeHealthReader.h"
#include "serve/ServeHub.h"
#include "support/StateDirectory.h"
#include "tools/ctl/CtlSession.h"
#include "tools/serve/ServeAlertLink.h"
#include "tools/serve/ServeOptions.h"

namespace tovrin {

namespace {

// Every connection takes a descriptor: as many as the system allows this process.
void RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

constexpr int kPendingTurnMs = 1000;
// How long a request waits for the roster's thread to take its command.
constexpr auto kRosterWaitLimit = std::chrono::seconds(5);

// Runs AWork on the roster's thread (AThread's) and returns its reply. A command the roster has
// not begun within the limit is never carried out and the request hears so: the answer always
// tells what happened. The waiting side never blocks a stop for longer than the limit.
TCommandReply OnRosterThread(QObject& AThread, std::function<TCommandReply()> AWork) {
  enum : int { kWaiting, kTaken, kAbandoned };
  struct TCall {
    std::atomic<int> State{kWaiting};
    std::promise<TCommandReply> Reply;
  };
  const auto call = std::make_shared<TCall>();
  std::future<TCommandReply> reply = call->Reply.get_future();
  QMetaObject::invokeMethod(
      &AThread,
      [call, work = std::move(AWork)] {
        int waiting = kWaiting;
        if (!call->State.compare_exchange_strong(waiting, kTaken)) return;
        try {
          call->Reply.set_value(work());
        } catch (const Exception& error) {
          call->Reply.set_value(CommandError(500, error.Message()));
        }
      },
      Qt::QueuedConnection);
  const TCommandReply untaken = CommandError(
      503, QStringLiteral("the roster did not take the command in time; nothing was sent"));
  try {
    if (reply.wait_for(kRosterWaitLimit) == std::future_status::ready) return reply.get();
    int waiting = kWaiting;
    if (call->State.compare_exchange_strong(waiting, kAbandoned)) return untaken;
    return reply.get();  // being carried out right now
  } catch (const std::future_error&) {
    return untaken;  // the roster's loop ended before it took the command
  }
}

QJsonArray TargetsJson(const std::vector<TClientAddress>& ATargets) {
  QJsonArray targets;
  for (const TClientAddress& target : ATargets)
    targets.append(target.IP + QLatin1Char(':') + QString::number(target.Port));
  return targets;
}

// A checked command of the API, on the roster's thread: recorded, then sent or held until idle.
TCommandReply CarryOut(TRoster& ARoster, TPendingCommands& APending, const TServeCommand& ACommand,
                       QTextStream& AErr) {
  QJsonObject answer{{QStringLiteral("targets"), qint64(ACommand.Targets.size())}};
  try {
    if (ACommand.WhenIdle) {
      const double deadline = ACommand.DeadlineMs > 0
                                  ? ARoster.CurrentTime() + double(ACommand.DeadlineMs) / 86400000.0
                                  : 0;
      answer.insert(QStringLiteral("id"),
                    APending.Add(ACommand.Command, ACommand.Param, ACommand.Targets, deadline,
                                 ACommand.DeadlineCancel, ACommand.Operator));
      answer.insert(QStringLiteral("pending"), true);
      AErr << "tovrin-serve: " << ACommand.Command << " held for " << ACommand.Targets.size()
           << " clients until idle, for " << ACommand.Operator << '\n';
    } else {
      const TRoster::TSendResult sent = ARoster.SendCommand(ACommand.Command, ACommand.Param,
                                                            ACommand.Targets, ACommand.Operator);
      QJsonArray refused;
      for (size_t i = 0; i < ACommand.Targets.size(); ++i)
        if (!sent.Queued[i]) refused.append(TargetsJson({ACommand.Targets[i]}).at(0));
      answer.insert(QStringLiteral("id"), sent.RecordId);
      answer.insert(QStringLiteral("not_sent"), refused);
      AErr << "tovrin-serve: " << ACommand.Command << " sent to " << ACommand.Targets.size()
           << " clients for " << ACommand.Operator << '\n';
    }
  } catch (const EAuditError& error) {
    AErr << "tovrin-serve: not sent: " << error.Message() << '\n';
    AErr.flush();
    return CommandError(500, QStringLiteral("not sent: ") + error.Message());
  }
  AErr.flush();
  return {202, QJsonDocument(answer).toJson(QJsonDocument::Compact)};
}

TCommandReply CancelOne(TPendingCommands& APending, const TClientAddress& AAddress,
                        const QString& AOperator) {
  const QString address = AAddress.IP + QLatin1Char(':') + QString::number(AAddress.Port);
  try {
    const std::vector<TPendingCommand> cancelled = APending.Cancel({AAddress}, AOperator);
    if (cancelled.empty())
      return CommandError(404, QStringLiteral("no command waits for %1").arg(address));
    const TPendingCommand& ended = cancelled.front();
    return {200, QJsonDocument(QJsonObject{{QStringLiteral("cancelled"), ended.Command},
                                           {QStringLiteral("target"), address},
                                           {QStringLiteral("name"), ended.TargetName},
                                           {QStringLiteral("id"), ended.Id}})
                     .toJson(QJsonDocument::Compact)};
  } catch (const Exception& error) {
    return CommandError(500, QStringLiteral("not cancelled: ") + error.Message());
  }
}

int AddTokenCommand(const TServeOptions& AOptions, QTextStream& AOut, QTextStream& AErr) {
  try {
    const QByteArray token = AddToken(AOptions.TokenFile, AOptions.TokenName, AOptions.TokenScope);
    AOut << QString::fromLatin1(token) << '\n';
    AErr << "tovrin-serve: token " << AOptions.TokenName
         << " added; it is shown only this once, only its hash is stored\n";
    return kServeOk;
  } catch (const Exception& error) {
    AErr << "tovrin-serve: " << error.Message() << '\n';
    return kServeFailed;
  }
}

}  // namespace

int RunServe(const QStringList& AArguments, QTextStream& AOut, QTextStream& AErr) {
  QString usage;
  const std::optional<TServeOptions> parsed = ParseServeOptions(AArguments, usage);
  if (!parsed) {
    AErr << "tovrin-serve: " << usage << '\n' << ServeUsage();
    return kServeUsage;
  }
  const TServeOptions& options = *parsed;
  switch (options.Action) {
    case TServeOptions::saHelp:
      AOut << ServeUsage();
      return kServeOk;
    case TServeOptions::saVersion:
      AOut << "tovrin-serve " << TOVRIN_VERSION << '\n';
      return kServeOk;
    case TServeOptions::saTokenAdd:
      return AddTokenCommand(options, AOut, AErr);
    case TServeOptions::saServe:
      break;
  }
  const QString missing = MissingForListen(options);
  if (!missing.isEmpty()) {
    AErr << "tovrin-serve: " << missing << '\n';
    return kServeUsage;
  }

  QEventLoop loop;
  TQuitOnSignal quit([&loop](int) { loop.quit(); });
  RaiseOpenFileLimit();
  TServeHub hub;
  TCtlSessionOptions sessionOptions;
  sessionOptions.ShareDir = options.ShareDir;
  sessionOptions.Port = options.UdpPort;
  sessionOptions.AutoRefresh = true;  // the console's cycle
  std::unique_ptr<TCtlSession> session;
  std::unique_ptr<TPendingCommands> pending;
  // Commands cross to the roster's thread through its event loop.
  QObject rosterThread;
  std::unique_ptr<TServeApi> api;
  std::unique_ptr<THttpServer> server;
  const THistorySettings historySettings = ReadHistorySettings();
  std::unique_ptr<THistoryRecorder> recorder;
  QString historyFile;
  try {
    TServeApiOptions apiOptions;
    const QString shareDir = CtlShareDir(options.ShareDir);
    // Read even when another process of the user records for the directory.
    historyFile = StateFileName(QStringLiteral("history"), shareDir, QStringLiteral("sqlite"));
    apiOptions.HistoryFile = historyFile;
    if (historySettings.Record) {
      // Without a history the service still serves the present.
      try {
        recorder = std::make_unique<THistoryRecorder>(shareDir, historySettings.Retention);
      } catch (const Exception& error) {
        AErr << "tovrin-serve: no history is recorded: " << error.Message() << '\n';
      }
    }
    apiOptions.LoopbackRead = ServerSettings().ServeLoopbackRead();
    // Commands only signed: without a key the service takes none. Each is recorded in the
    // service's own state folder before it goes.
    if (!ServerSettings().CommandKeyFile().isEmpty()) {
      sessionOptions.CommandKey = LoadSecretKey(ServerSettings().CommandKeyFile());
      sessionOptions.CommandRecord = std::make_shared<TCommandRecord>(
          DefaultAuditPath(), TAuditOrigin::CurrentProcess(QStringLiteral("tovrin-serve")));
      // A command names listed clients only, so none comes before the roster runs.
      apiOptions.OnCommand = [&rosterThread, &session, &pending, &AErr](TServeCommand ACommand) {
        return OnRosterThread(rosterThread, [&, command = std::move(ACommand)] {
          return CarryOut(session->Roster(), *pending, command, AErr);
        });
      };
      apiOptions.OnCancel = [&rosterThread, &pending](TClientAddress AAddress, QString AOperator) {
        return OnRosterThread(rosterThread, [&pending, AAddress, AOperator] {
          return CancelOne(*pending, AAddress, AOperator);
        });
      };
    }
    session = std::make_unique<TCtlSession>(sessionOptions);
    if (!options.TokenFile.isEmpty()) apiOptions.Tokens = TTokenTable::Load(options.TokenFile);
    api = std::make_unique<TServeApi>(hub, std::move(apiOptions));
    std::optional<TTlsFiles> tls;
    if (!options.TlsCert.isEmpty()) tls = TTlsFiles{options.TlsCert, options.TlsKey};
    server = std::make_unique<THttpServer>(hub, *api, THttpLimits{}, tls);
    server->Start(options.Listen);
  } catch (const Exception& error) {
    AErr << "tovrin-serve: " << error.Message() << '\n';
    return kServeSetup;
  }

  const QString failure = session->Open();
  if (!failure.isEmpty()) {
    AErr << "tovrin-serve: " << failure << '\n';
    server->Stop();
    return kServeSetup;
  }
  // The roster exists from Open on; no command is taken before the roster lists its targets.
  try {
    pending = std::make_unique<TPendingCommands>(
        session->Roster(), sessionOptions.CommandRecord
                               ? TPendingCommands::DefaultPath(CtlShareDir(options.ShareDir))
                               : QString());
  } catch (const Exception& error) {
    AErr << "tovrin-serve: " << error.Message() << '\n';
    server->Stop();
    return kServeSetup;
  }
  if (const QString unread = pending->Load(); !unread.isEmpty())
    AErr << "tovrin-serve: the pending commands are not carried out: " << unread << '\n';
  const std::vector<uint16_t> ports = server->Ports();
  for (size_t i = 0; i < ports.size(); ++i) {
    const std::string& address = options.Listen[i].Address;
    const bool v6 = address.find(':') != std::string::npos;
    AOut << (options.TlsCert.isEmpty() ? "listening on http://" : "listening on https://")
         << (v6 ? "[" : "") << QString::fromStdString(address) << (v6 ? "]" : "") << ':' << ports[i]
         << "/\n";
  }
  AOut.flush();
  // The pending commands' turn: fresh answers of their targets, deadlines and the changes of
  // other programs, every second (the roster's tick belongs to the alerts).
  QTimer pendingTurn;
  pendingTurn.setInterval(kPendingTurnMs);
  QObject::connect(&pendingTurn, &QTimer::timeout, [&pending] {
    pending->TakeAnswers();
    pending->Tick();
  });
  pendingTurn.start();
  {
    TServeAlertLink alerts(session->Roster(), AErr);
    std::optional<THistoryRosterFeed> history;
    const auto tellHistory = [&] {
      const QString notice = recorder->TakeNotice();
      if (!notice.isEmpty()) {
        AErr << "tovrin-serve: " << notice << '\n';
        AErr.flush();
      }
    };
    if (recorder) {
      history.emplace(*recorder);
      tellHistory();
    }
    // The roster has one tick callback: history and alerts both take theirs from it.
    session->Roster().SetOnTick([&] {
      if (history) {
        history->Tick(session->Roster());
        tellHistory();
      }
      alerts.Tick();
    });
    TServeHealthReader health(hub, historyFile, historySettings.StallMinutes);
    TServeFeed feed(
        session->Roster(), hub,
        [&](const TRosterEvent& AEvent) {
          if (history) history->Event(AEvent);
          alerts.Event(AEvent);
        },
        pending.get());
    feed.SetAlerts([&alerts] { return alerts.Current(); });
    loop.exec();
    server->Stop();
    session->Roster().SetOnTick({});
  }
  pendingTurn.stop();
  session->Roster().Stop();
  return kServeOk;
}

}  // namespace tovrin
