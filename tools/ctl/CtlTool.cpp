#include "tools/ctl/CtlTool.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cerrno>
#include <cstring>

#include "cluster/ServerIdentity.h"
#include "cluster/ServerSettings.h"
#include "net/Protocol.h"
#include "net/SigningKeys.h"
#include "platform/Exceptions.h"
#include "platform/QuitOnSignal.h"
#include "support/PrintableText.h"
#include "tools/ctl/CtlCompletion.h"
#include "tools/ctl/CtlFormat.h"
#include "tools/ctl/CtlOptions.h"
#include "tools/ctl/CtlSession.h"

namespace tovrin {

namespace {

constexpr int32_t kEffectPollMs = 100;

TCtlSessionOptions SessionOptions(const TCtlOptions& AOptions, const TCtlContext& AContext) {
  TCtlSessionOptions options;
  options.ShareDir = AOptions.ShareDir;
  options.Port = AOptions.Port;
  options.LocalAddresses = AContext.LocalAddresses;
  return options;
}

int SetupFailed(TCtlContext& AContext, const QString& ALine) {
  AContext.Err << QStringLiteral("tovrin-ctl: %1\n").arg(ALine);
  return kCtlSetup;
}

int List(const TCtlOptions& AOptions, TCtlContext& AContext) {
  TCtlSession session(SessionOptions(AOptions, AContext));
  const QString failure = session.Open();
  if (!failure.isEmpty()) return SetupFailed(AContext, failure);
  session.AwaitAnswers(AOptions.TimeoutMs, AContext.Err);
  std::vector<TCtlClient> clients = session.Clients();
  RememberClients(clients);
  const TCtlSelection& selection = AOptions.Selection;
  if (!selection.Empty())
    std::erase_if(clients, [&](const TCtlClient& c) { return !Names(selection, c); });
  const bool columns = !AOptions.Columns.empty();
  switch (AOptions.Format) {
    case TCtlFormat::Text:
      AContext.Out << FormatTable(clients, columns ? AOptions.Columns : DefaultColumns(),
                                  AOptions.Headers);
      break;
    case TCtlFormat::Tsv:
      AContext.Out << FormatTsv(clients, columns ? AOptions.Columns : DefaultColumns(),
                                AOptions.Headers);
      break;
    case TCtlFormat::Json:
      AContext.Out << QString::fromUtf8(
          FormatJson(clients, columns ? AOptions.Columns : AllColumns()));
      break;
    case TCtlFormat::Prometheus:
      AContext.Out << FormatPrometheus(clients);
      break;
  }
  if (!selection.Empty() && clients.empty()) {
    AContext.Err << QStringLiteral("tovrin-ctl: no client matches the selection\n");
    return kCtlNothing;
  }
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
  std::optional<QString> Owner(const TClientAddress& AAddress) {
    if (!FOwners.contains(AAddress)) {
      FOwners.clear();
      for (const TPresence& presence : FSession.ReadPresenceFiles())
        if (!FOwners.contains(presence.Owner)) FOwners.insert(presence.Owner, presence.OwnerName);
    }
    const auto found = FOwners.constFind(AAddress);
    return found == FOwners.constEnd() ? std::nullopt : std::optional<QString>(*found);
  }

 private:
  const TCtlSession& FSession;
  QHash<TClientAddress, QString> FOwners;
};

int Watch(const TCtlOptions& AOptions, TCtlContext& AContext) {
  TCtlSessionOptions options = SessionOptions(AOptions, AContext);
  options.AutoRefresh = true;  // the console's cycle
  TCtlSession session(options);
  TOwnerBook owners(session);
  const bool json = AOptions.Format == TCtlFormat::Json;
  const auto print = [&](TRoster& roster, const TRosterEvent& event) {
    const bool aboutAClient = event.Kind == TRosterEvent::reJoined ||
                              event.Kind == TRosterEvent::reDropped ||
                              event.Kind == TRosterEvent::reChanged;
    if (!aboutAClient) return;
    TWatchEvent seen;
    seen.Time = QDateTime::currentDateTimeUtc();
    TCtlClient& client = seen.Client;
    client.Address = event.Client->Address();
    client.Info = event.Client->Clone();
    client.Owner = owners.Owner(client.Address);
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
        break;
      case TRosterEvent::reChanged:
        seen.Event = QStringLiteral("changed");
        seen.Previous =
            TCtlClient{client.Address, client.State, event.Previous->Clone(), client.Owner};
        break;
      default:
        break;
    }
    AContext.Out << (json ? QString::fromUtf8(FormatWatchJson(seen)) : FormatWatchText(seen))
                 << '\n';
    AContext.Out.flush();
  };
  QEventLoop loop;
  TQuitOnSignal quit([&loop](int) { loop.quit(); });
  const QString failure = session.Open();
  if (!failure.isEmpty()) return SetupFailed(AContext, failure);
  TRoster& roster = session.Roster();
  roster.SetOnEvent([&](const TRosterEvent& event) { print(roster, event); });
  loop.exec();
  roster.Stop();
  roster.SetOnEvent({});  // the printer goes before the session
  return kCtlOk;
}

// The file IDs of the presence files that name each address.
QHash<TClientAddress, QSet<int32_t>> FileIDs(const std::vector<TPresence>& APresences) {
  QHash<TClientAddress, QSet<int32_t>> ids;
  for (const TPresence& presence : APresences) ids[presence.Owner].insert(presence.FileID);
  return ids;
}

// Whether the client at AAddress shows what the command does: a Restart rewrites its presence
// file under a new file ID, a Shut_Down removes it.
bool EffectSeen(const QString& ACommand, const TClientAddress& AAddress,
                const QHash<TClientAddress, QSet<int32_t>>& ABefore,
                const QHash<TClientAddress, QSet<int32_t>>& ANow) {
  if (ACommand == protocol::kShutDown) return !ANow.contains(AAddress);
  if (!ABefore.contains(AAddress) || !ANow.contains(AAddress)) return false;
  const QSet<int32_t>& before = ABefore[AAddress];
  const QSet<int32_t>& now = ANow[AAddress];
  return std::any_of(now.begin(), now.end(), [&](int32_t id) { return !before.contains(id); });
}

QString ClientLabel(const TCtlClient& AClient) {
  return QStringLiteral("%1:%2 %3")
      .arg(AClient.Address.IP)
      .arg(AClient.Address.Port)
      .arg(PrintableText(AClient.Info ? AClient.Info->Name() : QString()));
}

bool Confirmed(const std::vector<TCtlClient>& ATargets, TCtlContext& AContext) {
  AContext.Err << QStringLiteral("Shut down %1 client(s)?\n").arg(ATargets.size());
  for (const TCtlClient& target : ATargets) AContext.Err << "  " << ClientLabel(target) << '\n';
  AContext.Err << "[y/N] ";
  AContext.Err.flush();
  const QString answer = AContext.ReadLine ? AContext.ReadLine().trimmed().toLower() : QString();
  return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

int Command(const TCtlOptions& AOptions, TCtlContext& AContext) {
  const bool shutdown = AOptions.Command == TCtlCommand::Shutdown;
  if (shutdown && !AOptions.Yes && !AContext.InputIsTerminal) {
    AContext.Err << QStringLiteral(
        "tovrin-ctl: shutdown asks for confirmation on a terminal; standard input is not one, "
        "so give --yes\n");
    return kCtlUsage;
  }
  const QString command = shutdown ? protocol::kShutDown : protocol::kRestart;
  TCtlSessionOptions options = SessionOptions(AOptions, AContext);
  const QString keyFile =
      AOptions.KeyFile.isEmpty() ? ServerSettings().CommandKeyFile() : AOptions.KeyFile;
  // A key that is refused is an error: sending unsigned instead would surprise the operator.
  if (!keyFile.isEmpty()) options.CommandKey = LoadSecretKey(keyFile);
  TCtlSession session(options);
  const QString failure = session.Open();
  if (!failure.isEmpty()) return SetupFailed(AContext, failure);
  session.AwaitAnswers(AOptions.TimeoutMs, AContext.Err);
  std::vector<TCtlClient> targets;
  for (TCtlClient& client : session.Clients())
    if (Selects(AOptions.Selection, client)) targets.push_back(std::move(client));
  if (targets.empty()) {
    AContext.Err << QStringLiteral("tovrin-ctl: no answering client matches the selection\n");
    return kCtlNothing;
  }
  if (shutdown && !AOptions.Yes && !Confirmed(targets, AContext)) {
    AContext.Err << QStringLiteral("tovrin-ctl: nothing sent\n");
    return kCtlNothing;
  }

  const auto before = FileIDs(session.ReadPresenceFiles());
  std::vector<TClientAddress> addresses;
  for (const TCtlClient& target : targets) addresses.push_back(target.Address);
  session.Roster().SendCommand(command, AOptions.Param, addresses);
  const int32_t unsent = session.FlushQueue();
  const QString how = options.CommandKey ? QStringLiteral("signed") : QStringLiteral("unsigned");
  for (const TCtlClient& target : targets)
    AContext.Out << QStringLiteral("sent %1 (%2) to %3\n").arg(command, how, ClientLabel(target));
  AContext.Out.flush();
  if (unsent > 0) {
    AContext.Err << QStringLiteral("tovrin-ctl: %1 datagram(s) could not be sent\n").arg(unsent);
    return kCtlNothing;
  }
  if (!AOptions.Wait) return kCtlOk;

  const auto allSeen = [&] {
    const auto now = FileIDs(session.ReadPresenceFiles());
    return std::all_of(targets.begin(), targets.end(), [&](const TCtlClient& target) {
      return EffectSeen(command, target.Address, before, now);
    });
  };
  TCtlSession::RunUntil(allSeen, AOptions.TimeoutMs, kEffectPollMs);
  const auto now = FileIDs(session.ReadPresenceFiles());
  bool all = true;
  for (const TCtlClient& target : targets) {
    const bool seen = EffectSeen(command, target.Address, before, now);
    all = all && seen;
    AContext.Out << (seen ? QStringLiteral("done ") : QStringLiteral("not seen "))
                 << ClientLabel(target) << '\n';
  }
  return all ? kCtlOk : kCtlNothing;
}

// Makes the missing folders above AFile owner-only, as a secret key's folder should be (the key
// file's checks refuse one that others can write to); folders that exist stay as they are.
void MakeKeyFolder(const QString& AFile) {
  const QString folder = QFileInfo(AFile).absolutePath();
  QStringList missing;
  for (QString level = folder; !QFileInfo(level).exists() && !QFileInfo(level).isSymLink();
       level = QFileInfo(level).path())
    missing.prepend(level);
  for (const QString& level : missing)
    if (::mkdir(QFile::encodeName(level).constData(), 0700) != 0 && errno != EEXIST)
      throw EKeyFileError(
          QStringLiteral("%1: %2").arg(level, QString::fromLocal8Bit(std::strerror(errno))));
}

int Keygen(const TCtlOptions& AOptions, TCtlContext& AContext) {
  MakeKeyFolder(AOptions.KeygenFile);
  const std::unique_ptr<TSecretKey> key = TSecretKey::Generate();
  WriteKeyPair(AOptions.KeygenFile, *key,
               CurrentUserName() + QLatin1Char('@') + CurrentComputerName());
  AContext.Out << QStringLiteral("wrote %1 and %1.pub, key ID %2\n")
                      .arg(AOptions.KeygenFile, KeyIDText(key->PublicKey().ID()));
  return kCtlOk;
}

}  // namespace

int RunCtl(const QStringList& AArguments, TCtlContext& AContext) {
  const TCtlParsed parsed = ParseCtlOptions(AArguments);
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
      case TCtlCommand::Completion:
        AContext.Out << CompletionScript(parsed.Options.Shell);
        return kCtlOk;
      case TCtlCommand::Restart:
      case TCtlCommand::Shutdown:
        break;
    }
    return Command(parsed.Options, AContext);
  } catch (const Exception& e) {
    return SetupFailed(AContext, e.Message());
  }
}

}  // namespace tovrin
