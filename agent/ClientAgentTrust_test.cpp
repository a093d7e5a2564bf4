// Who may command an agent: signed commands from trusted consoles, allowed source networks, and
// answers signed with the client's own key.

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <mutex>

#include "agent/ClientAgentSetup.h"
#include "agent/ClientAgent_testutil.h"
#include "net/SignedDatagram.h"
#include "net/Signing_testutil.h"
#include "tests/common/EventWait.h"
#include "tests/common/TestConsole.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// Exercises the agent's decision to carry out or refuse a command, over real loopback sockets. A
// fixture starts an agent whose callbacks record restarts and log lines, and each test sends
// datagrams and then compares those records with the agent's count of refused commands. Signing
// needs the agent's port, so the agent has to be started before a signed datagram is built. The
// tests cover signatures, per-key rights, the limit of signature checks, allowed networks and
// signed answers.
const int32_t kAgentPort = TestPort(20);

// The callbacks add to FCarriedOut and FLog under FLock while the test body reads them through
// CarriedOut and LastLine, which return copies, so no reference outlives the lock.
class AgentTrustTest : public ::testing::Test {
 protected:
  AgentTrustTest() { QDir().mkpath(ClientDir); }

  // Starts an agent that trusts Console's key (or none) and records what it does.
  bool Start(TClientAgentSetup options) { return Run(std::make_unique<TClientAgent>(options)); }
  // Takes a finished agent so that a test can construct one from plain TClientAgentOptions as well
  // as from TClientAgentSetup. The callbacks are set before Start, so the first datagram handled
  // is already recorded.
  bool Run(std::unique_ptr<TClientAgent> AAgent) {
    FAgent = std::move(AAgent);
    FAgent->SetOnRestart([this](const TAgentCommand& c) {
      std::lock_guard guard(FLock);
      // The placeholder keeps a command without a parameter distinct from one whose parameter is
      // empty.
      FCarriedOut.push_back(c.Param.value_or(QStringLiteral("<none>")));
    });
    FAgent->SetOnLog([this](const QString& line) {
      std::lock_guard guard(FLock);
      FLog << line;
    });
    return FAgent->Start();
  }
  // Limits that these few datagrams never meet: what is judged here is trust alone.
  TClientAgentSetup Options() const {
    TClientAgentSetup options = LoopbackAgentOptions(ClientDir, kAgentPort);
    options.Limits = GenerousLimits();
    return options;
  }

  // A command from Socket, signed for the agent's port unless another destination is given.
  QByteArray Signed(const QString& name, const QString& param, const TSecretKey& key,
                    int64_t timeMs, int32_t destPort = -1,
                    const QString& destIP = QStringLiteral("127.0.0.1")) {
    QByteArray bytes = ConsoleDatagram(umtCommand, name, Socket.Port(), nullptr, param);
    // A negative destPort stands for the agent's actual port. The size of the parameter field is
    // passed along because the signature data follows that field in the contents.
    SignDatagram(bytes, protocol::CommandParamFieldSize(param), TSignDomain::Command, key, destIP,
                 destPort < 0 ? FAgent->Port() : destPort, timeMs);
    return bytes;
  }
  // Sends the datagram and waits until the agent has carried it out or refused it.
  void Deliver(const QByteArray& bytes) {
    // Both counts are taken before sending; taken afterwards, they could already include this
    // datagram and the wait would run out. Only restarts reach FCarriedOut, so a "Shut_Down" that
    // was carried out would end here as a timeout, not as a success.
    const int64_t refused = FAgent->RefusedCommands();
    const size_t carried = CarriedOut().size();
    ASSERT_TRUE(Socket.SendTo(static_cast<uint16_t>(FAgent->Port()), bytes));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return FAgent->RefusedCommands() > refused || CarriedOut().size() > carried; },
        kAnswerBound));
  }
  std::vector<QString> CarriedOut() {
    std::lock_guard guard(FLock);
    return FCarriedOut;
  }
  QString LastLine() {
    std::lock_guard guard(FLock);
    return FLog.isEmpty() ? QString() : FLog.last();
  }

  // Declared before ClientDir, whose initializer calls Sandbox.Root(); members are initialized in
  // the order of their declaration.
  TestSandbox Sandbox;
  QString ClientDir = Sandbox.Root() + QStringLiteral("/Clients_V4/");
  LoopbackUdp Socket;
  std::shared_ptr<const TSecretKey> ConsoleKey = TestKey(1);
  std::mutex FLock;
  std::vector<QString> FCarriedOut;
  QStringList FLog;
  // Last, so that it stops before what its callbacks use goes.
  std::unique_ptr<TClientAgent> FAgent;
};

