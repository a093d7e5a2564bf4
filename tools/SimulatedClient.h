#pragma once
// TSimulatedClient: one calculation client as the console sees it, a TClientAgent whose work is
// simulated: a job takes JobSeconds, jobs done count up from the start. On the console's
// commands the agent does its part (presence file rewritten, or removed and the agent stopped)
// and the simulation adds its own:
//
//   "Restart"    the simulated work starts again (no jobs done);
//   "Shut_Down"  the client ends (Finished(), then OnFinished).
//
// The command's parameter is only logged, never executed or opened. The agent's log lines go to
// ClientLog, escaped and led by the client's name.
//
// Start, Stop and destruction from the owner's thread, never from the agent's.

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "agent/ClientAgentSetup.h"

namespace tovrin {

struct TClientProfile {
  QString Name;  // empty: computer:user
  QString ExeLocation;
  std::optional<double> CPUSpeed;     // MHz; this machine's when unset
  std::optional<int32_t> Cores;       // this machine's offer when unset
  double JobSeconds = 5.0;            // above 0
  std::optional<int32_t> Jobs;        // does this many jobs, then idles (no job, empty queue)
  std::optional<double> SilentAfter;  // seconds after Start; answers nothing from then on
  int32_t AnswerDelay = 0;            // ms
  bool Damaged = false;               // answers with a description cut in half
  bool Verbose = false;               // logs the connection's lines too
  TAgentTrust Trust;                  // who may command it, the key its answers are signed with
};

class TSimulatedClient {
 public:
  // Nothing is bound or written yet. AThread, when given, hosts the agent and must outlive the
  // client; else the agent runs a thread of its own. Lets the EInvalidOp of LocalCoreCount
  // through.
  TSimulatedClient(TClientProfile AProfile, const QString& AClientDir, const QString& AHost,
                   TAgentThread* AThread = nullptr);
  // Stop().
  ~TSimulatedClient();
  TSimulatedClient(const TSimulatedClient&) = delete;
  TSimulatedClient& operator=(const TSimulatedClient&) = delete;

  // Binds the first free port of ADefaultPort to ADefaultPort + 9 with the addresses that
  // AAddresses gives (the socket layer's when empty) and writes the presence file. False, with
  // the reason logged and nothing left behind, when no port is free or the file cannot be
  // written.
  bool Start(int32_t ADefaultPort, TLocalAddressSource AAddresses = {});
  // Removes the presence file and closes the connection (sending what is still queued); pending
  // late answers are dropped. Does nothing when not running.
  void Stop();

  bool Running() const { return FAgent && FAgent->Running(); }
  // True once a "Shut_Down" has ended the client.
  bool Finished() const { return FAgent && FAgent->Finished(); }
  // Called on the agent's thread after a "Shut_Down" has stopped the client. The owner may
  // destroy the client later, from another thread, not within this call.
  void SetOnFinished(std::function<void()> AOnFinished) { FOnFinished = std::move(AOnFinished); }

  // The agent's address and port; empty and -1 before the first Start.
  QString IP() const { return FAgent ? FAgent->IP() : QString(); }
  int32_t Port() const { return FAgent ? FAgent->Port() : -1; }
  // The presence file of the last Start; empty and 0 before.
  QString PresencePath() const { return FAgent ? FAgent->PresencePath() : QString(); }
  int32_t PresenceFileID() const { return FAgent ? FAgent->PresenceFileID() : 0; }

 private:
  // The simulated work brought up to date in AInfo; on the agent's thread.
  void Describe(TClientInfo& AInfo) const;
  bool Silent() const;
  void Log(const QString& AText) const;

  TClientProfile FProfile;
  QString FClientDir;
  QString FHost;
  TAgentThread* FThread;
  TClientInfo FInfo;
  std::unique_ptr<TClientAgent> FAgent;
  // Read and restarted on the agent's thread only, once the agent runs.
  QElapsedTimer FStartClock;
  QElapsedTimer FWorkClock;
  std::function<void()> FOnFinished;
};

}  // namespace tovrin
