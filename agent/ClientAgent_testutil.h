#pragma once
// What the agent tests share: agent options on 127.0.0.1, and a console reduced to a plain
// socket that asks without an event loop.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>

#include "agent/ClientAgentSetup.h"
#include "cluster/ServerFile.h"
#include "net/Protocol.h"
#include "net/ServerUDPMessage.h"
#include "platform/MemoryStream.h"
#include "tests/common/LoopbackUdp.h"

namespace tovrin {

inline TClientAgentSetup LoopbackAgentOptions(const QString& AClientDir, int32_t AFirstPort) {
  TClientAgentSetup options;
  options.ClientDir = AClientDir;
  options.FirstPort = AFirstPort;
  options.Host = QStringLiteral("node7");
  options.Addresses = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
  return options;
}

// Limits no test of other behaviour meets.
inline TAgentLimits GenerousLimits() {
  const TRateLimit generous{1e9, 1e9, 4096};
  const TFairShareLimit total{.Total = generous};
  return {generous, total, generous, total, TLogLimit{generous, 10000}, generous, {}};
}

inline QByteArray Datagram(TUDPMessage& AMsg) {
  TMemoryStream stream;
  AMsg.WriteToStream(stream);
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

// A message as the console sends it from ASenderPort on ASenderIP; AParam is the command's
// parameter for umtCommand.
inline QByteArray ConsoleDatagram(TUDPMessageType AType, const QString& AName, uint16_t ASenderPort,
                                  int32_t* AMessageID = nullptr, const QString& AParam = {},
                                  const QString& ASenderIP = QStringLiteral("127.0.0.1")) {
  const std::unique_ptr<TUDPMessage> msg = CreateUDPMessage(AType, AName);
  msg->SetSenderIP(ASenderIP);
  msg->SetSenderPort(ASenderPort);
  if (AType == umtCommand) protocol::WriteCommandParam(msg->MsgContents(), AParam);
  if (AMessageID) *AMessageID = msg->MessageID();
  return Datagram(*msg);
}

// The message in AData; null when it does not decode.
inline std::unique_ptr<TUDPMessage> Decoded(const QByteArray& AData) {
  TMemoryStream stream;
  stream.WriteBuffer(AData.constData(), static_cast<int32_t>(AData.size()));
  stream.SetPosition(0);
  auto msg = std::make_unique<TUDPMessage>();
  return msg->ReadFromStream(stream) ? std::move(msg) : nullptr;
}

// The presence file as the console reads it; null when it is missing or does not read.
inline std::unique_ptr<TClientFile> ReadPresence(const QString& APath) {
  auto file = std::make_unique<TClientFile>(QString(), -1);
  return ReadPresenceFile(APath, *file) ? std::move(file) : nullptr;
}

}  // namespace tovrin
