#include "net/ServerUDP.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <utility>
#include <vector>

#include "net/Protocol.h"
#include "net/SignedDatagram.h"
#include "net/Signing_testutil.h"
#include "platform/Exceptions.h"
#include "platform/MemoryStream.h"
#include "platform/UdpSocket.h"
#include "tests/common/ForgedIcmp.h"
#include "tests/common/LoopbackUdp.h"
#include "tests/common/PrivateNetwork.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

// For the failure messages of the counter comparisons.
void PrintTo(const TUDPReceiveCounters& c, std::ostream* os) {
  *os << "received " << c.Received << " empty " << c.Empty << " undecodable " << c.Undecodable
      << " wrong sender " << c.WrongSender << " delivered " << c.Delivered << " ignored "
      << c.Ignored << " address mismatch " << c.AddressMismatch << " oversized " << c.Oversized
      << " kernel dropped " << c.KernelDropped;
}

namespace {

// Long enough that only the test drains the queue.
constexpr int32_t kManualDrain = 3600000;
// 127.0.0.2, the second address of a host with two interfaces.
constexpr uint32_t kSecondLoopback = INADDR_LOOPBACK + 1;

// Gives the bytes a message has at this moment. SendMessage fills in the sender's address and
// port, so a datagram taken before queueing can differ from the one that is sent.
QByteArray Datagram(TUDPMessage& msg) {
  TMemoryStream stream;
  msg.WriteToStream(stream);
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()),
                    static_cast<qsizetype>(stream.Size()));
}

// Returns null when the read gives false, while contents shorter than announced throw through to
// the caller.
std::unique_ptr<TUDPMessage> Decode(const QByteArray& data) {
  TMemoryStream stream;
  stream.WriteBuffer(data.constData(), static_cast<int32_t>(data.size()));
  stream.SetPosition(0);
  auto msg = std::make_unique<TUDPMessage>();
  return msg->ReadFromStream(stream) ? std::move(msg) : nullptr;
}

TEST(UDPConnection, CreateRejectsInvalidPorts) {
  TestSandbox sandbox;
  // Zero, a negative number and the first value above the 16-bit range must be refused by the
  // constructor; the loop further down takes both ends of the valid range.
  for (const int32_t port : {0, -5, 65536}) {
    try {
      TUDPConnection connection(port);
      ADD_FAILURE() << "created with port " << port;
    } catch (const EInvalidOp& e) {
      EXPECT_EQ(e.Message(), "在无效的端口尝试建立互联网连接");
    }
  }
  for (const int32_t port : {1, 65535}) {
    TUDPConnection connection(port);
    // Construction alone binds nothing: until SetupConnection succeeds the port is -1 and the
    // address empty.
    EXPECT_FALSE(connection.Active());
    EXPECT_EQ(connection.ConnectionPort(), -1);
    EXPECT_EQ(connection.ConnectionIP(), "");
    EXPECT_EQ(connection.MsgsSent() + connection.BytesSent() + connection.MsgsReceived() +
                  connection.BytesReceived(),
              0);
  }
}

// Holds the peer and the records of what a connection reports. The callbacks capture the fixture,
// so a connection must not outlive it; the tests keep theirs in local variables, which go first.
class UDPConnectionTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests need not check the peer
  // again.
  void SetUp() override { ASSERT_TRUE(FPeer.Bound()); }

  // A connection with 127.0.0.1 as its only address, its callbacks recorded by the fixture.
  std::unique_ptr<TUDPConnection> Make(int32_t defaultPort, int32_t interval = kManualDrain) {
    // Returned before setup, so that a test can still replace the address source, the list of
    // ports or a callback.
    auto connection = std::make_unique<TUDPConnection>(defaultPort, interval);
    // A fixed list makes the result independent of the interfaces of the machine that runs the
    // tests.
    connection->SetLocalAddressSource([] { return QStringList{"127.0.0.1"}; });
    connection->SetOnLogMethod(
        [this](const QString& text, TLogMsgType type) { FLog.emplace_back(text, type); });
    connection->SetOnReceiveMethod(
        [this](std::unique_ptr<TUDPMessage> msg) { FDelivered.push_back(std::move(msg)); });
    connection->SetOnHostError(
        [this](const QString& ip, int32_t port) { FHostErrors.emplace_back(ip, port); });
    return connection;
  }
  // Active on a free port.
  std::unique_ptr<TUDPConnection> Connect(int32_t interval = kManualDrain) {
    const uint16_t base = FreePortRange(TUDPConnection::kPortsToTry);
    // Null makes the caller's ASSERT_TRUE fail, which ends the test before it uses a connection
    // that is not there.
    if (base == 0) return nullptr;
    auto connection = Make(base, interval);
    if (!connection->SetupConnection()) return nullptr;
    // Drops the lines of the setup, so that tests can compare the whole log from here on.
    FLog.clear();
    return connection;
  }
  // A message that the peer sends in its own name.
  std::unique_ptr<TUDPMessage> FromPeer(TUDPMessageType type, const QString& param) {
    // Address and port are those the peer really sends from. With another declared port the
    // connection would refuse the message as coming from a wrong sender.
    auto msg = CreateUDPMessage(type, param);
    msg->SetSenderIP("127.0.0.1");
    msg->SetSenderPort(FPeer.Port());
    return msg;
  }
  // Queues a datagram of exactly `size` bytes to the peer.
  void QueueOfSize(TUDPConnection& connection, int32_t size) {
    auto msg = CreateUDPMessage(umtCommand, "Restart");
    msg->SetSenderIP(connection.ConnectionIP());
    const qsizetype bare = Datagram(*msg).size();
    // The size asked for must be at least that of the bare message, or the fill length turns
    // negative.
    const QByteArray fill(size - bare, 'c');
    msg->MsgContents().WriteBuffer(fill.constData(), static_cast<int32_t>(fill.size()));
    connection.SendMessage(*msg, "127.0.0.1", FPeer.Port());
  }
  int Logged(const QString& text, TLogMsgType type) const {
    return static_cast<int>(std::count(FLog.begin(), FLog.end(), std::make_pair(text, type)));
  }
  // For lines whose tail depends on the system's error text or on a port number.
  int LoggedStartingWith(const QString& prefix) const {
    return static_cast<int>(std::count_if(
        FLog.begin(), FLog.end(), [&](const auto& line) { return line.first.startsWith(prefix); }));
  }

  TestSandbox FSandbox;
  LoopbackUdp FPeer;
  std::vector<std::pair<QString, TLogMsgType>> FLog;
  std::vector<std::unique_ptr<TUDPMessage>> FDelivered;
  std::vector<std::pair<QString, int32_t>> FHostErrors;
};

