#include "tools/ctl/CtlSession.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>

#include "cluster/ServerSettings.h"
#include "net/Protocol.h"
#include "platform/Exceptions.h"
#include "platform/MemoryStream.h"
#include "support/ProgramDirectories.h"

namespace tovrin {

namespace {

constexpr int32_t kHighestPort = 65535;
// The roster scans the client folder on a thread of its own; its owners are asked once it is
// done, which a folder that is read at all allows within this bound.
constexpr int64_t kScanWaitMs = 60000;

// Where the console keeps its share directory when its settings name none.
QString ConsoleDefaultShareDir() {
  return TempDirectoryFor(QStringLiteral("Tovrin")) + QStringLiteral("Tarvo_V2/");
}

// A directory also needs the execute permission, without which its files cannot be opened even
// where their names can be listed.
bool ReadableDirectory(const QString& APath) {
  const QFileInfo info(APath);
  return info.isDir() && info.isReadable() && info.isExecutable();
}

}  // namespace

QString CtlShareDir(const QString& AGiven) {
  if (!AGiven.isEmpty()) return AGiven;
  return ServerSettings().ShareDirStored() ? ServerSettings().ShareDir() : ConsoleDefaultShareDir();
}

TCtlSession::TCtlSession(TCtlSessionOptions AOptions) : FOptions(std::move(AOptions)) {}

TCtlSession::~TCtlSession() = default;

std::vector<int32_t> TCtlSession::Ports() const {
  if (FOptions.Port) return {*FOptions.Port};
  // From the top down, so that the console, which starts at the bottom, keeps its first port.
  const int32_t first = ServerSettings().DefaultPortNo();
  std::vector<int32_t> ports;
  // With a first port of 20000 and ten ports to try this gives 20009 down to 20000. Near the end
  // of the port range the list is shorter: 65530 gives the six ports 65535 to 65530.
  for (int32_t port = std::min(first + TUDPConnection::kPortsToTry - 1, kHighestPort);
       port >= first; --port)
    ports.push_back(port);
  return ports;
}

QString TCtlSession::Open() {
  try {
    // Given, else stored, else the console's default; nothing in it is created here: a folder
    // made by root would keep the service's clients out.
    ServerSettings().SetCreatesDirectories(false);
    const QString shareDir = CtlShareDir(FOptions.ShareDir);
    if (!ReadableDirectory(shareDir))
      return QStringLiteral("the share directory %1 cannot be read").arg(shareDir);
    ServerSettings().SetShareDir(shareDir);
    FClientDir = ServerSettings().ClientDir();
  } catch (const Exception& e) {
    return QStringLiteral("the console's settings cannot be read: %1").arg(e.Message());
  }
  // A share directory without a client folder has no clients; a folder that cannot be read is
  // an error.
  if (QFileInfo::exists(FClientDir) && !ReadableDirectory(FClientDir))
    return QStringLiteral("the client folder %1 cannot be read").arg(FClientDir);

  FPresences = ReadPresences(FClientDir);
  TRosterOptions options;
  options.TickInterval = FOptions.TickInterval;
  options.AutoRefresh = FOptions.AutoRefresh;
  options.LocalAddresses = FOptions.LocalAddresses;
  options.Ports = Ports();
  options.SendBytesPerDrain = FOptions.SendBytesPerDrain;
  options.CommandKey = FOptions.CommandKey;
  options.CommandRecord = FOptions.CommandRecord;
  FRoster = std::make_unique<TRoster>(options);
  if (!FRoster->Start()) {
    const std::vector<int32_t>& ports = options.Ports;
    return ports.size() == 1 ? QStringLiteral("UDP port %1 cannot be bound").arg(ports.front())
                             : QStringLiteral("no UDP port from %1 down to %2 can be bound")
                                   .arg(ports.front())
                                   .arg(ports.back());
  }
  FRoster->StampLastFind();
  RunUntil([this] { return !FRoster->Scanning(); }, kScanWaitMs);
  return QString();
}

// Builds a request with the bound address filled in and measures it written out; the roster must
// be started.
int32_t TCtlSession::RequestSize() const {
  const auto request = CreateUDPMessage(umtRequest, protocol::kClientInfo);
  request->SetSenderIP(FRoster->Connection().ConnectionIP());
  request->SetSenderPort(FRoster->Connection().ConnectionPort());
  TMemoryStream stream;
  request->WriteToStream(stream);
  return int32_t(stream.Size());
}

int64_t TCtlSession::BudgetMs(int64_t ACount, int32_t ASize, int32_t ABytesPerDrain) {
  if (ACount <= 0) return 0;
  // At least one datagram per drain, so that a size above the budget does not lead to a division
  // by zero. For example, 3000 datagrams of 120 bytes at 131072 bytes per drain: 1092 fit in one,
  // so three drains of 500 ms plus the allowance make 2000 ms.
  const int64_t perDrain = std::max<int64_t>(1, ABytesPerDrain / ASize);
  const int64_t drains = (ACount + perDrain - 1) / perDrain;
  return drains * TUDPConnection::kDefaultSendInterval + kAnswerAllowanceMs;
}

// Goes by the presence files Open read, so a file that appears later does not prolong the wait.
// With no files it holds at once.
bool TCtlSession::AllOwnersAnswered() const {
  const TClientList& list = FRoster->ClientList();
  return std::all_of(FPresences.begin(), FPresences.end(), [&](const TPresence& presence) {
    return list.ClientIndex(presence.Owner.IP, presence.Owner.Port) >= 0;
  });
}

void TCtlSession::AwaitAnswers(int32_t ATimeoutMs, QTextStream& AErr) {
  const TUDPConnection& connection = FRoster->Connection();
  const int32_t queued = connection.SendQueueCount();
  const int64_t needed = BudgetMs(queued, RequestSize(), connection.BytesPerDrain());
  int64_t wait = ATimeoutMs;
  if (needed > wait) {
    AErr << QStringLiteral(
                "tovrin-ctl: asking %1 clients takes %2 s at the send budget of %3 bytes per %4 "
                "ms; waiting %2 s instead of %5 s\n")
                .arg(queued)
                .arg(needed / 1000.0)
                .arg(connection.BytesPerDrain())
                .arg(TUDPConnection::kDefaultSendInterval)
                .arg(ATimeoutMs / 1000.0);
    AErr.flush();
    wait = needed;
  }
  RunUntil([this] { return AllOwnersAnswered(); }, wait);
}

std::vector<TCtlClient> TCtlSession::Clients() const {
  return CollectClients(*FRoster, FPresences);
}

int32_t TCtlSession::FlushQueue() {
  const TUDPConnection& connection = FRoster->Connection();
  // Reckons with the largest datagram, because the size of the queued ones is not known here. The
  // wait is then rather too long than too short, and it ends early once the queue is empty.
  const int64_t needed = BudgetMs(connection.SendQueueCount(), TUDPConnection::kMaxDatagramSize,
                                  connection.BytesPerDrain());
  RunUntil([&] { return connection.SendQueueCount() == 0; }, needed);
  // Stop's closing flush sends what is left of the commands, within its own bound.
  FRoster->Stop();
  return connection.SendQueueCount();
}

bool TCtlSession::RunUntil(const std::function<bool()>& ADone, int64_t ATimeoutMs,
                           int32_t APollMs) {
  if (ADone()) return true;
  QEventLoop loop;
  QTimer poll;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (ADone()) loop.quit();
  });
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  poll.start(APollMs);
  deadline.start(std::chrono::milliseconds(ATimeoutMs));
  loop.exec();
  // Asked once more, so that a condition met between the last poll and the deadline still counts.
  return ADone();
}

}  // namespace tovrin
