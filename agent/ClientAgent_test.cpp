#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "agent/ClientAgentSetup.h"
#include "agent/ClientAgent_testutil.h"
#include "platform/PathUtils.h"
#include "tests/common/TestConsole.h"
#include "tests/common/TestFiles.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

const int32_t kAgentPort = TestPort(10);

// Linux keeps one directory per thread of the process under /proc/self/task, so the number of
// entries is the number of threads.
int ThreadCount() {
  return int(
      QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Gives each test a client folder and a console. Agents are locals of the test bodies and so are
// destroyed before these members, while the folder they remove their files from still exists.
class ClientAgentTest : public ::testing::Test {
 protected:
  ClientAgentTest() { QDir().mkpath(ClientDir); }

  // Every entry of the client folder, hidden ones included.
  QStringList Entries() const {
    return QDir(ClientDir).entryList(QDir::Files | QDir::Hidden | QDir::System);
  }
  // Gives null when no answer came, which callers have to check before using the result.
  std::unique_ptr<TClientInfo> Ask(const TClientAgent& agent) { return Console.Ask(agent.Port()); }

  TestSandbox Sandbox;
  QString ClientDir = Sandbox.Root() + QStringLiteral("/Clients_V4/");
  TTestConsole Console;
};

TEST_F(ClientAgentTest, AgentsBoundToTwoAddressesOfOneHostOnOnePortKeepAFileEach) {
  std::vector<std::unique_ptr<TClientAgent>> agents;
  for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
    TClientAgentSetup options = LoopbackAgentOptions(ClientDir, kAgentPort);
    options.BindAddress = QString::fromLatin1(address);
    agents.push_back(std::make_unique<TClientAgent>(options));
    ASSERT_TRUE(agents.back()->Start()) << agents.back()->ErrorText().toStdString();
  }
  ASSERT_EQ(agents[0]->Port(), agents[1]->Port());
  EXPECT_EQ(Entries(),
            (QStringList{QStringLiteral("node7_127.0.0.2_%1.clt").arg(agents[0]->Port()),
                         QStringLiteral("node7_127.0.0.3_%1.clt").arg(agents[0]->Port())}));
  for (const auto& agent : agents) {
    const auto presence = ReadPresence(agent->PresencePath());
    ASSERT_TRUE(presence);
    EXPECT_EQ(presence->OwnerIP(), agent->IP());
  }
  agents[0]->Stop();
  EXPECT_EQ(Entries().size(), 1);
}

// Goes through two runs of one agent object: the first ends with Stop, the second with the
// destructor, and each must remove the presence file.
TEST_F(ClientAgentTest, StartWritesThePresenceFileAndStopRemovesIt) {
  auto agent = std::make_unique<TClientAgent>(LoopbackAgentOptions(ClientDir, kAgentPort));
  ASSERT_TRUE(agent->Start()) << agent->ErrorText().toStdString();
  EXPECT_TRUE(agent->Running());
  EXPECT_EQ(agent->IP(), kLoopback);
  // The name joins the host from the options and the bound port: on port 5000 it would be
  // node7_5000.clt.
  const QString name = QStringLiteral("node7_%1.clt").arg(agent->Port());
  EXPECT_EQ(agent->PresencePath(), ClientDir + name);
  // Compares the whole listing, so a temporary file left beside the presence file fails here as
  // well.
  EXPECT_EQ(Entries(), QStringList{name});
  const auto presence = ReadPresence(agent->PresencePath());
  ASSERT_TRUE(presence);
  EXPECT_EQ(presence->OwnerIP(), kLoopback);
  EXPECT_EQ(presence->OwnerPort(), agent->Port());
  EXPECT_EQ(presence->FileID(), agent->PresenceFileID());

  agent->Stop();
  EXPECT_FALSE(agent->Running());
  EXPECT_TRUE(Entries().isEmpty());

  // The presence object was read into memory, so its ID is still at hand though Stop has removed
  // the file.
  const int32_t firstID = presence->FileID();
  ASSERT_TRUE(agent->Start());
  EXPECT_GT(agent->PresenceFileID(), firstID);
  // Copied now because the agent is gone by the time the path is checked for the last time.
  const QString path = agent->PresencePath();
  EXPECT_TRUE(QFile::exists(path));
  agent.reset();
  EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ClientAgentTest, StartFailsWithItsReasonAndLeavesNothingBehind) {
  const uint16_t first = FreePortRange(10);
  ASSERT_NE(first, 0);
  WriteFile(Sandbox.Path(QStringLiteral("plain-file")), "x");
  struct TCase {
    const char* Name;
    TAgentError Error;
    std::function<void(TClientAgentSetup&)> Change;
  };
  std::vector<std::unique_ptr<LoopbackUdp>> held;
  const TCase cases[] = {
      {"folder under a file", TAgentError::ClientFolder,
       [&](TClientAgentSetup& o) { o.ClientDir = Sandbox.Path(QStringLiteral("plain-file/c")); }},
      {"port 0", TAgentError::InvalidPort, [](TClientAgentSetup& o) { o.FirstPort = 0; }},
      {"port 65536", TAgentError::InvalidPort, [](TClientAgentSetup& o) { o.FirstPort = 65536; }},
      {"no address", TAgentError::NoPort,
       [](TClientAgentSetup& o) { o.Addresses = [] { return QStringList(); }; }},
      {"all ten ports taken", TAgentError::NoPort,
       [&](TClientAgentSetup&) { held = HoldUdpPorts(first, 10); }},
      // A directory that cannot be removed blocks the temporary name of the presence file.
      {"presence file blocked", TAgentError::PresenceFile,
       [&](TClientAgentSetup&) {
         QDir().mkpath(ClientDir + QStringLiteral(".node7_%1.clt.tmp/busy").arg(first));
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TClientAgentSetup options = LoopbackAgentOptions(ClientDir, first);
    c.Change(options);
    TClientAgent agent(std::move(options));
    EXPECT_FALSE(agent.Start());
    EXPECT_EQ(agent.Error(), c.Error);
    EXPECT_FALSE(agent.ErrorText().isEmpty());
    EXPECT_FALSE(agent.Running());
    EXPECT_TRUE(QDir(ClientDir).entryList({QStringLiteral("*.clt")}, QDir::Files).isEmpty());
    held.clear();
    // The port was given back.
    EXPECT_TRUE(LoopbackUdp(first).Bound());
  }
}

TEST_F(ClientAgentTest, ThePresenceFileIsNeverSeenHalfWritten) {
  TClientAgentSetup options = LoopbackAgentOptions(ClientDir, kAgentPort);
  options.Limits = GenerousLimits();
  TClientAgent agent(std::move(options));
  std::atomic<int> restarts{0};
  agent.SetOnRestart([&](const TAgentCommand&) { ++restarts; });
  ASSERT_TRUE(agent.Start());
  const QString path = agent.PresencePath();
  const int32_t firstID = agent.PresenceFileID();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    while (!stop) {
      ++reads;
      if (!ReadPresence(path)) ++failures;
    }
  });
  constexpr int kRewrites = 40;
  for (int i = 0; i < kRewrites; ++i) Console.Command(agent.Port(), protocol::kRestart, QString());
  const bool rewritten = QTest::qWaitFor([&] { return restarts == kRewrites; }, kAnswerBound);
  stop = true;
  reader.join();
  EXPECT_TRUE(rewritten) << restarts;
  EXPECT_GT(agent.PresenceFileID(), firstID);
  EXPECT_GT(reads, kRewrites);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Entries(), QStringList{ExtractFileName(path)});
}