TEST_F(UDPConnectionTest, BindsTheFirstFreeOfTenPortsAndSendsFromIt) {
  const uint16_t base = FreePortRange(TUDPConnection::kPortsToTry);
  ASSERT_NE(base, 0);
  // Takes the first three ports of the range, so the connection has to pass over them and settle
  // on base + 3.
  LoopbackUdp taken0(base), taken1(base + 1), taken2(base + 2);
  ASSERT_TRUE(taken0.Bound() && taken1.Bound() && taken2.Bound());
  auto connection = Make(base);
  ASSERT_TRUE(connection->SetupConnection());
  EXPECT_TRUE(connection->Active());
  EXPECT_EQ(connection->ConnectionPort(), base + 3);
  EXPECT_EQ(connection->ConnectionIP(), "127.0.0.1");
  EXPECT_EQ(Logged("Local IP Address found -> 127.0.0.1", lmtNetwork), 1);
  EXPECT_EQ(Logged("设定 IP 连接", lmtNetwork), 1);
  // Each port that was passed over leaves one line, with the system's text for an address in use.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Logged(QString("Connecting on port %1 failed with exception -> %2")
                         .arg(base + i)
                         .arg(qt_error_string(EADDRINUSE)),
                     lmtNetwork),
              1);
  }
  EXPECT_TRUE(connection->SetupConnection()) << "already active";

  auto msg = CreateUDPMessage(umtRequest, "Client_Info");
  connection->SendMessage(*msg, "127.0.0.1", FPeer.Port());
  // SendMessage stamps the sender into the caller's own message, before anything is drained.
  EXPECT_EQ(msg->SenderIP(), "127.0.0.1");
  EXPECT_EQ(msg->SenderPort(), base + 3);
  connection->DrainQueue();
  const auto datagram = FPeer.Receive();
  ASSERT_TRUE(datagram);
  // The socket's source port and the declared port must agree, since a receiving connection
  // refuses a message in which they differ.
  EXPECT_EQ(datagram->SourcePort, base + 3);
  const auto sent = Decode(datagram->Data);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->SenderPort(), base + 3);
  EXPECT_EQ(sent->MsgParam(), "Client_Info");
  EXPECT_EQ(connection->MsgsSent(), 1);
  // BytesSent counts the whole datagram, not the contents alone.
  EXPECT_EQ(connection->BytesSent(), datagram->Data.size());
}

TEST_F(UDPConnectionTest, SetupFailsWhenTenPortsAreTaken) {
  const uint16_t base = FreePortRange(TUDPConnection::kPortsToTry);
  ASSERT_NE(base, 0);
  // The sockets are held until the test ends; releasing one early would let the setup succeed on
  // its port.
  std::vector<std::unique_ptr<LoopbackUdp>> taken;
  for (int i = 0; i < TUDPConnection::kPortsToTry; ++i) {
    taken.push_back(std::make_unique<LoopbackUdp>(base + i));
    ASSERT_TRUE(taken.back()->Bound());
  }
  auto connection = Make(base);
  EXPECT_FALSE(connection->SetupConnection());
  EXPECT_FALSE(connection->Active());
  EXPECT_EQ(connection->ConnectionPort(), -1);
  // Exactly ten attempts: the setup does not go on to an eleventh port.
  EXPECT_EQ(LoggedStartingWith("Connecting on port "), TUDPConnection::kPortsToTry);
  EXPECT_EQ(Logged("Failed to connect on 10 ports. Aborting trying to connect.", lmtNetError), 1);
}

TEST_F(UDPConnectionTest, SetupNeverTriesAPortAbove65535) {
  std::vector<std::unique_ptr<LoopbackUdp>> taken;
  for (int port = 65532; port <= 65535; ++port) {
    taken.push_back(std::make_unique<LoopbackUdp>(port));
    // The test needs all four ports for itself. Another program holding one says nothing about the
    // connection, so the test is skipped and does not fail.
    if (!taken.back()->Bound()) GTEST_SKIP() << "port " << port << " is in use";
  }
  auto connection = Make(65532);
  EXPECT_FALSE(connection->SetupConnection());
  // From 65532 to 65535 there are four ports to try, although the closing line still speaks of
  // ten.
  EXPECT_EQ(LoggedStartingWith("Connecting on port "), 4);
  EXPECT_EQ(Logged("Failed to connect on 10 ports. Aborting trying to connect.", lmtNetError), 1);
}

// A tool that must not take the console's first port walks the range from the top down.
TEST_F(UDPConnectionTest, PortsToTryAreTriedInTheGivenOrder) {
  const uint16_t base = FreePortRange(TUDPConnection::kPortsToTry);
  ASSERT_NE(base, 0);
  LoopbackUdp top(base + 9);
  ASSERT_TRUE(top.Bound());
  auto connection = Make(base);
  std::vector<int32_t> downwards;
  // Runs from base + 9 down to base. The top port is taken, so the second entry, base + 8, is the
  // one that gets bound after a single failure.
  for (int32_t port = base + 9; port >= base; --port) downwards.push_back(port);
  connection->SetPortsToTry(downwards);
  ASSERT_TRUE(connection->SetupConnection());
  EXPECT_EQ(connection->ConnectionPort(), base + 8);
  EXPECT_EQ(LoggedStartingWith("Connecting on port "), 1);
  connection->CloseConnection();

  // A single port that is taken: one attempt, and the failure names it.
  auto single = Make(base);
  FLog.clear();
  // 0 and 70000 are no ports: they are passed over without an attempt, and the closing line counts
  // one port, not three.
  single->SetPortsToTry({base + 9, 0, 70000});
  EXPECT_FALSE(single->SetupConnection());
  EXPECT_EQ(LoggedStartingWith("Connecting on port "), 1);
  EXPECT_EQ(Logged("Failed to connect on 1 ports. Aborting trying to connect.", lmtNetError), 1);
}

TEST_F(UDPConnectionTest, SetupFailsWithoutALocalAddress) {
  auto connection = Make(FreePortRange(1));
  connection->SetLocalAddressSource([] { return QStringList(); });
  EXPECT_FALSE(connection->SetupConnection());
  EXPECT_FALSE(connection->Active());
  EXPECT_EQ(connection->ConnectionPort(), -1);
  EXPECT_EQ(connection->ConnectionIP(), "");
  // The address is settled before the ports: without one, no port is tried.
  EXPECT_EQ(LoggedStartingWith("Connecting on port "), 0);
}

TEST_F(UDPConnectionTest, AnEmptyDatagramIsOnlyLogged) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  // A UDP datagram without data is legal and does arrive, so the connection has to handle a read
  // of zero bytes.
  ASSERT_TRUE(FPeer.SendTo(connection->ConnectionPort(), QByteArray()));
  const QString line = QString("Empty message received from 127.0.0.1 %1").arg(FPeer.Port());
  ASSERT_TRUE(ProcessEventsUntil([&] { return Logged(line, lmtNetError) == 1; }));
  EXPECT_EQ(FLog.size(), 1u);
  // MsgsReceived leaves empty datagrams out, whereas the Received field of ReceiveCounters
  // includes them.
  EXPECT_EQ(connection->MsgsReceived(), 0);
  EXPECT_EQ(connection->BytesReceived(), 0);
  EXPECT_TRUE(FDelivered.empty());
}

TEST_F(UDPConnectionTest, DatagramsThatDoNotDecodeAreCountedAndDropped) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  auto msg = FromPeer(umtInfo, "Client_Info");
  QByteArray wrongHeader = Datagram(*msg);
  wrongHeader[8] = 'X';  // first character of "QX_UDP"
  ASSERT_TRUE(FPeer.SendTo(connection->ConnectionPort(), wrongHeader));
  // MsgsReceived and BytesReceived rise for a datagram that is then dropped, so a test can wait on
  // them even when nothing is delivered.
  ASSERT_TRUE(ProcessEventsUntil([&] { return connection->MsgsReceived() == 1; }));
  EXPECT_EQ(connection->BytesReceived(), wrongHeader.size());
  EXPECT_TRUE(FDelivered.empty());
  EXPECT_EQ(FLog, (std::vector<std::pair<QString, TLogMsgType>>{
                      {QString("Undecodable datagram (%1 bytes) from 127.0.0.1:%2")
                           .arg(wrongHeader.size())
                           .arg(FPeer.Port()),
                       lmtNetError}}));
  // Bad bytes from a host are not an error of that host, so the host error callback stays silent.
  EXPECT_TRUE(FHostErrors.empty());
}

