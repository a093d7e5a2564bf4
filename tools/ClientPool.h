#pragma once
// TClientPool: the simulated clients of one process, made from the command line. Client i
// listens on the first free port above the previous client's (from TClientOptions::Port on)
// and is named computer:user, the suffix and its index. The clients' agents share one thread;
// the pool is used from the window thread.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agent/AgentThread.h"
#include "net/ServerUDP.h"
#include "tools/ClientOptions.h"
#include "tools/SimulatedClient.h"

namespace tovrin {

// ABase, then "-" ASuffix when there is one, then "-" AIndex (from 1) when there are several.
QString ClientName(const QString& ABase, const QString& ASuffix, int32_t AIndex, int32_t ACount);

class TClientPool {
 public:
  // AClientDir: the client folder, with a trailing delimiter. AHost names the presence files.
  // ATrust applies to every client.
  TClientPool(const TClientOptions& AOptions, const QString& AClientDir, const QString& AHost,
              TAgentTrust ATrust = {});
  // StopAll().
  ~TClientPool();
  TClientPool(const TClientPool&) = delete;
  TClientPool& operator=(const TClientPool&) = delete;

  // Starts the clients one after the other and returns how many run; it stops at the first that
  // cannot start (no port left, presence file refused). Every client takes its local addresses
  // from AAddresses, by default the socket layer's list as it stands now. Lets the EInvalidOp of
  // LocalCoreCount through.
  int32_t Start(TLocalAddressSource AAddresses = {});
  // Stops every client: presence files removed, connections closed. No callback follows.
  void StopAll();

  // Called once the last client has ended on a "Shut_Down", outside the clients' callbacks.
  void SetOnAllFinished(std::function<void()> AOnAllFinished) {
    FOnAllFinished = std::move(AOnAllFinished);
  }
  int32_t Count() const { return int32_t(FClients.size()); }
  // The running clients in start order; the pool owns them.
  TSimulatedClient& Client(int32_t AIndex) const { return *FClients.at(size_t(AIndex)); }

 private:
  void Reap();

  TClientOptions FOptions;
  QString FClientDir;
  QString FHost;
  TAgentTrust FTrust;
  TAgentThread FThread;  // outlives the clients
  std::vector<std::unique_ptr<TSimulatedClient>> FClients;
  std::function<void()> FOnAllFinished;
  bool FStopped = false;
  QObject FContext;  // of the deferred reaping of ended clients
};

}  // namespace tovrin
