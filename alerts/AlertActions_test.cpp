// The actions against real parts: a private D-Bus session bus (dbus-daemon) with a recording
// notification service, and hook programs run by the real process machinery.
#include "alerts/AlertActions.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "alerts/FakeCluster_testutil.h"
#include "alerts/FakeNotifications_testutil.h"
#include "tests/common/EventWait.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// The first tick gives the engine the full list; the drops reach it in the second, whose first
// notice is returned. AClients must not be empty: without a drop there is no notice and at(0)
// throws.
TAlertNotice DropNotice(TFakeCluster& ACluster, std::initializer_list<int> AClients) {
  TAlertEngine engine(ParseAlertRules(DefaultAlertRules(), {}));
  engine.Tick(ACluster.NextTick());
  for (int i : AClients) ACluster.Drop(i);
  return engine.Tick(ACluster.NextTick()).at(0);
}

}  // namespace

TEST(DesktopNotifierTest, AGroupedNoticeIsOneNotifyAndItsActionOpensTheFirstClient) {
  TPrivateBus bus;
  ASSERT_FALSE(bus.Address.isEmpty()) << "dbus-daemon did not start";
  QDBusConnection service = bus.Connect(QStringLiteral("service"));
  TFakeNotifications fake;
  ASSERT_TRUE(fake.Register(service));

  // The notifier gets a connection of its own, so its call and the signal sent back really cross
  // the bus.
  TDesktopNotifier notifier(bus.Connect(QStringLiteral("notifier")));
  std::vector<TClientAddress> opened;
  notifier.OnOpenDetails = [&](const TClientAddress& AAddress) { opened.push_back(AAddress); };
  QStringList logged;
  notifier.OnLog = [&](const QString& AText) { logged << AText; };

  TFakeCluster cluster(60);
  TAlertEngine engine(ParseAlertRules(DefaultAlertRules(), {}));
  TAlertActions actions(engine.Rules().Settings, &notifier);
  actions.OnLog = [&](const QString& AText) { logged << AText; };
  engine.Tick(cluster.NextTick());
  // Drops 5 to 54 make 50 clients. The engine sorts names as text, where "lab-10" comes before
  // "lab-5", so client 10 leads the notice.
  for (int i = 5; i < 55; ++i) cluster.Drop(i);
  actions.Dispatch(engine.Tick(cluster.NextTick()), engine.Rules(), cluster.NowMs());
  ASSERT_TRUE(ProcessEventsUntil([&] { return !fake.Calls.empty(); }, 5000));
  // The condition is never true, so this runs the loop for the full 200 ms and gives a second
  // Notify time to show up before the count is checked.
  ProcessEventsUntil([] { return false; }, 200);  // nothing more comes
  ASSERT_EQ(fake.Calls.size(), 1u);
  EXPECT_EQ(fake.Calls[0].Summary, QStringLiteral("警报 dropped"));
  EXPECT_TRUE(fake.Calls[0].Body.startsWith(QStringLiteral("50 个客户端已掉线: lab-10, lab-11")))
      << fake.Calls[0].Body.toStdString();
  EXPECT_EQ(fake.Calls[0].Actions, (QStringList{"details", "查看详情"}));
  ASSERT_EQ(logged.size(), 1);
  EXPECT_TRUE(logged[0].startsWith(QStringLiteral("警报 dropped: 50 个客户端")))
      << logged[0].toStdString();

  // The service tells that the operator took the action of notification 41.
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                   QStringLiteral("org.freedesktop.Notifications"),
                                                   QStringLiteral("ActionInvoked"));
  // "details" is the key of the action pair checked above; "查看详情" is only its label.
  signal << uint(41) << QStringLiteral("details");
  ASSERT_TRUE(service.send(signal));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !opened.empty(); }, 5000));
  EXPECT_EQ(opened[0], cluster.Client(10).Address);

  // Resolved: a second call, without the action.
  for (int i = 5; i < 55; ++i) cluster.Rejoin(i);
  actions.Dispatch(engine.Tick(cluster.NextTick()), engine.Rules(), cluster.NowMs());
  ASSERT_TRUE(ProcessEventsUntil([&] { return fake.Calls.size() == 2; }, 5000));
  EXPECT_TRUE(fake.Calls[1].Body.startsWith(QStringLiteral("50 个客户端已恢复 (已掉线)")));
  EXPECT_TRUE(fake.Calls[1].Actions.isEmpty());
}

TEST(DesktopNotifierTest, NoServiceOnTheBusIsALogLineNotAHang) {
  TPrivateBus bus;
  ASSERT_FALSE(bus.Address.isEmpty());
  TDesktopNotifier notifier(bus.Connect(QStringLiteral("notifier")));
  QStringList logged;
  notifier.OnLog = [&](const QString& AText) { logged << AText; };
  TFakeCluster cluster(3);
  // Notify has no result to check here; the failure comes back later through OnLog, hence the
  // wait.
  notifier.Notify(DropNotice(cluster, {1}));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !logged.isEmpty(); }, 5000));
  EXPECT_TRUE(logged[0].startsWith(QStringLiteral("桌面通知失败")));
}

namespace {

// Track captures this, so a hook must not outlive the fixture whose Logged it fills.
struct AlertHookTest : ::testing::Test {
  TestSandbox Sandbox;
  QStringList Logged;

  // The owner's execute bit is needed because the hook is started directly as a program. The file
  // is closed when this returns, before the hook runs; Linux refuses to execute a file still open
  // for writing.
  QString Script(const QString& AName, const QByteArray& ABody) {
    const QString path = Sandbox.Path(AName);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + ABody);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
  }
  void Track(TAlertHook& AHook) {
    AHook.OnLog = [this](const QString& AText) { Logged << AText; };
  }
};

}  // namespace