TEST_F(UDPConnectionTest, EveryDecodedTypeIsDeliveredWithItsLine) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  struct Case {
    int Type;
    QString Line;  // "" for none
    TLogMsgType LineType;
  };
  const QString name = FromPeer(umtPing, "")->SenderName();
  const auto from = [&](const char* verb) {
    return QString("%1 [P] 由 %2 IP 127.0.0.1").arg(QString::fromUtf8(verb), name);
  };
  // Ping and echo are delivered without a line. Type 9 has no enumerator and is delivered too, but
  // its line is an error that leaves out the sender.
  const std::vector<Case> cases = {
      {umtPing, "", lmtInfo},
      {umtEcho, "", lmtInfo},
      {umtRequest, from("要求"), lmtNetReceive},
      {umtInfo, from("信息"), lmtNetReceive},
      {umtCancel, from("取消"), lmtNetReceive},
      {umtCommand, from("指令"), lmtNetReceive},
      {umtNotify, from("通知"), lmtNetReceive},
      {9, "信息 [P] 软件无法识别", lmtNetError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    FLog.clear();
    FDelivered.clear();
    auto msg = FromPeer(static_cast<TUDPMessageType>(c.Type), "P");
    msg->MsgContents().WriteBuffer("abc", 3);
    const QByteArray bytes = Datagram(*msg);
    // The counter runs on through all cases, so each case looks at the difference.
    const int32_t before = connection->BytesReceived();
    ASSERT_TRUE(FPeer.SendTo(connection->ConnectionPort(), bytes));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !FDelivered.empty(); }));
    EXPECT_EQ(FDelivered[0]->MsgType(), c.Type);
    EXPECT_EQ(FDelivered[0]->MessageID(), msg->MessageID());
    EXPECT_EQ(FDelivered[0]->MsgContents().Size(), 3);
    EXPECT_EQ(connection->BytesReceived() - before, bytes.size());
    if (c.Line.isEmpty())
      EXPECT_TRUE(FLog.empty());
    else
      EXPECT_EQ(FLog, (std::vector<std::pair<QString, TLogMsgType>>{{c.Line, c.LineType}}));
  }
  EXPECT_EQ(connection->MsgsReceived(), static_cast<int32_t>(cases.size()));
  // The connection answers nothing by itself, a ping included.
  EXPECT_EQ(connection->SendQueueCount(), 0);
  // Queue and counter are both checked: an answer could wait in the queue or have left it already.
  EXPECT_EQ(connection->MsgsSent(), 0);
}

TEST_F(UDPConnectionTest, TextsFromTheNetworkAreEscapedInLogLines) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  // Known and unknown types build their lines in different words, so the escaping is checked for
  // both.
  for (const int type : {int(umtCommand), 9}) {
    FLog.clear();
    auto msg = FromPeer(static_cast<TUDPMessageType>(type), QStringLiteral("a\u202Eb\nc"));
    const int32_t before = connection->MsgsReceived();
    ASSERT_TRUE(FPeer.SendTo(connection->ConnectionPort(), Datagram(*msg)));
    ASSERT_TRUE(ProcessEventsUntil([&] { return connection->MsgsReceived() == before + 1; }));
    ASSERT_EQ(FLog.size(), 1u) << type;
    EXPECT_EQ(FLog[0].first,
              type == umtCommand
                  ? QStringLiteral("指令 [a\\u202eb\\nc] 由 %1 IP 127.0.0.1").arg(msg->SenderName())
                  : QStringLiteral("信息 [a\\u202eb\\nc] 软件无法识别"));
  }
}

TEST_F(UDPConnectionTest, TheDeclaredPortMustBeTheSourcePortTheAddressMayDiffer) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  LoopbackUdp second(0, kSecondLoopback);
  ASSERT_TRUE(second.Bound());
  struct Case {
    const char* Name;
    const LoopbackUdp* From;
    QString DeclaredIP;
    int32_t PortOffset;  // declared port minus the source port
    bool Delivered;
    QString Line;  // %1 source port, %2 declared port
    TLogMsgType LineType;
  };
  // A dotted address that differs from the source is accepted with a network line. A differing
  // port or a host name in place of an address gets the message refused with an error line.
  const std::vector<Case> cases = {
      {"a host's other interface", &second, "127.0.0.1", 0, true,
       "Address mismatch: message from 127.0.0.2:%1 declares 127.0.0.1:%2", lmtNetwork},
      {"another host's address", &FPeer, "10.0.0.5", 0, true,
       "Address mismatch: message from 127.0.0.1:%1 declares 10.0.0.5:%2", lmtNetwork},
      {"another port", &FPeer, "127.0.0.1", 1, false,
       "Sender mismatch: message from 127.0.0.1:%1 claims 127.0.0.1:%2", lmtNetError},
      {"another port and address", &second, "127.0.0.1", 1, false,
       "Sender mismatch: message from 127.0.0.2:%1 claims 127.0.0.1:%2", lmtNetError},
      {"a host name", &second, "localhost", 0, false,
       "Sender mismatch: message from 127.0.0.2:%1 claims localhost:%2", lmtNetError},
  };
  TUDPReceiveCounters expected = connection->ReceiveCounters();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FLog.clear();
    FDelivered.clear();
    auto msg = CreateUDPMessage(umtInfo, "Client_Info");
    msg->SetSenderIP(c.DeclaredIP);
    msg->SetSenderPort(c.From->Port() + c.PortOffset);
    ASSERT_TRUE(c.From->SendTo(connection->ConnectionPort(), Datagram(*msg)));
    ++expected.Received;
    // The two fates exclude each other. AddressMismatch is counted on top of Delivered and is no
    // fate of its own.
    ++(c.Delivered ? expected.Delivered : expected.WrongSender);
    if (c.Delivered) ++expected.AddressMismatch;
    // Waits on Received because it rises for accepted and refused datagrams alike.
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return connection->ReceiveCounters().Received == expected.Received; }));
    EXPECT_EQ(connection->ReceiveCounters(), expected);
    ASSERT_FALSE(FLog.empty());
    // The diagnostic has to come first; a delivered message adds its own line behind it.
    EXPECT_EQ(FLog.front(),
              std::make_pair(QString(c.Line).arg(c.From->Port()).arg(c.From->Port() + c.PortOffset),
                             c.LineType));
    ASSERT_EQ(FDelivered.size(), c.Delivered ? 1u : 0u);
    // Delivered as declared: the client is known by the address it names.
    if (c.Delivered) {
      EXPECT_EQ(FDelivered[0]->SenderIP(), c.DeclaredIP);
    }
  }
}

