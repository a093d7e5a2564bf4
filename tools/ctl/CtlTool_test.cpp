#include "tools/ctl/CtlTool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "cluster/ServerFile.h"
#include "cluster/ServerSettings.h"
#include "net/Protocol.h"
#include "platform/MemoryStream.h"
#include "platform/RegistryKey.h"
#include "tests/common/EventWait.h"
#include "tests/common/FakeClient.h"
#include "tests/common/LoopbackUdp.h"
#include "tests/common/TestSandbox.h"
#include "tools/ctl/CtlOptions.h"
#include "tools/ctl/CtlSession.h"

using namespace tovrin;

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");

struct TRun {
  int Code;
  QString Out;
  QString Err;
};

// tovrin-ctl run in this process against fake clients on 127.0.0.1, with the console's settings
// naming the sandbox's share directory and a free range of ports.
class CtlToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FBase = FreePortRange(TUDPConnection::kPortsToTry);
    ASSERT_NE(FBase, 0);
    QDir().mkpath(ClientDir());
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kSettingsKey, true));
    key.WriteString(QStringLiteral("ShareDir"), ShareDir());
    key.WriteInteger(QStringLiteral("DefaultPort"), FBase);
    CreateServerSettings();
  }
  void TearDown() override { FreeServerSettings(); }

  QString ShareDir() const { return FSandbox.Path(QStringLiteral("share/")); }
  QString ClientDir() const { return ShareDir() + QStringLiteral("Clients_V4/"); }

  TFakeClient& Client(const QString& name, double mhz, int32_t cores) {
    FClients.push_back(std::make_unique<TFakeClient>(name, mhz, cores));
    TFakeClient& client = *FClients.back();
    client.WritePresenceFile(ClientDir() + name + QStringLiteral(".clt"));
    return client;
  }

  TRun Run(const QStringList& arguments, bool terminal = false, const QString& answer = {}) {
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    TCtlContext context{outStream, errStream, terminal, [answer] { return answer; },
                        [] { return QStringList{TFakeClient::kIP}; }};
    const int code = RunCtl(QStringList{"tovrin-ctl"} + arguments, context);
    outStream.flush();
    errStream.flush();
    return {code, out, err};
  }

  // Serves the fake clients until every datagram sent to them has been read.
  static void Settle() {
    ProcessEventsUntil([] { return false; }, 300);
  }
  // The parameters of the commands a client received, by command.
  static QStringList Commands(const TFakeClient& client) {
    QStringList seen;
    for (const TReceivedMessage& m : client.Received()) {
      if (m.Type != umtCommand) continue;
      TMemoryStream contents;
      contents.WriteBuffer(m.Contents.constData(), int32_t(m.Contents.size()));
      contents.SetPosition(0);
      seen << m.Param + '=' + protocol::ReadCommandParam(contents).value_or("?");
    }
    return seen;
  }

  TestSandbox FSandbox;
  uint16_t FBase = 0;
  std::vector<std::unique_ptr<TFakeClient>> FClients;
};

TEST_F(CtlToolTest, ListsAnswersInPowerOrderAndSilentOwnersLast) {
  Client("weak", 1000, 2);
  Client("strong", 3000, 8);
  TFakeClient& mute = Client("mute", 9000, 64);
  mute.SetAnswering(false);

  const TRun run = Run({"list", "--json", "--timeout", "0.8"});
  EXPECT_EQ(run.Code, kCtlOk) << run.Err.toStdString();
  const QJsonArray clients = QJsonDocument::fromJson(run.Out.toUtf8()).array();
  ASSERT_EQ(clients.size(), 3) << run.Out.toStdString();
  EXPECT_EQ(clients[0].toObject()["name"].toString(), "strong");
  EXPECT_EQ(clients[1].toObject()["name"].toString(), "weak");
  EXPECT_EQ(clients[2].toObject()["state"].toString(), "no_answer");
  EXPECT_EQ(clients[2].toObject()["port"].toInt(), mute.Port());
  EXPECT_TRUE(clients[2].toObject()["cores"].isNull());
  EXPECT_FALSE(clients[0].toObject()["owner"].toString().isEmpty());
  // Asked once each, from the top of the console's range.
  EXPECT_EQ(mute.Count(umtRequest), 1);
}

