#include "tools/serve/ServeProgram.h"

#include <sys/resource.h>

#include <QEventLoop>

#include "cluster/ServerSettings.h"
#include "history/HistoryRosterFeed.h"
#include "history/HistorySettings.h"
#include "net/SigningKeys.h"
#include "platform/QuitOnSignal.h"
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
    // Commands only signed: without a key the service takes none.
    if (!ServerSettings().CommandKeyFile().isEmpty()) {
      sessionOptions.CommandKey = LoadSecretKey(ServerSettings().CommandKeyFile());
      apiOptions.OnCommand = [&rosterThread, &session, &AErr](TServeCommand ACommand) {
        QMetaObject::invokeMethod(
            &rosterThread,
            [&session, &AErr, command = std::move(ACommand)] {
              // A command names listed clients only, so none comes before the roster runs.
              session->Roster().SendCommand(command.Command, command.Param, command.Targets);
              AErr << "tovrin-serve: " << command.Command << " sent to " << command.Targets.size()
                   << " clients\n";
              AErr.flush();
            },
            Qt::QueuedConnection);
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
  const std::vector<uint16_t> ports = server->Ports();
  for (size_t i = 0; i < ports.size(); ++i) {
    const std::string& address = options.Listen[i].Address;
    const bool v6 = address.find(':') != std::string::npos;
    AOut << (options.TlsCert.isEmpty() ? "listening on http://" : "listening on https://")
         << (v6 ? "[" : "") << QString::fromStdString(address) << (v6 ? "]" : "") << ':' << ports[i]
         << "/\n";
  }
  AOut.flush();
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
    TServeFeed feed(session->Roster(), hub, [&](const TRosterEvent& AEvent) {
      if (history) history->Event(AEvent);
      alerts.Event(AEvent);
    });
    feed.SetAlerts([&alerts] { return alerts.Current(); });
    loop.exec();
    server->Stop();
    session->Roster().SetOnTick({});
  }
  session->Roster().Stop();
  return kServeOk;
}

}  // namespace tovrin
