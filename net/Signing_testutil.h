#pragma once
// Signed and unsigned datagrams for the signature tests.

#include <QByteArray>
#include <QString>
#include <memory>

#include "net/Protocol.h"
#include "net/ServerUDPMessage.h"
#include "net/SignedDatagram.h"
#include "platform/MemoryStream.h"

namespace tovrin {

// The key that 32 bytes of `fill` seed: the same on every run, another for another fill.
inline std::unique_ptr<TSecretKey> TestKey(uint8_t fill = 7) {
  std::array<uint8_t, 32> seed{};
  seed.fill(fill);
  return TSecretKey::FromSeed(seed);
}

struct TTestDatagram {
  QByteArray Bytes;
  int32_t ContentsSize = 0;
  int32_t PayloadSize = 0;
};

// A "Restart" from 127.0.0.1:senderPort with the given parameter, as the connection writes it.
inline TTestDatagram UnsignedCommand(const QString& param, int32_t senderPort = 20000) {
  TUDPMessage msg;
  msg.SetMsgType(umtCommand);
  msg.SetMsgParam(protocol::kRestart);
  msg.SetSenderIP(QStringLiteral("127.0.0.1"));
  msg.SetSenderPort(senderPort);
  protocol::WriteCommandParam(msg.MsgContents(), param);
  TMemoryStream stream;
  msg.WriteToStream(stream);
  TTestDatagram d;
  d.Bytes =
      QByteArray(reinterpret_cast<const char*>(stream.Memory()), static_cast<int>(stream.Size()));
  d.ContentsSize = static_cast<int32_t>(msg.MsgContents().Size());
  d.PayloadSize = protocol::CommandParamFieldSize(param);
  return d;
}

// The same command signed for 127.0.0.1:21000 at `timeMs`.
inline TTestDatagram SignedCommand(const QString& param, const TSecretKey& key, int64_t timeMs,
                                   const QString& destIP = QStringLiteral("127.0.0.1"),
                                   int32_t destPort = 21000, int32_t senderPort = 20000) {
  TTestDatagram d = UnsignedCommand(param, senderPort);
  const int32_t before = static_cast<int32_t>(d.Bytes.size());
  SignDatagram(d.Bytes, d.ContentsSize, TSignDomain::Command, key, destIP, destPort, timeMs);
  d.ContentsSize += static_cast<int32_t>(d.Bytes.size()) - before;
  return d;
}

}  // namespace tovrin