TEST_F(UDPConnectionTest, ExceptionsWhileReceivingAreLoggedButAreNoHostError) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  const QString line = QString("Server Exception [127.0.0.1:%1] -> ").arg(FPeer.Port());

  // Contents shorter than announced, as a forged datagram naming a client's source would be.
  auto msg = FromPeer(umtInfo, "Client_Info");
  msg->MsgContents().WriteBuffer("abcdef", 6);
  const QByteArray full = Datagram(*msg);
  // The fields are whole and announce 6 bytes of contents, but 4 are left. Decoding therefore
  // throws, and the text of the exception ends up in the line.
  ASSERT_TRUE(FPeer.SendTo(connection->ConnectionPort(), full.left(full.size() - 2)));
  ASSERT_TRUE(ProcessEventsUntil([&] { return connection->ReceiveCounters().Undecodable == 1; }));
  EXPECT_EQ(FLog, (std::vector<std::pair<QString, TLogMsgType>>{
                      {QString("Undecodable datagram (%1 bytes) from 127.0.0.1:%2 -> "
                               "Stream read error")
                           .arg(full.size() - 2)
                           .arg(FPeer.Port()),
                       lmtNetError}}));
  EXPECT_TRUE(FDelivered.empty());

  // A receive callback that throws a message of two lines: logged last line first.
  FLog.clear();
  // Takes the place of the recording callback, so FDelivered stays empty from here on and the test
  // waits for log lines.
  connection->SetOnReceiveMethod(
      [](std::unique_ptr<TUDPMessage>) { throw Exception("first\nsecond"); });
  ASSERT_TRUE(FPeer.SendTo(connection->ConnectionPort(), full));
  // Three lines are due: the ordinary one of the received message, written before the callback
  // runs, and one for each line of the exception's text.
  ASSERT_TRUE(ProcessEventsUntil([&] { return FLog.size() == 3; }));
  EXPECT_EQ(FLog,
            (std::vector<std::pair<QString, TLogMsgType>>{
                {"信息 [Client_Info] 由 " + msg->SenderName() + " IP 127.0.0.1", lmtNetReceive},
                {line + "second", lmtNetError},
                {line + "first", lmtNetError}}));
  // The exception lines name the peer's address, yet neither a short datagram nor a throwing
  // callback counts as an error of that host.
  EXPECT_TRUE(FHostErrors.empty());
}

TEST_F(UDPConnectionTest, PerSourceDiagnosticsAreLimitedWithASummary) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  int64_t now = 1000;
  // The clock is a variable that the test moves forward itself, so nothing here waits for real
  // time to pass.
  connection->SetLogLimit(TLogLimit{TRateLimit{10, 5, 16}, 10000}, [&] { return now; });
  LoopbackUdp second(0, kSecondLoopback);
  ASSERT_TRUE(second.Bound());
  const QByteArray junk("junk");
  const QString fromPeer =
      QString("Undecodable datagram (4 bytes) from 127.0.0.1:%1").arg(FPeer.Port());
  const auto received = [&](uint64_t n) {
    // Counting goes on while lines are held back, so the counter tells when all datagrams are
    // through.
    return ProcessEventsUntil([&] { return connection->ReceiveCounters().Undecodable == n; });
  };
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(FPeer.SendTo(connection->ConnectionPort(), junk));
  ASSERT_TRUE(received(25));
  // Of 25 lines from one source 10 are written; the other 15 turn up as a number in the next
  // summary.
  EXPECT_EQ(Logged(fromPeer, lmtNetError), 10);
  // Another source has a limit of its own.
  ASSERT_TRUE(second.SendTo(connection->ConnectionPort(), junk));
  ASSERT_TRUE(received(26));
  EXPECT_EQ(LoggedStartingWith("Undecodable datagram (4 bytes) from 127.0.0.2:"), 1);

  // A second later the source may write again, after the summary of what it lost.
  now += 1000;
  FLog.clear();
  ASSERT_TRUE(FPeer.SendTo(connection->ConnectionPort(), junk));
  ASSERT_TRUE(received(27));
  EXPECT_EQ(FLog, (std::vector<std::pair<QString, TLogMsgType>>{
                      {"127.0.0.1: 15 lines suppressed", lmtNetError}, {fromPeer, lmtNetError}}));

  // A source that stays over its limit is summed up by a drain once the interval is over.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(FPeer.SendTo(connection->ConnectionPort(), junk));
  // After that second the source had five lines to write. One is used already, so four of these
  // ten pass and six are held back.
  ASSERT_TRUE(received(37));
  FLog.clear();
  connection->DrainQueue();
  // The interval is not over yet, so a drain keeps quiet about the six lines; without this check a
  // summary at each drain would go unnoticed.
  EXPECT_TRUE(FLog.empty());
  now += 10000;
  connection->DrainQueue();
  EXPECT_EQ(FLog, (std::vector<std::pair<QString, TLogMsgType>>{
                      {"127.0.0.1: 6 lines suppressed", lmtNetError}}));
}

TEST_F(UDPConnectionTest, EveryDatagramIsCountedByItsFate) {
  auto connection = Connect(20);
  ASSERT_TRUE(connection);
  const int32_t port = connection->ConnectionPort();
  auto valid = FromPeer(umtInfo, "Client_Info");
  valid->MsgContents().WriteBuffer("abcdef", 6);
  const QByteArray good = Datagram(*valid);
  QByteArray wrongHeader = good;
  wrongHeader[8] = 'X';
  auto forged = FromPeer(umtInfo, "Client_Info");
  forged->SetSenderPort(FPeer.Port() + 1);

  struct Case {
    const char* Fate;
    QByteArray Data;
    uint64_t TUDPReceiveCounters::*Counter;
  };
  const std::vector<Case> cases = {
      {"empty", QByteArray(), &TUDPReceiveCounters::Empty},
      {"wrong header", wrongHeader, &TUDPReceiveCounters::Undecodable},
      {"contents cut short", good.left(good.size() - 2), &TUDPReceiveCounters::Undecodable},
      {"another sender", Datagram(*forged), &TUDPReceiveCounters::WrongSender},
      {"valid", good, &TUDPReceiveCounters::Delivered},
      // Read and dropped by the socket: seen once the next one is through.
      {"oversized", QByteArray(TUDPConnection::kMaxDatagramSize + 1, 'o'),
       &TUDPReceiveCounters::Oversized},
  };
  TUDPReceiveCounters expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Fate);
    ASSERT_TRUE(FPeer.SendTo(port, c.Data));
    ASSERT_TRUE(FPeer.SendTo(port, good));
    ++(expected.*c.Counter);
    if (c.Counter != &TUDPReceiveCounters::Oversized) ++expected.Received;
    ++expected.Received;
    ++expected.Delivered;
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return connection->ReceiveCounters().Delivered == expected.Delivered; }));
    EXPECT_EQ(connection->ReceiveCounters(), expected);
  }

  // More than the receive queue holds, sent while nothing reads: the system discards the rest.
  // Probes go out until one gets through.
  const QByteArray big(8000, 'b');
  uint64_t sent = 0;
  const TUDPReceiveCounters start = connection->ReceiveCounters();
  for (int i = 0; i < 3000; ++i) sent += FPeer.SendTo(port, big) ? 1 : 0;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    if (connection->ReceiveCounters().Delivered > start.Delivered) return true;
    sent += FPeer.SendTo(port, good) ? 1 : 0;
    return false;
  }));
  const auto taken = [&] {
    const TUDPReceiveCounters now = connection->ReceiveCounters();
    return now.Received + now.Oversized + now.KernelDropped -
           (start.Received + start.Oversized + start.KernelDropped);
  };
  ASSERT_TRUE(ProcessEventsUntil([&] { return taken() == sent; })) << taken() << " of " << sent;
  const TUDPReceiveCounters flooded = connection->ReceiveCounters();
  EXPECT_GT(flooded.KernelDropped, 0u);
  EXPECT_EQ(flooded.Undecodable - start.Undecodable + flooded.Delivered - start.Delivered +
                flooded.KernelDropped - start.KernelDropped,
            sent);

  // Read while the connection closes: ignored. The counts outlive the socket.
  for (int i = 0; i < 20; ++i) QueueOfSize(*connection, 8000);  // two drains
  ASSERT_TRUE(FPeer.SendTo(port, good));
  connection->CloseConnection();
  TUDPReceiveCounters closed = flooded;
  ++closed.Received;
  ++closed.Ignored;
  const TUDPReceiveCounters after = connection->ReceiveCounters();
  EXPECT_EQ(after, closed);
  EXPECT_EQ(after.Received,
            after.Empty + after.Undecodable + after.WrongSender + after.Delivered + after.Ignored);
}