TEST_F(AgentTrustTest, CarriesOutOnlyFreshCommandsSignedForItByATrustedConsole) {
  TClientAgentSetup options = Options();
  options.Trust.TrustedKeys = {ConsoleKey->PublicKey()};
  ASSERT_TRUE(Start(std::move(options)));
  // Read after Start, so that a command signed with this time is not older than the agent's start.
  const int64_t now = UnixTimeMs();
  const QByteArray good = Signed(protocol::kRestart, QStringLiteral("/jobs/7"), *ConsoleKey, now);
  Deliver(good);
  ASSERT_EQ(CarriedOut(), std::vector<QString>{QStringLiteral("/jobs/7")});

  QByteArray flipped = Signed(protocol::kRestart, QStringLiteral("/q"), *ConsoleKey, now);
  // One bit changes while the length stays the same, so the signature is still found but no longer
  // verifies. The extra byte of the next datagram instead spoils the layout, which is reported as
  // malformed.
  flipped[flipped.size() - 80] = static_cast<char>(flipped[flipped.size() - 80] ^ 0x10);
  QByteArray appended = Signed(protocol::kRestart, QStringLiteral("/q"), *ConsoleKey, now);
  appended += 'x';
  struct Case {
    const char* what;
    QByteArray datagram;
    const char* reason;
  };
  // The two stale cases test different rules. 300000 ms lies outside the default window of 60000
  // ms, whereas 20000 ms lies inside it and is refused only because the agent started later than
  // that.
  const Case cases[] = {
      {"the same datagram again", good, "replayed"},
      {"five minutes old", Signed(protocol::kRestart, "/q", *ConsoleKey, now - 300000), "stale"},
      {"signed before the agent started",
       Signed(protocol::kRestart, "/q", *ConsoleKey, now - 20000), "stale"},
      {"signed for another client",
       Signed(protocol::kRestart, "/q", *ConsoleKey, now, kAgentPort + 5), "wrong destination"},
      {"signed by an untrusted key", Signed(protocol::kShutDown, "/q", *TestKey(2), now),
       "unknown key"},
      {"a flipped bit", flipped, "bad signature"},
      {"bytes after the signature", appended, "malformed signature"},
      {"unsigned", ConsoleDatagram(umtCommand, protocol::kShutDown, Socket.Port(), nullptr, "/q"),
       "unsigned"},
  };
  int64_t refused = 0;
  // The expected count rises by one per case, so a restart wrongly carried out shows as a mismatch
  // under the name of its case. The unsigned case must stay last, since the check for "key none"
  // after the loop reads the last log line.
  for (const Case& c : cases) {
    Deliver(c.datagram);
    EXPECT_EQ(FAgent->RefusedCommands(), ++refused) << c.what;
    EXPECT_TRUE(LastLine().contains(QStringLiteral(": refused (%1, source 127.0.0.1:%2")
                                        .arg(QLatin1String(c.reason))
                                        .arg(Socket.Port())))
        << c.what << ": " << LastLine().toStdString();
  }
  EXPECT_EQ(CarriedOut().size(), 1u);
  // Two of the refused cases were "Shut_Down" commands, so a running agent shows that they had no
  // effect.
  EXPECT_TRUE(FAgent->Running());
  EXPECT_TRUE(LastLine().contains(QStringLiteral("key none")));
  // Refusing commands is no reason to stop answering the console's requests.
  ASSERT_TRUE(Socket.SendTo(static_cast<uint16_t>(FAgent->Port()),
                            ConsoleDatagram(umtRequest, protocol::kClientInfo, Socket.Port())));
  const auto answer = Socket.Receive();
  ASSERT_TRUE(answer);
  const auto msg = Decoded(answer->Data);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->MsgType(), umtInfo);
}