// A program that tells nothing of its location is described by the program it runs in.
TEST_F(ClientAgentTest, AnswersWithTheRunningProgramAsLocationUnlessTold) {
  TClientAgent agent(LoopbackAgentOptions(ClientDir, kAgentPort));
  ASSERT_TRUE(agent.Start());
  const auto info = Ask(agent);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ExeLocation(),
            QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}

TEST_F(ClientAgentTest, AnswersEveryRequestFromTheDescriptionTheProgramUpdates) {
  TClientAgentSetup options = LoopbackAgentOptions(ClientDir, kAgentPort);
  options.Description.SetName(QStringLiteral("calc-7:lab"));
  options.Description.SetCPUSpeed(2394.5);
  options.Description.SetNrCores(6);
  options.Description.SetExeLocation(QStringLiteral("/opt/calc/solver"));
  options.Description.SetOSVersion(QStringLiteral("Calc OS 3"));
  TClientAgent agent(std::move(options));
  ASSERT_TRUE(agent.Start());
  auto info = Ask(agent);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->IPAddress(), kLoopback);
  EXPECT_EQ(info->IPPort(), agent.Port());
  EXPECT_EQ(info->Name(), QStringLiteral("calc-7:lab"));
  EXPECT_EQ(info->CPUSpeed(), 2394.5);
  EXPECT_EQ(info->NrCores(), 6);
  EXPECT_EQ(info->ExeLocation(), QStringLiteral("/opt/calc/solver"));
  EXPECT_EQ(info->OSVersion(), QStringLiteral("Calc OS 3"));
  EXPECT_TRUE(info->CurrentJob().isEmpty());

  agent.UpdateDescription([](TClientInfo& d) {
    d.SetCurrentJob(QStringLiteral("mesh-42"));
    d.SetCurrentJobPos(55);
    d.SetJobQueueLength(3);
    d.SetNrJobsDone(9);
    d.SetAverageJobDuration(120);
    d.SetIPPort(1);  // the agent's own address wins
  });
  info = Ask(agent);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->CurrentJob(), QStringLiteral("mesh-42"));
  EXPECT_EQ(info->CurrentJobPos(), 55);
  EXPECT_EQ(info->JobQueueLength(), 3);
  EXPECT_EQ(info->NrJobsDone(), 9);
  EXPECT_EQ(info->AverageJobDuration(), 120);
  EXPECT_EQ(info->IPPort(), agent.Port());
  EXPECT_EQ(info->Name(), QStringLiteral("calc-7:lab"));
}

