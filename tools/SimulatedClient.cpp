#include "tools/SimulatedClient.h"

#include <QTimer>
#include <cmath>
#include <limits>

#include "net/Protocol.h"
#include "platform/Exceptions.h"
#include "tools/ClientLog.h"

namespace {


// The client drains its queue itself, right after each answer: a connection's timer thread
// waking twice a second, thousands of times in one process, would keep the window thread busy
// with nothing but hand-offs. Its thread sleeps instead.
constexpr int32_t kTimedDrainInterval = std::numeric_limits<int32_t>::max();
// A datagram that the system refused is tried again after this long (ms).
constexpr int kRetryDelay = 500;

QString Address(const QString& AIP, int32_t APort) {
  return PrintableText(AIP) + QLatin1Char(':') + QString::number(APort);
}

// The parameter of a command: its one string field.
QString CommandParameter(TUDPMessage& AMsg) {
  AMsg.MsgContents().SetPosition(0);
  const std::optional<QString> text = protocol::ReadCommandParam(AMsg.MsgContents());
  return text ? QLatin1Char('"') + PrintableText(*text) + QLatin1Char('"')
              : QStringLiteral("(unreadable)");
}

}  // namespace

TSimulatedClient::TSimulatedClient(TClientProfile AProfile, const QString& AClientDir,
                                   const QString& AHost)
    : FProfile(std::move(AProfile)), FClientDir(AClientDir), FHost(AHost) {
  if (!FProfile.Name.isEmpty()) FInfo.SetName(FProfile.Name);
  FInfo.SetExeLocation(FProfile.ExeLocation);
  if (FProfile.CPUSpeed) FInfo.SetCPUSpeed(*FProfile.CPUSpeed);
  if (FProfile.Cores) FInfo.SetNrCores(*FProfile.Cores);
  FInfo.SetAverageJobDuration(int32_t(std::lround(FProfile.JobSeconds)));
}

TSimulatedClient::~TSimulatedClient() { Stop(); }

bool TSimulatedClient::Start(int32_t ADefaultPort, TLocalAddressSource AAddresses) {
  if (Running()) return true;
  try {
    FConnection = std::make_unique<TUDPConnection>(ADefaultPort, kTimedDrainInterval);
  } catch (const Exception& e) {
    Log(QStringLiteral("cannot listen from port %1: %2").arg(ADefaultPort).arg(e.Message()));
    return false;
  }
  if (AAddresses) FConnection->SetLocalAddressSource(std::move(AAddresses));
  if (FProfile.Verbose)
    FConnection->SetOnLogMethod(
        [this](const QString& AText, TLogMsgType) { Log(PrintableText(AText)); });
  if (!FConnection->SetupConnection()) {
    Log(QStringLiteral("no local IPv4 address, or no free UDP port from %1 to %2")
            .arg(ADefaultPort)
            .arg(ADefaultPort + TUDPConnection::kPortsToTry - 1));
    FConnection.reset();
    return false;
  }
  FInfo.SetIPAddress(FConnection->ConnectionIP());
  FInfo.SetIPPort(FConnection->ConnectionPort());
  FPresence = std::make_unique<TPresenceFile>(FClientDir, FHost, FInfo.IPPort());
  if (!FPresence->Write(FInfo.IPAddress(), FInfo.IPPort())) {
    Log(QStringLiteral("cannot write the presence file %1").arg(FPresence->Path()));
    FConnection.reset();
    return false;
  }
  FPending = std::make_unique<QObject>();
  FConnection->SetOnReceiveMethod(
      [this](std::unique_ptr<TUDPMessage> AMsg) { ReceiveMessage(std::move(AMsg)); });
  FStartClock.start();
  FWorkClock.start();
  FShuttingDown = false;
  FFinished = false;
  Log(QStringLiteral("listening on %1, presence file %2 (file ID %3)")
          .arg(Address(IP(), Port()), FPresence->Path(), QString::number(FPresence->FileID())));
  return true;
}

void TSimulatedClient::Stop() {
  if (!Running()) return;
  FPending.reset();
  FPresence->Remove();
  FConnection->SetOnReceiveMethod({});
  // What is still queued goes out or is given up now, so that closing does not wait for it.
  for (int32_t i = 0; i < TUDPConnection::kMaxFailedSends && FConnection->SendQueueCount() > 0; ++i)
    FConnection->DrainQueue();
  FConnection.reset();
  Log(QStringLiteral("stopped, presence file removed"));
}

QString TSimulatedClient::IP() const { return Running() ? FConnection->ConnectionIP() : QString(); }

int32_t TSimulatedClient::Port() const { return Running() ? FConnection->ConnectionPort() : -1; }