TEST_F(UDPConnectionTest, ARefusedDestinationIsTheHostInError) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  // The last datagram received comes from the peer.
  ASSERT_TRUE(FPeer.SendTo(connection->ConnectionPort(), Datagram(*FromPeer(umtPing, ""))));
  ASSERT_TRUE(ProcessEventsUntil([&] { return FDelivered.size() == 1; }));
  uint16_t closed;
  {
    // Bound for a moment to get a port number and released at the end of the block, so that nobody
    // listens there and the system answers with a port unreachable message.
    LoopbackUdp gone;
    closed = gone.Port();
  }
  auto msg = CreateUDPMessage(umtRequest, "Client_Info");
  connection->SendMessage(*msg, "127.0.0.1", closed);
  connection->SendMessage(*msg, "127.0.0.1", FPeer.Port());
  connection->DrainQueue();
  // Handing a datagram to the system counts as sent. The refusal comes back later and does not
  // lower the number.
  EXPECT_EQ(connection->MsgsSent(), 2);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !FHostErrors.empty(); }));
  EXPECT_EQ(FHostErrors[0], std::make_pair(QString("127.0.0.1"), int32_t(closed)));
  EXPECT_EQ(Logged(QString("Server Exception [127.0.0.1:%1] -> %2")
                       .arg(closed)
                       .arg(qt_error_string(ECONNREFUSED)),
                   lmtNetError),
            1);
  // The datagram behind the refused one still has to arrive.
  EXPECT_TRUE(FPeer.Receive());
}

TEST_F(UDPConnectionTest, AnICMPErrorAboutAHostNeverSentToIsNoHostError) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  auto msg = CreateUDPMessage(umtRequest, "Client_Info");
  connection->SendMessage(*msg, "127.0.0.1", FPeer.Port());
  connection->DrainQueue();
  ASSERT_TRUE(FPeer.Receive());
  const uint16_t own = static_cast<uint16_t>(connection->ConnectionPort());
  // The port next to the peer's, to which this connection has sent nothing.
  const uint16_t never = static_cast<uint16_t>(FPeer.Port() + 1);
  // Raw sockets need special rights on common systems, so without them the test is skipped.
  if (!SendForgedPortUnreachable(own, never)) GTEST_SKIP() << "no raw sockets here";
  const QString line = QString("Server Exception [127.0.0.1:%1] -> %2")
                           .arg(never)
                           .arg(qt_error_string(ECONNREFUSED));
  ASSERT_TRUE(ProcessEventsUntil([&] { return Logged(line, lmtNetError) == 1; }));
  // The error is logged but not passed on: without a datagram sent to that host it proves nothing
  // about it.
  EXPECT_TRUE(FHostErrors.empty());
  // The same forgery about the peer, which was sent to, is believed.
  ASSERT_TRUE(SendForgedPortUnreachable(own, FPeer.Port()));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !FHostErrors.empty(); }));
  EXPECT_EQ(FHostErrors,
            (std::vector<std::pair<QString, int32_t>>{{"127.0.0.1", int32_t(FPeer.Port())}}));
}

TEST_F(UDPConnectionTest, DestinationsAreCheckedWhenQueued) {
  // Built by hand and not through Connect, so that the broadcast source is in place when the setup
  // runs.
  auto connection = Make(FreePortRange(TUDPConnection::kPortsToTry));
  connection->SetLocalBroadcastSource([] { return QStringList{"127.0.0.255"}; });
  ASSERT_TRUE(connection->SetupConnection());
  struct Case {
    QString IP;
    int32_t Port;
    QString Fault;
  };
  const int32_t port = FPeer.Port();
  const std::vector<Case> cases = {
      {"127.0.0.1", 0, "port outside 1 to 65535"},
      {"127.0.0.1", 65536, "port outside 1 to 65535"},
      {"", port, "not a dotted IPv4 address"},
      {"localhost", port, "not a dotted IPv4 address"},
      {"127.000.000.001", port, "not a dotted IPv4 address"},
      {"0.0.0.0", port, "the unspecified address"},
      {"255.255.255.255", port, "the broadcast address"},
      {"224.0.0.1", port, "a multicast address"},
      {"239.255.255.255", port, "a multicast address"},
      {"127.0.0.255", port, "the broadcast address of a local interface"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.IP + ":" + QString::number(c.Port)).toStdString());
    FLog.clear();
    auto msg = CreateUDPMessage(umtRequest, "Client_Info");
    EXPECT_FALSE(connection->SendMessage(*msg, c.IP, c.Port));
    EXPECT_EQ(connection->SendQueueCount(), 0);
    // The check comes before the sender is stamped in, so a refused message still has its default
    // port.
    EXPECT_EQ(msg->SenderPort(), -1) << "left unchanged";
    EXPECT_EQ(FLog, (std::vector<std::pair<QString, TLogMsgType>>{
                        {QString("Destination %1:%2 refused, %3 (要求 [Client_Info] 至 IP %1)")
                             .arg(c.IP)
                             .arg(c.Port)
                             .arg(c.Fault),
                         lmtNetError}}));
  }
  auto msg = CreateUDPMessage(umtRequest, "Client_Info");
  EXPECT_TRUE(connection->SendMessage(*msg, "127.0.0.1", port));
  EXPECT_TRUE(connection->ReplyToMessage(*FromPeer(umtRequest, "Client_Info"), umtInfo));
  // One message and one reply: both ways into the queue accept the peer's address.
  EXPECT_EQ(connection->SendQueueCount(), 2);
  connection->DrainQueue();
}

TEST_F(UDPConnectionTest, ADrainSendsAtMostItsBudgetOldestFirst) {
  // The budget set (0: none, the default of 128 KiB), and the 8000-byte datagrams a drain sends.
  const struct {
    int32_t budget;
    int32_t perDrain;
  } cases[] = {{0, 16}, {4 * 8000, 4}, {100, 1}, {8191, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    auto connection = Connect();
    ASSERT_TRUE(connection);
    // A budget of 0 in the table means that the setter is not called, which leaves the default in
    // force.
    if (c.budget > 0) connection->SetBytesPerDrain(c.budget);
    // Four more than one drain can take, so the limit shows as a rest in the queue.
    const int32_t queued = c.perDrain + 4;
    for (int i = 0; i < queued; ++i) QueueOfSize(*connection, 8000);
    connection->DrainQueue();
    // The default of 131072 bytes holds 16 datagrams, as a 17th would make 136000, and 32000 holds
    // exactly 4. With 100 or 8191 one still goes out: the first is sent whatever its size, or a
    // small budget would block the queue for good.
    EXPECT_EQ(connection->MsgsSent(), c.perDrain);
    EXPECT_EQ(connection->BytesSent(), c.perDrain * 8000);
    EXPECT_EQ(connection->SendQueueCount(), 4);
    // Empties the peer's socket before the next drains add to it.
    for (int i = 0; i < c.perDrain; ++i) ASSERT_TRUE(FPeer.Receive()) << i;
    while (connection->SendQueueCount() > 0) connection->DrainQueue();
    EXPECT_EQ(connection->MsgsSent(), queued);
    EXPECT_EQ(connection->BytesSent(), queued * 8000);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(FPeer.Receive()) << i;
  }
}

TEST_F(UDPConnectionTest, AnOversizedDatagramIsDiscardedAndTheRestWait) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  QueueOfSize(*connection, 8192);
  // One byte above the limit, while the datagram before it has exactly the largest size allowed.
  QueueOfSize(*connection, 8193);
  QueueOfSize(*connection, 200);
  connection->DrainQueue();
  // The drain ends at the oversized datagram. The 200 bytes behind it would have fitted the budget
  // but wait for the next drain.
  EXPECT_EQ(connection->MsgsSent(), 1);
  EXPECT_EQ(connection->BytesSent(), 8192);
  EXPECT_EQ(Logged("信息 (指令 [Restart] 至 IP 127.0.0.1, 8193 bytes) 太大传送. 最大的尺寸是 8192",
                   lmtNetError),
            1);
  EXPECT_EQ(connection->SendQueueCount(), 1);
  connection->DrainQueue();
  EXPECT_EQ(connection->MsgsSent(), 2);
  EXPECT_EQ(connection->SendQueueCount(), 0);
  const auto first = FPeer.Receive(), second = FPeer.Receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Data.size(), 8192);
  EXPECT_EQ(second->Data.size(), 200);
}

