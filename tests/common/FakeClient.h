#pragma once
// TFakeClient: a calculation client for the roster and window tests. It binds a UDP socket on
// 127.0.0.1, records every message it receives and answers each umtRequest "Client_Info" with a
// real umtInfo datagram carrying its TClientInfo, sent from its own port with itself as sender. It
// reads its socket whenever the window thread's event loop runs.

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cluster/ClientInfo.h"
#include "net/ServerUDPMessage.h"
#include "net/SigningKeys.h"

namespace tovrin {

struct TReceivedMessage {
  TUDPMessageType Type;
  int32_t MessageID;
  QString Param;
  QByteArray Contents;
  QByteArray Datagram;  // as it arrived
};

class TFakeClient {
 public:
  static inline const QString kIP = QStringLiteral("127.0.0.1");

  // Its description: the given name, speed and cores, the address it is bound to.
  TFakeClient(const QString& name, double cpuSpeed, int32_t cores);
  ~TFakeClient();
  TFakeClient(const TFakeClient&) = delete;
  TFakeClient& operator=(const TFakeClient&) = delete;

  int32_t Port() const { return FPort; }
  // What it answers with; changes show in the next answer.
  TClientInfo& Info() { return FInfo; }
  // While false, requests are recorded but not answered.
  void SetAnswering(bool answering) { FAnswering = answering; }

  // Writes a presence file naming this client.
  void WritePresenceFile(const QString& fileName) const;
  // Sends an umtInfo with this parameter, payload and ReplyID to the console at
  // 127.0.0.1:consolePort; signed for it when a key is set.
  void SendInfo(int32_t consolePort, const QString& param, const QByteArray& payload,
                int32_t replyID = -1);
  // Signs the answers from now on; null: unsigned.
  void SetSigningKey(std::shared_ptr<const TSecretKey> key) { FKey = std::move(key); }
  // Its description as a "Client_Info" payload.
  QByteArray InfoPayload();

  const std::vector<TReceivedMessage>& Received() const { return FReceived; }
  int Count(TUDPMessageType type) const;

 private:
  void ReadPending();
  void Send(TUDPMessage& msg, int32_t port);

  int FSocket = -1;
  int32_t FPort = -1;
  bool FAnswering = true;
  TClientInfo FInfo;
  std::vector<TReceivedMessage> FReceived;
  std::unique_ptr<QSocketNotifier> FNotifier;
  std::shared_ptr<const TSecretKey> FKey;
};

// Runs `tick` and serves window events until every client of `clients` has received a request
// more than before, at most `timeoutMs`; false when one did not.
bool EveryClientAskedAfter(const std::function<void()>& tick,
                           const std::vector<TFakeClient*>& clients, int timeoutMs);

}  // namespace tovrin