TEST_F(CtlToolTest, ListEndsAsSoonAsEveryOwnerAnswered) {
  Client("a", 1000, 1);
  Client("b", 2000, 1);
  QElapsedTimer clock;
  clock.start();
  const TRun run = Run({"list", "--timeout", "60"});
  EXPECT_EQ(run.Code, kCtlOk);
  EXPECT_LT(clock.elapsed(), 30000) << "waited for the timeout instead of the answers";
  EXPECT_EQ(run.Out.count('\n'), 3) << run.Out.toStdString();
}

TEST_F(CtlToolTest, ExitCodesForNoAnswerUnreadableShareAndTakenPorts) {
  // No presence file at all, and one whose owner never answers.
  TRun run = Run({"list", "--timeout", "0.2"});
  EXPECT_EQ(run.Code, kCtlNothing);
  EXPECT_EQ(run.Err, "tovrin-ctl: no client answered\n");
  Client("mute", 1000, 1).SetAnswering(false);
  EXPECT_EQ(Run({"list", "--timeout", "0.2"}).Code, kCtlNothing);

  run = Run({"list", "--share-dir", FSandbox.Path("missing")});
  EXPECT_EQ(run.Code, kCtlSetup);
  EXPECT_EQ(run.Err,
            "tovrin-ctl: the share directory " + FSandbox.Path("missing") + " cannot be read\n");

  // All ten of the console's ports taken.
  const auto held = HoldUdpPorts(FBase, TUDPConnection::kPortsToTry);
  ASSERT_FALSE(held.empty());
  run = Run({"list"});
  EXPECT_EQ(run.Code, kCtlSetup);
  EXPECT_EQ(run.Err, QStringLiteral("tovrin-ctl: no UDP port from %1 down to %2 can be bound\n")
                         .arg(FBase + 9)
                         .arg(FBase));
  run = Run({"watch", "--port", QString::number(FBase)});
  EXPECT_EQ(run.Code, kCtlSetup);
  EXPECT_EQ(run.Err, QStringLiteral("tovrin-ctl: UDP port %1 cannot be bound\n").arg(FBase));
}

// Run by root before the service first started, it must leave no folder of root's behind.
TEST_F(CtlToolTest, AShareDirectoryWithoutClientFolderListsNoClientsAndGetsNone) {
  const QString share = FSandbox.Path("srv");
  ASSERT_TRUE(QDir().mkpath(share));
  for (const QStringList& command : {QStringList{"list"}, QStringList{"restart", "--all"}}) {
    const TRun run = Run(command + QStringList{"--share-dir", share, "--timeout", "0.2"});
    EXPECT_EQ(run.Code, kCtlNothing) << command.join(' ').toStdString();
    EXPECT_TRUE(run.Err.contains("the client folder " + share + "/Clients_V4/ is missing"))
        << run.Err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(share + "/Clients_V4")) << command.join(' ').toStdString();
  }
  EXPECT_EQ(QDir(share).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
}

TEST_F(CtlToolTest, RestartReachesExactlyTheSelectedClientsWithTheParameter) {
  TFakeClient& lab1 = Client("node:calc-lab-1", 1000, 1);
  TFakeClient& lab2 = Client("node:calc-lab-2", 2000, 1);
  TFakeClient& office = Client("node:calc-office", 3000, 1);

  TRun run = Run({"restart", "--name", "*lab-2", "--param", "queue \"A\"", "--timeout", "2"});
  EXPECT_EQ(run.Code, kCtlOk) << run.Err.toStdString();
  EXPECT_EQ(
      run.Out,
      QStringLiteral("sent Restart (unsigned) to 127.0.0.1:%1 node:calc-lab-2\n").arg(lab2.Port()));
  Settle();
  EXPECT_EQ(Commands(lab2), (QStringList{"Restart=queue \"A\""}));
  EXPECT_TRUE(Commands(lab1).isEmpty());
  EXPECT_TRUE(Commands(office).isEmpty());

  run = Run({"restart", "--address", QStringLiteral("127.0.0.1:%1").arg(office.Port()), "--name",
             "*lab-1", "--timeout", "2"});
  EXPECT_EQ(run.Code, kCtlOk) << run.Err.toStdString();
  Settle();
  EXPECT_EQ(Commands(office), (QStringList{"Restart="}));
  EXPECT_EQ(Commands(lab1), (QStringList{"Restart="}));
  EXPECT_EQ(Commands(lab2).size(), 1);

  run = Run({"restart", "--name", "nobody*", "--timeout", "2"});
  EXPECT_EQ(run.Code, kCtlNothing);
  EXPECT_EQ(run.Err, "tovrin-ctl: no answering client matches the selection\n");
}

