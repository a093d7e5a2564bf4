// The agent under floods: its default limits of answers, restarts and log lines, on a clock the
// test moves by hand.

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <atomic>
#include <mutex>
#include <vector>

#include "agent/ClientAgentSetup.h"
#include "agent/ClientAgent_testutil.h"
#include "tests/common/TestConsole.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

const int32_t kAgentPort = TestPort(20);

// 127.0.0.<n> in host order.
uint32_t Loopback(int n) { return (INADDR_LOOPBACK & 0xFFFFFF00u) | uint32_t(n); }
QString LoopbackText(int n) { return QStringLiteral("127.0.0.%1").arg(n); }

class ClientAgentLimitsTest : public ::testing::Test {
 protected:
  ClientAgentLimitsTest() { QDir().mkpath(ClientDir); }

  TClientAgentSetup Options() {
    TClientAgentSetup options = LoopbackAgentOptions(ClientDir, kAgentPort);
    options.Limits.Clock = [this] { return Now.load(); };
    return options;
  }
  // Every line the agent logged so far.
  QStringList Lines() {
    std::lock_guard guard(LogLock);
    return Logged;
  }
  void Record(TClientAgent& agent) {
    agent.SetOnLog([this](const QString& line) {
      std::lock_guard guard(LogLock);
      Logged << line;
    });
  }

  TestSandbox Sandbox;
  QString ClientDir = Sandbox.Root() + QStringLiteral("/Clients_V4/");
  std::atomic<int64_t> Now{1000000};
  std::mutex LogLock;
  QStringList Logged;
};

// A socket on 127.0.0.<n> that asks the agent as a console would, declaring its own address.
class TAsker {
 public:
  explicit TAsker(int n) : FSocket(0, Loopback(n)), FIP(LoopbackText(n)) {}
  bool Bound() const { return FSocket.Bound(); }
  void Ask(int32_t APort, int ACount) {
    for (int i = 0; i < ACount; ++i)
      FSocket.SendTo(uint16_t(APort), ConsoleDatagram(umtRequest, protocol::kClientInfo,
                                                      FSocket.Port(), nullptr, {}, FIP));
  }
  void Restart(int32_t APort, int ACount) {
    for (int i = 0; i < ACount; ++i)
      FSocket.SendTo(uint16_t(APort), ConsoleDatagram(umtCommand, protocol::kRestart,
                                                      FSocket.Port(), nullptr, {}, FIP));
  }
  // The answers that came, waiting AQuietMs after the last one.
  int Answers(int AQuietMs = 300) {
    int count = 0;
    while (FSocket.ReceiveBlocking(AQuietMs)) ++count;
    return count;
  }
  bool Answered() { return FSocket.ReceiveBlocking(kAnswerBound).has_value(); }

 private:
  LoopbackUdp FSocket;
  QString FIP;
};

