/*
 * Measures MaxCommandParamLength against signed datagrams built by the real message code, so that
 * the limit's arithmetic and the wire format cannot drift apart unnoticed. A parameter of exactly
 * the limit must fit and one unit more must not, for several sender addresses and names.
 */
#include "net/CommandLimit.h"

#include <gtest/gtest.h>

#include "cluster/ServerIdentity.h"
#include "net/ServerUDP.h"
#include "net/Signing_testutil.h"

using namespace tovrin;

namespace {

// A Shut_Down as the connection writes it, signed for the longest destination there is.
QByteArray SignedShutDown(const QString& senderIP, const QString& param) {
  // The command word and the destination have to fill the room the limit reserves; with shorter
  // ones, a parameter over the limit could still fit.
  const auto msg = CreateUDPMessage(umtCommand, protocol::kShutDown);
  msg->SetSenderIP(senderIP);
  msg->SetSenderPort(65535);
  protocol::WriteCommandParam(msg->MsgContents(), param);
  TMemoryStream stream;
  msg->WriteToStream(stream);
  QByteArray bytes(reinterpret_cast<const char*>(stream.Memory()), int(stream.Size()));
  SignDatagram(bytes, int32_t(msg->MsgContents().Size()), TSignDomain::Command, *TestKey(),
               QStringLiteral("255.255.255.255"), 65535, UnixTimeMs());
  return bytes;
}

TEST(CommandLimit, ParameterOfTheLimitFitsOneDatagramAndOneMoreDoesNot) {
  const struct {
    const char16_t* ip;
    const char16_t* computer;
    const char16_t* user;
  } cases[] = {
      {u"127.0.0.1", u"NODE7", u"calc"},
      {u"255.255.255.255", u"计算节点-七号", u"管理员"},
      {u"10.0.0.5", u"", u""},
  };
  for (const auto& c : cases) {
    // Set before the limit is computed, since the limit counts the local sender name.
    InitProcessIdentity(QString::fromUtf16(c.computer), QString::fromUtf16(c.user));
    const QString ip = QString::fromUtf16(c.ip);
    const int32_t limit = MaxCommandParamLength(ip, LocalSenderName());
    SCOPED_TRACE(ip.toStdString() + " limit " + std::to_string(limit));
    ASSERT_GT(limit, 3800);
    const QByteArray fits = SignedShutDown(ip, QString(limit, QLatin1Char('x')));
    EXPECT_LE(fits.size(), TUDPConnection::kMaxDatagramSize);
    // One more unit adds two bytes, which passes the maximum even when the halving in the limit
    // left one byte spare.
    const QByteArray over = SignedShutDown(ip, QString(limit + 1, QLatin1Char('x')));
    EXPECT_GT(over.size(), TUDPConnection::kMaxDatagramSize);
  }
  // Puts back an ordinary identity, so that later tests do not run with the empty names of the
  // last case.
  InitProcessIdentity(QStringLiteral("NODE7"), QStringLiteral("calc"));
}

TEST(CommandLimit, NoRoomGivesZero) {
  // The name alone takes 8200 bytes at two bytes a unit, leaving no room; the result must stop at
  // 0 and not go negative.
  EXPECT_EQ(MaxCommandParamLength(QStringLiteral("127.0.0.1"), QString(4100, QLatin1Char('n'))), 0);
}

}  // namespace
