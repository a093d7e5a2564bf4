/*
 * Runs a TSimulatedClient on the loopback address and talks to it through a TTestConsole, as the
 * console would. Started builds and starts a client in the sandbox's client folder, and Ask
 * fetches its description; the tests compare that with the profile, the client's getters and the
 * presence file on disk. Messages are handled in the order they are sent, so an answer to a
 * request also shows that the commands sent before it have been dealt with. Tests that expect
 * silence wait for a set time instead.
 */
#include "tools/SimulatedClient.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <functional>

#include "agent/ClientAgent_testutil.h"
#include "net/Protocol.h"
#include "tests/common/TestConsole.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// Only the first port tried: Start may settle on one up to 9 higher, so the tests ask the client
// for its Port().
const int32_t kClientPort = TestPort(10);

class SimulatedClientTest : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, so ClientDir already holds its path.
  SimulatedClientTest() { QDir().mkpath(ClientDir); }

  std::unique_ptr<TSimulatedClient> Started(TClientProfile profile,
                                            std::function<void()> onFinished = {}) {
    auto client =
        std::make_unique<TSimulatedClient>(std::move(profile), ClientDir, QStringLiteral("node7"));
    // Set before Start, because the agent's thread may use the handler as soon as it runs.
    client->SetOnFinished(std::move(onFinished));
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(client->Start(kClientPort, LoopbackOnly));
    return client;
  }
  std::unique_ptr<TClientInfo> Ask(const TSimulatedClient& client) {
    return Console.Ask(client.Port());
  }

  // Declared first because ClientDir's initializer uses it; it is also destroyed last, after the
  // console.
  TestSandbox Sandbox;
  QString ClientDir = Sandbox.Root() + QStringLiteral("/Clients_V4/");
  TTestConsole Console;
};

TEST_F(SimulatedClientTest, StartLeavesAPresenceFileAndStopRemovesIt) {
  auto client = Started({});
  ASSERT_TRUE(client->Running());
  EXPECT_EQ(client->PresencePath(), ClientDir + QStringLiteral("node7_%1.clt").arg(client->Port()));
  const auto presence = ReadPresence(client->PresencePath());
  ASSERT_TRUE(presence);
  EXPECT_EQ(presence->OwnerIP(), kLoopback);
  EXPECT_EQ(presence->OwnerPort(), client->Port());
  EXPECT_EQ(presence->FileID(), client->PresenceFileID());
  client->Stop();
  EXPECT_FALSE(client->Running());
  // PresencePath still gives the path after Stop, so the check looks at the file that was there.
  EXPECT_FALSE(QFile::exists(client->PresencePath()));
}

TEST_F(SimulatedClientTest, AnswersClientInfoWithItsDescription) {
  TClientProfile profile;
  profile.Name = QStringLiteral("node7:calc-demo-2");
  profile.ExeLocation = QStringLiteral("/opt/calc/tovrin-client");
  profile.CPUSpeed = 2394.5;
  profile.Cores = 6;
  auto client = Started(profile);
  const auto info = Ask(*client);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->IPAddress(), kLoopback);
  EXPECT_EQ(info->IPPort(), client->Port());
  EXPECT_EQ(info->Name(), profile.Name);
  EXPECT_EQ(info->ExeLocation(), profile.ExeLocation);
  EXPECT_EQ(info->CPUSpeed(), 2394.5);
  EXPECT_EQ(info->NrCores(), 6);
  // The default job takes 5 seconds, so an answer within that time still shows the first one.
  EXPECT_EQ(info->CurrentJob(), QStringLiteral("Job 1"));
}

TEST_F(SimulatedClientTest, OtherRequestsAndMessagesGetNoAnswer) {
  auto client = Started({});
  // Differs from the real request only in case, so this also shows that request names are matched
  // exactly.
  Console.Request(client->Port(), QStringLiteral("client_info"));
  Console.Request(client->Port(), QStringLiteral("Job_Info"));
  // Answers come in order: the first one answers the last request.
  const auto info = Ask(*client);
  EXPECT_TRUE(info);
  // Ask has taken the one answer due; a second would mean that one of the other messages was
  // answered too.
  EXPECT_TRUE(Console.QuietFor(1000));
}

TEST_F(SimulatedClientTest, JobsDoneGrowAndRestartResetsThemWithANewPresenceFile) {
  TClientProfile profile;
  profile.JobSeconds = 0.5;
  auto client = Started(profile);
  const int32_t firstFileID = client->PresenceFileID();
  int32_t done = 0;
  QElapsedTimer clock;
  clock.start();
  // Two jobs of 0.5 s are done after about a second; the 30 s limit only keeps a stuck client from
  // hanging the test.
  while (done < 2 && clock.elapsed() < 30000) {
    const auto info = Ask(*client);
    ASSERT_TRUE(info);
    EXPECT_GE(info->NrJobsDone(), done);
    done = info->NrJobsDone();
    EXPECT_EQ(info->CurrentJob(), QStringLiteral("Job %1").arg(done + 1));
    // Slower than the client's limit of answers to one address (5 a second).
    QTest::qWait(250);
  }
  ASSERT_GE(done, 2);

  // Command and request go out in one drain and are handled back to back.
  Console.Command(client->Port(), protocol::kRestart, QStringLiteral("C:\\Jobs\\"));
  const auto info = Ask(*client);
  ASSERT_TRUE(info);
  // Holds as long as the answer is made within 0.5 s of the restart, before the first new job is
  // done.
  EXPECT_EQ(info->NrJobsDone(), 0);
  const auto presence = ReadPresence(client->PresencePath());
  ASSERT_TRUE(presence);
  // The restart rewrites the file under the same path, so the higher ID is what tells the new one
  // from the old.
  EXPECT_GT(presence->FileID(), firstFileID);
  EXPECT_EQ(presence->FileID(), client->PresenceFileID());
}

