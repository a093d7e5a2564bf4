// The real client answering a console on a host with two interfaces: the request leaves from
// one address and declares another, at which the console listens too.

#include <gtest/gtest.h>
#include <signal.h>

#include "agent/ClientAgent_testutil.h"
#include "tests/ClusterRun.h"
#include "tests/PrivateNetwork.h"
#include "tests/common/EventWait.h"
#include "tests/common/LoopbackUdp.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

constexpr uint16_t kClientPort = 21000;

TEST(ClientDeclaredAddressTest, ARequestIsAnsweredAtTheAddressItDeclares) {
  if (RanInPrivateNetwork(QStringLiteral("ClientDeclaredAddressTest"))) return;

  TestSandbox sandbox;
  TClusterRun run(sandbox.Root());
  QProcess& client =
      run.StartClients(QStringLiteral("client"), {"--port", QString::number(kClientPort)});
  ASSERT_TRUE(ProcessEventsUntil([&] { return run.PresenceFiles().size() == 1; }, 30000, 100))
      << run.Logs().toStdString();

  // One port on both addresses: the declared one receives, the other one sends.
  LoopbackUdp declared;
  ASSERT_TRUE(declared.Bound());
  LoopbackUdp sender(declared.Port(), INADDR_LOOPBACK + 1);
  ASSERT_TRUE(sender.Bound());
  int32_t id = -1;
  ASSERT_TRUE(sender.SendTo(
      kClientPort, ConsoleDatagram(umtRequest, protocol::kClientInfo, declared.Port(), &id)));

  const auto answer = declared.Receive();
  ASSERT_TRUE(answer) << run.Logs().toStdString();
  EXPECT_EQ(answer->SourcePort, kClientPort);
  const auto msg = Decoded(answer->Data);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->MsgType(), umtInfo);
  EXPECT_EQ(msg->MsgParam(), protocol::kClientInfo);
  EXPECT_EQ(msg->ReplyID(), id);
  EXPECT_FALSE(sender.Receive(500)) << "answered at the sending address";

  ::kill(pid_t(client.processId()), SIGTERM);
  EXPECT_TRUE(EndsCleanly(client, 30000)) << run.Logs().toStdString();
}

}  // namespace
