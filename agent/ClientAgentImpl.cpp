#include "agent/ClientAgentImpl.h"

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <limits>

#include "cluster/ServerIdentity.h"
#include "net/Protocol.h"
#include "platform/Exceptions.h"
#include "platform/PathUtils.h"

namespace tovrin {

namespace {

// A datagram that the system refused is tried again after this long (ms).
constexpr int kRetryDelay = 500;

QString Address(const QString& AIP, int32_t APort) {
  return AIP + QLatin1Char(':') + QString::number(APort);
}

QString ParamText(const std::optional<QString>& AParam) {
  return AParam ? QLatin1Char('"') + *AParam + QLatin1Char('"') : QStringLiteral("(unreadable)");
}

// The program the agent runs in, as the console shows it; empty where /proc is not mounted.
QString RunningProgramPath() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? QString() : QString::fromStdString(path.string());
}

}  // namespace

TClientAgentImpl::TClientAgentImpl(TClientAgentSetup ASetup)
    : FOptions(std::move(ASetup)),
      FDescription(FOptions.Description),
      FAnswersPerAddress(FOptions.Limits.AnswersPerAddress, FOptions.Limits.Clock),
      FAllAnswers(FOptions.Limits.AllAnswers, FOptions.Limits.Clock),
      FRestartsPerAddress(FOptions.Limits.RestartsPerAddress, FOptions.Limits.Clock),
      FAllRestarts(FOptions.Limits.AllRestarts, FOptions.Limits.Clock),
      FVerificationsPerSource(FOptions.Limits.VerificationsPerSource, FOptions.Limits.Clock),
      FLogLimiter(FOptions.Limits.LogLinesPerSource, FOptions.Limits.Clock),
      FTrustedKeyTest(TrustedKeyTest(FOptions.Trust.TrustedKeys)) {
  if (!FOptions.Thread) FOwnThread = std::make_unique<TAgentThread>();
  FThread = FOwnThread ? FOwnThread.get() : FOptions.Thread;
  if (FOptions.Host.isEmpty()) FOptions.Host = LocalComputerName();
  if (FDescription.ExeLocation().isEmpty()) FDescription.SetExeLocation(RunningProgramPath());
  FThread->Run([this] { FEndContext = std::make_unique<QObject>(); });
}

TClientAgentImpl::~TClientAgentImpl() {
  Stop();
  // Withdraws a deferred stop that has not run yet.
  FThread->Run([this] { FEndContext.reset(); });
  FOwnThread.reset();
}

bool TClientAgentImpl::Start() {
  bool started = false;
  const bool ran = FThread->Run([this, &started] {
    try {
      started = StartOnThread();
    } catch (const Exception& e) {
      FConnection.reset();
      started = Fail(TAgentError::NoPort, e.Message());
    }
  });
  if (!ran) {
    // Not logged: the log callback runs on the agent's thread only.
    std::lock_guard guard(FLock);
    FError = TAgentError::NoApplication;
    FErrorText = QStringLiteral("no QCoreApplication exists");
  }
  return started;
}

void TClientAgentImpl::Stop() {
  FThread->Run([this] { StopOnThread(); });
}

TAgentError TClientAgentImpl::Error() const {
  std::lock_guard guard(FLock);
  return FError;
}

QString TClientAgentImpl::ErrorText() const {
  std::lock_guard guard(FLock);
  return FErrorText;
}

bool TClientAgentImpl::Running() const {
  std::lock_guard guard(FLock);
  return FRunning;
}

bool TClientAgentImpl::Finished() const {
  std::lock_guard guard(FLock);
  return FFinished;
}

void TClientAgentImpl::UpdateDescription(const std::function<void(TClientInfo&)>& AChange) {
  std::lock_guard guard(FLock);
  AChange(FDescription);
}

TClientInfo TClientAgentImpl::Description() const {
  std::lock_guard guard(FLock);
  TClientInfo copy = FDescription;
  copy.SetIPAddress(FIP);
  copy.SetIPPort(FPort);
  return copy;
}