TEST_F(SimulatedClientTest, AClientOfSoManyJobsIdlesOnceTheyAreDone) {
  TClientProfile profile;
  profile.JobSeconds = 0.3;
  profile.Jobs = 2;
  auto client = Started(profile);
  const auto working = Ask(*client);
  ASSERT_TRUE(working);
  EXPECT_EQ(working->CurrentJob(), QStringLiteral("Job 1"));
  // Both jobs count, the running one included: 2 - 0 = 2.
  EXPECT_EQ(working->JobQueueLength(), 2);
  // Two jobs of 0.3 s end after 0.6 s, so 0.8 s is past the last one.
  QTest::qWait(800);
  const auto idle = Ask(*client);
  ASSERT_TRUE(idle);
  EXPECT_EQ(idle->CurrentJob(), QString());
  EXPECT_EQ(idle->JobQueueLength(), 0);
  // Stays at the profile's limit however long the client idles.
  EXPECT_EQ(idle->NrJobsDone(), 2);
  // A restart starts the jobs again.
  Console.Command(client->Port(), protocol::kRestart, QString());
  const auto again = Ask(*client);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->CurrentJob(), QStringLiteral("Job 1"));
}

TEST_F(SimulatedClientTest, ShutDownRemovesThePresenceFileAndEndsTheClient) {
  // Written on the agent's thread and read on this one, hence atomic; declared before the client
  // so that it outlives the callback that refers to it.
  std::atomic<bool> finished{false};
  auto client = Started({}, [&] { finished = true; });
  const QString path = client->PresencePath();
  Console.Command(client->Port(), protocol::kShutDown, QString());
  // The command is carried out on another thread, so the test waits for the callback before it
  // looks at the client.
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.load(); }, kAnswerBound));
  EXPECT_TRUE(client->Finished());
  EXPECT_FALSE(client->Running());
  EXPECT_FALSE(QFile::exists(path));
}

TEST_F(SimulatedClientTest, EmptyAndUnknownCommandsChangeNothing) {
  auto client = Started({});
  const int32_t fileID = client->PresenceFileID();
  // Would come into being if a command's parameter were run or opened as a file.
  const QString outside = Sandbox.Path(QStringLiteral("created-by-command"));
  Console.Command(client->Port(), protocol::kEmpty, QStringLiteral("touch ") + outside);
  Console.Command(client->Port(), QStringLiteral("Format"), outside);
  // Command names are matched by case as well, so this one must not end the client.
  Console.Command(client->Port(), QStringLiteral("shut_down"), QString());
  // The answer comes after the three commands, so the checks below see their full effect.
  EXPECT_TRUE(Ask(*client));
  EXPECT_TRUE(client->Running());
  EXPECT_EQ(client->PresenceFileID(), fileID);
  EXPECT_TRUE(QFile::exists(client->PresencePath()));
  EXPECT_FALSE(QFile::exists(outside));
}

TEST_F(SimulatedClientTest, DamagedAnswerDoesNotRead) {
  TClientProfile profile;
  profile.Damaged = true;
  auto client = Started(profile);
  const int32_t id = Console.Request(client->Port());
  const auto answer = Console.Next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ReplyID(), id);
  // Half of the contents is still sent: the message arrives whole with the right reply ID, and
  // only the description inside fails to read.
  EXPECT_GT(answer->MsgContents().Size(), 0);
  TClientInfo info;
  EXPECT_FALSE(info.ReadFromStream(answer->MsgContents()));
}

TEST_F(SimulatedClientTest, AnswerDelayHoldsTheAnswerBack) {
  TClientProfile profile;
  profile.AnswerDelay = 1500;
  auto client = Started(profile);
  QElapsedTimer clock;
  clock.start();
  const int32_t id = Console.Request(client->Port());
  // The usual bound is lengthened by the delay, which would otherwise use up part of it.
  const auto answer = Console.Next(kAnswerBound + profile.AnswerDelay);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ReplyID(), id);
  // The clock started before the request went out, so the time measured cannot be shorter than the
  // delay.
  EXPECT_GE(clock.elapsed(), profile.AnswerDelay);
}

TEST_F(SimulatedClientTest, DestroyedClientSendsNoLateAnswer) {
  TClientProfile profile;
  profile.AnswerDelay = 3000;
  auto client = Started(profile);
  Console.Request(client->Port());
  // Long enough for the request to come in, well before the answer is due.
  QTest::qWait(500);
  client.reset();
  // The answer was due 3000 ms after the request; 500 ms of waiting and 3500 ms of listening reach
  // to about 4000 ms, well past that.
  EXPECT_TRUE(Console.QuietFor(profile.AnswerDelay + 500));
}

TEST_F(SimulatedClientTest, SilentClientKeepsRunningButAnswersNothing) {
  TClientProfile profile;
  // Zero is a set value, unlike an empty optional: the client is silent from its start.
  profile.SilentAfter = 0;
  auto client = Started(profile);
  Console.Request(client->Port());
  EXPECT_TRUE(Console.QuietFor(1500));
  EXPECT_TRUE(client->Running());
  EXPECT_TRUE(QFile::exists(client->PresencePath()));
}

TEST_F(SimulatedClientTest, StartFailsCleanlyWithoutAnAddress) {
  TSimulatedClient client({}, ClientDir, QStringLiteral("node7"));
  EXPECT_FALSE(client.Start(kClientPort, [] { return QStringList(); }));
  EXPECT_FALSE(client.Running());
  // Hidden files are listed too, so a leftover whose name begins with a dot would also be noticed.
  EXPECT_TRUE(QDir(ClientDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