TEST_F(CtlToolTest, ShutdownAsksOnATerminalAndRefusesElsewhereWithoutYes) {
  TFakeClient& client = Client("node:calc", 1000, 1);
  TRun run = Run({"shutdown", "--all"});
  EXPECT_EQ(run.Code, kCtlUsage);
  EXPECT_TRUE(run.Err.contains("give --yes"));
  EXPECT_EQ(client.Count(umtRequest), 0) << "refused before asking anyone";

  run = Run({"shutdown", "--all", "--timeout", "2"}, true, "n");
  EXPECT_EQ(run.Code, kCtlNothing);
  EXPECT_TRUE(run.Err.contains("Shut down 1 client(s)?"));
  Settle();
  EXPECT_TRUE(Commands(client).isEmpty());

  run = Run({"shutdown", "--all", "--param", "bye", "--timeout", "2"}, true, "y");
  EXPECT_EQ(run.Code, kCtlOk) << run.Err.toStdString();
  Settle();
  EXPECT_EQ(Commands(client), (QStringList{"Shut_Down=bye"}));
}

TEST_F(CtlToolTest, WaitReportsAnEffectNotSeen) {
  // A fake client keeps its presence file as it is: the restart cannot be seen.
  TFakeClient& client = Client("node:calc", 1000, 1);
  const TRun run = Run({"restart", "--all", "--wait", "--timeout", "0.5"});
  EXPECT_EQ(run.Code, kCtlNothing);
  EXPECT_TRUE(
      run.Out.endsWith(QStringLiteral("not seen 127.0.0.1:%1 node:calc\n").arg(client.Port())))
      << run.Out.toStdString();
}

TEST_F(CtlToolTest, AWaitTooShortForTheSendBudgetIsExtendedAndSaid) {
  constexpr int32_t kDefault = TUDPConnection::kMaxBytesPerTick;
  EXPECT_EQ(TCtlSession::BudgetMs(0, 120, kDefault), 0);
  EXPECT_EQ(TCtlSession::BudgetMs(1, 120, kDefault), 500 + TCtlSession::kAnswerAllowanceMs);
  // 1092 datagrams of 120 bytes fit in one drain of 131072 bytes; one more needs a second.
  EXPECT_EQ(TCtlSession::BudgetMs(1092, 120, kDefault), 500 + TCtlSession::kAnswerAllowanceMs);
  EXPECT_EQ(TCtlSession::BudgetMs(1093, 120, kDefault), 1000 + TCtlSession::kAnswerAllowanceMs);
  EXPECT_EQ(TCtlSession::BudgetMs(4369, 120, 4 * kDefault), 500 + TCtlSession::kAnswerAllowanceMs);
  EXPECT_EQ(TCtlSession::BudgetMs(4370, 120, 4 * kDefault), 1000 + TCtlSession::kAnswerAllowanceMs);

  // The console's setting is the budget: the default, and one stored.
  Client("node:calc", 1000, 1);
  for (const int32_t stored : {0, 4 * kDefault}) {
    if (stored > 0) {
      TRegistryKey key;
      ASSERT_TRUE(key.OpenKey(kSettingsKey, true));
      key.WriteInteger(QStringLiteral("SendBytesPerDrain"), stored);
      CreateServerSettings();
    }
    const TRun run = Run({"list", "--timeout", "0.1"});
    EXPECT_EQ(run.Code, kCtlOk);
    EXPECT_TRUE(run.Err.startsWith(
        QStringLiteral("tovrin-ctl: asking 1 clients takes 1 s at the send budget of %1 bytes "
                       "per 500 ms; waiting 1 s instead of 0.1 s")
            .arg(stored > 0 ? stored : kDefault)))
        << run.Err.toStdString();
  }
}

}  // namespace