TEST_F(ClientAgentLimitsTest, AnswersArePacedPerAddressAndInTotal) {
  TClientAgentSetup options = Options();
  options.Limits.LogLinesPerSource.SummaryIntervalMs = 50;
  TClientAgent agent(std::move(options));
  std::atomic<int> asked{0};
  agent.SetOnRequest([&](const QString&, int32_t) { return ++asked, true; });
  Record(agent);
  ASSERT_TRUE(agent.Start());
  const auto waitAsked = [&](int n) {
    return QTest::qWaitFor([&] { return asked == n; }, kAnswerBound);
  };

  // Two ports of one address share its burst of 10.
  TAsker first(1), second(1);
  ASSERT_TRUE(first.Bound() && second.Bound());
  first.Ask(agent.Port(), 8);
  second.Ask(agent.Port(), 8);
  ASSERT_TRUE(waitAsked(16));
  EXPECT_EQ(first.Answers() + second.Answers(), 10);

  // A second later five more.
  Now += 1000;
  first.Ask(agent.Port(), 8);
  ASSERT_TRUE(waitAsked(24));
  EXPECT_EQ(first.Answers(), 5);

  // Six other addresses, each within its own burst, meet the total: its burst of 50, refilled
  // meanwhile, less the 5 given since.
  std::vector<std::unique_ptr<TAsker>> spoofed;
  for (int n = 2; n <= 7; ++n) {
    spoofed.push_back(std::make_unique<TAsker>(n));
    ASSERT_TRUE(spoofed.back()->Bound());
    spoofed.back()->Ask(agent.Port(), 10);
  }
  ASSERT_TRUE(waitAsked(84));
  int answers = 0;
  for (auto& asker : spoofed) answers += asker->Answers();
  EXPECT_EQ(answers, 45);

  // 127.0.0.1 had 24 lines: 10, then 5 after a second, and the rest told in one summary per
  // pause of the source.
  Now += 50;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Lines().contains(QStringLiteral("127.0.0.1: 3 lines suppressed")); },
      kAnswerBound))
      << Lines().join('\n').toStdString();
  const QStringList lines = Lines();
  EXPECT_EQ(lines.filter(QStringLiteral("from 127.0.0.1:")).size(), 15);
  EXPECT_TRUE(lines.contains(QStringLiteral("127.0.0.1: 6 lines suppressed")));
  // Each of the six had its own 10 lines.
  EXPECT_EQ(lines.filter(QStringLiteral("over the limit of answers")).size(), 60 - 45);
}

TEST_F(ClientAgentLimitsTest, RestartsArePacedPerAddress) {
  TClientAgent agent(Options());
  std::atomic<int> restarts{0};
  agent.SetOnRestart([&](const TAgentCommand&) { ++restarts; });
  ASSERT_TRUE(agent.Start());
  const int32_t firstID = agent.PresenceFileID();
  TAsker flooder(1), fence(9);
  ASSERT_TRUE(flooder.Bound() && fence.Bound());
  flooder.Restart(agent.Port(), 40);
  // Datagrams are handled in order: once the fence is answered the restarts are all handled.
  fence.Ask(agent.Port(), 1);
  ASSERT_TRUE(fence.Answered());
  EXPECT_EQ(restarts, 10);
  EXPECT_EQ(agent.PresenceFileID() - firstID, 10) << "one rewrite per restart carried out";

  Now += 1000;
  flooder.Restart(agent.Port(), 40);
  fence.Ask(agent.Port(), 1);
  ASSERT_TRUE(fence.Answered());
  EXPECT_EQ(restarts, 15);
}

TEST_F(ClientAgentLimitsTest, ForgedRequestsDeclaringTheConsoleSpendTheirSourcesAllowance) {
  TClientAgent agent(Options());
  std::atomic<int> asked{0};
  agent.SetOnRequest([&](const QString&, int32_t) { return ++asked, true; });
  Record(agent);
  ASSERT_TRUE(agent.Start());
  // The forger sends from 127.0.0.5 at the console's port, declaring the console's address.
  LoopbackUdp console(0, Loopback(1));
  LoopbackUdp forger(console.Port(), Loopback(5));
  ASSERT_TRUE(console.Bound() && forger.Bound());
  for (int i = 0; i < 30; ++i)
    forger.SendTo(uint16_t(agent.Port()),
                  ConsoleDatagram(umtRequest, protocol::kClientInfo, console.Port(), nullptr, {},
                                  LoopbackText(1)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 30; }, kAnswerBound));
  int32_t id = 0;
  console.SendTo(uint16_t(agent.Port()),
                 ConsoleDatagram(umtRequest, protocol::kClientInfo, console.Port(), &id));
  bool answered = false;
  while (const auto datagram = console.ReceiveBlocking(300))
    if (const auto answer = Decoded(datagram->Data)) answered |= answer->ReplyID() == id;
  EXPECT_TRUE(answered);
  const QString line = QStringLiteral("answered Client_Info request %1 from 127.0.0.1:%2")
                           .arg(id)
                           .arg(console.Port());
  EXPECT_TRUE(Lines().contains(line)) << "the console's lines are not the forger's to use up";
}

}  // namespace