QString TClientAgentImpl::IP() const {
  std::lock_guard guard(FLock);
  return FIP;
}

int32_t TClientAgentImpl::Port() const {
  std::lock_guard guard(FLock);
  return FPort;
}

QString TClientAgentImpl::PresencePath() const {
  std::lock_guard guard(FLock);
  return FPresencePath;
}

int32_t TClientAgentImpl::PresenceFileID() const {
  std::lock_guard guard(FLock);
  return FPresenceFileID;
}

bool TClientAgentImpl::StartOnThread() {
  if (FConnection) return true;
  const QString clientDir = FOptions.ClientDir.isEmpty()
                                ? ClientFolderOf(FOptions.ShareDir)
                                : IncludeTrailingPathDelimiter(FOptions.ClientDir);
  if (!ForceDirectories(clientDir))
    return Fail(TAgentError::ClientFolder,
                QStringLiteral("cannot create the client folder %1").arg(clientDir));
  try {
    // Without a send timer: its ticks would go to the application's thread, not the agent's,
    // and cost a thread per agent. The agent drains right after each answer instead.
    FConnection =
        std::make_unique<TUDPConnection>(FOptions.FirstPort, TUDPConnection::kNoSendTimer);
  } catch (const Exception& e) {
    return Fail(
        TAgentError::InvalidPort,
        QStringLiteral("cannot listen from port %1: %2").arg(FOptions.FirstPort).arg(e.Message()));
  }
  if (FOptions.Addresses) FConnection->SetLocalAddressSource(FOptions.Addresses);
  FConnection->SetBindAddress(FOptions.BindAddress);
  if (FOptions.LogConnection)
    FConnection->SetOnLogMethod([this](const QString& AText, TLogMsgType) { Log(AText); });
  if (!FConnection->SetupConnection()) {
    FConnection.reset();
    return Fail(TAgentError::NoPort,
                QStringLiteral("no local IPv4 address, or no free UDP port from %1 to %2")
                    .arg(FOptions.FirstPort)
                    .arg(FOptions.FirstPort + TUDPConnection::kPortsToTry - 1));
  }
  const QString ip = FConnection->ConnectionIP();
  const int32_t port = FConnection->ConnectionPort();
  auto presence = std::make_unique<TPresenceFile>(clientDir, FOptions.Host, port,
                                                  FOptions.BindAddress.isEmpty() ? QString() : ip);
  if (!presence->Write(ip, port)) {
    FConnection.reset();
    return Fail(TAgentError::PresenceFile,
                QStringLiteral("cannot write the presence file %1").arg(presence->Path()));
  }
  FPresence = std::move(presence);
  FPending = std::make_unique<QObject>();
  FShuttingDown = false;
  FSummariesScheduled = false;
  FConnection->SetSigningKey(FOptions.Trust.ClientKey);
  if (!FOptions.Trust.TrustedKeys.empty()) {
    TReplayGuardOptions guard;
    guard.WindowMs = FOptions.Trust.SignatureWindowMs;
    // A command recorded before this start cannot be played back to it.
    guard.NotBeforeMs = UnixTimeMs();
    FReplayGuard.emplace(guard);
  }
  FConnection->SetOnReceiveMethod(
      [this](std::unique_ptr<TUDPMessage> AMsg) { ReceiveMessage(std::move(AMsg)); });
  {
    std::lock_guard guard(FLock);
    FIP = ip;
    FPort = port;
    FPresencePath = FPresence->Path();
    FPresenceFileID = FPresence->FileID();
    FRunning = true;
    FFinished = false;
    FError = TAgentError::None;
    FErrorText.clear();
  }
  Log(QStringLiteral("listening on %1, presence file %2 (file ID %3)")
          .arg(Address(ip, port), FPresence->Path(), QString::number(FPresence->FileID())));
  return true;
}

bool TClientAgentImpl::Fail(TAgentError AError, const QString& AText) {
  {
    std::lock_guard guard(FLock);
    FError = AError;
    FErrorText = AText;
  }
  Log(AText);
  return false;
}