TEST_F(AgentTrustTest, AProgramOnTheInstalledHeaderNamesItsTrustedKeysByFile) {
  const QString keys = Sandbox.Path(QStringLiteral("keys"));
  ASSERT_TRUE(QDir().mkpath(keys));
  WriteKeyPair(keys + QStringLiteral("/console.key"), *ConsoleKey, QStringLiteral("console"));
  // Copying into the base type drops what TClientAgentSetup adds, including the limits, the trust
  // and the bound address. The trusted key can therefore reach this agent only through TrustFiles.
  TClientAgentOptions options = Options();
  options.TrustFiles = {keys + QStringLiteral("/console.key.pub")};
  ASSERT_TRUE(Run(std::make_unique<TClientAgent>(options)));
  const int64_t now = UnixTimeMs();
  // An agent without trusted keys would carry out this unsigned command, so its refusal shows that
  // the key file was taken into account.
  Deliver(ConsoleDatagram(umtCommand, protocol::kRestart, Socket.Port(), nullptr, "plain"));
  // These options leave the address to the machine: sign for the one the agent announces.
  Deliver(Signed(protocol::kRestart, QStringLiteral("signed"), *ConsoleKey, now, -1, FAgent->IP()));
  EXPECT_EQ(CarriedOut(), std::vector<QString>{QStringLiteral("signed")});
  EXPECT_EQ(FAgent->RefusedCommands(), 1);

  // A key file that cannot be used is an error of the constructor, named.
  TClientAgentOptions missing = Options();
  missing.TrustFiles = {keys + QStringLiteral("/nothing.pub")};
  try {
    TClientAgent refused(missing);
    ADD_FAILURE() << "a missing key file was taken";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("nothing.pub"))) << e.Message().toStdString();
  }
}

TEST_F(AgentTrustTest, AKeyOfLimitedRightsCommandsOnlyWhatItsLineAllows) {
  TClientAgentSetup options = Options();
  // The name matters to the lab key's pattern: "*-lab-*" matches it as "vm:svc", "-lab-" and "3".
  options.Description.SetName(QStringLiteral("vm:svc-lab-3"));
  const std::shared_ptr<const TSecretKey> labKey = TestKey(4), farKey = TestKey(5);
  options.Trust.TrustedKeys = {ConsoleKey->PublicKey(), labKey->PublicKey(), farKey->PublicKey()};
  QString error;
  // An entry here only narrows a key that is also in TrustedKeys. ConsoleKey gets no entry and so
  // may do everything.
  options.Trust.KeyRights.emplace(labKey->PublicKey().ID(),
                                  ParseTrustedKeyLine("commands=restart,names=\"*-lab-*,gpu-*\" " +
                                                          labKey->PublicKey().ToText().toLatin1(),
                                                      error)
                                      ->Rights);
  options.Trust.KeyRights.emplace(
      farKey->PublicKey().ID(),
      ParseTrustedKeyLine("from=10.0.0.0/8 " + farKey->PublicKey().ToText().toLatin1(), error)
          ->Rights);
  ASSERT_TRUE(Start(std::move(options)));
  const int64_t now = UnixTimeMs();

  Deliver(Signed(protocol::kRestart, QStringLiteral("lab"), *labKey, now));
  // The signature is valid and the name matches, but the key's line allows only restart.
  Deliver(Signed(protocol::kShutDown, QStringLiteral("lab"), *labKey, now + 1));
  EXPECT_TRUE(LastLine().contains(QStringLiteral("refused (not allowed for key ID %1")
                                      .arg(KeyIDText(labKey->PublicKey().ID()))))
      << LastLine().toStdString();
  Deliver(Signed(protocol::kRestart, QStringLiteral("far"), *farKey, now + 2));
  EXPECT_TRUE(LastLine().contains(QStringLiteral("not allowed for key ID")))
      << LastLine().toStdString();
  // A line without options keeps every right.
  Deliver(Signed(protocol::kRestart, QStringLiteral("all"), *ConsoleKey, now + 3));
  EXPECT_EQ(CarriedOut(), (std::vector<QString>{QStringLiteral("lab"), QStringLiteral("all")}));
  EXPECT_EQ(FAgent->RefusedCommands(), 2);
  EXPECT_TRUE(FAgent->Running());
}