const TClientInfo& TSimulatedClient::Describe() {
  const double jobs = double(FWorkClock.elapsed()) / 1000.0 / FProfile.JobSeconds;
  const double done = std::min(std::floor(jobs), double(std::numeric_limits<int32_t>::max() - 1));
  FInfo.SetNrJobsDone(int32_t(done));
  FInfo.SetCurrentJob(QStringLiteral("Job %1").arg(int32_t(done) + 1));
  FInfo.SetCurrentJobPos(int32_t(100.0 * (jobs - std::floor(jobs))));
  FInfo.SetJobQueueLength(1);
  return FInfo;
}

void TSimulatedClient::ReceiveMessage(std::unique_ptr<TUDPMessage> AMsg) {
  switch (AMsg->MsgType()) {
    case umtRequest:
      HandleRequest(*AMsg);
      break;
    case umtCommand:
      HandleCommand(*AMsg);
      break;
    default:
      Log(QStringLiteral("ignored a message of type %1 [%2] from %3")
              .arg(int(AMsg->MsgType()))
              .arg(PrintableText(AMsg->MsgParam()), Address(AMsg->SenderIP(), AMsg->SenderPort())));
  }
}

void TSimulatedClient::HandleRequest(const TUDPMessage& AMsg) {
  const QString from = Address(AMsg.SenderIP(), AMsg.SenderPort());
  if (AMsg.MsgParam() != protocol::kClientInfo) {
    Log(QStringLiteral("ignored request [%1] from %2").arg(PrintableText(AMsg.MsgParam()), from));
    return;
  }
  if (FShuttingDown) return;
  if (Silent()) {
    Log(QStringLiteral("left Client_Info request %1 from %2 unanswered (silent)")
            .arg(AMsg.MessageID())
            .arg(from));
    return;
  }
  if (FProfile.AnswerDelay <= 0) {
    SendInfo(AMsg.SenderIP(), AMsg.SenderPort(), AMsg.MessageID());
    return;
  }
  QTimer::singleShot(FProfile.AnswerDelay, FPending.get(),
                     [this, ip = AMsg.SenderIP(), port = AMsg.SenderPort(), id = AMsg.MessageID()] {
                       SendInfo(ip, port, id);
                     });
}

void TSimulatedClient::SendInfo(const QString& AIP, int32_t APort, int32_t AReplyID) {
  if (!Running()) return;
  const std::unique_ptr<TUDPMessage> answer = CreateUDPMessage(umtInfo, protocol::kClientInfo);
  answer->SetReplyID(AReplyID);
  Describe();
  FInfo.WriteToStream(answer->MsgContents());
  if (FProfile.Damaged) answer->MsgContents().SetSize(answer->MsgContents().Size() / 2);
  FConnection->SendMessage(*answer, AIP, APort);
  Drain();
  Log(QStringLiteral("answered Client_Info request %1 from %2%3")
          .arg(AReplyID)
          .arg(Address(AIP, APort),
               FProfile.Damaged ? QStringLiteral(" with a damaged description") : QString()));
}

void TSimulatedClient::Drain() {
  if (!Running()) return;
  FConnection->DrainQueue();
  if (FConnection->SendQueueCount() > 0)
    QTimer::singleShot(kRetryDelay, FPending.get(), [this] { Drain(); });
}

void TSimulatedClient::HandleCommand(TUDPMessage& AMsg) {
  const QString command =
      QStringLiteral("command [%1] from %2, parameter %3")
          .arg(PrintableText(AMsg.MsgParam()), Address(AMsg.SenderIP(), AMsg.SenderPort()),
               CommandParameter(AMsg));
  if (FShuttingDown) {
    Log(command + QStringLiteral(": ignored, shutting down"));
  } else if (AMsg.MsgParam() == protocol::kRestart) {
    FWorkClock.restart();
    const bool rewritten = FPresence->Write(FInfo.IPAddress(), FInfo.IPPort());
    Log(command + (rewritten ? QStringLiteral(": work restarted, presence file rewritten (file "
                                              "ID %1)")
                                   .arg(FPresence->FileID())
                             : QStringLiteral(": work restarted, but the presence file could "
                                              "not be rewritten")));
  } else if (AMsg.MsgParam() == protocol::kShutDown) {
    Log(command + QStringLiteral(": shutting down"));
    ShutDown();
  } else {
    Log(command + QStringLiteral(": no such command, ignored"));
  }
}

void TSimulatedClient::ShutDown() {
  FShuttingDown = true;
  FPresence->Remove();
  // The connection is closed outside its own receive callback.
  QMetaObject::invokeMethod(
      &FEndContext,
      [this] {
        FFinished = true;
        const std::function<void()> onFinished = FOnFinished;
        Stop();
        if (onFinished) onFinished();
      },
      Qt::QueuedConnection);
}

bool TSimulatedClient::Silent() const {
  return FProfile.SilentAfter && double(FStartClock.elapsed()) >= *FProfile.SilentAfter * 1000.0;
}

void TSimulatedClient::Log(const QString& AText) const {
  ClientLog(QStringLiteral("[%1] %2").arg(PrintableText(FInfo.Name()), AText));
}