TEST_F(UDPConnectionTest, AFailingSendHoldsBackNothingAndIsTriedForThreeDrains) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  // Loopback's broadcast address is no interface's: it passes the check, and the system refuses
  // a broadcast from a socket that has not asked for one.
  auto failing = CreateUDPMessage(umtCommand, "Restart");
  ASSERT_TRUE(connection->SendMessage(*failing, "127.255.255.255", FPeer.Port()));
  const QString failure =
      QString("Sending data to 127.255.255.255:%1 generated exception -> ").arg(FPeer.Port());
  for (int drain = 1; drain <= TUDPConnection::kMaxFailedSends; ++drain) {
    SCOPED_TRACE(drain);
    // Queued behind the failing datagram in each round, and it has to arrive in the same drain.
    auto msg = CreateUDPMessage(umtRequest, "Client_Info");
    connection->SendMessage(*msg, "127.0.0.1", FPeer.Port());
    // The failing datagram is still there from the round before, plus the new one.
    EXPECT_EQ(connection->SendQueueCount(), 2);
    connection->DrainQueue();
    // One more attempt per drain, not several: a datagram that failed is left alone until the next
    // drain.
    EXPECT_EQ(LoggedStartingWith(failure), drain);
    EXPECT_EQ(connection->MsgsSent(), drain);
    const auto datagram = FPeer.Receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(Decode(datagram->Data)->MessageID(), msg->MessageID());
  }
  // The last permitted attempt has failed too, so the datagram is given up and the queue is empty.
  EXPECT_EQ(connection->SendQueueCount(), 0);
  EXPECT_EQ(FLog.back().second, lmtError);
}

TEST_F(UDPConnectionTest, TheSentCallbackTellsWhenEachDatagramLeavesTheQueue) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  std::vector<std::pair<QString, bool>> told;
  const auto queue = [&](const QString& name, const QString& ip, int32_t port, int32_t fill) {
    auto msg = CreateUDPMessage(umtRequest, "Client_Info");
    const QByteArray bytes(fill, 'f');
    msg->MsgContents().WriteBuffer(bytes.constData(), fill);
    // The name is copied into the callback because it runs in a later drain, when the parameters
    // of this lambda are gone.
    return connection->SendMessage(*msg, ip, port, acByType,
                                   [&told, name](bool sent) { told.emplace_back(name, sent); });
  };
  ASSERT_TRUE(queue("sent", "127.0.0.1", FPeer.Port(), 0));
  ASSERT_TRUE(queue("failing", "127.255.255.255", FPeer.Port(), 0));
  // 8192 bytes of contents and the fields in front of them exceed the largest datagram.
  ASSERT_TRUE(queue("oversized", "127.0.0.1", FPeer.Port(), 8192));
  ASSERT_TRUE(queue("behind", "127.0.0.1", FPeer.Port(), 0));
  // A message refused at queueing returns false and gets no callback, so the caller hears of it
  // once.
  EXPECT_FALSE(queue("refused", "127.0.0.1", 0, 0));
  EXPECT_TRUE(told.empty());  // queued is not sent

  // An oversized datagram ends its drain: the one behind it waits for the next.
  const std::vector<std::vector<std::pair<QString, bool>>> afterDrain = {
      {{"sent", true}, {"oversized", false}},
      {{"sent", true}, {"oversized", false}, {"behind", true}},
      {{"sent", true}, {"oversized", false}, {"behind", true}, {"failing", false}},
  };
  for (const auto& expected : afterDrain) {
    connection->DrainQueue();
    // The list keeps growing, so order and number are both checked. "failing" is tried in all
    // three drains and reported after the third, when it is given up, not at its first failure.
    EXPECT_EQ(told, expected);
  }
  EXPECT_EQ(connection->SendQueueCount(), 0);

  // A request dropped at close never left.
  ASSERT_TRUE(queue("dropped at close", "127.0.0.1", FPeer.Port(), 0));
  connection->CloseConnection();
  // Still the four from the drains: dropping a request at close calls nothing.
  EXPECT_EQ(told.size(), 4u);
}

TEST_F(UDPConnectionTest, TheQueueWarningComesAtEachNewLimit) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  // Process-wide and never lowered: another connection of this process may have raised it.
  const int32_t limit = TUDPConnection::QueueWarningLimit();
  EXPECT_GE(limit, 200);
  const auto warning = [](int32_t n) {
    return QString("警告: 连接超上限, 多于 %1 信息正在列队").arg(n);
  };
  auto msg = CreateUDPMessage(umtRequest, "Client_Info");
  // Fills the queue exactly to the limit, which gives no warning yet; the next message crosses it.
  for (int i = 0; i < limit; ++i) connection->SendMessage(*msg, "127.0.0.1", FPeer.Port());
  EXPECT_EQ(LoggedStartingWith("警告"), 0);
  connection->SendMessage(*msg, "127.0.0.1", FPeer.Port());
  EXPECT_EQ(Logged(warning(limit), lmtNetwork), 1);
  for (int i = 0; i < 20; ++i) connection->SendMessage(*msg, "127.0.0.1", FPeer.Port());
  EXPECT_EQ(connection->SendQueueCount(), limit + 21);
  // Each warning raises the limit by 20. From 200 the warnings come with the 201st and the 221st
  // message, and the limit then stands at 240.
  EXPECT_EQ(Logged(warning(limit + 20), lmtNetwork), 1);
  EXPECT_EQ(LoggedStartingWith("警告"), 2);
  EXPECT_EQ(TUDPConnection::QueueWarningLimit(), limit + 40);
  while (connection->SendQueueCount() > 0) connection->DrainQueue();
}

TEST_F(UDPConnectionTest, NothingIsQueuedWhileInactive) {
  auto connection = Make(FreePortRange(1));
  auto msg = CreateUDPMessage(umtRequest, "Client_Info");
  connection->SendMessage(*msg, "127.0.0.1", FPeer.Port());
  EXPECT_EQ(connection->SendQueueCount(), 0);
  // The message is turned away before the sender is stamped in, so it keeps its defaults.
  EXPECT_EQ(msg->SenderIP(), "empty");
  EXPECT_EQ(msg->SenderPort(), -1);
}