void TClientAgentImpl::StopOnThread() {
  if (!FConnection) return;
  FPending.reset();  // its timers go with it: a posted drain too, done below instead
  FDrainPosted = false;
  FPresence->Remove();
  FConnection->SetOnReceiveMethod({});
  // What is still queued goes out or is given up now: closing would otherwise wait for a drain
  // that never comes. Each drain sends a datagram or counts a failure against the first.
  const int32_t drains = TUDPConnection::kMaxFailedSends * (FConnection->SendQueueCount() + 1);
  for (int32_t i = 0; i < drains && FConnection->SendQueueCount() > 0; ++i)
    FConnection->DrainQueue();
  FConnection.reset();
  {
    std::lock_guard guard(FLock);
    FRunning = false;
  }
  Log(QStringLiteral("stopped, presence file removed"));
}

void TClientAgentImpl::ReceiveMessage(std::unique_ptr<TUDPMessage> AMsg) {
  switch (AMsg->MsgType()) {
    case umtRequest:
      HandleRequest(*AMsg);
      break;
    case umtCommand:
      HandleCommand(*AMsg);
      break;
    default:
      LogFrom(AMsg->SourceIP(),
              QStringLiteral("ignored a message of type %1 [%2] from %3")
                  .arg(int(AMsg->MsgType()))
                  .arg(AMsg->MsgParam(), Address(AMsg->SenderIP(), AMsg->SenderPort())));
  }
}

TClientAgentImpl::TAdmission TClientAgentImpl::Admit(const TUDPMessage& AMsg) {
  if (FShuttingDown) return TAdmission::Refused;
  // The address the datagram came from, not the one it declares, which anyone can write: a
  // forger spends its own allowance, not the console's. Every port of it counts alike.
  const QString& ip = AMsg.SourceIP();
  if (AMsg.MsgType() == umtRequest) {
    if (FOnRequest && !FOnRequest(ip, AMsg.SenderPort())) return TAdmission::Refused;
    // The address's own limit first, so that one source alone cannot use up the total.
    return FAnswersPerAddress.Allow(ip) && FAllAnswers.Allow(ip) ? TAdmission::Accepted
                                                                 : TAdmission::OverLimit;
  }
  if (AMsg.MsgType() == umtCommand && AMsg.MsgParam() == protocol::kRestart)
    return FRestartsPerAddress.Allow(ip) && FAllRestarts.Allow(ip) ? TAdmission::Accepted
                                                                   : TAdmission::OverLimit;
  return TAdmission::Accepted;
}

void TClientAgentImpl::HandleRequest(const TUDPMessage& AMsg) {
  const QString from = Address(AMsg.SenderIP(), AMsg.SenderPort());
  if (AMsg.MsgParam() != protocol::kClientInfo) {
    LogFrom(AMsg.SourceIP(),
            QStringLiteral("ignored request [%1] from %2").arg(AMsg.MsgParam(), from));
    return;
  }
  const TAdmission admission = Admit(AMsg);
  if (admission != TAdmission::Accepted) {
    LogFrom(AMsg.SourceIP(), QStringLiteral("left Client_Info request %1 from %2 unanswered%3")
                                 .arg(AMsg.MessageID())
                                 .arg(from, admission == TAdmission::OverLimit
                                                ? QStringLiteral(": over the limit of answers")
                                                : QString()));
    return;
  }
  if (FOptions.AnswerDelay <= 0) {
    SendInfo(AMsg.SenderIP(), AMsg.SenderPort(), AMsg.MessageID(), AMsg.SourceIP());
    return;
  }
  QTimer::singleShot(FOptions.AnswerDelay, FPending.get(),
                     [this, ip = AMsg.SenderIP(), port = AMsg.SenderPort(), id = AMsg.MessageID(),
                      source = AMsg.SourceIP()] { SendInfo(ip, port, id, source); });
}