TEST_F(ClientAgentTest, UpdatesFromAnotherThreadNeverTearAnAnswer) {
  TClientAgentSetup options = LoopbackAgentOptions(ClientDir, kAgentPort);
  options.Limits = GenerousLimits();
  TClientAgent agent(std::move(options));
  const auto job = [&agent](int32_t i) {
    agent.UpdateDescription([i](TClientInfo& d) {
      d.SetNrJobsDone(i);
      d.SetJobQueueLength(i);
      d.SetCurrentJob(QStringLiteral("Job %1").arg(i));
    });
  };
  job(0);
  ASSERT_TRUE(agent.Start());
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    for (int32_t i = 1; !stop; ++i) job(i);
  });
  std::set<int32_t> seen;
  for (int i = 0; i < 60; ++i) {
    const auto info = Ask(agent);
    if (!info) break;
    EXPECT_EQ(info->JobQueueLength(), info->NrJobsDone());
    EXPECT_EQ(info->CurrentJob(), QStringLiteral("Job %1").arg(info->NrJobsDone()));
    seen.insert(info->NrJobsDone());
  }
  stop = true;
  worker.join();
  EXPECT_GT(seen.size(), 1u) << "the answers did not follow the updates";
}

// Sends six requests with unacceptable sender addresses, then a valid one. The seven together stay
// within the default burst of ten answers per address, so pacing cannot be what silences the six.
TEST_F(ClientAgentTest, OnlyADottedIPv4SenderIsAnswered) {
  TClientAgent agent(LoopbackAgentOptions(ClientDir, kAgentPort));
  ASSERT_TRUE(agent.Start());
  const LoopbackUdp console;
  ASSERT_TRUE(console.Bound());
  // Names are never looked up, and one host has one text only.
  for (const char* declared : {"localhost", "127.1", "127.0.0.01", " 127.0.0.1", "::1", ""})
    ASSERT_TRUE(console.SendTo(uint16_t(agent.Port()),
                               ConsoleDatagram(umtRequest, protocol::kClientInfo, console.Port(),
                                               nullptr, {}, QString::fromLatin1(declared))));
  int32_t id = -1;
  ASSERT_TRUE(
      console.SendTo(uint16_t(agent.Port()),
                     ConsoleDatagram(umtRequest, protocol::kClientInfo, console.Port(), &id)));
  // Handled in order: the first answer is the last request's.
  const auto datagram = console.ReceiveBlocking();
  ASSERT_TRUE(datagram);
  const auto answer = Decoded(datagram->Data);
  ASSERT_TRUE(answer);
  // An answer to any of the six would have arrived first, carrying another ID.
  EXPECT_EQ(answer->ReplyID(), id);
}