TEST_F(AlertHookTest, NamesReachTheHookAsDataNeverThroughAShell) {
  const QString marker = Sandbox.Path(QStringLiteral("ran"));
  // arg() replaces every %1 with the marker path. Each of the four shell forms would create a file
  // with its own suffix, so a failure tells which form was run.
  const QString name =
      QStringLiteral("lab; touch %1-a $(touch %1-b) `touch %1-c` && touch %1-d").arg(marker);
  TFakeCluster cluster(2, name);
  const TAlertNotice notice = DropNotice(cluster, {1});
  // The space in the file name proves that the path is not split into words. $0 is the script's
  // own path, so its output files land beside it. cat returns only at end of input, so the hook
  // can finish only if Run closes its stdin.
  const QString hook =
      Script(QStringLiteral("hook with space"),
             "printf '%s' \"$TOVRIN_ALERT_CLIENTS\" > \"$0.clients\"\n"
             "printf '%s' \"$TOVRIN_ALERT_RULE $TOVRIN_ALERT_STATE\" > \"$0.rule\"\n"
             "cat > \"$0.stdin\"\necho first line\necho second line\nexit 3\n");
  TAlertHook runner(10, 10);
  Track(runner);
  ASSERT_TRUE(runner.Run(hook, notice, cluster.NowMs()));
  ASSERT_TRUE(ProcessEventsUntil([&] { return runner.Running() == 0; }, 10000));

  const auto read = [](const QString& APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  };
  // The cluster appends the index to the name prefix, so client 1 is name + "1".
  EXPECT_EQ(read(hook + ".clients"), name + "1");
  EXPECT_EQ(read(hook + ".rule"), QStringLiteral("dropped firing"));
  const QJsonObject input = QJsonDocument::fromJson(read(hook + ".stdin").toUtf8()).object();
  EXPECT_EQ(input["clients"].toArray()[0].toObject()["name"].toString(), name + "1");
  EXPECT_EQ(input["state"].toString(), QStringLiteral("firing"));
  for (const char* suffix : {"-a", "-b", "-c", "-d"})
    EXPECT_FALSE(QFile::exists(marker + suffix)) << suffix;
  ASSERT_EQ(Logged.size(), 1);
  EXPECT_TRUE(Logged[0].contains(QStringLiteral("退出码 3: first line | second line")))
      << Logged[0].toStdString();
}

TEST_F(AlertHookTest, AHangingHookIsKilledAtItsTimeout) {
  // exec replaces the shell with sleep, so the process that gets killed is the sleeper itself and
  // none is left behind.
  const QString hook = Script(QStringLiteral("hang"), "echo waiting\nexec sleep 60\n");
  TFakeCluster cluster(2);
  TAlertHook runner(1, 10);
  Track(runner);
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(runner.Run(hook, DropNotice(cluster, {0}), cluster.NowMs()));
  ASSERT_TRUE(ProcessEventsUntil([&] { return runner.Running() == 0; }, 10000));
  // The limit is 1 s, but Qt's default coarse timers may fire up to 5% early, so 900 ms is the
  // lower bound. The upper bound is far below the 60 s sleep.
  EXPECT_GE(clock.elapsed(), 900);
  EXPECT_LT(clock.elapsed(), 5000);
  // A timeout logs twice: when the timer kills the hook, and when the process has ended, with the
  // output it wrote until then.
  ASSERT_EQ(Logged.size(), 2);
  EXPECT_TRUE(Logged[0].contains(QStringLiteral("超过 1 秒, 已终止")));
  EXPECT_TRUE(Logged[1].contains(QStringLiteral("被信号终止: waiting"))) << Logged[1].toStdString();
}

TEST_F(AlertHookTest, HooksBeyondTheRateAreSkippedUntilAMinuteHasPassed) {
  const QString hook = Script(QStringLiteral("quick"), "exit 0\n");
  TFakeCluster cluster(2);
  const TAlertNotice notice = DropNotice(cluster, {0});
  TAlertHook runner(10, 2);
  Track(runner);
  const int64_t t = cluster.NowMs();
  EXPECT_TRUE(runner.Run(hook, notice, t));
  EXPECT_TRUE(runner.Run(hook, notice, t + 1000));
  // At t + 59000 the starts at t and t + 1000 both lie within the last minute, so the rate of 2 is
  // used up. At t + 60000 the first has expired and one place is free.
  EXPECT_FALSE(runner.Run(hook, notice, t + 59000));
  EXPECT_TRUE(runner.Run(hook, notice, t + 60000));
  EXPECT_TRUE(Logged.contains(QStringLiteral("钩子 %1 未运行: 每分钟最多 2 次").arg(hook)));
  // Hooks run side by side; all must have ended before the runner and the sandbox go.
  ASSERT_TRUE(ProcessEventsUntil([&] { return runner.Running() == 0; }, 10000));
}

TEST_F(AlertHookTest, AMissingProgramIsLogged) {
  TFakeCluster cluster(2);
  TAlertHook runner(10, 10);
  Track(runner);
  // Run still returns true: it reports that a start was tried, and the failure follows as a log
  // line.
  ASSERT_TRUE(runner.Run(Sandbox.Path(QStringLiteral("absent")), DropNotice(cluster, {0}),
                         cluster.NowMs()));
  ASSERT_TRUE(ProcessEventsUntil([&] { return runner.Running() == 0; }, 10000));
  ASSERT_EQ(Logged.size(), 1);
  EXPECT_TRUE(Logged[0].contains(QStringLiteral("不能启动"))) << Logged[0].toStdString();
}