TEST_F(AgentTrustTest, BadSignaturesOfATrustedKeyCostOneSourceItsChecksNotTheConsoles) {
  TClientAgentSetup options = Options();
  options.Trust.TrustedKeys = {ConsoleKey->PublicKey()};
  // Only this limit is tightened; the log limit stays generous, so the refusals below can be
  // counted line by line.
  options.Limits.VerificationsPerSource = TRateLimit{10, 5, 4096};
  // This clock stands still, so the allowance is not refilled during the test: of 30 commands, 10
  // are checked and 20 are over the limit. The signatures use UnixTimeMs instead and stay fresh.
  std::atomic<int64_t> now{1000000};
  options.Limits.Clock = [&] { return now.load(); };
  ASSERT_TRUE(Start(std::move(options)));
  // From 127.0.0.5, declaring itself: the trusted key's ID, a signature that does not verify.
  LoopbackUdp forger(0, INADDR_LOOPBACK + 4);
  ASSERT_TRUE(forger.Bound());
  for (int i = 0; i < 30; ++i) {
    QByteArray bytes = ConsoleDatagram(umtCommand, protocol::kRestart, forger.Port(), nullptr,
                                       QStringLiteral("/q"), QStringLiteral("127.0.0.5"));
    SignDatagram(bytes, protocol::CommandParamFieldSize(QStringLiteral("/q")), TSignDomain::Command,
                 *ConsoleKey, QStringLiteral("127.0.0.1"), FAgent->Port(), UnixTimeMs());
    // Spoiled after signing, so the datagram still names a trusted key and the agent has to spend
    // a check to find it bad.
    bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 1);
    forger.SendTo(static_cast<uint16_t>(FAgent->Port()), bytes);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return FAgent->RefusedCommands() == 30; }, kAnswerBound));
  {
    std::lock_guard guard(FLock);
    EXPECT_EQ(FLog.filter(QStringLiteral("refused (bad signature")).size(), 10);
    EXPECT_EQ(FLog.filter(QStringLiteral("refused (over the limit of signature checks")).size(),
              20);
  }
  Deliver(Signed(protocol::kRestart, QStringLiteral("/jobs/8"), *ConsoleKey, UnixTimeMs()));
  EXPECT_EQ(CarriedOut(), std::vector<QString>{QStringLiteral("/jobs/8")});
}

TEST_F(AgentTrustTest, AKeylessAgentCarriesOutSignedCommandsAsItsParameterSays) {
  ASSERT_TRUE(Start(Options()));
  Deliver(Signed(protocol::kRestart, QStringLiteral("/night run"), *ConsoleKey, UnixTimeMs()));
  // With no trusted keys the signature is not required, and the bytes it adds must not leak into
  // the parameter.
  EXPECT_EQ(CarriedOut(), std::vector<QString>{QStringLiteral("/night run")});
  EXPECT_EQ(FAgent->RefusedCommands(), 0);
}

TEST_F(AgentTrustTest, AllowedNetworksAreJudgedByTheDatagramsSource) {
  TClientAgentSetup options = Options();
  options.Trust.AllowFrom = {*TIPv4Network::Parse(QStringLiteral("127.0.0.2/32"))};
  ASSERT_TRUE(Start(std::move(options)));
  Deliver(ConsoleDatagram(umtCommand, protocol::kRestart, Socket.Port(), nullptr, "/a"));
  EXPECT_EQ(FAgent->RefusedCommands(), 1);
  EXPECT_TRUE(LastLine().contains(QStringLiteral("refused (source not allowed")));
  // From 127.0.0.2, declaring 127.0.0.1 as a host with two interfaces does.
  LoopbackUdp second(0, INADDR_LOOPBACK + 1);
  ASSERT_TRUE(second.Bound());
  ASSERT_TRUE(
      second.SendTo(static_cast<uint16_t>(FAgent->Port()),
                    ConsoleDatagram(umtCommand, protocol::kRestart, second.Port(), nullptr, "/b")));
  // Deliver sends from the fixture's socket, so a datagram from another socket needs its own wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return CarriedOut().size() == 1; }, kAnswerBound));
  EXPECT_EQ(CarriedOut()[0], QStringLiteral("/b"));
}

TEST_F(AgentTrustTest, AClientKeySignsEveryAnswerForTheAskingConsole) {
  TClientAgentSetup options = Options();
  const std::shared_ptr<const TSecretKey> clientKey = TestKey(5);
  options.Trust.ClientKey = clientKey;
  ASSERT_TRUE(Start(std::move(options)));
  int32_t id = 0;
  ASSERT_TRUE(
      Socket.SendTo(static_cast<uint16_t>(FAgent->Port()),
                    ConsoleDatagram(umtRequest, protocol::kClientInfo, Socket.Port(), &id)));
  const auto answer = Socket.Receive();
  ASSERT_TRUE(answer);
  const auto msg = Decoded(answer->Data);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->ReplyID(), id);
  TClientInfo info;
  // The description is read from the start because the stream's position afterwards marks where it
  // ends, and the check below looks for the signature from there.
  msg->MsgContents().SetPosition(0);
  ASSERT_TRUE(info.ReadFromStream(msg->MsgContents()));
  const TTrailerCheck check =
      CheckSignedDatagram(answer->Data, static_cast<int32_t>(msg->MsgContents().Size()),
                          static_cast<int32_t>(msg->MsgContents().Position()), TSignDomain::Answer);
  ASSERT_EQ(check.Status, TTrailerStatus::Valid);
  EXPECT_EQ(check.Signer->Key, clientKey->PublicKey());
  // The signed destination is the asking console's port, which ties the answer to that console.
  EXPECT_EQ(check.Signer->DestPort, Socket.Port());
}

}  // namespace