TEST_F(UDPConnectionTest, AReplyGoesToTheSenderNamedInTheRequest) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  auto request = FromPeer(umtRequest, "Client_Info");
  // The request was built here and did not arrive through a socket, so it has no source address.
  // The reply can find its way by the declared sender alone.
  connection->ReplyToMessage(*request, umtInfo);
  ASSERT_EQ(connection->SendQueueCount(), 1);
  connection->DrainQueue();
  const auto datagram = FPeer.Receive();
  ASSERT_TRUE(datagram);
  const auto reply = Decode(datagram->Data);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->MsgType(), umtInfo);
  EXPECT_EQ(reply->MsgParam(), "");
  // The reply carries the number of the request, by which the asking side can match the two.
  EXPECT_EQ(reply->ReplyID(), request->MessageID());
  EXPECT_EQ(reply->SenderIP(), "127.0.0.1");
  EXPECT_EQ(reply->SenderPort(), connection->ConnectionPort());
  EXPECT_EQ(reply->MsgContents().Size(), 0);
}

// A machine with two networks: the first address is not the one the peer reaches.
TEST_F(UDPConnectionTest, EachDestinationGetsTheSenderAddressItsRouteLeavesFrom) {
  const uint16_t base = FreePortRange(TUDPConnection::kPortsToTry);
  ASSERT_NE(base, 0);
  QStringList local = {"10.1.0.5", "127.0.0.1"};
  int lookups = 0;
  auto connection = Make(base);
  connection->SetLocalAddressSource([&] { return local; });
  connection->SetSenderPerDestination(true);
  connection->SetSourceAddressLookup([&](const QString& destination) {
    ++lookups;
    return destination == "127.0.0.1" ? local.back() : QString();
  });
  ASSERT_TRUE(connection->SetupConnection());
  const auto declared = [&](const QString& destination) {
    auto msg = CreateUDPMessage(umtRequest, "Client_Info");
    connection->SendMessage(*msg, destination, FPeer.Port());
    return msg->SenderIP();
  };
  EXPECT_EQ(declared("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(declared("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(declared("192.0.2.7"), "10.1.0.5") << "no route: the first address";
  EXPECT_EQ(lookups, 2) << "one look-up per destination";
  connection->DrainQueue();
  const auto datagram = FPeer.Receive();
  ASSERT_TRUE(datagram);
  const auto sent = Decode(datagram->Data);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->SenderIP(), "127.0.0.1");

  connection->RefreshRoutes();
  declared("127.0.0.1");
  EXPECT_EQ(lookups, 2) << "the same interfaces: the senders are kept";
  local = {"10.1.0.5", "127.0.0.2"};
  connection->RefreshRoutes();
  EXPECT_EQ(declared("127.0.0.1"), "127.0.0.2");
  EXPECT_EQ(lookups, 3);

  // Without it every datagram declares the first address, as before.
  connection->SetSenderPerDestination(false);
  EXPECT_EQ(declared("127.0.0.1"), "10.1.0.5");
}

// The system's own routes, in a network namespace of the test's: one look-up serves a network,
// a longer route inside it is a network of its own, and an address changed under the running
// connection is followed by its next datagram, without a tick.
TEST_F(UDPConnectionTest, ASenderServesItsDestinationNetworkAndFollowsAChangedAddress) {
  if (!InTestNetworkNamespace()) {
    RunTestInNetworkNamespace(
        "UDPConnectionTest.ASenderServesItsDestinationNetworkAndFollowsAChangedAddress",
        "ip link add tva type veth peer name tvb && "
        "ip link add tvc type veth peer name tvd && "
        "ip addr add 10.30.0.5/24 dev tva && ip addr add 10.31.0.5/24 dev tvc && "
        "for l in tva tvb tvc tvd; do ip link set $l up; done && "
        "ip route add 10.30.0.9/32 dev tvc src 10.31.0.5");
    return;
  }
  const uint16_t base = FreePortRange(TUDPConnection::kPortsToTry);
  ASSERT_NE(base, 0);
  auto connection = Make(base);
  connection->SetSenderPerDestination(true);
  int lookups = 0;
  connection->SetSourceAddressLookup([&](const QString& destination) {
    ++lookups;
    return TUdpSocket::SourceAddressTowards(destination);
  });
  ASSERT_TRUE(connection->SetupConnection());
  const auto declared = [&](const QString& destination) {
    auto msg = CreateUDPMessage(umtRequest, "Client_Info");
    EXPECT_TRUE(connection->SendMessage(*msg, destination, FPeer.Port()));
    return msg->SenderIP();
  };
  EXPECT_EQ(declared("10.30.0.7"), "10.30.0.5");
  EXPECT_EQ(declared("10.30.0.8"), "10.30.0.5");
  EXPECT_EQ(lookups, 1) << "one look-up for the network";
  EXPECT_EQ(declared("10.30.0.9"), "10.31.0.5");
  EXPECT_EQ(declared("10.31.0.7"), "10.31.0.5");
  EXPECT_EQ(lookups, 3);

  ASSERT_EQ(std::system("ip addr del 10.30.0.5/24 dev tva && ip addr add 10.30.0.6/24 dev tva"), 0);
  QElapsedTimer waited;
  waited.start();
  while (declared("10.30.0.7") != "10.30.0.6" && waited.elapsed() < 5000) {
    connection->DrainQueue();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_EQ(declared("10.30.0.7"), "10.30.0.6");
  EXPECT_EQ(declared("10.30.0.9"), "10.31.0.5");
}

TEST_F(UDPConnectionTest, ABindAddressIsTheOnlyAddressAndTheSourceOfEveryDatagram) {
  const uint16_t base = FreePortRange(TUDPConnection::kPortsToTry);
  ASSERT_NE(base, 0);
  auto connection = Make(base);
  connection->SetBindAddress("127.0.0.2");
  connection->SetSenderPerDestination(true);
  ASSERT_TRUE(connection->SetupConnection());
  EXPECT_EQ(connection->LocalAddresses(), QStringList{"127.0.0.2"});
  auto msg = CreateUDPMessage(umtInfo, "Client_Info");
  ASSERT_TRUE(connection->SendMessage(*msg, "127.0.0.1", FPeer.Port()));
  connection->DrainQueue();
  const auto datagram = FPeer.Receive();
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->SourceAddress, kSecondLoopback);
  const auto sent = Decode(datagram->Data);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->SenderIP(), "127.0.0.2");
}

TEST_F(UDPConnectionTest, FlushReturnsWhenTheQueueIsEmptyOrAfterFiveSeconds) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  QElapsedTimer clock;
  clock.start();
  connection->FlushMessages();
  EXPECT_LT(clock.elapsed(), 1000) << "empty queue";

  // No drain comes within the flush: the queue stays.
  auto msg = CreateUDPMessage(umtRequest, "Client_Info");
  connection->SendMessage(*msg, "127.0.0.1", FPeer.Port());
  clock.restart();
  connection->FlushMessages();
  // The flush waits its full time without draining anything itself. The upper bound is generous,
  // so that a busy machine does not fail the test.
  EXPECT_GE(clock.elapsed(), TUDPConnection::kFlushTimeout);
  EXPECT_LT(clock.elapsed(), 3 * TUDPConnection::kFlushTimeout);
  EXPECT_EQ(connection->SendQueueCount(), 1);
  connection->DrainQueue();
}

