/*
 * Exercises TUdpSocket over real loopback sockets, and the address helpers beside it on literal
 * tables and inside network namespaces set up for the purpose. The fixture activates a socket
 * whose two handlers append to vectors; a test sends from a peer, then runs ProcessEventsUntil
 * until those vectors hold what it waits for. Deliveries and late refusals need that event loop,
 * while sending gives its own result at once, as an exception from SendBuffer or as a text per
 * datagram from SendBuffers.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/Exceptions.h"
#include "tests/common/LoopbackUdp.h"
#include "tests/common/PrivateNetwork.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// One delivery as the read handler saw it. OnWindowThread is worked out inside the handler, since
// afterwards nothing tells which thread made the call.
struct Received {
  QByteArray Data;
  QString PeerIP;
  int32_t PeerPort;
  bool OnWindowThread;
};

// One call of the exception handler. The address is the datagram's source when a read handler
// threw, but the destination when a send was refused.
struct Reported {
  QString Message;
  QString PeerIP;
  int32_t PeerPort;
};

// Tests that replace the read handler still get failures through FReported, because SetUp's
// exception handler stays in place.
class UdpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSocket = std::make_unique<TUdpSocket>();
    FSocket->SetOnUDPRead([this](const QByteArray& data, const QString& ip, int32_t port) {
      FReceived.push_back({data, ip, port, QThread::currentThread() == qApp->thread()});
    });
    FSocket->SetOnUDPException([this](const QString& message, const QString& ip, int32_t port) {
      FReported.push_back({message, ip, port});
    });
    // No default port is set, so the system picks a free one and tests ask Port() for it. The
    // handlers are in place before the socket can receive anything.
    FSocket->SetActive(true);
    // A fatal failure here keeps the test body from running against a peer without a port.
    ASSERT_TRUE(FPeer.Bound());
  }
  // Meaningful only while the socket is active: the -1 of an unbound socket would turn into 65535
  // in the cast.
  uint16_t Port() const { return static_cast<uint16_t>(FSocket->BoundPort()); }

  TestSandbox FSandbox;
  std::unique_ptr<TUdpSocket> FSocket;
  LoopbackUdp FPeer;
  std::vector<Received> FReceived;
  std::vector<Reported> FReported;
};

TEST(UdpSocket, UnboundUntilActivated) {
  TUdpSocket socket;
  EXPECT_FALSE(socket.Active());
  EXPECT_EQ(socket.BoundPort(), -1);
  EXPECT_EQ(socket.BufferSize(), 8192);
  socket.SetActive(true);
  EXPECT_TRUE(socket.Active());
  EXPECT_GT(socket.BoundPort(), 0);
  socket.SetActive(false);
  EXPECT_FALSE(socket.Active());
  // Deactivating gives the port up and brings back -1, the same state as before the first
  // activation.
  EXPECT_EQ(socket.BoundPort(), -1);
}

TEST(UdpSocket, BindingATakenPortThrowsTheSystemText) {
  LoopbackUdp holder;
  ASSERT_TRUE(holder.Bound());
  TUdpSocket socket;
  // The holder stays alive to the end of the test, so its port is certain to be taken when
  // SetActive binds.
  socket.SetDefaultPort(holder.Port());
  try {
    socket.SetActive(true);
    FAIL() << "bound a taken port";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), qt_error_string(EADDRINUSE));
  }
  // A failed activation must leave the socket as it was, not half open: inactive and without a
  // port.
  EXPECT_FALSE(socket.Active());
  EXPECT_EQ(socket.BoundPort(), -1);
}

TEST_F(UdpSocketTest, DeliversEachDatagramOnTheWindowThreadWithItsSource) {
  // Exactly the default BufferSize of 8192 bytes, the longest datagram that is still delivered;
  // the 8193 bytes below are one too many.
  const QByteArray full(8192, 'f');
  ASSERT_TRUE(FPeer.SendTo(Port(), "abc"));
  ASSERT_TRUE(FPeer.SendTo(Port(), full));
  ASSERT_TRUE(FPeer.SendTo(Port(), QByteArray(8193, 'x')));  // too long: dropped
  // An empty datagram is a delivery like the others. Sent last, it also shows that the long one
  // was dropped: had that been delivered, it would be the third entry and FReceived[2] would not
  // be empty.
  ASSERT_TRUE(FPeer.SendTo(Port(), QByteArray()));
  ASSERT_TRUE(ProcessEventsUntil([&] { return FReceived.size() >= 3; }));
  ASSERT_EQ(FReceived.size(), 3u);
  EXPECT_EQ(FReceived[0].Data, "abc");
  EXPECT_EQ(FReceived[1].Data, full);
  EXPECT_TRUE(FReceived[2].Data.isEmpty());
  for (const Received& r : FReceived) {
    EXPECT_EQ(r.PeerIP, "127.0.0.1");
    EXPECT_EQ(r.PeerPort, FPeer.Port());
    EXPECT_TRUE(r.OnWindowThread);
  }
  // Dropping a datagram that is too long is silent; the exception handler is not called for it.
  EXPECT_TRUE(FReported.empty());
}

TEST_F(UdpSocketTest, EachDatagramOfABatchCarriesItsOwnSource) {
  LoopbackUdp other(0, INADDR_LOOPBACK + 1);
  ASSERT_TRUE(other.Bound());
  // Sent before any is read, so that they come in one batch.
  const std::vector<LoopbackUdp*> senders = {&FPeer, &other, &other, &FPeer, &other};
  // The payload is the index of the send, which ties each delivery to its sender. The sources both
  // change and repeat along the list, so an address carried over from a neighbouring datagram
  // shows up.
  for (size_t i = 0; i < senders.size(); ++i)
    ASSERT_TRUE(senders[i]->SendTo(Port(), QByteArray::number(qulonglong(i))));
  ASSERT_TRUE(ProcessEventsUntil([&] { return FReceived.size() >= senders.size(); }));
  ASSERT_EQ(FReceived.size(), senders.size());
  for (size_t i = 0; i < senders.size(); ++i) {
    EXPECT_EQ(FReceived[i].Data, QByteArray::number(qulonglong(i)));
    EXPECT_EQ(FReceived[i].PeerIP, senders[i] == &FPeer ? "127.0.0.1" : "127.0.0.2") << i;
    EXPECT_EQ(FReceived[i].PeerPort, senders[i]->Port()) << i;
  }
}

TEST(UdpSocket, DottedTextIsWhatInetNtopWrites) {
  // Covers octets of one, two and three digits with zeros in the middle and at the end, where
  // hand-written digit output would most easily drop a zero or add one.
  for (const char* address : {"0.0.0.0", "255.255.255.255", "1.2.3.4", "10.0.0.1", "100.99.9.0",
                              "127.0.0.1", "192.168.100.10", "9.90.199.200"}) {
    in_addr parsed{};
    ASSERT_EQ(inet_pton(AF_INET, address, &parsed), 1);
    EXPECT_EQ(DottedIPv4Text(ntohl(parsed.s_addr)), QLatin1String(address));
  }
}

TEST_F(UdpSocketTest, AHandlerThatProcessesEventsIsNotReentered) {
  int depth = 0, deepest = 0;
  FSocket->SetOnUDPRead([&](const QByteArray& data, const QString&, int32_t) {
    // Counted on entry and taken back at the end, so a delivery nested in this one would raise
    // deepest to 2.
    deepest = std::max(deepest, ++depth);
    // Gives a second delivery every chance to happen inside this one.
    ProcessEventsUntil([] { return false; }, 200);
    // Recorded only after events were processed: a nested delivery of "two" would be stored ahead
    // of "one" and fail the order checks as well.
    FReceived.push_back({data, {}, 0, true});
    --depth;
  });
  ASSERT_TRUE(FPeer.SendTo(Port(), "one"));
  ASSERT_TRUE(FPeer.SendTo(Port(), "two"));
  // The second datagram is held back while the first handler runs, but it must still arrive
  // afterwards.
  ASSERT_TRUE(ProcessEventsUntil([&] { return FReceived.size() == 2; }));
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(FReceived[0].Data, "one");
  EXPECT_EQ(FReceived[1].Data, "two");
}

TEST_F(UdpSocketTest, AHandlerMayDestroyTheSocket) {
  int calls = 0;
  FSocket->SetOnUDPRead([&](const QByteArray&, const QString&, int32_t) {
    ++calls;
    // The last thing the handler does, so nothing it captured is used once the socket is gone.
    FSocket.reset();
  });
  ASSERT_TRUE(FPeer.SendTo(Port(), "one"));
  // A second datagram is on its way when the first one's handler destroys the socket; it must not
  // reach the handler any more.
  ASSERT_TRUE(FPeer.SendTo(Port(), "two"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !FSocket; }));
  // Waits out 100 ms with events running, to give a wrong second call time to happen.
  ProcessEventsUntil([] { return false; }, 100);
  EXPECT_EQ(calls, 1);
}

TEST_F(UdpSocketTest, AnExceptionFromTheReadHandlerIsReportedWithTheDatagramsSource) {
  FSocket->SetOnUDPRead(
      [](const QByteArray&, const QString&, int32_t) { throw EReadError("Stream read error"); });
  ASSERT_TRUE(FPeer.SendTo(Port(), "abc"));
  // The exception must not escape through the event loop: it ends in the handler that SetUp
  // installed, with the thrown text unchanged.
  ASSERT_TRUE(ProcessEventsUntil([&] { return !FReported.empty(); }));
  EXPECT_EQ(FReported[0].Message, "Stream read error");
  EXPECT_EQ(FReported[0].PeerIP, "127.0.0.1");
  EXPECT_EQ(FReported[0].PeerPort, FPeer.Port());
}

TEST_F(UdpSocketTest, SendsFromTheBoundPort) {
  FSocket->SendBuffer("127.0.0.1", FPeer.Port(), "hello");
  const auto datagram = FPeer.Receive();
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->Data, "hello");
  // Sending from the port it listens on lets the receiver answer straight back to this socket.
  EXPECT_EQ(datagram->SourcePort, Port());
}

TEST_F(UdpSocketTest, NamesAreRefusedNotLookedUp) {
  // "localhost" would be answered at once from the hosts file; it must not be asked at all.
  for (const QString host : {"localhost", "127.0.0.1.", "127.0.0.1 ", "0x7f000001"}) {
    SCOPED_TRACE(host.toStdString());
    try {
      FSocket->SendBuffer(host, FPeer.Port(), "named");
      ADD_FAILURE() << "sent";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Not a dotted IPv4 address");
    }
  }
  EXPECT_FALSE(FPeer.Receive(100));
}

TEST_F(UdpSocketTest, FailingSendsThrow) {
  // Port is wider than 16 bits so that values out of range can be passed. Cut to 16 bits, -1 would
  // become 65535 and 65536 would become 0.
  struct Case {
    const char* Host;
    int32_t Port;
  };
  // Port 0 is refused by the system before anything leaves; nothing is looked up.
  for (const Case& c : {Case{"127.0.0.1", 0}, Case{"127.0.0.1", 65536}, Case{"127.0.0.1", -1},
                        Case{"", FPeer.Port()}}) {
    SCOPED_TRACE(QString("%1:%2").arg(c.Host).arg(c.Port).toStdString());
    try {
      FSocket->SendBuffer(c.Host, c.Port, "x");
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // The cases fail for different reasons, so only the presence of a text is checked.
      EXPECT_FALSE(e.Message().isEmpty());
    }
  }
  TUdpSocket inactive;
  EXPECT_THROW(inactive.SendBuffer("127.0.0.1", FPeer.Port(), "x"), Exception);
  EXPECT_FALSE(FPeer.Receive(100));
}

TEST_F(UdpSocketTest, ARefusedDatagramIsReportedWithItsDestination) {
  uint16_t closed;
  {
    LoopbackUdp gone;
    // The port is free again once gone is destroyed at the end of this block, so a datagram sent
    // there is answered with a refusal.
    closed = gone.Port();
  }
  // The last datagram received comes from the peer; the error must still name the closed port.
  ASSERT_TRUE(FPeer.SendTo(Port(), "hi"));
  ASSERT_TRUE(ProcessEventsUntil([&] { return FReceived.size() == 1; }));
  // Does not throw: the refusal comes back only after the datagram has left, and reaches the
  // exception handler later.
  FSocket->SendBuffer("127.0.0.1", closed, "lost");
  // The pending refusal must not fail the next send to a live peer.
  FSocket->SendBuffer("127.0.0.1", FPeer.Port(), "kept");
  ASSERT_TRUE(ProcessEventsUntil([&] { return !FReported.empty(); }));
  // Leaves time for a second report of the same refusal, which the exact count below would catch.
  ProcessEventsUntil([] { return false; }, 100);
  ASSERT_EQ(FReported.size(), 1u);
  EXPECT_EQ(FReported[0].Message, qt_error_string(ECONNREFUSED));
  EXPECT_EQ(FReported[0].PeerIP, "127.0.0.1");
  EXPECT_EQ(FReported[0].PeerPort, closed);
  const auto kept = FPeer.Receive();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Data, "kept");
}

TEST_F(UdpSocketTest, ABatchOfSendsGivesEachDatagramItsOwnResult) {
  uint16_t closed;
  {
    LoopbackUdp gone;
    closed = gone.Port();
  }
  const struct {
    QString Host;
    int32_t Port;
    QByteArray Data;
    QString Failure;  // empty: sent; "?": any text
  } cases[] = {
      {"127.0.0.1", FPeer.Port(), "first", {}},
      {"localhost", FPeer.Port(), "named", "Not a dotted IPv4 address"},
      {"127.0.0.1", 65536, "port", "?"},
      {"127.0.0.1", closed, "refused", {}},
      // The refusal of the one before is pending now: it must not fail this one.
      {"127.0.0.1", FPeer.Port(), "second", {}},
  };
  std::vector<TUdpSocket::TDatagramOut> datagrams;
  for (const auto& c : cases) datagrams.push_back({c.Host, c.Port, c.Data});
  // A failing entry does not stop the batch: each result stands at the index of its datagram, and
  // those after a failure are still sent.
  const std::vector<QString> results = FSocket->SendBuffers(datagrams);
  ASSERT_EQ(results.size(), std::size(cases));
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(cases[i].Data.toStdString());
    if (cases[i].Failure == "?")
      EXPECT_FALSE(results[i].isEmpty());
    else
      EXPECT_EQ(results[i], cases[i].Failure);
  }
  // A refusal left pending by an earlier batch does not fail the first datagram of the next.
  EXPECT_EQ(FSocket->SendBuffers({{"127.0.0.1", closed, "refused again"}}),
            std::vector<QString>{QString()});
  EXPECT_EQ(FSocket->SendBuffers({{"127.0.0.1", FPeer.Port(), "third"}}),
            std::vector<QString>{QString()});
  // The exact sequence shows that neither "named" nor "port" left anything at the peer.
  for (const char* expected : {"first", "second", "third"}) {
    const auto datagram = FPeer.Receive();
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->Data, expected);
  }
  // One refusal from each of the two batches that wrote to the closed port.
  ASSERT_TRUE(ProcessEventsUntil([&] { return FReported.size() == 2; }));
  for (const Reported& report : FReported) EXPECT_EQ(report.PeerPort, closed);

  // Unlike SendBuffer, which throws on an inactive socket, the batch form returns the error as the
  // datagram's result.
  TUdpSocket inactive;
  EXPECT_EQ(inactive.SendBuffers({{"127.0.0.1", FPeer.Port(), "x"}}),
            std::vector<QString>{qt_error_string(ENOTCONN)});
}

TEST_F(UdpSocketTest, ABatchLongerThanOneSystemCallTakesSendsEveryDatagramInOrder) {
  // Four peers share the datagrams, so that none of their receive queues overflows.
  LoopbackUdp peers[4];
  // Spread over four peers this makes 375 datagrams for each.
  constexpr int kCount = 1500;
  std::vector<TUdpSocket::TDatagramOut> datagrams;
  for (int i = 0; i < kCount; ++i)
    datagrams.push_back({"127.0.0.1", peers[i % 4].Port(), QByteArray::number(i)});
  const std::vector<QString> results = FSocket->SendBuffers(datagrams);
  EXPECT_EQ(std::count(results.begin(), results.end(), QString()), kCount);
  for (int i = 0; i < kCount; ++i) {
    // Reads in the same rotation as the sends: number 5 is the second datagram of peer 1. A lost
    // or swapped datagram thus fails at its own index.
    const auto datagram = peers[i % 4].Receive();
    ASSERT_TRUE(datagram) << i;
    ASSERT_EQ(datagram->Data, QByteArray::number(i));
  }
}

TEST(LocalAddresses, OrderOfAnInterfaceList) {
  // After name and address come two flags: whether the interface is up, and whether it is
  // loopback.
  const TLocalInterface lo{"lo", "127.0.0.1", true, true};
  const TLocalInterface eth0{"eth0", "192.168.1.5", true, false};
  // A second address on eth0: both must move to the front together when eth0 has the default
  // route, and keep their order.
  const TLocalInterface eth0b{"eth0", "192.168.1.6", true, false};
  const TLocalInterface eth1{"eth1", "10.0.0.2", true, false};
  const TLocalInterface down{"eth2", "172.16.0.9", false, false};
  struct Case {
    const char* Name;
    std::vector<TLocalInterface> Interfaces;
    QString DefaultRoute;
    QStringList Expected;
  };
  const std::vector<Case> cases = {
      {"default route first",
       {lo, eth1, eth0, eth0b},
       "eth0",
       {"192.168.1.5", "192.168.1.6", "10.0.0.2"}},
      {"no default route keeps the system order",
       {eth0, lo, eth1},
       "",
       {"192.168.1.5", "10.0.0.2"}},
      {"interfaces that are down are left out", {down, eth1}, "eth2", {"10.0.0.2"}},
      {"loopback when it is the only one", {lo, down}, "", {"127.0.0.1"}},
      {"loopback that is down", {{"lo", "127.0.0.1", false, true}}, "", {}},
      {"none", {}, "eth0", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrderLocalAddresses(c.Interfaces, c.DefaultRoute), c.Expected) << c.Name;
}

TEST(LocalAddresses, DefaultRouteFromTheRouteTable) {
  // Laid out like Linux's /proc/net/route, with addresses in hexadecimal and their bytes reversed:
  // 000200C0 is 192.0.2.0. A default route has destination and mask zero; in the flags, 1 means up
  // and 2 means through a gateway, so 0002 is a route that is not up.
  const QString header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\n";
  struct Case {
    const char* Name;
    QString Table;
    QString Expected;
  };
  const std::vector<Case> cases = {
      {"the default route",
       header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\n"
                "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\n",
       "eth0"},
      {"the lowest metric wins",
       header + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\n"
                "eth1\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\n",
       "eth1"},
      {"a route that is not up", header + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\n",
       ""},
      {"no default route", header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\n", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultRouteInterface(c.Table), c.Expected) << c.Name;
}

// The real discovery runs in a network namespace of its own, where loopback is all there is.
TEST(LocalAddresses, OnlyLoopbackInAPrivateNetwork) {
  // The body runs in two roles: outside, it only starts itself again by name in a namespace;
  // inside, it makes the checks. The name passed below must therefore match the test's own.
  if (InTestNetworkNamespace()) {
    EXPECT_EQ(TUdpSocket::LocalAddresses(), QStringList{"127.0.0.1"});
    EXPECT_EQ(TUdpSocket::LocalBroadcastAddresses(), QStringList{}) << "loopback has none";
    return;
  }
  RunTestInNetworkNamespace("LocalAddresses.OnlyLoopbackInAPrivateNetwork", "true");
}

// Two networks, one of them added without a broadcast address: the system then names the
// interface's own address as its broadcast address, which must not be refused as a destination.
TEST(LocalAddresses, BroadcastsRoutesAndOwnAddressesOfTwoNetworks) {
  if (InTestNetworkNamespace()) {
    EXPECT_EQ(TUdpSocket::LocalBroadcastAddresses(), QStringList{"10.21.0.255"});
    const struct {
      const char* Destination;
      const char* Source;
    } routes[] = {{"10.20.0.9", "10.20.0.5"},
                  {"10.21.0.77", "10.21.0.5"},
                  {"127.0.0.1", "127.0.0.1"},
                  {"192.0.2.1", ""},  // no route
                  {"node7", ""}};
    // The source is the address of the interface the route leads through; an empty text stands for
    // no route and also for a name, which is not looked up.
    for (const auto& r : routes)
      EXPECT_EQ(TUdpSocket::SourceAddressTowards(r.Destination), QString(r.Source))
          << r.Destination;
    const struct {
      const char* Address;
      bool Local;
    } own[] = {{"10.20.0.5", true},  {"10.21.0.5", true}, {"127.0.0.5", true},
               {"10.20.0.6", false}, {"0.0.0.0", false},  {"10.20.0", false}};
    for (const auto& o : own)
      EXPECT_EQ(TUdpSocket::IsLocalAddress(o.Address), o.Local) << o.Address;
    return;
  }
  RunTestInNetworkNamespace("LocalAddresses.BroadcastsRoutesAndOwnAddressesOfTwoNetworks",
                            "ip link add tva type veth peer name tvb && "
                            "ip addr add 10.20.0.5/24 dev tva && "
                            "ip addr add 10.21.0.5/24 brd + dev tvb && "
                            "ip link set tva up && ip link set tvb up");
}

}  // namespace