// A console's declared address this host cannot send to (a broadcast address, refused by the
// system without SO_BROADCAST, as an unreachable network is): the answer is given up and said.
TEST_F(ClientAgentTest, AnAnswerTheSystemRefusesIsLogged) {
  // Before the agent, which logs until it is destroyed.
  std::mutex lock;
  QStringList lines;
  TClientAgent agent(LoopbackAgentOptions(ClientDir, kAgentPort));
  agent.SetOnLog([&](const QString& line) {
    std::lock_guard guard(lock);
    lines << line;
  });
  ASSERT_TRUE(agent.Start());
  const LoopbackUdp console;
  ASSERT_TRUE(console.Bound());
  int32_t id = -1;
  ASSERT_TRUE(console.SendTo(uint16_t(agent.Port()),
                             ConsoleDatagram(umtRequest, protocol::kClientInfo, console.Port(), &id,
                                             {}, QStringLiteral("127.255.255.255"))));
  const QString expected = QStringLiteral(
                               "answer to Client_Info request %1 from 127.255.255.255:%2 "
                               "could not be sent")
                               .arg(id)
                               .arg(console.Port());
  const auto logged = [&] {
    std::lock_guard guard(lock);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.endsWith(expected); });
  };
  const QDeadlineTimer deadline(10000);
  while (!logged() && !deadline.hasExpired()) QThread::msleep(20);
  EXPECT_TRUE(logged()) << lines.join('\n').toStdString();
}

// What the agent reports about itself at the moment of a callback. It is captured there because
// the state may have moved on before the test looks.
struct TCallRecord {
  TAgentCommand Command;
  bool OnAgentThread;
  bool Running;
  bool Finished;
  bool PresenceFileThere;
  int32_t FileID;
};

TEST_F(ClientAgentTest, CommandsReachTheirCallbacksWithTheParameterOnTheAgentsThread) {
  TAgentThread thread;
  TClientAgentSetup options = LoopbackAgentOptions(ClientDir, kAgentPort);
  options.Thread = &thread;
  TClientAgent agent(std::move(options));
  std::mutex lock;
  std::vector<TCallRecord> calls;
  const auto record = [&](const TAgentCommand& c) {
    const TCallRecord r{c,
                        thread.IsCurrent(),
                        agent.Running(),
                        agent.Finished(),
                        QFile::exists(agent.PresencePath()),
                        agent.PresenceFileID()};
    std::lock_guard guard(lock);
    calls.push_back(r);
  };
  const auto count = [&] {
    std::lock_guard guard(lock);
    return calls.size();
  };
  agent.SetOnRestart(record);
  agent.SetOnShutDown(record);
  ASSERT_TRUE(agent.Start());
  const int32_t firstID = agent.PresenceFileID();

  Console.Command(agent.Port(), QStringLiteral("Format"), QStringLiteral("C:"));
  Console.Command(agent.Port(), QStringLiteral("restart"), QString());
  Console.Command(agent.Port(), protocol::kRestart, QStringLiteral("C:\\Jobs\\night \"run\""));
  ASSERT_TRUE(QTest::qWaitFor([&] { return count() == 1; }, kAnswerBound));
  {
    std::lock_guard guard(lock);
    const TCallRecord& r = calls[0];
    EXPECT_EQ(r.Command.Name, protocol::kRestart);
    ASSERT_TRUE(r.Command.Param);
    EXPECT_EQ(*r.Command.Param, QStringLiteral("C:\\Jobs\\night \"run\""));
    EXPECT_EQ(r.Command.SenderIP, kLoopback);
    EXPECT_EQ(r.Command.SenderPort, Console.Port());
    EXPECT_TRUE(r.OnAgentThread);
    EXPECT_TRUE(r.Running);
    EXPECT_TRUE(r.PresenceFileThere);
    EXPECT_GT(r.FileID, firstID);
  }
  const auto presence = ReadPresence(agent.PresencePath());
  ASSERT_TRUE(presence);
  EXPECT_EQ(presence->FileID(), agent.PresenceFileID());

  Console.Command(agent.Port(), protocol::kShutDown, QStringLiteral("maintenance"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return count() == 2; }, kAnswerBound));
  std::lock_guard guard(lock);
  const TCallRecord& r = calls[1];
  EXPECT_EQ(r.Command.Name, protocol::kShutDown);
  EXPECT_EQ(r.Command.Param, std::optional<QString>(QStringLiteral("maintenance")));
  EXPECT_TRUE(r.OnAgentThread);
  EXPECT_FALSE(r.Running);
  EXPECT_TRUE(r.Finished);
  EXPECT_FALSE(r.PresenceFileThere);
  EXPECT_TRUE(Entries().isEmpty());
}