TEST_F(UDPConnectionTest, CloseSendsTheQueueButDeliversNothingAndCanBeUndone) {
  // The close relies on the timer to empty the queue, so the interval has to be short.
  auto connection = Connect(20);
  ASSERT_TRUE(connection);
  const int32_t port = connection->ConnectionPort();
  auto msg = CreateUDPMessage(umtCommand, "Restart");
  // Commands, because requests would be dropped at close and not sent.
  for (int i = 0; i < 3; ++i) connection->SendMessage(*msg, "127.0.0.1", FPeer.Port());
  // Arrives during the flush and must be ignored.
  ASSERT_TRUE(FPeer.SendTo(port, Datagram(*FromPeer(umtInfo, "Client_Info"))));
  connection->CloseConnection();
  EXPECT_FALSE(connection->Active());
  EXPECT_EQ(connection->ConnectionPort(), -1);
  EXPECT_EQ(connection->SendQueueCount(), 0);
  EXPECT_EQ(connection->MsgsSent(), 3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(FPeer.Receive()) << i;
  EXPECT_TRUE(FDelivered.empty());
  // Nothing was dropped, so the close writes no line about it, and the ignored datagram leaves
  // none either.
  EXPECT_TRUE(FLog.empty());

  EXPECT_FALSE(connection->SendMessage(*msg, "127.0.0.1", FPeer.Port()));
  EXPECT_EQ(connection->SendQueueCount(), 0);
  ASSERT_TRUE(connection->SetupConnection());
  // The earlier close has released the port, so the second setup gets the same one again.
  EXPECT_EQ(connection->ConnectionPort(), port);
  // The address found by the first setup is reused, so it is neither looked up nor logged a second
  // time.
  EXPECT_EQ(Logged("Local IP Address found -> 127.0.0.1", lmtNetwork), 0) << "list kept";
}

TEST_F(UDPConnectionTest, CloseDropsTheRequestsAndSendsTheCommands) {
  auto connection = Connect(20);
  ASSERT_TRUE(connection);
  auto request = CreateUDPMessage(umtRequest, "Client_Info");
  for (int i = 0; i < 5000; ++i) connection->SendMessage(*request, "127.0.0.1", FPeer.Port());
  auto command = CreateUDPMessage(umtCommand, "Shut_Down");
  connection->SendMessage(*command, "127.0.0.1", FPeer.Port());
  // The caller's word overrides the type's rule both ways.
  auto kept = CreateUDPMessage(umtRequest, "Client_Info");
  connection->SendMessage(*kept, "127.0.0.1", FPeer.Port(), acSend);
  auto dropped = CreateUDPMessage(umtCommand, "Restart");
  connection->SendMessage(*dropped, "127.0.0.1", FPeer.Port(), acDrop);
  // 5000 requests, the command and the two messages with a choice of their own.
  ASSERT_EQ(connection->SendQueueCount(), 5003);
  std::vector<std::pair<QString, TLogMsgType>> closing;
  // Replaces the recorder of the fixture, whose log already holds the warnings of the long queue.
  connection->SetOnLogMethod(
      [&](const QString& text, TLogMsgType type) { closing.emplace_back(text, type); });
  connection->CloseConnection();
  EXPECT_EQ(connection->SendQueueCount(), 0);
  // The command goes by the rule for its type and the request by acSend. The 5000 plain requests
  // and the command marked acDrop make up the 5001 dropped.
  EXPECT_EQ(connection->MsgsSent(), 2);
  std::vector<int32_t> ids;
  while (const auto datagram = FPeer.Receive(200))
    ids.push_back(Decode(datagram->Data)->MessageID());
  // What is left after the dropping goes out in the order in which it was queued.
  EXPECT_EQ(ids, (std::vector<int32_t>{command->MessageID(), kept->MessageID()}));
  EXPECT_EQ(closing, (std::vector<std::pair<QString, TLogMsgType>>{
                         {"5001 queued datagrams dropped at close", lmtNetwork}}));
}

TEST_F(UDPConnectionTest, TheTimerDrainsTheQueue) {
  auto connection = Connect(20);
  ASSERT_TRUE(connection);
  auto msg = CreateUDPMessage(umtRequest, "Client_Info");
  connection->SendMessage(*msg, "127.0.0.1", FPeer.Port());
  EXPECT_EQ(connection->MsgsSent(), 0) << "queued, not sent";
  // DrainQueue is not called here, so the datagram can come only from a drain that the timer
  // started.
  ASSERT_TRUE(FPeer.Receive());
  EXPECT_EQ(connection->MsgsSent(), 1);
}

TEST_F(UDPConnectionTest, ASigningKeySignsCommandsAndAnswersForTheirDestination) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  std::shared_ptr<const TSecretKey> key = TestKey(3);
  connection->SetSigningKey(key);
  struct Case {
    TUDPMessageType Type;
    TSignDomain Domain;
    bool Signed;
  };
  // Commands and answers are signed in domains of their own, so the check must name the right one.
  // A request stays unsigned although a key is set.
  for (const Case& c :
       {Case{umtCommand, TSignDomain::Command, true}, Case{umtInfo, TSignDomain::Answer, true},
        Case{umtRequest, TSignDomain::Command, false}}) {
    auto msg = CreateUDPMessage(c.Type, "P");
    protocol::WriteCommandParam(msg->MsgContents(), "/q");
    // Taken before sending, because the signature is appended behind these bytes. The check needs
    // this length and the full contents size to find where the trailer begins.
    const auto payload = static_cast<int32_t>(msg->MsgContents().Size());
    ASSERT_TRUE(connection->SendMessage(*msg, "127.0.0.1", FPeer.Port()));
    connection->DrainQueue();
    const auto received = FPeer.Receive();
    ASSERT_TRUE(received);
    // The contents size is the datagram's last field before the contents.
    TMemoryStream stream;
    stream.WriteBuffer(received->Data.constData(), static_cast<int32_t>(received->Data.size()));
    stream.SetPosition(0);
    TUDPMessage decoded;
    ASSERT_TRUE(decoded.ReadFromStream(stream));
    const TTrailerCheck check = CheckSignedDatagram(
        received->Data, static_cast<int32_t>(decoded.MsgContents().Size()), payload, c.Domain);
    if (!c.Signed) {
      // Setting a key does not change the datagram of a request: it ends with its payload.
      EXPECT_EQ(check.Status, TTrailerStatus::Unsigned);
      continue;
    }
    ASSERT_EQ(check.Status, TTrailerStatus::Valid) << int(c.Type);
    EXPECT_EQ(check.Signer->Key, key->PublicKey());
    // The signature names the destination, so a receiver can tell a datagram meant for it from one
    // signed for another host or port.
    EXPECT_EQ(check.Signer->DestIP, "127.0.0.1");
    EXPECT_EQ(check.Signer->DestPort, FPeer.Port());
  }
}

TEST_F(UDPConnectionTest, ADeliveredMessageKeepsItsDatagramAndSource) {
  auto connection = Connect();
  ASSERT_TRUE(connection);
  const QByteArray bytes = Datagram(*FromPeer(umtInfo, "Client_Info"));
  ASSERT_TRUE(FPeer.SendTo(connection->ConnectionPort(), bytes));
  ASSERT_TRUE(ProcessEventsUntil([&] { return FDelivered.size() == 1; }));
  // Kept byte for byte as it arrived, which a signature check needs; encoding the message again
  // would not restore every input.
  EXPECT_EQ(FDelivered[0]->Datagram(), bytes);
  EXPECT_EQ(FDelivered[0]->SourceIP(), "127.0.0.1");
  // Taken from the socket and not from the sender that the message declares, though the two agree
  // here.
  EXPECT_EQ(FDelivered[0]->SourcePort(), FPeer.Port());
}

}  // namespace
