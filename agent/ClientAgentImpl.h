#pragma once
// TClientAgentImpl: the state and work of a TClientAgent (agent/ClientAgent.h tells what each
// member does), behind the installed header so that the connection, limits and trust rules stay
// out of it.

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "agent/AgentThread.h"
#include "agent/ClientAgent.h"
#include "agent/ClientAgentSetup.h"
#include "agent/PresenceFile.h"
#include "cluster/ClientInfo.h"
#include "net/FairShare.h"
#include "net/LogLimiter.h"
#include "net/RateLimiter.h"
#include "net/ReplayGuard.h"
#include "net/ServerUDP.h"

namespace tovrin {

class TClientAgentImpl {
 public:
  explicit TClientAgentImpl(TClientAgentSetup ASetup);
  ~TClientAgentImpl();
  TClientAgentImpl(const TClientAgentImpl&) = delete;
  TClientAgentImpl& operator=(const TClientAgentImpl&) = delete;

  // As TClientAgent's members of the same names.
  bool Start();
  void Stop();
  int64_t RefusedCommands() const { return FRefusedCommands.load(); }
  TAgentError Error() const;
  QString ErrorText() const;
  bool Running() const;
  bool Finished() const;
  void UpdateDescription(const std::function<void(TClientInfo&)>& AChange);
  TClientInfo Description() const;
  QString IP() const;
  int32_t Port() const;
  QString PresencePath() const;
  int32_t PresenceFileID() const;
  void SetOnRestart(TOnAgentCommand ACallback) { FOnRestart = std::move(ACallback); }
  void SetOnShutDown(TOnAgentCommand ACallback) { FOnShutDown = std::move(ACallback); }
  void SetOnDescribe(TOnAgentDescribe ACallback) { FOnDescribe = std::move(ACallback); }
  void SetOnRequest(TOnAgentRequest ACallback) { FOnRequest = std::move(ACallback); }
  void SetOnLog(TOnAgentLog ACallback) { FOnLog = std::move(ACallback); }

 private:
  // The members below run on the agent's thread.
  bool StartOnThread();
  void StopOnThread();
  bool Fail(TAgentError AError, const QString& AText);
  void ReceiveMessage(std::unique_ptr<TUDPMessage> AMsg);
  enum class TAdmission { Accepted, Refused, OverLimit };
  // The one step that decides whether a message is answered or carried out; an accepted one
  // counts against its limits.
  TAdmission Admit(const TUDPMessage& AMsg);
  // Why the trust rules refuse a command whose parameter took APayloadSize bytes of its
  // contents (nothing when it could not be read); nothing when they let it through. AKeyID
  // receives the key ID of a signed command.
  std::optional<QString> CommandRefusal(TUDPMessage& AMsg, std::optional<int32_t> APayloadSize,
                                        std::optional<TKeyID>& AKeyID);
  void HandleRequest(const TUDPMessage& AMsg);
  void HandleCommand(TUDPMessage& AMsg);
  // ASourceIP: where the request came from, whose log allowance the line spends.
  void SendInfo(const QString& AIP, int32_t APort, int32_t AReplyID, const QString& ASourceIP);
  // Sends what is queued; what the system refuses is tried again later.
  void Drain();
  // Drain once the datagrams the socket has just read are all handled: their answers leave in
  // one batch.
  void DrainSoon();
  void Log(const QString& ALine) const;
  // Log under the limit of lines about ASource.
  void LogFrom(const QString& ASource, const QString& ALine);
  // The same with a line made only when it is let through.
  void LogFrom(const QString& ASource, const std::function<QString()>& ALine);
  // Writes the summaries of suppressed lines once they are due.
  void ScheduleSummaries();

  TClientAgentSetup FOptions;
  std::unique_ptr<TAgentThread> FOwnThread;
  TAgentThread* FThread;

  // Guards the description, the address, the presence file's path and ID, and the state flags.
  mutable std::mutex FLock;
  TClientInfo FDescription;
  QString FIP;
  int32_t FPort = -1;
  QString FPresencePath;
  int32_t FPresenceFileID = 0;
  bool FRunning = false;
  bool FFinished = false;
  TAgentError FError = TAgentError::None;
  QString FErrorText;

  // Agent's thread only.
  std::unique_ptr<TUDPConnection> FConnection;
  std::unique_ptr<TPresenceFile> FPresence;
  // Context of late answers and retries: Stop destroys it, which cancels them.
  std::unique_ptr<QObject> FPending;
  // Context of the deferred stop after "Shut_Down"; lives as long as the agent.
  std::unique_ptr<QObject> FEndContext;
  bool FShuttingDown = false;
  TRateLimiter FAnswersPerAddress;
  TFairShare FAllAnswers;
  TRateLimiter FRestartsPerAddress;
  TFairShare FAllRestarts;
  TRateLimiter FVerificationsPerSource;
  TLogLimiter FLogLimiter;
  TKeyTest FTrustedKeyTest;
  bool FSummariesScheduled = false;
  bool FDrainPosted = false;
  std::optional<TReplayGuard> FReplayGuard;  // while running with trusted keys
  std::atomic<int64_t> FRefusedCommands{0};

  TOnAgentCommand FOnRestart;
  TOnAgentCommand FOnShutDown;
  TOnAgentDescribe FOnDescribe;
  TOnAgentRequest FOnRequest;
  TOnAgentLog FOnLog;
};

}  // namespace tovrin
