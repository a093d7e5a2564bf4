// The history with the real parts: the console's roster on loopback recording through the feed
// into a real SQLite file, real tovrin-client processes that sign their answers, are stopped,
// and come back with another key. The test ticks the roster by hand, each tick a little more
// than the answer time after the last, as the console's timer would.

#include <gtest/gtest.h>
#include <signal.h>

#include "cluster/ServerSettings.h"
#include "history/ClientHealth.h"
#include "history/HistoryReader.h"
#include "history/HistoryRecorder.h"
#include "history/HistoryRosterFeed.h"
#include "net/SigningKeys.h"
#include "roster/Roster.h"
#include "tests/ClusterRun.h"
#include "tests/PrivateNetwork.h"
#include "tests/common/EventWait.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

const QString kLoopbackIP = QStringLiteral("127.0.0.1");

class HistoryEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateServerSettings();
    TRosterOptions options;
    options.TickInterval = 3600000;  // the test ticks
    options.LocalAddresses = [] { return QStringList{kLoopbackIP}; };
    options.DropAfterMissedTicks = 5;
    // One request a tick: the test ticks by hand, faster than a resend could fall due.
    options.RetriesPerTick = 0;
    FRoster = std::make_unique<TRoster>(options);
    FRecorder = std::make_unique<THistoryRecorder>(
        FSandbox.Path("history.sqlite"), FSandbox.Path("history.lock"), THistoryRetention{});
    FFeed = std::make_unique<THistoryRosterFeed>(*FRecorder);
    FRoster->SetOnEvent([this](const TRosterEvent& AEvent) { FFeed->Event(AEvent); });
    FRoster->SetOnTick([this] { FFeed->Tick(*FRoster); });
  }
  void TearDown() override {
    if (FRoster) FRoster->Stop();
    FRoster.reset();
    FFeed.reset();
    FRecorder.reset();
    FreeServerSettings();
  }

  QString KeyFile(const QString& AName) {
    const QString path = FSandbox.Path(AName);
    WriteKeyPair(path, *TSecretKey::Generate(), AName);
    return path;
  }
  bool StartWith(int32_t ACount) {
    if (!ProcessEventsUntil([&] { return FRun.PresenceFiles().size() == ACount; }, 15000))
      return false;
    return FRoster->Start() &&
           ProcessEventsUntil([&] { return FRoster->ClientList().Count() == ACount; }, 15000);
  }
  void Tick() {
    FRoster->TimerTick();
    ProcessEventsUntil([] { return false; }, int(TRoster::kAnswerTimeMs) + 300);
  }
  // What the file holds of the client at APort, all of it.
  std::vector<THistorySample> Samples(THistoryReader& AReader, int32_t APort) {
    for (const THistoryClient& c : AReader.Clients())
      if (c.Address == TClientAddress{kLoopbackIP, APort})
        return AReader.Samples(c.Id, FStart, HistoryNow() + 1);
    return {};
  }

  TestSandbox FSandbox;
  TClusterRun FRun{FSandbox.Path(QStringLiteral("run"))};
  std::unique_ptr<TRoster> FRoster;
  std::unique_ptr<THistoryRecorder> FRecorder;
  std::unique_ptr<THistoryRosterFeed> FFeed;
  const int64_t FStart = HistoryNow();
};

}  // namespace

TEST_F(HistoryEndToEndTest, RecordsAnswerTimesLossClockSkewAndAKeyChange) {
  // Its clients' ports are other end-to-end tests' too.
  if (RanInPrivateNetwork(QStringLiteral("HistoryEndToEndTest"))) return;
  const QString first = KeyFile("first.key"), second = KeyFile("second.key");
  QProcess& keyed = FRun.StartClients(
      "keyed", {"--port", "21000", "--name-suffix", "keyed", "--client-key", first});
  QProcess& plain = FRun.StartClients("plain", {"--port", "21100", "--name-suffix", "plain"});
  ASSERT_TRUE(StartWith(2)) << FRun.Logs().toStdString();
  for (int i = 0; i < 3; ++i) Tick();

  // The plain client stopped across two ticks: its requests fall due unanswered.
  ::kill(pid_t(plain.processId()), SIGSTOP);
  Tick();
  Tick();
  Tick();
  ::kill(pid_t(plain.processId()), SIGCONT);
  ASSERT_TRUE(ProcessEventsUntil([&] { return FRoster->NotRespondingCount() == 0; }, 5000));

  // The keyed client comes back on its port with another key.
  ::kill(pid_t(keyed.processId()), SIGKILL);
  keyed.waitForFinished(5000);
  FRun.StartClients("rekeyed",
                    {"--port", "21000", "--name-suffix", "keyed", "--client-key", second});
  bool changed = false;
  for (int i = 0; i < 10 && !changed; ++i) {
    Tick();
    changed = !FRoster->Verified(FRoster->ClientList().ClientIndex(kLoopbackIP, 21000));
  }
  ASSERT_TRUE(changed) << FRun.Logs().toStdString();
  Tick();
  FRecorder->WaitIdle();
  ASSERT_TRUE(FRecorder->Recording()) << FRecorder->TakeNotice().toStdString();

  THistoryReader reader(FSandbox.Path("history.sqlite"));
  const std::vector<THistorySample> signedTicks = Samples(reader, 21000);
  const std::vector<THistorySample> plainTicks = Samples(reader, 21100);
  ASSERT_GE(signedTicks.size(), 7u);
  ASSERT_GE(plainTicks.size(), 7u);
  // Answer times of loopback, to the ms; the clocks are one here, up to a stamp's way.
  EXPECT_GE(signedTicks[1].AnswerMs, 0);
  EXPECT_LT(signedTicks[1].AnswerMs, 2000);
  ASSERT_TRUE(signedTicks[1].ClockSkewMs);
  EXPECT_LT(std::abs(*signedTicks[1].ClockSkewMs), 2000);
  EXPECT_TRUE(signedTicks[1].Verified);
  EXPECT_FALSE(plainTicks[1].ClockSkewMs);
  EXPECT_FALSE(signedTicks.back().Verified);

  int32_t attempts = 0, unanswered = 0, notResponding = 0;
  for (const THistorySample& s : plainTicks) {
    attempts += s.Attempts;
    unanswered += s.Unanswered;
    if (s.State == hsNotResponding) ++notResponding;
  }
  EXPECT_GE(notResponding, 1);
  EXPECT_GE(unanswered, 1);
  EXPECT_LE(unanswered, 3) << "only requests of the stopped ticks went unanswered";
  EXPECT_GE(attempts, int32_t(plainTicks.size()) - 1);
  const TClientHealth health = HealthFromSamples(plainTicks, plainTicks.back().Time + 1, 15);
  ASSERT_TRUE(health.LossPercent && health.AnswerMsP50);
  EXPECT_NEAR(*health.LossPercent, 100.0 * unanswered / attempts, 1e-9);

  const std::vector<THistoryEvent> events = reader.Events(std::nullopt, FStart, HistoryNow() + 1);
  const auto keyChange = std::find_if(
      events.begin(), events.end(), [](const THistoryEvent& e) { return e.Kind == heKeyChanged; });
  ASSERT_NE(keyChange, events.end());
  EXPECT_EQ(keyChange->Client, (TClientAddress{kLoopbackIP, 21000}));
  EXPECT_FALSE(keyChange->Text.isEmpty());
}