void TClientAgentImpl::SendInfo(const QString& AIP, int32_t APort, int32_t AReplyID,
                                const QString& ASourceIP) {
  if (!FConnection) return;
  TClientInfo info = Description();
  if (FOnDescribe) FOnDescribe(info);
  info.SetIPAddress(FConnection->ConnectionIP());
  info.SetIPPort(FConnection->ConnectionPort());
  const std::unique_ptr<TUDPMessage> answer = CreateUDPMessage(umtInfo, protocol::kClientInfo);
  answer->SetReplyID(AReplyID);
  info.WriteToStream(answer->MsgContents());
  if (FOptions.OnAnswer) FOptions.OnAnswer(answer->MsgContents());
  // A console on a network this host cannot reach would otherwise never learn why.
  FConnection->SendMessage(
      *answer, AIP, APort, acByType, [this, AIP, APort, AReplyID, ASourceIP](bool sent) {
        if (!sent)
          LogFrom(ASourceIP, QStringLiteral("answer to Client_Info request %1 from %2 "
                                            "could not be sent")
                                 .arg(AReplyID)
                                 .arg(Address(AIP, APort)));
      });
  DrainSoon();
  LogFrom(ASourceIP, QStringLiteral("answered Client_Info request %1 from %2")
                         .arg(AReplyID)
                         .arg(Address(AIP, APort)));
}

void TClientAgentImpl::DrainSoon() {
  if (FDrainPosted || !FPending) return;
  FDrainPosted = true;
  QTimer::singleShot(0, FPending.get(), [this] {
    FDrainPosted = false;
    Drain();
  });
}

void TClientAgentImpl::Drain() {
  if (!FConnection) return;
  FConnection->DrainQueue();
  if (FConnection->SendQueueCount() > 0)
    QTimer::singleShot(kRetryDelay, FPending.get(), [this] { Drain(); });
}

std::optional<QString> TClientAgentImpl::CommandRefusal(TUDPMessage& AMsg,
                                                        std::optional<int32_t> APayloadSize,
                                                        std::optional<TKeyID>& AKeyID) {
  if (!FOptions.Trust.AllowFrom.empty() &&
      std::none_of(FOptions.Trust.AllowFrom.begin(), FOptions.Trust.AllowFrom.end(),
                   [&](const TIPv4Network& net) { return net.Contains(AMsg.SourceIP()); }))
    return QStringLiteral("source not allowed");
  if (!FReplayGuard) return std::nullopt;
  if (!APayloadSize) return SignatureVerdictText(TSignatureVerdict::Malformed);
  // A signature check costs more than everything else a datagram does: each source gets its own
  // allowance of them, spent only by datagrams of a trusted key that pass the cheap checks.
  const TSignatureResult result =
      FReplayGuard->Check(AMsg.Datagram(), static_cast<int32_t>(AMsg.MsgContents().Size()),
                          *APayloadSize, TSignDomain::Command, FTrustedKeyTest,
                          FConnection->LocalAddresses(), FConnection->ConnectionPort(),
                          [&] { return FVerificationsPerSource.Allow(AMsg.SourceIP()); });
  if (result.Signer) AKeyID = result.Signer->KeyID;
  if (result.Verdict != TSignatureVerdict::Accepted) return SignatureVerdictText(result.Verdict);
  const auto rights = FOptions.Trust.KeyRights.find(result.Signer->KeyID);
  if (rights != FOptions.Trust.KeyRights.end() &&
      !rights->second.Allows(AMsg.MsgParam(), Description().Name(), AMsg.SourceIP()))
    return QStringLiteral("not allowed for key ID %1").arg(KeyIDText(result.Signer->KeyID));
  return std::nullopt;
}

