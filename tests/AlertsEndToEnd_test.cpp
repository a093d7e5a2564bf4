// The alerts with the real parts: the roster of the console on loopback, real tovrin-client
// processes that are killed and stopped, and a notification service on a session bus of the
// test's own. The roster's ticks are called by the test, each a little more than the answer time
// after the last, as the console's timer would.

#include <gtest/gtest.h>
#include <signal.h>

#include "alerts/AlertActions.h"
#include "alerts/FakeNotifications_testutil.h"
#include "alerts/RosterAlertFeed.h"
#include "cluster/ServerSettings.h"
#include "roster/Roster.h"
#include "tests/ClusterRun.h"
#include "tests/common/EventWait.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

class AlertsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FBus.Address.isEmpty()) << "dbus-daemon did not start";
    ASSERT_TRUE(FFake.Register(FBus.Connect(QStringLiteral("service"))));
    CreateServerSettings();
    TRosterOptions options;
    options.TickInterval = 3600000;  // the test ticks
    options.LocalAddresses = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
    options.DropAfterMissedTicks = 2;
    // One request a tick: the test ticks by hand, faster than a resend could fall due.
    options.RetriesPerTick = 0;
    FRoster = std::make_unique<TRoster>(options);
    FRoster->SetOnEvent([this](const TRosterEvent& AEvent) { FFeed.OnRosterEvent(AEvent); });
    FNotifier = std::make_unique<TDesktopNotifier>(FBus.Connect(QStringLiteral("notifier")));
    FActions = std::make_unique<TAlertActions>(FEngine.Rules().Settings, FNotifier.get());
  }
  void TearDown() override {
    if (FRoster) FRoster->Stop();
    FRoster.reset();
    FreeServerSettings();
  }

  // Starts the roster once the clients' presence files are there, and waits until it lists them.
  bool StartWith(int32_t ACount) {
    if (!ProcessEventsUntil([&] { return FRun.PresenceFiles().size() == ACount; }, 15000))
      return false;
    return FRoster->Start() && Listed(ACount);
  }
  bool Listed(int32_t ACount) {
    return ProcessEventsUntil([&] { return FRoster->ClientList().Count() == ACount; }, 15000);
  }
  // One tick of the console: the roster's, then the alerts'; the answers to its requests come in
  // during the wait after it.
  void Tick() {
    FRoster->TimerTick();
    FActions->Dispatch(FEngine.Tick(FFeed.TakeTick(*FRoster, QDateTime::currentMSecsSinceEpoch())),
                       FEngine.Rules(), QDateTime::currentMSecsSinceEpoch());
    ProcessEventsUntil([] { return false; }, int(TRoster::kAnswerTimeMs) + 300);
  }
  QStringList Bodies() const {
    QStringList bodies;
    for (const TNotifyCall& call : FFake.Calls) bodies << call.Body;
    return bodies;
  }

  TestSandbox FSandbox;
  TClusterRun FRun{FSandbox.Path(QStringLiteral("run"))};
  TPrivateBus FBus;
  TFakeNotifications FFake;
  std::unique_ptr<TRoster> FRoster;
  TRosterAlertFeed FFeed;
  TAlertEngine FEngine{ParseAlertRules(DefaultAlertRules(), QStringLiteral("defaults"))};
  std::unique_ptr<TDesktopNotifier> FNotifier;
  std::unique_ptr<TAlertActions> FActions;
};

}  // namespace

TEST_F(AlertsEndToEndTest, KilledClientsAreOneNoticeAtTheirDropAndOneResolvedWhenTheyReturn) {
  FRun.StartClients(QStringLiteral("steady"), {"--name-suffix", "steady", "--port", "21000"});
  QProcess& victims = FRun.StartClients(
      QStringLiteral("victims"), {"--count", "3", "--name-suffix", "victim", "--port", "21100"});
  ASSERT_TRUE(StartWith(4)) << FRun.Logs().toStdString();
  Tick();

  ::kill(pid_t(victims.processId()), SIGKILL);
  victims.waitForFinished(5000);
  Tick();  // asked
  Tick();  // missed once: not responding, no alert by default
  EXPECT_TRUE(FFake.Calls.empty()) << Bodies().join('\n').toStdString();
  Tick();  // missed twice: dropped
  ASSERT_TRUE(ProcessEventsUntil([&] { return !FFake.Calls.empty(); }, 5000));
  Tick();
  Tick();
  ASSERT_EQ(FFake.Calls.size(), 1u) << Bodies().join('\n').toStdString();
  EXPECT_TRUE(FFake.Calls[0].Body.startsWith(QStringLiteral("3 个客户端已掉线: ")))
      << FFake.Calls[0].Body.toStdString();
  EXPECT_EQ(FFake.Calls[0].Body.count(QStringLiteral("victim")), 3);

  FRun.StartClients(QStringLiteral("back"),
                    {"--count", "3", "--name-suffix", "victim", "--port", "21100"});
  ASSERT_TRUE(ProcessEventsUntil([&] { return FRun.PresenceFiles().size() == 4; }, 15000));
  FRoster->FindClients();
  ASSERT_TRUE(Listed(4)) << FRun.Logs().toStdString();
  Tick();
  ASSERT_TRUE(ProcessEventsUntil([&] { return FFake.Calls.size() == 2; }, 5000));
  EXPECT_TRUE(FFake.Calls[1].Body.startsWith(QStringLiteral("3 个客户端已恢复 (已掉线)")))
      << FFake.Calls[1].Body.toStdString();
  Tick();
  EXPECT_EQ(FFake.Calls.size(), 2u) << Bodies().join('\n').toStdString();
}

TEST_F(AlertsEndToEndTest, AClientStoppedAcrossOneTickGivesNoNotice) {
  QProcess& sleeper =
      FRun.StartClients(QStringLiteral("sleeper"), {"--name-suffix", "sleeper", "--port", "21200"});
  ASSERT_TRUE(StartWith(1)) << FRun.Logs().toStdString();
  Tick();
  ::kill(pid_t(sleeper.processId()), SIGSTOP);
  Tick();  // asked
  Tick();  // that request was due unanswered: it missed one tick
  EXPECT_EQ(FRoster->NotRespondingCount(), 1);
  ::kill(pid_t(sleeper.processId()), SIGCONT);
  ASSERT_TRUE(ProcessEventsUntil([&] { return FRoster->NotRespondingCount() == 0; }, 5000));
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(FRoster->ClientList().Count(), 1);
  EXPECT_TRUE(FFake.Calls.empty()) << Bodies().join('\n').toStdString();
  EXPECT_TRUE(FEngine.Active().empty());
}
