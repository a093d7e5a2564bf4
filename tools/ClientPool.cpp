#include "tools/ClientPool.h"

#include "cluster/ServerIdentity.h"
#include "platform/Environment.h"
#include "platform/UdpSocket.h"
#include "tools/ClientLog.h"

namespace tovrin {

QString ClientName(const QString& ABase, const QString& ASuffix, int32_t AIndex, int32_t ACount) {
  QString name = ABase;
  if (!ASuffix.isEmpty()) name += QLatin1Char('-') + ASuffix;
  if (ACount > 1) name += QLatin1Char('-') + QString::number(AIndex);
  return name;
}

TClientPool::TClientPool(const TClientOptions& AOptions, const QString& AClientDir,
                         const QString& AHost, TAgentTrust ATrust)
    : FOptions(AOptions), FClientDir(AClientDir), FHost(AHost), FTrust(std::move(ATrust)) {}

TClientPool::~TClientPool() { StopAll(); }

int32_t TClientPool::Start(TLocalAddressSource AAddresses) {
  if (!AAddresses) {
    // Asked once for all clients instead of once per connection.
    const QStringList addresses = TUdpSocket::LocalAddresses();
    AAddresses = [addresses] { return addresses; };
  }
  const QString base = CurrentComputerName() + QLatin1Char(':') + CurrentUserName();
  std::vector<std::unique_ptr<TSimulatedClient>> clients;
  for (int32_t i = 1; i <= FOptions.Count; ++i) {
    TClientProfile profile;
    profile.Name = ClientName(base, FOptions.NameSuffix, i, FOptions.Count);
    profile.ExeLocation = ProgramFile();
    profile.CPUSpeed = FOptions.CPUSpeed;
    profile.Cores = FOptions.Cores;
    profile.JobSeconds = FOptions.JobSeconds;
    profile.Jobs = FOptions.Jobs;
    profile.SilentAfter = FOptions.SilentAfter;
    profile.AnswerDelay = FOptions.AnswerDelay;
    profile.Damaged = FOptions.Damaged;
    profile.Verbose = FOptions.Verbose;
    profile.Trust = FTrust;
    clients.push_back(
        std::make_unique<TSimulatedClient>(std::move(profile), FClientDir, FHost, &FThread));
    // On the agents' thread: the reaping is handed to the window thread.
    clients.back()->SetOnFinished([this] {
      QMetaObject::invokeMethod(
          &FContext, [this] { Reap(); }, Qt::QueuedConnection);
    });
  }
  // All in one hand-over: each one costs the agents' thread a pass over every socket it serves.
  FThread.Run([&] {
    int32_t port = FOptions.Port;
    for (auto& client : clients) {
      if (port > 65535 || !client->Start(port, AAddresses)) break;
      port = client->Port() + 1;
      FClients.push_back(std::move(client));
    }
    clients.clear();
  });
  if (Count() < FOptions.Count)
    ClientLog(QStringLiteral("started %1 of %2 clients").arg(Count()).arg(FOptions.Count));
  return Count();
}

void TClientPool::StopAll() {
  FStopped = true;
  // A reaping handed over meanwhile finds FStopped and leaves the list alone. One hand-over for
  // all, as in Start.
  FThread.Run([this] { FClients.clear(); });
}

void TClientPool::Reap() {
  if (FStopped) return;
  std::vector<std::unique_ptr<TSimulatedClient>> ended;
  for (auto it = FClients.begin(); it != FClients.end();) {
    if ((*it)->Finished()) {
      ended.push_back(std::move(*it));
      it = FClients.erase(it);
    } else {
      ++it;
    }
  }
  ended.clear();
  if (FClients.empty() && FOnAllFinished) FOnAllFinished();
}

}  // namespace tovrin