void TClientAgentImpl::HandleCommand(TUDPMessage& AMsg) {
  TAgentCommand command{AMsg.MsgParam(), std::nullopt, AMsg.SenderIP(), AMsg.SenderPort()};
  AMsg.MsgContents().SetPosition(0);
  command.Param = protocol::ReadCommandParam(AMsg.MsgContents());
  // Built only for a line that is written: a flood of refused commands costs no formatting.
  const auto line = [&command] {
    return QStringLiteral("command [%1] from %2, parameter %3")
        .arg(command.Name, Address(command.SenderIP, command.SenderPort), ParamText(command.Param));
  };
  const bool known = command.Name == protocol::kRestart || command.Name == protocol::kShutDown;
  std::optional<TKeyID> keyID;
  const std::optional<QString> refusal =
      known ? CommandRefusal(
                  AMsg,
                  command.Param
                      ? std::optional<int32_t>(static_cast<int32_t>(AMsg.MsgContents().Position()))
                      : std::nullopt,
                  keyID)
            : std::nullopt;
  const TAdmission admission = refusal ? TAdmission::Refused : Admit(AMsg);
  if (refusal) {
    ++FRefusedCommands;
    LogFrom(AMsg.SourceIP(), [&] {
      return line() + QStringLiteral(": refused (%1, source %2, key %3)")
                          .arg(*refusal, Address(AMsg.SourceIP(), AMsg.SourcePort()),
                               keyID ? KeyIDText(*keyID) : QStringLiteral("none"));
    });
  } else if (admission != TAdmission::Accepted) {
    LogFrom(AMsg.SourceIP(), [&] {
      return line() + (admission == TAdmission::OverLimit
                           ? QStringLiteral(": ignored, over the limit of restarts")
                           : QStringLiteral(": ignored"));
    });
  } else if (command.Name == protocol::kRestart) {
    const bool rewritten =
        FPresence->Write(FConnection->ConnectionIP(), FConnection->ConnectionPort());
    if (rewritten) {
      std::lock_guard guard(FLock);
      FPresenceFileID = FPresence->FileID();
    }
    LogFrom(
        AMsg.SourceIP(),
        line() + (rewritten ? QStringLiteral(": restarting, presence file rewritten (file ID %1)")
                                  .arg(FPresence->FileID())
                            : QStringLiteral(": restarting, but the presence file could not be "
                                             "rewritten")));
    if (FOnRestart) FOnRestart(command);
  } else if (command.Name == protocol::kShutDown) {
    Log(line() + QStringLiteral(": shutting down"));
    FShuttingDown = true;
    FPresence->Remove();
    // The connection is closed outside its own receive callback.
    QMetaObject::invokeMethod(
        FEndContext.get(),
        [this, command] {
          // Stopped by the owner meanwhile: nothing follows a Stop.
          if (!FConnection || !FShuttingDown) return;
          StopOnThread();
          {
            std::lock_guard guard(FLock);
            FFinished = true;
          }
          if (FOnShutDown) FOnShutDown(command);
        },
        Qt::QueuedConnection);
  } else {
    LogFrom(AMsg.SourceIP(), line() + QStringLiteral(": no such command, ignored"));
  }
}

void TClientAgentImpl::Log(const QString& ALine) const {
  if (FOnLog) FOnLog(ALine);
}

void TClientAgentImpl::LogFrom(const QString& ASource, const QString& ALine) {
  LogFrom(ASource, [&ALine] { return ALine; });
}

void TClientAgentImpl::LogFrom(const QString& ASource, const std::function<QString()>& ALine) {
  const QStringList lines = FLogLimiter.Admit(ASource, ALine);
  for (const QString& line : lines) Log(line);
  if (lines.isEmpty()) ScheduleSummaries();
}

void TClientAgentImpl::ScheduleSummaries() {
  if (FSummariesScheduled || !FPending) return;
  FSummariesScheduled = true;
  const auto interval = int(std::clamp<int64_t>(FOptions.Limits.LogLinesPerSource.SummaryIntervalMs,
                                                1, std::numeric_limits<int>::max()));
  QTimer::singleShot(interval, FPending.get(), [this] {
    FSummariesScheduled = false;
    for (const QString& line : FLogLimiter.DueSummaries()) Log(line);
    if (FLogLimiter.Suppressing()) ScheduleSummaries();
  });
}

}  // namespace tovrin