// After Start the test's thread only blocks or sleeps, so the answer and the callback can come
// about only if the agent is served by another thread.
TEST_F(ClientAgentTest, AMainThreadWithoutAnEventLoopStillGetsAnswers) {
  TClientAgent agent(LoopbackAgentOptions(ClientDir, kAgentPort));
  std::atomic<bool> restarted{false};
  agent.SetOnRestart([&](const TAgentCommand&) { restarted = true; });
  ASSERT_TRUE(agent.Start());
  // From here on this thread serves no event: it computes, as far as Qt can tell.
  const LoopbackUdp console;
  ASSERT_TRUE(console.Bound());
  int32_t id = -1;
  ASSERT_TRUE(
      console.SendTo(uint16_t(agent.Port()),
                     ConsoleDatagram(umtRequest, protocol::kClientInfo, console.Port(), &id)));
  const auto datagram = console.ReceiveBlocking();
  ASSERT_TRUE(datagram);
  const auto answer = Decoded(datagram->Data);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->MsgType(), umtInfo);
  EXPECT_EQ(answer->ReplyID(), id);

  ASSERT_TRUE(console.SendTo(uint16_t(agent.Port()),
                             ConsoleDatagram(umtCommand, protocol::kRestart, console.Port())));
  // Sleeps instead of using qWaitFor, which would process events and defeat the test. 1000 rounds
  // of 10 ms give the restart about ten seconds.
  for (int i = 0; i < 1000 && !restarted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(restarted);
}

TEST_F(ClientAgentTest, ManyAgentsShareOneThread) {
  constexpr int kAgents = 300;
  TAgentThread thread;
  const int threadsBefore = ThreadCount();
  std::vector<std::unique_ptr<TClientAgent>> agents;
  // 300 ports would reach into the ranges TestPort gives other test processes running beside
  // this one: these start above the system's ephemeral ports instead.
  int32_t port = 61000 + int32_t(::getpid() % 10) * 400;
  for (int i = 0; i < kAgents; ++i) {
    TClientAgentSetup options = LoopbackAgentOptions(ClientDir, port);
    options.Thread = &thread;
    options.Description.SetName(QStringLiteral("agent-%1").arg(i));
    auto agent = std::make_unique<TClientAgent>(std::move(options));
    ASSERT_TRUE(agent->Start()) << i << agent->ErrorText().toStdString();
    port = agent->Port() + 1;
    agents.push_back(std::move(agent));
  }
  // The agents' sockets are served by the one thread; no thread per agent.
  EXPECT_LE(ThreadCount(), threadsBefore + 2);
  EXPECT_EQ(QDir(ClientDir).entryList({QStringLiteral("*.clt")}, QDir::Files).size(), kAgents);

  std::map<int32_t, QString> expected;
  for (int i = 0; i < kAgents; ++i) {
    expected[agents[size_t(i)]->Port()] = QStringLiteral("agent-%1").arg(i);
    Console.Request(agents[size_t(i)]->Port());
  }
  std::map<int32_t, QString> answered;
  while (answered.size() < expected.size()) {
    const auto answer = Console.Next();
    if (!answer) break;
    TClientInfo info;
    ASSERT_TRUE(info.ReadFromStream(answer->MsgContents()));
    EXPECT_EQ(info.IPPort(), answer->SenderPort());
    answered[answer->SenderPort()] = info.Name();
  }
  EXPECT_EQ(answered, expected);
  agents.clear();
  EXPECT_TRUE(Entries().isEmpty());
}

}  // namespace
