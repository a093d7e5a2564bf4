/*
 * Runs TClientPool with real UDP sockets and presence files in a sandbox directory. The fixture
 * prepares options for three clients; each pool test builds its own pool from them, starts it on
 * loopback addresses and checks ports, names and files. Commands and requests go through a
 * TTestConsole, and the shutdown test must keep the event loop turning, because the pool removes
 * ended clients by a queued call.
 */
#include "tools/ClientPool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "net/Protocol.h"
#include "tests/common/TestConsole.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

const int32_t kBasePort = TestPort(20);

// A UDP port held on 127.0.0.1 for the life of the object.
class TPortBlocker {
 public:
  explicit TPortBlocker(int32_t port) : FSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed bind is only recorded; the test has to assert Bound(), or it would run without the
    // obstacle it relies on.
    FBound = ::bind(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~TPortBlocker() { ::close(FSocket); }
  bool Bound() const { return FBound; }

 private:
  int FSocket;
  bool FBound = false;
};

// The index appears only when there are several clients: index 1 of 1 leaves the base alone, while
// 3 of 4 adds "-3".
TEST(ClientNameTest, SuffixAndIndexFollowTheBase) {
  EXPECT_EQ(ClientName(QStringLiteral("node7:calc"), QString(), 1, 1),
            QStringLiteral("node7:calc"));
  EXPECT_EQ(ClientName(QStringLiteral("node7:calc"), QStringLiteral("demo"), 1, 1),
            QStringLiteral("node7:calc-demo"));
  EXPECT_EQ(ClientName(QStringLiteral("node7:calc"), QStringLiteral("demo"), 3, 4),
            QStringLiteral("node7:calc-demo-3"));
  EXPECT_EQ(ClientName(QStringLiteral("node7:calc"), QString(), 2, 4),
            QStringLiteral("node7:calc-2"));
}

class ClientPoolTest : public ::testing::Test {
 protected:
  ClientPoolTest() {
    QDir().mkpath(Dir);
    Options.Count = 3;
    Options.Port = kBasePort;
    Options.NameSuffix = QStringLiteral("load");
  }
  QStringList PresenceFiles() const {
    return QDir(Dir).entryList({QStringLiteral("*.clt")}, QDir::Files);
  }

  // Must stay declared before Dir, whose initializer calls Root(); members are initialized in
  // declaration order.
  TestSandbox Sandbox;
  QString Dir = Sandbox.Root() + QStringLiteral("/Clients_V4/");
  TClientOptions Options;
};

TEST_F(ClientPoolTest, ClientsTakeRisingPortsAroundTakenOnes) {
  // Takes the second port before the pool starts, so the clients cannot simply get three
  // consecutive ports from kBasePort.
  const TPortBlocker blocker(kBasePort + 1);
  ASSERT_TRUE(blocker.Bound());
  TClientPool pool(Options, Dir, QStringLiteral("node7"));
  ASSERT_EQ(pool.Start(LoopbackOnly), 3);
  int32_t previous = 0;
  for (int32_t i = 0; i < pool.Count(); ++i) {
    const int32_t port = pool.Client(i).Port();
    EXPECT_GT(port, previous);
    EXPECT_NE(port, kBasePort + 1);
    EXPECT_TRUE(QFile::exists(Dir + QStringLiteral("node7_%1.clt").arg(port)));
    previous = port;
  }
  EXPECT_EQ(PresenceFiles().size(), 3);
  // Stopped explicitly, because the count and the removed files could not be checked on the pool
  // after its destructor.
  pool.StopAll();
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_TRUE(PresenceFiles().isEmpty());
}

TEST_F(ClientPoolTest, NamesCarrySuffixAndIndex) {
  TClientPool pool(Options, Dir, QStringLiteral("node7"));
  ASSERT_EQ(pool.Start(LoopbackOnly), 3);
  TTestConsole console;
  // Client() counts from 0 but names count from 1, so Client(2) is the one whose name ends in
  // "-load-3".
  console.Request(pool.Client(2).Port());
  const auto answer = console.Next();
  ASSERT_TRUE(answer);
  TClientInfo info;
  ASSERT_TRUE(info.ReadFromStream(answer->MsgContents()));
  EXPECT_TRUE(info.Name().endsWith(QStringLiteral("-load-3"))) << info.Name().toStdString();
  EXPECT_TRUE(info.Name().contains(QLatin1Char(':')));
}

TEST_F(ClientPoolTest, LastShutDownEndsThePool) {
  TClientPool pool(Options, Dir, QStringLiteral("node7"));
  ASSERT_EQ(pool.Start(LoopbackOnly), 3);
  bool allFinished = false;
  pool.SetOnAllFinished([&] { allFinished = true; });
  TTestConsole console;
  std::vector<int32_t> ports;
  // The ports are copied first, since ended clients are erased from the pool and the indexes of
  // the others shift.
  for (int32_t i = 0; i < pool.Count(); ++i) ports.push_back(pool.Client(i).Port());
  for (size_t i = 0; i + 1 < ports.size(); ++i)
    console.Command(ports[i], protocol::kShutDown, QString());
  // qWaitFor processes events while it waits. A plain sleep would block the queued reaping, and
  // the count would stay at 3.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pool.Count() == 1; }, kAnswerBound));
  EXPECT_FALSE(allFinished);
  // The survivor was at index 2 and has moved to 0 after the two before it were erased.
  EXPECT_EQ(pool.Client(0).Port(), ports.back());
  EXPECT_EQ(PresenceFiles().size(), 1);
  console.Command(ports.back(), protocol::kShutDown, QString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return allFinished; }, kAnswerBound));
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_TRUE(PresenceFiles().isEmpty());
}

TEST_F(ClientPoolTest, StartStopsAtTheFirstClientThatCannotStart) {
  // Leaves 65534 and 65535; after those the next port to try is 65536, which ends the pool's loop.
  // Fewer may start if another process holds one of them.
  Options.Port = 65534;
  TClientPool pool(Options, Dir, QStringLiteral("node7"));
  // Two ports are left at most; the third client finds none.
  EXPECT_LE(pool.Start(LoopbackOnly), 2);
  // Clients started before the stop keep running, and the one that failed leaves no presence file
  // behind.
  EXPECT_EQ(PresenceFiles().size(), pool.Count());
}

}  // namespace
