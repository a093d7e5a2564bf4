/*
 * Drives a TRoster against fake clients on the loopback and checks its list, events, counters and
 * datagrams. A test sets FOptions, writes presence files and calls Start, which hooks Follow and
 * Keep to the roster before starting it. From then on the test calls the ticks and retry passes
 * and moves the clock itself, while QTest::qWaitFor runs the event loop so that answers and scan
 * results can come in. Follow rebuilds the list from the changes alone and compares it with the
 * real one after each, so nearly every test checks the change notifications too.
 */
#include "roster/Roster.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "audit/RecordVerify.h"
#include "cluster/ServerFile.h"
#include "cluster/ServerIdentity.h"
#include "cluster/ServerSettings.h"
#include "net/Protocol.h"
#include "net/SignedDatagram.h"
#include "net/Signing_testutil.h"
#include "platform/Environment.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"
#include "platform/PathUtils.h"
#include "platform/RegistryKey.h"
#include "roster/PendingCommands.h"
#include "tests/common/FakeClient.h"
#include "tests/common/LoopbackUdp.h"
#include "tests/common/TestFiles.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// Whether a client answers, apart from what its answers told.
std::tuple<bool, int32_t, double, double> Liveness(const TClientState& AState) {
  // The tests compare this with std::make_tuple, so the order and types matter. A client that
  // stopped at a tick gives {false, 1, time of that tick, last answer}; after its next answer it
  // gives {true, 0, 0.0, time of that answer}.
  return {AState.Responding, AState.MissedTicks, AState.NotRespondingSince, AState.LastAnswer};
}

// SetUp writes the share directory and port under this key before CreateServerSettings runs. A
// test that needs another setting writes it here too and creates the settings again before it
// starts a roster.
const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");
// A wait for something expected ends as soon as it holds, so this bound costs time only in a
// failing test. Checks that nothing more arrives use short fixed waits instead.
constexpr int kWait = 10000;  // ms; generous bound for anything that crosses the loopback

// Gives the bytes of a message so that a test can send them from a socket of its own, whole or cut
// short. The QByteArray constructor copies the buffer, which is needed because the stream that
// owns it ends with this function.
QByteArray Datagram(TUDPMessage& msg) {
  TMemoryStream stream;
  msg.WriteToStream(stream);
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), qsizetype(stream.Size()));
}

// The addresses of a list, to compare a view that followed the changes with the list itself.
std::vector<TClientAddress> Addresses(const TClientList& clients) {
  std::vector<TClientAddress> addresses;
  for (int32_t i = 0; i < clients.Count(); ++i)
    addresses.push_back(clients.GetClientInfo(i).Address());
  return addresses;
}

// What an observer keeps of an event beyond the call.
struct TSeenEvent {
  // Keep fills this struct by position, with Kind first and Reason fourth, so a field added or
  // moved here has to be added or moved in its braces as well.
  TRosterEvent::TKind Kind;
  QString Name;
  QString PreviousName;
  TDropReason Reason;
  QString Command;
  QString Param;
  std::vector<TClientAddress> Targets;
  std::vector<QString> Names;
  std::vector<bool> NotResponding;
  std::vector<bool> Queued;
};

// Counts the reads of presence files on the scanner's thread and, while held, holds them until
// it is opened again.
class TReadGate {
 public:
  // Gives a reader to put into FOptions.ReadPresence. The lambda keeps a bare pointer to the gate,
  // so the gate has to outlive every roster that scans with it; in the fixture it is declared
  // before FRoster and is therefore destroyed after it.
  TPresenceReader Reader() {
    return [this](const QString& fileName, TClientFile& file) {
      std::unique_lock lock(FLock);
      // The arrival is counted and announced before the wait. Were it counted afterwards, a test
      // could not learn that a read is held at the gate, since the count would rise only once the
      // gate is open.
      ++FArrived;
      FChanged.notify_all();
      // With the gate open the predicate holds at once, so an open gate merely counts. The
      // predicate also covers spurious wake-ups and the notifications that arrivals send over the
      // same condition variable.
      FChanged.wait(lock, [this] { return FOpen; });
      // The file is read without the lock, so the test's thread can go on calling Hold, Open and
      // the counting methods while a read is under way.
      lock.unlock();
      return ReadPresenceFile(fileName, file);
    };
  }
  // Stops the reads that come to the gate from now on; one that has already passed the wait runs
  // on to its end.
  void Hold() {
    std::lock_guard lock(FLock);
    FOpen = false;
  }
  void Open() {
    std::lock_guard lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  // Whether ACount reads have come to the gate within kWait.
  bool Arrived(int ACount) {
    // The count runs from the gate's construction and is not reset by Hold or Open. A test whose
    // first scan read one file must therefore ask for 2 to see the first read of its second scan.
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::milliseconds(kWait),
                             [&] { return FArrived >= ACount; });
  }
  int ArrivedCount() {
    std::lock_guard lock(FLock);
    return FArrived;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  // Open from the start, so that the scan Start waits for can pass before a test calls Hold.
  bool FOpen = true;
  int FArrived = 0;
};

// Opens the gate from another thread a moment from now, for a window thread that is about to
// wait for the scanner's thread.
std::jthread OpenLater(TReadGate& AGate) {
  // The returned jthread joins when it is destroyed. Callers keep it in a block around the
  // blocking call, so the gate is open again and the thread is gone when the block ends.
  return std::jthread([&AGate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    AGate.Open();
  });
}

// Holds the settings, clock, roster and everything observed for one test; GoogleTest builds a
// fresh fixture for each. FRoster is null until Start, and the helpers that read the list need a
// started roster.
class RosterTest : public ::testing::Test {
 protected:
  // The order matters: the registry values have to be there before CreateServerSettings, and the
  // settings before a test asks for ClientDir or builds a roster. The options set here are
  // defaults that a test may overwrite until it calls Start.
  void SetUp() override {
    TRegistryKey key;
    ASSERT_TRUE(key.OpenKey(kSettingsKey, true));
    key.WriteString(QStringLiteral("ShareDir"), FSandbox.Path(QStringLiteral("share")));
    // The temporary socket only finds a port; it is destroyed at the end of this statement, before
    // a roster is started that has to bind the port itself.
    key.WriteInteger(QStringLiteral("DefaultPort"), LoopbackUdp().Port());
    CreateServerSettings();
    FOptions.TickInterval = 3600000;  // ticks are called by the tests
    FOptions.Clock = [this] { return FNow; };
    FOptions.LocalAddresses = [] { return QStringList{TFakeClient::kIP}; };
    // One request a tick unless a test retries; its passes are then called by the test.
    FOptions.RetriesPerTick = 0;
    FOptions.RetryPassInterval = 0;
  }
  // The gate is opened first because a test that left early on a failed assertion may still hold
  // the scanner's thread there, and destroying the roster waits for that thread. The roster goes
  // before the settings, so it never outlives them.
  void TearDown() override {
    FGate.Open();
    FRoster.reset();
    FreeServerSettings();
  }

  // Started, with a view that follows every change and an observer that keeps every event.
  TRoster& Start() {
    // FRoster is assigned before Start runs because Follow and Keep may be called during it and
    // Follow reads the list through FRoster. Both are hooked up before Start so that the view
    // begins with an empty list and the set-up log lines are kept.
    FRoster = std::make_unique<TRoster>(FOptions);
    FRoster->SetOnChange([this](const TRosterChange& change) { Follow(change); });
    FRoster->SetOnEvent([this](const TRosterEvent& event) { Keep(event); });
    EXPECT_TRUE(FRoster->Start());
    FRoster->StampLastFind();
    // The scan being done means that the owners of the files have been asked, not that they have
    // answered. Tests therefore still wait, mostly with CountIs, before they rely on the list.
    EXPECT_TRUE(Scanned());
    return *FRoster;
  }
  // The scan in flight is done: its owners have been asked.
  bool Scanned() {
    return QTest::qWaitFor([this] { return !FRoster->Scanning(); }, kWait);
  }

  // Keeps FView in step using only the changes. At rsBefore it checks that the list is still
  // untouched and remembers the change; at rsAfter it checks that the two stages agree, applies
  // the change and compares the result with the list. An ASSERT here leaves only this method: the
  // test goes on, but is marked as failed.
  void Follow(const TRosterChange& change) {
    if (change.Stage == TRosterChange::rsBefore) {
      // Before an insertion or removal the list is still as the view knows it.
      EXPECT_EQ(FView, Addresses(FRoster->ClientList()));
      EXPECT_TRUE(change.Kind == TRosterChange::rcRowsInserted ||
                  change.Kind == TRosterChange::rcRowsRemoved);
      // Remembered for the rsAfter stage. Returning here keeps the first stage out of FChanges and
      // FCompleted, so an insertion or a removal counts as one change, not two.
      FBefore = change;
      return;
    }
    if (change.Kind == TRosterChange::rcRowsInserted ||
        change.Kind == TRosterChange::rcRowsRemoved) {
      ASSERT_TRUE(FBefore) << "no rsBefore stage";
      EXPECT_EQ(FBefore->Kind, change.Kind);
      EXPECT_EQ(FBefore->First, change.First);
      EXPECT_EQ(FBefore->Count, change.Count);
      // Emptied so that each rsAfter needs an rsBefore of its own; a second rsAfter without one
      // would otherwise be compared with a stale first stage and might pass.
      FBefore.reset();
    }
    ++FChanges;
    FCompleted.push_back(change);
    switch (change.Kind) {
      case TRosterChange::rcRowChanged:
        // An answer may name another address than its sender's.
        ASSERT_LT(change.First, int32_t(FView.size()));
        FView[size_t(change.First)] = FRoster->ClientList().GetClientInfo(change.First).Address();
        break;
      case TRosterChange::rcRowsInserted:
        // An insertion may start at the view's size, which appends: First 3 is valid for a view of
        // three rows. A refreshed row has to exist already, hence the strict comparison in that
        // case.
        ASSERT_LE(change.First, int32_t(FView.size()));
        // The list has changed by now, so the new rows are read from it at their final positions.
        // With First 1 and Count 2 the addresses of rows 1 and 2 go in one after the other, which
        // keeps their order.
        for (int32_t i = 0; i < change.Count; ++i)
          FView.insert(FView.begin() + change.First + i,
                       FRoster->ClientList().GetClientInfo(change.First + i).Address());
        break;
      case TRosterChange::rcRowsRemoved:
        // The whole run must lie inside the view: First 2 with Count 2 fits four rows exactly,
        // while First 3 with Count 2 would make the erase below run past the end.
        ASSERT_LE(change.First + change.Count, int32_t(FView.size()));
        FView.erase(FView.begin() + change.First, FView.begin() + change.First + change.Count);
        break;
      case TRosterChange::rcReset:
        FView = Addresses(FRoster->ClientList());
        break;
    }
    EXPECT_EQ(FView, Addresses(FRoster->ClientList()));
  }

  // Copies what a test may look at later, because the event's pointers end with the call. Log
  // lines go to FLog and stay out of FEvents; text and type of other events are not kept.
  void Keep(const TRosterEvent& event) {
    if (event.Kind == TRosterEvent::reLog) {
      FLog.push_back(event.Text);
      return;
    }
    TSeenEvent seen{event.Kind, {}, {}, event.Reason, {}, {}, {}, {}, {}, {}};
    // Which pointers are set depends on the kind of event, so each is tested. A name left empty in
    // FEvents can thus mean that the event carried no client.
    if (event.Client) seen.Name = event.Client->Name();
    if (event.Previous) seen.PreviousName = event.Previous->Name();
    if (event.Command) {
      seen.Command = event.Command->Command;
      seen.Param = event.Command->Param;
      seen.Targets = event.Command->Targets;
      seen.Names = event.Command->Names;
      seen.NotResponding = event.Command->NotResponding;
      seen.Queued = event.Command->Queued;
    }
    FEvents.push_back(seen);
  }

  std::unique_ptr<TFakeClient> Client(const QString& name, double speed, int32_t cores = 1) {
    return std::make_unique<TFakeClient>(name, speed, cores);
  }
  // The file name is appended without a separator, so ClientDir has to end in one. The folder is
  // looked up at the time of the call and belongs to the share directory that is set then.
  void Present(TFakeClient& client, const QString& fileName) {
    client.WritePresenceFile(ServerSettings().ClientDir() + fileName);
  }
  const TClientList& Clients() { return FRoster->ClientList(); }
  int Count() { return Clients().Count(); }
  // Gives the first row with the name, or -1. Rows move when stronger clients join or others
  // leave, so an index is looked up for each use and not kept across a wait.
  int IndexOf(const QString& name) {
    for (int i = 0; i < Count(); ++i)
      if (Clients().GetClientInfo(i).Name() == name) return i;
    return -1;
  }
  bool Listed(const QString& name) { return IndexOf(name) >= 0; }
  int32_t Port() { return FRoster->Connection().ConnectionPort(); }
  // Ends at the first moment the count matches, which does not show that it stays so. Tests that
  // need this check the count again after something later has been handled.
  bool CountIs(int count) {
    return QTest::qWaitFor([&] { return Count() == count; }, kWait);
  }
  // Lets everything queued go out, so that the next sends can be counted in the queue.
  bool Drained() {
    // An empty queue tells that the datagrams have left, not that a client has received or
    // answered them. Call it before counting with Queued, or leftovers of earlier sends are
    // counted too.
    return QTest::qWaitFor([this] { return FRoster->Connection().SendQueueCount() == 0; }, kWait);
  }
  int Queued() { return FRoster->Connection().SendQueueCount(); }
  bool NoPending() {
    return QTest::qWaitFor([this] { return FRoster->MsgList().Count() == 0; }, kWait);
  }
  // Ticks and waits until every client has seen the request of the tick.
  void TickAndSettle(const std::vector<TFakeClient*>& clients) {
    // Waiting for the clients to receive the request also makes sure that it left the send queue,
    // without which it could not become due at the next tick.
    ASSERT_TRUE(EveryClientAskedAfter([this] { FRoster->TimerTick(); }, clients, kWait));
  }
  // The index goes on unchecked, so the name must be listed; IndexOf would otherwise hand -1 to
  // ClientState.
  const TClientState& State(const QString& name) { return FRoster->ClientState(IndexOf(name)); }
  // Moves only the roster's clock. No event is processed and no real time passes, so a test can
  // age a request past its limit without waiting.
  void Later(double seconds) { FNow += seconds * kOneSecond; }
  // Starts afresh: a new roster with the options as they are now, observed from scratch.
  TRoster& Restart() {
    // The old roster goes first, so nothing it still reports can land in the fresh view. FChanges,
    // FCompleted and FLog are not emptied: tests compare them with a value taken earlier or clear
    // them themselves.
    FRoster.reset();
    FView.clear();
    FBefore.reset();
    FEvents.clear();
    return Start();
  }
  std::vector<TSeenEvent> EventsOf(TRosterEvent::TKind kind) const {
    std::vector<TSeenEvent> events;
    for (const TSeenEvent& event : FEvents)
      if (event.Kind == kind) events.push_back(event);
    return events;
  }

  TestSandbox FSandbox;
  // The roster's time, in the unit of which kOneSecond is one second. It stands still unless a
  // test moves it, so time-based expectations can be compared exactly.
  double FNow = 45000.5;
  TRosterOptions FOptions;
  TReadGate FGate;  // the scans' reader where a test holds scans in flight
  std::unique_ptr<TRoster> FRoster;
  std::vector<TClientAddress> FView;
  // Set between the two stages of an insertion or removal and empty otherwise.
  std::optional<TRosterChange> FBefore;
  int FChanges = 0;  // completed ones
  std::vector<TRosterChange> FCompleted;
  std::vector<TSeenEvent> FEvents;
  QStringList FLog;
};

// The order is CPU speed times cores, strongest first: 2394 × 4 = 9,576 is ahead of 999.5 × 8 =
// 7,996, and a speed of 0 puts B last in spite of its 8 cores. The file b.CLT is found as well, so
// the extension's case does not matter, and the junk file brings no client.
TEST_F(RosterTest, ListsClientsFoundThroughPresenceFilesInPowerOrder) {
  auto a = Client(QStringLiteral("A"), 2394.0, 4);
  auto b = Client(QStringLiteral("B"), 0.0, 8);
  auto c = Client(QStringLiteral("C"), 999.5, 8);
  Present(*a, QStringLiteral("a.clt"));
  Present(*b, QStringLiteral("b.CLT"));
  Present(*c, QStringLiteral("c.clt"));
  WriteFile(ServerSettings().ClientDir() + QStringLiteral("junk.clt"), "not a presence file");

  Start();
  ASSERT_TRUE(CountIs(3));
  EXPECT_EQ(IndexOf(QStringLiteral("A")), 0);  // 9,576
  EXPECT_EQ(IndexOf(QStringLiteral("C")), 1);  // 7,996
  EXPECT_EQ(IndexOf(QStringLiteral("B")), 2);  // 0
  EXPECT_EQ(FRoster->MsgList().Count(), 0);    // scan requests are not pending
  EXPECT_EQ(EventsOf(TRosterEvent::reJoined).size(), 3u);
}

TEST_F(RosterTest, StartsOnTheFirstFreeOfTheGivenPorts) {
  // Two neighbouring ports are needed: the first is occupied by a socket that lives until the end
  // of the test, the second stays free. Given as base and base + 1, the roster has to pass over
  // the first and listen on the second.
  const uint16_t base = FreePortRange(2);
  ASSERT_NE(base, 0);
  LoopbackUdp taken(base);
  ASSERT_TRUE(taken.Bound());
  const int32_t freePort = base + 1;
  FOptions.Ports = {taken.Port(), freePort};
  Start();
  EXPECT_EQ(FRoster->Connection().ConnectionPort(), freePort);
}

TEST_F(RosterTest, WithOneMissedTickASilentClientIsDroppedAtTheNextTickAndReturnsLate) {
  FOptions.DropAfterMissedTicks = 1;
  auto strong = Client(QStringLiteral("strong"), 3000, 8);
  auto weak = Client(QStringLiteral("weak"), 1000, 2);
  Present(*strong, QStringLiteral("s.clt"));
  Present(*weak, QStringLiteral("w.clt"));
  Start();
  ASSERT_TRUE(CountIs(2));

  // Answered in time: still listed, nothing pending.
  TickAndSettle({strong.get(), weak.get()});
  ASSERT_TRUE(NoPending());
  strong->SetAnswering(false);
  FRoster->TimerTick();
  // No event has been processed since the tick, so weak's answer cannot have been taken yet and
  // both requests must still be pending.
  EXPECT_EQ(FRoster->MsgList().Count(), 2);  // one request per client until its answer
  // The third request is this tick's; the first came from the scan and the second from the settled
  // tick before. Waiting for it shows that strong was reached and stayed silent by choice.
  ASSERT_TRUE(QTest::qWaitFor([&] { return strong->Count(umtRequest) == 3; }, kWait));
  ASSERT_TRUE(QTest::qWaitFor([this] { return FRoster->MsgList().Count() == 1; }, kWait));
  EXPECT_EQ(Count(), 2);

  FRoster->TimerTick();
  EXPECT_FALSE(Listed(QStringLiteral("strong")));
  EXPECT_EQ(IndexOf(QStringLiteral("weak")), 0);
  const auto dropped = EventsOf(TRosterEvent::reDropped);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].Name, QStringLiteral("strong"));
  EXPECT_EQ(dropped[0].Reason, drNoAnswer);

  // Nobody has asked strong since it was dropped, yet its late answer is taken and lists it again.
  // With 3000 × 8 against 1000 × 2 it goes back to the first row.
  strong->SendInfo(Port(), protocol::kClientInfo, strong->InfoPayload());
  ASSERT_TRUE(CountIs(2));
  EXPECT_EQ(IndexOf(QStringLiteral("strong")), 0);
}

// C0 to C3 stand in rows 0 to 3 by falling speed, and all but C1 fall silent. The test pins how a
// tick reports several rows at once: one reset when they turn to not responding, then one removal
// per run of neighbouring rows.
TEST_F(RosterTest, ATickGreysManyClientsInOneChangeAndDropsThemRunByRunInPlace) {
  std::vector<std::unique_ptr<TFakeClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(Client(QStringLiteral("C%1").arg(i), 4000 - 1000 * i));
    Present(*clients.back(), QStringLiteral("%1.clt").arg(i));
  }
  Start();
  ASSERT_TRUE(CountIs(4));
  for (int i : {0, 2, 3}) clients[size_t(i)]->SetAnswering(false);

  // The kind, first row and count of each change a tick gives.
  using TSeenChange = std::tuple<TRosterChange::TKind, int32_t, int32_t>;
  // Rows 2 and 3 form one run and row 0 another. The later run is removed first, so the position
  // of the earlier one still holds: {2, 2} takes four rows to two, then {0, 1} leaves C1 alone.
  const std::vector<TSeenChange> expected[] = {
      {{TRosterChange::rcReset, 0, 0}},
      {{TRosterChange::rcRowsRemoved, 2, 2}, {TRosterChange::rcRowsRemoved, 0, 1}}};
  FRoster->RequestClientInfo();
  for (const int missed : {1, 2}) {
    SCOPED_TRACE(missed);
    // Each asked once more (the tick asks again), C1's answer in.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // Each client has one request from the scan. The one from RequestClientInfo makes 2
          // before the first tick, and that tick's own request makes 3 before the second.
          for (const auto& client : clients)
            if (client->Count(umtRequest) != 1 + missed) return false;
          return FRoster->MsgList().Count() == 3;
        },
        kWait));
    Later(10);
    // C1's answers refreshed its row while the test waited. Clearing here, right before the tick,
    // leaves only the tick's changes to compare.
    FCompleted.clear();
    FRoster->TimerTick();
    // The view followed each: checked in Follow.
    std::vector<TSeenChange> seen;
    for (const TRosterChange& change : FCompleted)
      seen.emplace_back(change.Kind, change.First, change.Count);
    EXPECT_EQ(seen, expected[missed - 1]);
  }
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Clients().GetClientInfo(0).Name(), QStringLiteral("C1"));
  EXPECT_EQ(EventsOf(TRosterEvent::reNotResponding).size(), 3u);
  const auto dropped = EventsOf(TRosterEvent::reDropped);
  ASSERT_EQ(dropped.size(), 3u);
  for (const TSeenEvent& event : dropped) EXPECT_NE(event.Name, QStringLiteral("C1"));
  EXPECT_EQ(FRoster->NotRespondingCount(), 0);
}

// An Info message counts as an answer whatever its parameter, but its description is used only
// with the expected one. The single message settles both open requests, while the new name in its
// payload never reaches the list.
TEST_F(RosterTest, InfoWithAnotherParameterSettlesRequestsWithoutAChange) {
  auto a = Client(QStringLiteral("A"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));
  a->SetAnswering(false);
  FRoster->RequestClientInfo();
  FRoster->RequestClientInfo();
  EXPECT_EQ(FRoster->MsgList().Count(), 2);
  // One request from the scan and two from the calls above. All have arrived before the odd answer
  // is sent, so it comes after both requests it is to settle.
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->Count(umtRequest) == 3; }, kWait));

  const int before = FChanges;
  a->Info().SetName(QStringLiteral("renamed"));
  a->SendInfo(Port(), QStringLiteral("Other"), a->InfoPayload());
  ASSERT_TRUE(NoPending());
  EXPECT_EQ(FChanges, before);
  EXPECT_EQ(Clients().GetClientInfo(0).Name(), QStringLiteral("A"));
}

TEST_F(RosterTest, DamagedAnswerChangesNoClient) {
  auto a = Client(QStringLiteral("A"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));

  a->Info().SetName(QStringLiteral("damaged"));
  const int before = FChanges;
  // The cut contents travel in well-formed datagrams, so they still count as delivered. Waiting
  // for two more deliveries proves that the roster had both in hand before the test checks that
  // nothing changed.
  const uint64_t delivered = FRoster->Connection().ReceiveCounters().Delivered;
  const QByteArray payload = a->InfoPayload();
  a->SendInfo(Port(), protocol::kClientInfo, payload.left(payload.size() - 6));
  a->SendInfo(Port(), protocol::kClientInfo, payload.left(40));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return FRoster->Connection().ReceiveCounters().Delivered == delivered + 2; }, kWait));
  EXPECT_EQ(FChanges, before);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(Clients().GetClientInfo(0).Name(), QStringLiteral("A"));
  EXPECT_TRUE(EventsOf(TRosterEvent::reChanged).empty());
}

TEST_F(RosterTest, IdentityChangesAreEventsJobCountersAreNot) {
  auto a = Client(QStringLiteral("A"), 2000, 2);
  Present(*a, QStringLiteral("a.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));

  // The cases run on one client and add up: the speed case already carries the name A2 and the
  // other OS. Each answer therefore differs from the previous one in exactly one field.
  const struct {
    const char* what;
    std::function<void(TClientInfo&)> change;
    bool event;
  } cases[] = {
      {"jobs done", [](TClientInfo& i) { i.SetNrJobsDone(i.NrJobsDone() + 1); }, false},
      {"current job", [](TClientInfo& i) { i.SetCurrentJob(QStringLiteral("j2")); }, false},
      {"queue", [](TClientInfo& i) { i.SetJobQueueLength(5); }, false},
      {"name", [](TClientInfo& i) { i.SetName(QStringLiteral("A2")); }, true},
      {"os", [](TClientInfo& i) { i.SetOSVersion(QStringLiteral("other OS")); }, true},
      {"speed", [](TClientInfo& i) { i.SetCPUSpeed(2100); }, true},
      {"cores", [](TClientInfo& i) { i.SetNrCores(4); }, true},
      {"location", [](TClientInfo& i) { i.SetExeLocation(QStringLiteral("/srv")); }, true},
  };
  for (const auto& c : cases) {
    const QString before = a->Info().Name();
    c.change(a->Info());
    FEvents.clear();
    const int changes = FChanges;
    a->SendInfo(Port(), protocol::kClientInfo, a->InfoPayload());
    // An answer refreshes the row even when no reChanged event is due. Waiting for the row change,
    // not the event, makes the zero expected for job counters a real result instead of a check
    // made too early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return FChanges > changes; }, kWait)) << c.what;
    const auto changed = EventsOf(TRosterEvent::reChanged);
    ASSERT_EQ(changed.size(), c.event ? 1u : 0u) << c.what;
    if (c.event) {
      EXPECT_EQ(changed[0].Name, a->Info().Name()) << c.what;
      EXPECT_EQ(changed[0].PreviousName, before) << c.what;
    }
    EXPECT_TRUE(EventsOf(TRosterEvent::reJoined).empty()) << c.what;
  }
  EXPECT_EQ(Count(), 1);
}

TEST_F(RosterTest, PresenceNamesTheFileOfTheLastScanAndItsOwner) {
  auto a = Client(QStringLiteral("A"), 2000);
  const QString first = ServerSettings().ClientDir() + QStringLiteral("a.clt");
  a->WritePresenceFile(first);
  Start();
  const TClientAddress address{TFakeClient::kIP, a->Port()};
  // Presence is looked up by address, and the same IP with another port finds nothing. The owner
  // is the user running the tests, since the fake client wrote the file in this process.
  const TPresence* presence = FRoster->Presence(address);
  ASSERT_NE(presence, nullptr);
  EXPECT_EQ(presence->FileName, first);
  EXPECT_EQ(presence->OwnerName, LocalUserName());
  EXPECT_EQ(FRoster->Presence({TFakeClient::kIP, a->Port() + 1}), nullptr);

  // The client moved its file: the next scan names the new one, and a scan without it none.
  const QString moved = ServerSettings().ClientDir() + QStringLiteral("moved.clt");
  ASSERT_TRUE(QFile::rename(first, moved));
  FRoster->FindClients();
  ASSERT_TRUE(Scanned());
  // Asked for anew after each scan instead of reusing the pointer from before, because what a scan
  // found takes the place of the earlier result. The client stays the same; only its file differs.
  ASSERT_NE(FRoster->Presence(address), nullptr);
  EXPECT_EQ(FRoster->Presence(address)->FileName, moved);
  ASSERT_TRUE(QFile::remove(moved));
  FRoster->FindClients();
  ASSERT_TRUE(Scanned());
  EXPECT_EQ(FRoster->Presence(address), nullptr);
}

TEST_F(RosterTest, ScanAsksOnlyOwnersNotListedYetOncePerFile) {
  auto a = Client(QStringLiteral("A"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));
  ASSERT_TRUE(Drained());
  FRoster->FindClients();
  ASSERT_TRUE(Scanned());
  // A is listed already, so its file leads to no request. The queue was drained before the scan,
  // which is why a zero here says something about this scan.
  EXPECT_EQ(Queued(), 0);

  // Both answers come: the first adds the client, the second refreshes it.
  auto b = Client(QStringLiteral("B"), 1000);
  Present(*b, QStringLiteral("b1.clt"));
  Present(*b, QStringLiteral("b2.clt"));
  const int before = FChanges;
  FRoster->FindClients();
  ASSERT_TRUE(Scanned());
  // Two files name the same port and each brings a request; they are not merged. The count has to
  // be read before the next wait, during which the queue empties.
  EXPECT_EQ(Queued(), 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return b->Count(umtRequest) == 2; }, kWait));
  ASSERT_TRUE(QTest::qWaitFor([&] { return FChanges == before + 2; }, kWait));
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(a->Count(umtRequest), 1);
}

// Bytes read by this process so far (all its threads); nullopt where the kernel does not say.
std::optional<int64_t> BytesReadByThisProcess() {
  // In Linux, rchar counts the bytes that read calls returned, whether or not they came from a
  // disk, so a cached or sparse file would show up too. Elsewhere the file is missing and the
  // caller skips its comparison.
  QFile io(QStringLiteral("/proc/self/io"));
  if (!io.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& line : io.readAll().split('\n'))
    if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
  return std::nullopt;
}

TEST_F(RosterTest, ScanOfAFolderFullOfJunkAsksExactlyTheOwnersOfGoodFiles) {
  // Started while the folder is still empty, so everything asked later is due to the one scan that
  // FindClients begins.
  Start();
  ASSERT_TRUE(Drained());
  const QString dir = ServerSettings().ClientDir();
  std::vector<std::unique_ptr<TFakeClient>> good;
  for (int i = 0; i < 10; ++i) {
    good.push_back(Client(QStringLiteral("GOOD%1").arg(i), 1000 + i));
    Present(*good.back(), QStringLiteral("good_%1.clt").arg(i));
  }
  // Whatever wrongly gets read names this client.
  auto stranger = Client(QStringLiteral("STRANGER"), 5000);
  ASSERT_TRUE(QDir().mkpath(FSandbox.Path(QStringLiteral("elsewhere"))));
  const QString outside = FSandbox.Path(QStringLiteral("elsewhere/stranger.clt"));
  stranger->WritePresenceFile(outside);
  const QByteArray record = ReadFile(outside);
  QByteArray otherVersion = record;
  otherVersion[22] = 3;

  // Five kinds of bad content: empty, plain text, the first 30 bytes of a good record, a good
  // record short of its last byte, and one with a single byte changed. With i % 5 each kind fills
  // 200 of the 1,000 files.
  const QByteArray junk[] = {QByteArray(), "not a presence file", record.left(30),
                             record.left(record.size() - 1), otherVersion};
  for (int i = 0; i < 1000; ++i) {
    const QString name = dir + QStringLiteral("junk_%1.clt").arg(i);
    WriteFile(name, junk[i % 5]);
    // Every tenth file loses its permissions. These are i = 9, 19, 29 and so on, for which i % 5
    // is 4, so they hold the record with the changed byte; even a user whom mode 0 does not stop,
    // such as root, finds nothing valid in them.
    if (i % 10 == 9) {
      ASSERT_EQ(::chmod(QFile::encodeName(name), 0), 0);  // unreadable
    }
  }
  // 100 MB that would read as a good file: sparse, so it costs no disk.
  const QString huge = dir + QStringLiteral("huge.clt");
  // Begins with a whole valid record that names the stranger and is then stretched. If the scan
  // looked only at the beginning, the stranger would be asked and the check on its requests would
  // fail.
  WriteFile(huge, record);
  ASSERT_TRUE(QFile::resize(huge, 100 * 1000 * 1000));
  // Opening a FIFO to read normally blocks until someone opens it to write, and nobody does here.
  // The links and the directory below carry the right extension too, but lead to endless zeros, to
  // a valid record outside the folder, and to no file at all.
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir + QStringLiteral("pipe.clt")), 0600), 0);
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir + QStringLiteral("zero.clt")));
  ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("stranger.clt")));
  ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("dir.clt")));

  const std::optional<int64_t> readBefore = BytesReadByThisProcess();
  FRoster->FindClients();
  ASSERT_TRUE(Scanned());  // the FIFO did not block it
  const std::optional<int64_t> readAfter = BytesReadByThisProcess();

  EXPECT_EQ(Queued(), 10);
  ASSERT_TRUE(CountIs(10));
  for (const auto& client : good) EXPECT_EQ(client->Count(umtRequest), 1);
  EXPECT_EQ(stranger->Count(umtRequest), 0);
  // The huge file was neither read nor copied: the whole scan read far less than it holds, and
  // no file of that size lies in the temporary directory.
  if (readBefore && readAfter) {
    // The bound is 1,048,576 bytes against the 100,000,000 of the huge file, which leaves ample
    // room for the small files and whatever else the process reads meanwhile.
    EXPECT_LT(*readAfter - *readBefore, 1 << 20);
  }
  QDirIterator temp(EnvironmentVariable("TEMP"), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
  while (temp.hasNext()) EXPECT_LE(QFileInfo(temp.next()).size(), kMaxPresenceFileSize);
}

TEST_F(RosterTest, TickWithoutAutoRefreshAsksNobody) {
  auto a = Client(QStringLiteral("A"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));
  ASSERT_TRUE(Drained());
  // Without automatic refresh a tick still asks clients that missed a request. A has answered and
  // nothing is pending, so this tick has nobody to ask and nobody to drop.
  FRoster->SetAutoRefresh(false);
  FRoster->TimerTick();
  EXPECT_EQ(Queued(), 0);
  EXPECT_EQ(FRoster->MsgList().Count(), 0);
  EXPECT_EQ(Count(), 1);
}

TEST_F(RosterTest, FolderIsScannedAgainOnlyAfterMoreThanSixtySeconds) {
  FOptions.DropAfterMissedTicks = 1;  // the host error below drops the client
  const double start = FNow;
  Start();
  ASSERT_TRUE(Drained());
  auto a = Client(QStringLiteral("A"), 2000);
  Present(*a, QStringLiteral("a.clt"));

  // Exactly sixty seconds is not enough: the comparison is strict, and a millisecond more starts
  // the scan.
  FNow = start + 60 * kOneSecond;
  FRoster->TimerTick();
  EXPECT_FALSE(FRoster->Scanning());
  EXPECT_EQ(Queued(), 0);
  FNow = start + 60.001 * kOneSecond;
  FRoster->TimerTick();
  ASSERT_TRUE(Scanned());
  EXPECT_EQ(Queued(), 1);
  ASSERT_TRUE(CountIs(1));

  // The scan stamped the time: the next one is a minute away again.
  FRoster->SetAutoRefresh(false);
  ASSERT_TRUE(Drained());
  // Takes A off the list so that the next check has force: a scan asks only owners that are not
  // listed, so with A still listed an empty queue would not show that no scan ran.
  FRoster->HostError(TFakeClient::kIP, a->Port());
  FNow += 59 * kOneSecond;
  FRoster->TimerTick();
  EXPECT_FALSE(FRoster->Scanning());
  EXPECT_EQ(Queued(), 0);
}

// The times are 0 for the last scan, 61 s for the tick that starts a scan, 71 s for a tick during
// it and 73 s for its end. LastFind stays at 0 until the end and then becomes 73 s, not the 61 s
// at which the scan began.
TEST_F(RosterTest, ARescanStillInFlightAtTheNextTickIsNotStartedAgainAndStampsWhenDone) {
  FOptions.ReadPresence = FGate.Reader();
  const double start = FNow;
  Start();
  auto a = Client(QStringLiteral("A"), 2000);
  a->SetAnswering(false);
  Present(*a, QStringLiteral("a.clt"));

  FGate.Hold();
  FNow = start + 61 * kOneSecond;
  FRoster->TimerTick();
  ASSERT_TRUE(FGate.Arrived(1));
  FNow += 10 * kOneSecond;
  FRoster->TimerTick();
  EXPECT_TRUE(FRoster->Scanning());
  EXPECT_EQ(FRoster->LastFind(), start);
  FNow += 2 * kOneSecond;
  FGate.Open();
  ASSERT_TRUE(Scanned());
  // The folder was empty at Start, so the gate had counted nothing before. A second scan would
  // have read a.clt again and made this 2.
  EXPECT_EQ(FGate.ArrivedCount(), 1);  // one scan, of the one file
  EXPECT_EQ(FRoster->LastFind(), FNow);
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->Count(umtRequest) == 1; }, kWait));
}

TEST_F(RosterTest, FindClientsDuringAScanScansOnceMoreAfterIt) {
  FOptions.ReadPresence = FGate.Reader();
  Start();
  auto a = Client(QStringLiteral("A"), 2000);
  auto b = Client(QStringLiteral("B"), 1000);
  // Both stay silent so that neither becomes listed. The second scan skips listed clients, and A
  // has to be asked by both scans for the count of 2 below.
  a->SetAnswering(false);
  b->SetAnswering(false);
  Present(*a, QStringLiteral("a.clt"));

  FGate.Hold();
  FRoster->FindClients();
  ASSERT_TRUE(FGate.Arrived(1));  // the folder has been listed
  Present(*b, QStringLiteral("b.clt"));
  FRoster->FindClients();
  // Calls made during a scan are remembered as one wish, not counted. The gate sees 1 read of the
  // first scan and 2 of the one after it, which makes 3; a scan for each call would make 5.
  FRoster->FindClients();
  FGate.Open();
  ASSERT_TRUE(Scanned());
  EXPECT_EQ(FGate.ArrivedCount(), 3);  // a.clt, then a.clt and b.clt
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->Count(umtRequest) == 2; }, kWait));
  ASSERT_TRUE(QTest::qWaitFor([&] { return b->Count(umtRequest) == 1; }, kWait));
}

TEST_F(RosterTest, ASwitchOfShareDirectoryDiscardsTheScanInFlight) {
  FOptions.ReadPresence = FGate.Reader();
  Start();
  auto old = Client(QStringLiteral("OLD"), 2000);
  Present(*old, QStringLiteral("old.clt"));
  const QString other = FSandbox.Path(QStringLiteral("other"));
  auto c = Client(QStringLiteral("C"), 1000);
  ASSERT_TRUE(ForceDirectories(other + QStringLiteral("/Clients_V4")));
  c->WritePresenceFile(other + QStringLiteral("/Clients_V4/c.clt"));

  FGate.Hold();
  FRoster->FindClients();
  ASSERT_TRUE(FGate.Arrived(1));
  {
    // SwitchShareDir waits for the scanner's thread, which is held at the gate, and it blocks the
    // thread that would otherwise open it. The opener must therefore be running before the call.
    const std::jthread opener = OpenLater(FGate);
    FRoster->SwitchShareDir(other);
  }
  ASSERT_TRUE(Scanned());
  ASSERT_TRUE(CountIs(1));
  EXPECT_TRUE(Listed(QStringLiteral("C")));
  // Its file was read, but by a scan that the switch made void, so not even a request goes out for
  // it.
  EXPECT_EQ(old->Count(umtRequest), 0);
}

TEST_F(RosterTest, WhileTheNewShareDirectoryIsScannedNoOwnerOfTheOldOneIsTaken) {
  FOptions.ReadPresence = FGate.Reader();
  auto old = Client(QStringLiteral("OLD"), 2000);
  // Silent, so that it has been asked but is not listed when the directory changes. Its answer can
  // then be sent by hand at a chosen moment.
  old->SetAnswering(false);
  Present(*old, QStringLiteral("old.clt"));
  Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return old->Count(umtRequest) == 1; }, kWait));
  const QString other = FSandbox.Path(QStringLiteral("other"));
  auto c = Client(QStringLiteral("C"), 1000);
  ASSERT_TRUE(ForceDirectories(other + QStringLiteral("/Clients_V4")));
  c->WritePresenceFile(other + QStringLiteral("/Clients_V4/c.clt"));

  FGate.Hold();
  FRoster->SwitchShareDir(other);
  // The first arrival was old.clt in the scan that Start waited for, the second is c.clt in the
  // new folder. From here on the new scan is known to be held at the gate.
  ASSERT_TRUE(FGate.Arrived(2));
  old->SendInfo(Port(), protocol::kClientInfo, old->InfoPayload());
  // The request sent under the former directory no longer entitles OLD to be listed: its answer
  // now counts as unsolicited. The check on Scanning that follows confirms that this happened
  // during the new scan.
  ASSERT_TRUE(QTest::qWaitFor([&] { return FRoster->Counters().Unsolicited == 1; }, kWait));
  EXPECT_TRUE(FRoster->Scanning());
  FGate.Open();
  ASSERT_TRUE(CountIs(1));
  EXPECT_TRUE(Listed(QStringLiteral("C")));
}

TEST_F(RosterTest, ARosterDestroyedDuringAScanStopsItAndAsksNobody) {
  FOptions.ReadPresence = FGate.Reader();
  Start();
  std::vector<std::unique_ptr<TFakeClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(Client(QStringLiteral("C%1").arg(i), 1000 + i));
    Present(*clients.back(), QStringLiteral("%1.clt").arg(i));
  }
  FGate.Hold();
  FRoster->FindClients();
  ASSERT_TRUE(FGate.Arrived(1));
  {
    const std::jthread opener = OpenLater(FGate);
    // Destroying the roster waits for the scanner's thread too, so this needs the opener just as a
    // switch of directory does. The scan has been stopped after its first file of three.
    FRoster.reset();
  }
  // A result handed over now would reach a roster that is gone.
  QTest::qWait(100);
  for (const auto& client : clients) EXPECT_EQ(client->Count(umtRequest), 0);
}

TEST_F(RosterTest, WithOneMissedTickAHostErrorDropsTheClientAtOnce) {
  FOptions.DropAfterMissedTicks = 1;
  auto a = Client(QStringLiteral("A"), 3000);
  auto b = Client(QStringLiteral("B"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  Present(*b, QStringLiteral("b.clt"));
  Start();
  ASSERT_TRUE(CountIs(2));
  a.reset();  // its port is closed: the next datagram comes back as unreachable
  // The kernel sends at most 1,000 such errors a second for everything in the namespace, tests
  // beside this one included: ask again until one comes back.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Asks only while both are listed; once A has gone, its address is not asked again. The
        // inner wait gives each attempt 200 ms before the outer one repeats it, up to kWait in
        // all.
        if (Count() == 2) FRoster->RequestClientInfo();
        return QTest::qWaitFor([&] { return Count() == 1; }, 200);
      },
      kWait));
  EXPECT_EQ(Clients().GetClientInfo(0).Name(), QStringLiteral("B"));
  const auto dropped = EventsOf(TRosterEvent::reDropped);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].Name, QStringLiteral("A"));
  EXPECT_EQ(dropped[0].Reason, drHostError);

  // An error for an address nobody listed changes nothing.
  const int before = FChanges;
  FRoster->HostError(TFakeClient::kIP, b->Port() + 1);
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(FChanges, before);
}

TEST_F(RosterTest, CommandGoesToTheGivenAddressesAsOneMessage) {
  auto a = Client(QStringLiteral("A"), 3000);
  auto b = Client(QStringLiteral("B"), 2000);
  auto unlisted = Client(QStringLiteral("U"), 1000);
  Present(*a, QStringLiteral("a.clt"));
  Present(*b, QStringLiteral("b.clt"));
  Start();
  ASSERT_TRUE(CountIs(2));

  // One listed client, the broadcast address and one client that is not listed. The broadcast
  // address is refused, which must not keep the command from the target after it; being listed is
  // not a condition for getting a command.
  const std::vector<TClientAddress> targets = {{TFakeClient::kIP, b->Port()},
                                               {QStringLiteral("255.255.255.255"), b->Port()},
                                               {TFakeClient::kIP, unlisted->Port()}};
  const QString param = QStringLiteral("/jobs/a b 参数");
  FRoster->SendCommand(protocol::kRestart, param, targets);
  EXPECT_EQ(FRoster->MsgList().Count(), 0);  // nobody is asked again
  for (TFakeClient* client : {b.get(), unlisted.get()}) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->Count(umtCommand) == 1; }, kWait));
    const TReceivedMessage& sent = client->Received().back();
    EXPECT_EQ(sent.Param, protocol::kRestart);
    TMemoryStream contents;
    contents.WriteBuffer(sent.Contents.constData(), int32_t(sent.Contents.size()));
    // Writing leaves the stream's position at its end, so it is set back to 0 before the parameter
    // is read.
    contents.SetPosition(0);
    EXPECT_EQ(protocol::ReadCommandParam(contents), param);
  }
  // The same ID at both clients shows that one message went to several targets rather than a
  // message to each. In the event, Names and Queued run in step with Targets, so the refused
  // address keeps its place with an empty name and a false.
  EXPECT_EQ(b->Received().back().MessageID, unlisted->Received().back().MessageID);
  EXPECT_EQ(a->Count(umtCommand), 0);

  const auto sent = EventsOf(TRosterEvent::reCommandSent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Command, protocol::kRestart);
  EXPECT_EQ(sent[0].Param, param);
  EXPECT_EQ(sent[0].Targets, targets);
  EXPECT_EQ(sent[0].Names, (std::vector<QString>{QStringLiteral("B"), QString(), QString()}));
  EXPECT_EQ(sent[0].Queued, (std::vector<bool>{true, false, true}));
}

TEST_F(RosterTest, AnotherShareDirectoryEmptiesTheListAndIsScanned) {
  auto a = Client(QStringLiteral("A"), 3000);
  auto b = Client(QStringLiteral("B"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  Present(*b, QStringLiteral("b.clt"));
  Start();
  ASSERT_TRUE(CountIs(2));
  ASSERT_TRUE(Drained());
  FRoster->RequestClientInfo();
  const int32_t pending = FRoster->MsgList().Count();

  const QString other = FSandbox.Path(QStringLiteral("other"));
  auto c = Client(QStringLiteral("C"), 1000);
  ASSERT_TRUE(ForceDirectories(other + QStringLiteral("/Clients_V4")));
  c->WritePresenceFile(other + QStringLiteral("/Clients_V4/c.clt"));
  FRoster->SwitchShareDir(other);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(ServerSettings().ShareDir(), other + QStringLiteral("/"));
  // The switch empties the list at once, but it does not withdraw requests that were already made;
  // they remain in the message list.
  EXPECT_EQ(FRoster->MsgList().Count(), pending);
  const auto dropped = EventsOf(TRosterEvent::reDropped);
  ASSERT_EQ(dropped.size(), 2u);
  for (const TSeenEvent& event : dropped) EXPECT_EQ(event.Reason, drShareDirSwitched);
  ASSERT_TRUE(QTest::qWaitFor([&] { return c->Count(umtRequest) == 1; }, kWait));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Listed(QStringLiteral("C")); }, kWait));
}

TEST_F(RosterTest, ConnectionLogLinesReachOnlyAnObserver) {
  auto a = Client(QStringLiteral("A"), 3000);
  Present(*a, QStringLiteral("a.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));
  // The set-up lines came before Start returned; every answer adds a line.
  EXPECT_FALSE(FLog.isEmpty());
  const qsizetype lines = FLog.size();
  FRoster->RequestClientInfo();
  ASSERT_TRUE(QTest::qWaitFor([&] { return FLog.size() > lines; }, kWait));

  // An empty observer has to be accepted. The answers to the earlier request and to the one below
  // would each have added a line, so the empty log covers both.
  FRoster->SetOnEvent({});
  FLog.clear();
  ASSERT_TRUE(NoPending());
  FRoster->RequestClientInfo();
  ASSERT_TRUE(NoPending());
  EXPECT_TRUE(FLog.isEmpty());
}

TEST_F(RosterTest, TimerKeepsAnAnsweringClientAndDropsASilentOne) {
  // Ticks longer than the time an answer is given, on the real clock.
  FOptions.TickInterval = 2500;
  FOptions.Clock = Now;
  auto a = Client(QStringLiteral("A"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  Start();
  // Three requests are the scan's and those of two ticks, about five seconds at this interval,
  // which is why these waits allow four times the usual bound.
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->Count(umtRequest) >= 3; }, 4 * kWait));
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(State(QStringLiteral("A")).Responding);
  a->SetAnswering(false);
  // With the default of two missed ticks the client first turns to not responding and leaves a
  // tick later. The 2.5 s between the two give the count check room to see it still listed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return FRoster->NotRespondingCount() == 1; }, 4 * kWait));
  EXPECT_EQ(Count(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Count() == 0; }, 4 * kWait));
}

TEST_F(RosterTest, StopEndsTicksAndMessages) {
  FOptions.TickInterval = 50;
  auto a = Client(QStringLiteral("A"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));
  FRoster->Stop();
  EXPECT_FALSE(FRoster->Connection().Active());
  const int requests = a->Count(umtRequest);
  // Time for about six ticks of 50 ms. A timer still running would have sent more requests or
  // dropped the client by then.
  QTest::qWait(300);
  EXPECT_EQ(a->Count(umtRequest), requests);
  EXPECT_EQ(Count(), 1);  // no tick dropped it
  FRoster->Stop();        // again: nothing happens
}

TEST_F(RosterTest, ARequestIsDueOnlyTwoSecondsAfterItsDatagramLeft) {
  FOptions.AutoRefresh = false;
  auto a = Client(QStringLiteral("A"), 2000);
  auto b = Client(QStringLiteral("B"), 1000);
  Present(*a, QStringLiteral("a.clt"));
  Present(*b, QStringLiteral("b.clt"));
  // With one missed tick there is no grace: whatever is pending at a tick is missed.
  const struct {
    int32_t dropAfter;
    int listedAfterTick;
  } cases[] = {{2, 2}, {1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dropAfter);
    FOptions.DropAfterMissedTicks = c.dropAfter;
    a->SetAnswering(true);
    b->SetAnswering(true);
    Restart();
    ASSERT_TRUE(CountIs(2));
    a->SetAnswering(false);
    b->SetAnswering(false);

    // A Refresh whose datagrams left 100 ms before the tick, the answers still on their way.
    ASSERT_TRUE(
        EveryClientAskedAfter([this] { FRoster->RequestClientInfo(); }, {a.get(), b.get()}, kWait));
    Later(0.1);
    // The requests are 0.1 s old on the roster's clock. With two allowed misses they are not due
    // and stay pending; with one they count as missed at once and both clients are dropped.
    FRoster->TimerTick();
    EXPECT_EQ(Count(), c.listedAfterTick);
    // In the second case nobody is listed any more, so there is nothing left for the steps below.
    if (c.listedAfterTick == 0) continue;
    EXPECT_EQ(FRoster->NotRespondingCount(), 0);
    EXPECT_EQ(FRoster->MsgList().Count(), 2);  // pending to the next tick
    a->SendInfo(Port(), protocol::kClientInfo, a->InfoPayload());
    b->SendInfo(Port(), protocol::kClientInfo, b->InfoPayload());
    ASSERT_TRUE(NoPending());

    // Requests still in the send queue are not due, however late the tick.
    FRoster->RequestClientInfo();
    // No event is processed between the request and the tick, so the datagrams are still queued.
    // Their age counts from when they leave, not from when they were asked for, so even 30 s do
    // not make them due.
    Later(30);
    FRoster->TimerTick();
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(FRoster->NotRespondingCount(), 0);
    EXPECT_EQ(FRoster->MsgList().Count(), 2);
  }
}

TEST_F(RosterTest, ALostAnswerGreysTheClientWhichIsAskedAgainAndRecoversWithItsAnswer) {
  auto a = Client(QStringLiteral("A"), 2000);
  auto b = Client(QStringLiteral("B"), 1000);
  Present(*a, QStringLiteral("a.clt"));
  Present(*b, QStringLiteral("b.clt"));
  Start();
  ASSERT_TRUE(CountIs(2));
  a->SetAnswering(false);
  ASSERT_TRUE(
      EveryClientAskedAfter([this] { FRoster->RequestClientInfo(); }, {a.get(), b.get()}, kWait));
  ASSERT_TRUE(QTest::qWaitFor([this] { return FRoster->MsgList().Count() == 1; }, kWait));
  Later(10);
  const int before = FChanges;
  FRoster->TimerTick();
  // One changed row is one change. B answered before the tick, and answers to the tick's new
  // requests cannot arrive until events are processed again.
  EXPECT_EQ(FChanges, before + 1);  // A's row
  ASSERT_EQ(Count(), 2);
  // The last field is compared with itself, since the moment of the last answer is not the point
  // here. The others say: not responding, one missed tick, since the time of this tick.
  EXPECT_EQ(Liveness(State(QStringLiteral("A"))),
            std::make_tuple(false, 1, FNow, State(QStringLiteral("A")).LastAnswer));
  EXPECT_TRUE(State(QStringLiteral("B")).Responding);
  EXPECT_EQ(FRoster->NotRespondingCount(), 1);
  const auto stopped = EventsOf(TRosterEvent::reNotResponding);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].Name, QStringLiteral("A"));
  EXPECT_EQ(stopped[0].Reason, drNoAnswer);
  // The scan's request, the one from RequestClientInfo, and the one this tick sent although A had
  // just missed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->Count(umtRequest) == 3; }, kWait));  // again

  // A command still reaches it, and says so.
  const std::vector<TClientAddress> targets = {{TFakeClient::kIP, a->Port()},
                                               {TFakeClient::kIP, b->Port()}};
  FRoster->SendCommand(protocol::kRestart, QString(), targets);
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->Count(umtCommand) == 1; }, kWait));
  const auto sent = EventsOf(TRosterEvent::reCommandSent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].NotResponding, (std::vector<bool>{true, false}));

  // The clock moves on so that the time of the recovering answer differs from the time A stopped;
  // otherwise LastAnswer could not be told from an older stamp.
  Later(1);
  a->SendInfo(Port(), protocol::kClientInfo, a->InfoPayload());
  ASSERT_TRUE(QTest::qWaitFor([&] { return State(QStringLiteral("A")).Responding; }, kWait));
  EXPECT_EQ(Liveness(State(QStringLiteral("A"))), std::make_tuple(true, 0, 0.0, FNow));
  EXPECT_EQ(FRoster->LastAnswer(), FNow);
  EXPECT_EQ(FRoster->NotRespondingCount(), 0);
  EXPECT_EQ(EventsOf(TRosterEvent::reResponding).size(), 1u);
}

TEST_F(RosterTest, UnansweredRequestsAreRetriedWithinTheTickAndMissedOnlyAfterTheLastAttempt) {
  FOptions.AutoRefresh = false;  // the tick asks only those that missed
  FOptions.RetriesPerTick = 2;
  FOptions.SilentRetriesPerTick = 1;
  FOptions.RetryAfterMs = 1000;
  auto a = Client(QStringLiteral("A"), 2000);
  auto b = Client(QStringLiteral("B"), 1000);
  Present(*a, QStringLiteral("a.clt"));
  Present(*b, QStringLiteral("b.clt"));
  Start();
  ASSERT_TRUE(CountIs(2));
  a->SetAnswering(false);
  ASSERT_TRUE(
      EveryClientAskedAfter([this] { FRoster->RequestClientInfo(); }, {a.get(), b.get()}, kWait));
  ASSERT_TRUE(QTest::qWaitFor([this] { return FRoster->MsgList().Count() == 1; }, kWait));
  const auto retried = [&] {
    return EveryClientAskedAfter([this] { FRoster->RetryUnanswered(); }, {a.get()}, kWait);
  };
  // Expects an empty queue beforehand, as any leftover would look like a retry. Retries are queued
  // within the call, so looking right after it is enough.
  const auto notRetried = [&] {
    FRoster->RetryUnanswered();
    return Queued() == 0;
  };

  // With the request sent at 0 s, the passes run at 0.9 s (too early), 1 s (first retry), 2 s
  // (second) and 3 s (none left). Each wait counts from the latest attempt, not from the first
  // request.
  Later(0.9);
  EXPECT_TRUE(notRetried());  // not yet waited long enough
  Later(0.1);
  // A command in the queue keeps the budget: the retry waits for it, and it goes once.
  FRoster->SendCommand(protocol::kRestart, QString(), {{TFakeClient::kIP, b->Port()}});
  FRoster->RetryUnanswered();
  EXPECT_EQ(Queued(), 1);
  ASSERT_TRUE(Drained());
  ASSERT_TRUE(retried());
  Later(1);
  ASSERT_TRUE(retried());
  Later(1);
  EXPECT_TRUE(notRetried());  // its two retries are spent
  EXPECT_EQ(b->Count(umtRequest), 2);
  EXPECT_EQ(b->Count(umtCommand), 1);

  // Its last attempt left 1.9 s before: not due yet.
  Later(0.9);
  // At 3.9 s the last attempt, sent at 2 s, is 1.9 s old, so this tick does not count a miss. At 4
  // s it is two seconds old and the next tick does.
  FRoster->TimerTick();
  EXPECT_TRUE(State(QStringLiteral("A")).Responding);
  Later(0.1);
  ASSERT_TRUE(EveryClientAskedAfter([this] { FRoster->TimerTick(); }, {a.get()}, kWait));
  EXPECT_FALSE(State(QStringLiteral("A")).Responding);
  // A got the refresh, two retries and the tick's new request, which makes 4; 2 of them were
  // retries, and 3 had gone unanswered at the tick. The scan's request is not counted: B received
  // two requests in total, yet shows 1.
  EXPECT_EQ(FRoster->RequestCounts(IndexOf(QStringLiteral("A"))), (TRequestCounts{4, 2, 3}));
  EXPECT_EQ(FRoster->RequestCounts(IndexOf(QStringLiteral("B"))), (TRequestCounts{1, 0, 0}));

  // Not responding: one retry in this tick, and its answer settles the request.
  Later(1);
  ASSERT_TRUE(retried());
  Later(1);
  EXPECT_TRUE(notRetried());
  a->SendInfo(Port(), protocol::kClientInfo, a->InfoPayload());
  ASSERT_TRUE(QTest::qWaitFor([&] { return State(QStringLiteral("A")).Responding; }, kWait));
  EXPECT_EQ(FRoster->MsgList().Count(), 0);
  // One retry more than before takes the first two numbers from 4 and 2 to 5 and 3. Of the two
  // attempts since the tick the earlier one went unanswered, which gives 4; the answer settled the
  // later one.
  EXPECT_EQ(FRoster->RequestCounts(IndexOf(QStringLiteral("A"))), (TRequestCounts{5, 3, 4}));
}

TEST_F(RosterTest, ASilentClientGetsItsRetriesFromWhatTheLivingLeaveOfThePass) {
  // The smallest budget: one pass has room for 64 retries.
  TRegistryKey key;
  ASSERT_TRUE(key.OpenKey(kSettingsKey, true));
  key.WriteInteger(QStringLiteral("SendBytesPerDrain"), 8192);
  // Created again so that the smaller budget is in force before the roster starts.
  CreateServerSettings();
  constexpr int kRoom = 64;
  FOptions.RetriesPerTick = 3;  // the silent one's too, by default
  std::vector<std::unique_ptr<TFakeClient>> living;
  std::vector<TFakeClient*> livingOnes;
  for (int i = 0; i < kRoom; ++i) {
    // Equal and weaker than S, so S stands in row 0. If a pass simply followed the list, S would
    // take one of its 64 places and one living client would go without.
    living.push_back(Client(QStringLiteral("L%1").arg(i), 1000));
    livingOnes.push_back(living.back().get());
    Present(*living.back(), QStringLiteral("l%1.clt").arg(i));
  }
  // The most powerful: listed, asked and pending first.
  auto silent = Client(QStringLiteral("S"), 3000);
  Present(*silent, QStringLiteral("s.clt"));
  Start();
  ASSERT_TRUE(CountIs(kRoom + 1));
  ASSERT_EQ(IndexOf(QStringLiteral("S")), 0);

  // S misses a tick and stops responding; the living answered, and leave the tick's request open.
  silent->SetAnswering(false);
  FRoster->RequestClientInfo();
  ASSERT_TRUE(QTest::qWaitFor([this] { return FRoster->MsgList().Count() == 1; }, kWait));
  // Silenced only after they answered, so the tick still sees them as responding. Their request
  // from that tick stays open and gives the retry passes 64 living clients to serve.
  for (auto& client : living) client->SetAnswering(false);
  Later(10);
  const int asked = silent->Count(umtRequest) + 1;  // and the tick's request
  FRoster->TimerTick();
  ASSERT_FALSE(State(QStringLiteral("S")).Responding);
  ASSERT_TRUE(State(QStringLiteral("L0")).Responding);
  // One open request for each of the 64 and one for S. The request that S missed is off the list
  // again, or there would be 66.
  ASSERT_EQ(FRoster->MsgList().Count(), kRoom + 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return silent->Count(umtRequest) == asked; }, kWait));

  const auto pass = [this] { FRoster->RetryUnanswered(); };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    Later(1);
    // The living take the whole pass; S would have left one of them out.
    ASSERT_TRUE(EveryClientAskedAfter(pass, livingOnes, kWait));
    // Unchanged during the first pass: in round 1 this is the count after the tick, and each
    // earlier round added one. The living have then just been retried and must wait another
    // second, so the second pass has room for S on the same clock reading.
    EXPECT_EQ(silent->Count(umtRequest), asked + round - 1);
    // A pass sends nothing while the queue still uses up the budget, so the queue has to be empty
    // before the next one.
    ASSERT_TRUE(Drained());
    // What they left of the next pass goes to S.
    ASSERT_TRUE(EveryClientAskedAfter(pass, {silent.get()}, kWait));
    ASSERT_TRUE(Drained());
  }
  Later(1);
  FRoster->RetryUnanswered();
  EXPECT_EQ(Queued(), 0);  // every client's retries of this tick are spent
  EXPECT_EQ(FRoster->RequestCounts(IndexOf(QStringLiteral("S"))).Retries, 3u);
  EXPECT_EQ(FRoster->RequestCounts(IndexOf(QStringLiteral("L0"))).Retries, 3u);
}

TEST_F(RosterTest, AScanRetriesOwnersThatHaveNotAnsweredUnlessRetriesAreOff) {
  auto a = Client(QStringLiteral("A"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  for (const int32_t retries : {0, 1}) {
    SCOPED_TRACE(retries);
    FOptions.RetriesPerTick = retries;
    a->SetAnswering(false);
    // The fake client outlives both rosters and its counts run on, so each case measures from
    // here.
    const int before = a->Count(umtRequest);
    Restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->Count(umtRequest) == before + 1; }, kWait));
    // Only the answer to the first request is withheld. With one retry allowed, the second request
    // is answered and lists the client; with none, it is not asked again.
    a->SetAnswering(true);  // its first answer was lost
    Later(1);
    FRoster->RetryUnanswered();
    if (retries == 0) {
      EXPECT_EQ(Queued(), 0);
      continue;
    }
    ASSERT_TRUE(CountIs(1));
    EXPECT_EQ(a->Count(umtRequest), before + 2);
    Later(1);
    FRoster->RetryUnanswered();
    EXPECT_EQ(Queued(), 0);  // listed now: nothing more to retry
  }
}

TEST_F(RosterTest, TwoMissedTicksInARowDropTheClient) {
  FOptions.AutoRefresh = false;  // the tick still asks those that missed
  auto a = Client(QStringLiteral("A"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));
  a->SetAnswering(false);
  // Performs one missed tick: lets the request reach the client, moves the clock past the two
  // seconds after which it is due, then ticks. A failed ASSERT returns from the lambda alone, not
  // from the test.
  const auto missTick = [&](const std::function<void()>& ask) {
    ASSERT_TRUE(EveryClientAskedAfter(ask, {a.get()}, kWait));
    Later(10);
    FRoster->TimerTick();
  };
  missTick([this] { FRoster->RequestClientInfo(); });
  EXPECT_EQ(State(QStringLiteral("A")).MissedTicks, 1);
  // Asked again by that tick; its answer ends the row of misses.
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->Count(umtRequest) == 3; }, kWait));
  // The late answer sets the misses back to 0. Without that the next missed tick would be the
  // second and would already drop the client.
  a->SendInfo(Port(), protocol::kClientInfo, a->InfoPayload());
  ASSERT_TRUE(NoPending());
  EXPECT_EQ(State(QStringLiteral("A")).MissedTicks, 0);

  missTick([this] { FRoster->RequestClientInfo(); });
  EXPECT_EQ(Count(), 1);
  // Nothing needs to be asked: the tick before left a new request in the queue, and the wait sees
  // it arrive.
  missTick([] {});  // the tick's own request
  EXPECT_EQ(Count(), 0);
  const auto dropped = EventsOf(TRosterEvent::reDropped);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].Reason, drNoAnswer);
  EXPECT_EQ(FRoster->NotRespondingCount(), 0);

  // What monitoring sees of it: three ticks, the join's answer and the late one, no resend within
  // a tick (none waited RetryAfterMs before its tick came), one drop for no answer, and every
  // request that left.
  const TRosterCounters& counters = FRoster->Counters();
  EXPECT_EQ(counters.Ticks, 3u);
  EXPECT_EQ(counters.Answers, 2u);
  EXPECT_EQ(counters.Retries, 0u);
  EXPECT_EQ(counters.Drops[drNoAnswer], 1u);
  EXPECT_EQ(counters.Drops[drHostError], 0u);
  // Five on both sides: the scan's request, two from RequestClientInfo and one each from the first
  // two ticks. The third tick drops the client instead of asking it.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return uint64_t(a->Count(umtRequest)) == counters.RequestsSent; }, kWait));
}

TEST_F(RosterTest, AHostErrorGreysTheClientAsksItAgainAndDropsItByTheMissedTicks) {
  auto a = Client(QStringLiteral("A"), 3000);
  auto b = Client(QStringLiteral("B"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  Present(*b, QStringLiteral("b.clt"));
  Start();
  ASSERT_TRUE(CountIs(2));
  // Kept because the client object is destroyed below while its address is still needed.
  const int32_t port = a->Port();

  // One forged error: the client answers the request it brings and stays.
  const int asked = a->Count(umtRequest);
  FRoster->HostError(TFakeClient::kIP, port);
  EXPECT_FALSE(State(QStringLiteral("A")).Responding);
  // A host error marks the client but is not itself a missed tick; only ticks raise that number.
  // The error also makes the roster ask at once, so a client that is alive recovers without
  // waiting for a tick.
  EXPECT_EQ(State(QStringLiteral("A")).MissedTicks, 0);
  const auto stopped = EventsOf(TRosterEvent::reNotResponding);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].Reason, drHostError);
  ASSERT_TRUE(QTest::qWaitFor([&] { return State(QStringLiteral("A")).Responding; }, kWait));
  EXPECT_EQ(a->Count(umtRequest), asked + 1);

  // A port really closed answers every request with an error: it is asked again once a tick.
  a.reset();
  FRoster->TimerTick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return FRoster->NotRespondingCount() == 1; }, kWait));
  ASSERT_TRUE(Drained());
  QTest::qWait(200);  // room for more errors, were each one to ask again
  // The tick's request and the one that the first error brought. That one fails as well, but its
  // error asks no more; otherwise client and roster would keep each other busy until the next
  // tick.
  EXPECT_EQ(FRoster->MsgList().MessagesTo(TFakeClient::kIP, port), 2);
  EXPECT_EQ(Count(), 2);
  Later(10);
  // The first of two missed ticks. The client stays until the second, so an address that returns
  // errors is dropped no sooner than one that is silent.
  FRoster->TimerTick();
  EXPECT_EQ(Count(), 2);
  ASSERT_TRUE(Drained());
  Later(10);
  FRoster->TimerTick();
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Clients().GetClientInfo(0).Name(), QStringLiteral("B"));
}

TEST_F(RosterTest, AnswersAreTakenOnlyFromAskedSendersThatDescribeThemselves) {
  auto a = Client(QStringLiteral("A"), 2000);
  auto liar = Client(QStringLiteral("liar"), 3000);
  auto stranger = Client(QStringLiteral("stranger"), 9000);  // no presence file
  auto named = Client(QStringLiteral("named"), 4000);
  Present(*a, QStringLiteral("a.clt"));
  Present(*liar, QStringLiteral("liar.clt"));
  liar->Info().SetIPPort(liar->Port() + 1);  // its answers describe another address
  {
    // A host name is no address: never resolved, never asked.
    TFileStream stream(ServerSettings().ClientDir() + QStringLiteral("named.clt"), fmCreate);
    // The stream is closed at the end of this block, before Start scans the folder.
    TClientFile(QStringLiteral("localhost"), named->Port()).WriteToStream(stream);
  }
  Start();
  ASSERT_TRUE(CountIs(1));
  const auto counted = [this](uint64_t unsolicited, uint64_t foreign) {
    return QTest::qWaitFor(
        [&] {
          const TRosterCounters& counters = FRoster->Counters();
          return counters.Unsolicited == unsolicited && counters.ForeignAddress == foreign;
        },
        kWait);
  };
  // Waits for exact values. The liar was asked, so its answer is not unsolicited, but it describes
  // another port than its own and is counted as foreign.
  ASSERT_TRUE(counted(0, 1));

  // Nobody asked the stranger, whatever it describes; the listed client may not describe
  // another address.
  stranger->SendInfo(Port(), protocol::kClientInfo, stranger->InfoPayload());
  // Carries A's true description, but comes from the stranger's port. Being asked is judged by
  // where the answer comes from, so this counts as unsolicited like the one before it.
  stranger->SendInfo(Port(), protocol::kClientInfo, a->InfoPayload());
  a->Info().SetIPPort(a->Port() + 1);
  // Renamed too, so that an answer taken by mistake would show in the name as well as in the
  // address.
  a->Info().SetName(QStringLiteral("moved"));
  a->SendInfo(Port(), protocol::kClientInfo, a->InfoPayload());
  ASSERT_TRUE(counted(2, 2));
  ASSERT_EQ(Count(), 1);
  EXPECT_EQ(Clients().GetClientInfo(0).Address(), (TClientAddress{TFakeClient::kIP, a->Port()}));
  EXPECT_EQ(Clients().GetClientInfo(0).Name(), QStringLiteral("A"));
  EXPECT_EQ(named->Count(umtRequest), 0);
  EXPECT_TRUE(
      FLog.contains(QStringLiteral("Unsolicited Client_Info answer from 127.0.0.1:%1 dropped")
                        .arg(stranger->Port())));
}

TEST_F(RosterTest, AForgedCutShortDatagramRemovesNoClient) {
  FOptions.DropAfterMissedTicks = 1;  // even where a host error would drop it
  auto a = Client(QStringLiteral("A"), 2000);
  Present(*a, QStringLiteral("a.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));
  auto answer = CreateUDPMessage(umtInfo, protocol::kClientInfo);
  // The message declares A's address although another socket sends it, and half of it is then cut
  // off. What it claims must not be held against A: it counts as undecodable and not as an error
  // of A's host.
  answer->SetSenderIP(TFakeClient::kIP);
  answer->SetSenderPort(a->Port());
  const QByteArray payload = a->InfoPayload();
  answer->MsgContents().WriteBuffer(payload.constData(), int32_t(payload.size()));
  const QByteArray datagram = Datagram(*answer);
  LoopbackUdp forger;
  ASSERT_TRUE(forger.SendTo(uint16_t(Port()), datagram.left(datagram.size() / 2)));
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return FRoster->Connection().ReceiveCounters().Undecodable == 1; }, kWait));
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(State(QStringLiteral("A")).Responding);
}

TEST_F(RosterTest, AnAnswerFromASecondAddressDeclaringTheFirstListsTheClientUnderTheFirst) {
  auto a = Client(QStringLiteral("A"), 2000);
  // Silent, so that the single answer comes from the second address. The request went to the first
  // one, which is the address the message declares.
  a->SetAnswering(false);
  Present(*a, QStringLiteral("a.clt"));
  LoopbackUdp second(uint16_t(a->Port()), INADDR_LOOPBACK + 1);  // 127.0.0.2, the same port
  ASSERT_TRUE(second.Bound());
  Start();
  auto answer = CreateUDPMessage(umtInfo, protocol::kClientInfo);
  answer->SetSenderIP(TFakeClient::kIP);
  answer->SetSenderPort(a->Port());
  const QByteArray payload = a->InfoPayload();
  answer->MsgContents().WriteBuffer(payload.constData(), int32_t(payload.size()));
  ASSERT_TRUE(second.SendTo(uint16_t(Port()), Datagram(*answer)));
  ASSERT_TRUE(CountIs(1));
  EXPECT_EQ(Clients().GetClientInfo(0).Address(), (TClientAddress{TFakeClient::kIP, a->Port()}));
  // The differing sender is counted but does not make the answer invalid, because the declared
  // address had been asked and matches the description.
  EXPECT_EQ(FRoster->Connection().ReceiveCounters().AddressMismatch, 1u);
}

TEST_F(RosterTest, AnAnswerTellsHowLongItTookWhileTheFirstAnswerStays) {
  FOptions.RetriesPerTick = 0;
  auto a = Client(QStringLiteral("A"), 1000);
  Present(*a, QStringLiteral("a.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));
  const double listedAt = FNow;
  EXPECT_EQ(State(QStringLiteral("A")).FirstSeen, listedAt);
  EXPECT_EQ(State(QStringLiteral("A")).AnswerSeconds, std::optional(0.0));  // the clock stood

  a->SetAnswering(false);
  FRoster->RequestClientInfo();
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->Count(umtRequest) == 2; }, kWait));
  Later(0.25);
  a->SendInfo(Port(), protocol::kClientInfo, a->InfoPayload());
  ASSERT_TRUE(QTest::qWaitFor([&] { return FRoster->MsgList().Count() == 0; }, kWait));
  const TClientState& state = State(QStringLiteral("A"));
  ASSERT_TRUE(state.AnswerSeconds);
  // Compared with a tolerance because the quarter second is added to a much larger floating-point
  // clock value and comes back slightly rounded.
  EXPECT_NEAR(*state.AnswerSeconds, 0.25, 0.001);
  EXPECT_EQ(state.LastAnswer, FNow);
  EXPECT_EQ(state.FirstSeen, listedAt);
}

TEST_F(RosterTest, ASignedClientIsVerifiedAndUnsignedAnswersCannotOverwriteIt) {
  // The file keeps the key first seen for a client. It lies in the sandbox, so no pin from another
  // test can decide this one.
  FOptions.KnownClientsPath = FSandbox.Path(QStringLiteral("known_clients"));
  auto client = Client(QStringLiteral("signed"), 3000);
  client->SetSigningKey(TestKey(4));
  auto plain = Client(QStringLiteral("plain"), 1000);
  Present(*client, QStringLiteral("s.clt"));
  Present(*plain, QStringLiteral("p.clt"));
  Start();
  ASSERT_TRUE(CountIs(2));
  EXPECT_TRUE(FRoster->Verified(IndexOf(QStringLiteral("signed"))));
  EXPECT_FALSE(FRoster->Verified(IndexOf(QStringLiteral("plain"))));
  EXPECT_EQ(FRoster->VerifiedCount(), 1);
  const TClientState& signedState = State(QStringLiteral("signed"));
  EXPECT_EQ(signedState.KeyID, KeyIDText(TestKey(4)->PublicKey().ID()));
  ASSERT_TRUE(signedState.ClockSkewMs);  // the two clocks are one here, up to a stamp's way
  EXPECT_LT(std::abs(*signedState.ClockSkewMs), 2000);
  const TClientState& plainState = State(QStringLiteral("plain"));
  EXPECT_TRUE(plainState.KeyID.isEmpty());
  EXPECT_FALSE(plainState.ClockSkewMs);
  EXPECT_TRUE(
      FLog.contains(QStringLiteral("Client_Info answer from 127.0.0.1:%1: key %2 pinned on "
                                   "first sight in %3")
                        .arg(client->Port())
                        .arg(KeyIDText(TestKey(4)->PublicKey().ID()), FOptions.KnownClientsPath)));

  // Someone answers for it without its key: nothing of the row changes, nothing is settled.
  client->SetSigningKey(nullptr);
  client->Info().SetName(QStringLiteral("impostor"));
  FRoster->RequestClientInfo();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Both conditions are needed: the log line shows that the unsigned answer came in, and the
        // one request left shows that plain's was settled while the ignored answer settled none.
        return FLog.filter(QStringLiteral("unsigned answer ignored")).size() == 1 &&
               FRoster->MsgList().Count() == 1;
      },
      kWait));
  EXPECT_EQ(IndexOf(QStringLiteral("signed")), 0);
  EXPECT_FALSE(Listed(QStringLiteral("impostor")));
  EXPECT_TRUE(FRoster->Verified(0));
  EXPECT_EQ(FRoster->MsgList().MessagesTo(TFakeClient::kIP, client->Port()), 1);
}

TEST_F(RosterTest, RequiredSignaturesListOnlyClientsThatSign) {
  FOptions.KnownClientsPath = FSandbox.Path(QStringLiteral("known_clients"));
  FOptions.RequireSignedAnswers = true;
  auto signing = Client(QStringLiteral("signing"), 1000);
  signing->SetSigningKey(TestKey(4));
  auto plain = Client(QStringLiteral("plain"), 3000);
  Present(*signing, QStringLiteral("s.clt"));
  Present(*plain, QStringLiteral("p.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));
  // The count of 1 may be reached before plain's answer arrives. This wait ensures that it has
  // come and was ignored, so the second look at the count is the decisive one.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return FLog.filter(QStringLiteral("unsigned answer ignored")).size() == 1; }, kWait));
  EXPECT_TRUE(Listed(QStringLiteral("signing")));
  EXPECT_EQ(Count(), 1);
}

TEST_F(RosterTest, ACommandKeySignsEveryCommandForItsTarget) {
  const std::shared_ptr<const TSecretKey> key = TestKey(9);
  FOptions.CommandKey = key;
  auto client = Client(QStringLiteral("node"), 1000);
  Present(*client, QStringLiteral("n.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));
  EXPECT_TRUE(FRoster->SignsCommands());
  FRoster->SendCommand(protocol::kRestart, QStringLiteral("/p"),
                       {Clients().GetClientInfo(0).Address()});
  ASSERT_TRUE(QTest::qWaitFor([&] { return client->Count(umtCommand) == 1; }, kWait));
  // Requests and commands arrive in the same record, so the command is picked by its type. The
  // pointer is into the client's record and is used only while no further message is awaited.
  const TReceivedMessage* command = nullptr;
  for (const TReceivedMessage& msg : client->Received())
    if (msg.Type == umtCommand) command = &msg;
  ASSERT_TRUE(command);
  const TTrailerCheck check = CheckSignedDatagram(
      command->Datagram, static_cast<int32_t>(command->Contents.size()),
      protocol::CommandParamFieldSize(QStringLiteral("/p")), TSignDomain::Command);
  ASSERT_EQ(check.Status, TTrailerStatus::Valid);
  EXPECT_EQ(check.Signer->Key, key->PublicKey());
  // The signature names the port it is meant for, so the same command to another client needs a
  // signature of its own.
  EXPECT_EQ(check.Signer->DestPort, client->Port());
}

TEST_F(RosterTest, ACommandIsRecordedBeforeItLeavesAndNotSentWhenItCannotBe) {
  const QString path = FSandbox.Path(QStringLiteral("state/audit.jsonl"));
  FOptions.CommandKey = TestKey(3);
  FOptions.CommandRecord = std::make_shared<TCommandRecord>(
      path, TAuditOrigin{"test", "op", 1, "h"}, [](const TAuditHead&) {});
  auto client = Client(QStringLiteral("node"), 1000);
  Present(*client, QStringLiteral("n.clt"));
  Start();
  ASSERT_TRUE(CountIs(1));
  const TClientAddress address = Clients().GetClientInfo(0).Address();
  const QString id =
      FRoster->SendCommand(protocol::kRestart, QStringLiteral("token=1"), {address}).RecordId;
  ASSERT_TRUE(QTest::qWaitFor([&] { return client->Count(umtCommand) == 1; }, kWait));
  FRoster->RecordOutcome(id, {{"effect_seen", true}});
  const std::vector<QJsonObject> lines = ReadAuditRecord(path, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["id"].toString(), id);
  EXPECT_EQ(lines[0]["command"].toString(), protocol::kRestart);
  EXPECT_EQ(lines[0]["key_id"].toString(), KeyIDText(FOptions.CommandKey->PublicKey().ID()));
  // The parameter's text is left out of the record unless the RecordParameters option is set. The
  // outcome becomes a second line that shares the command's ID.
  EXPECT_FALSE(lines[0].contains("param"));
  const QJsonObject target = lines[0]["targets"].toArray().at(0).toObject();
  EXPECT_EQ(target["name"].toString(), Clients().GetClientInfo(0).Name());
  EXPECT_EQ(target["address"].toString(), address.IP + ":" + QString::number(address.Port));
  EXPECT_EQ(lines[1]["id"].toString(), id);
  EXPECT_TRUE(VerifyAuditRecord(path).Intact);

  // A folder in the record's place: the command is refused and never leaves.
  ASSERT_TRUE(QFile::remove(path));
  // With a directory at the path the record cannot be written. SendCommand then throws before
  // anything is queued, and the pause below gives a command sent all the same time to show up.
  ASSERT_TRUE(QDir().mkpath(path));
  EXPECT_THROW(FRoster->SendCommand(protocol::kShutDown, QString(), {address}), EAuditError);
  QTest::qWait(300);
  EXPECT_EQ(client->Count(umtCommand), 1);
}

TEST_F(RosterTest, PendingCommandsWaitForIdleTargetsAndSurviveARestart) {
  const QString record = FSandbox.Path(QStringLiteral("state/audit.jsonl"));
  const QString kept = FSandbox.Path(QStringLiteral("state/pending.json"));
  FOptions.CommandRecord = std::make_shared<TCommandRecord>(
      record, TAuditOrigin{"test", "op", 1, "h"}, [](const TAuditHead&) {});
  auto busy = [](TFakeClient& client) {
    client.Info().SetCurrentJob(QStringLiteral("job-7"));
    client.Info().SetJobQueueLength(2);
  };
  auto a = Client(QStringLiteral("A"), 3000), b = Client(QStringLiteral("B"), 2000),
       c = Client(QStringLiteral("C"), 1000);
  for (TFakeClient* client : {a.get(), b.get(), c.get()}) busy(*client);
  Present(*a, QStringLiteral("a.clt"));
  Present(*b, QStringLiteral("b.clt"));
  Present(*c, QStringLiteral("c.clt"));
  Start();
  ASSERT_TRUE(CountIs(3));
  const TClientAddress A = Clients().GetClientInfo(IndexOf("A")).Address();
  const TClientAddress B = Clients().GetClientInfo(IndexOf("B")).Address();
  const TClientAddress C = Clients().GetClientInfo(IndexOf("C")).Address();

  TPendingCommands pending(*FRoster, kept);
  // The deadline 0 means none: the command waits until its target is idle. The last argument
  // decides whether a deadline cancels it or has it sent.
  const QString id = pending.Add(protocol::kRestart, QStringLiteral("/p"), {A, B}, 0, false);
  EXPECT_EQ(pending.PendingFor(A)->Command, protocol::kRestart);
  EXPECT_EQ(pending.PendingFor(C), nullptr);
  // The owner hands every refreshed client over, as the window does.
  auto refresh = [&] {
    // Asks everyone, waits until each row shows the client's present job and no request is open,
    // then reports every row to the pending list. The list acts on these reports, so stale rows
    // would make it judge a client by its former job.
    FRoster->RequestClientInfo();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          for (TFakeClient* client : {a.get(), b.get(), c.get()}) {
            const int32_t k = IndexOf(client->Info().Name());
            if (k < 0 || Clients().GetClientInfo(k).CurrentJob() != client->Info().CurrentJob())
              return false;
          }
          return FRoster->MsgList().Count() == 0;
        },
        kWait));
    for (int i = 0; i < Count(); ++i) pending.Answered(Clients().GetClientInfo(i));
  };
  refresh();
  EXPECT_EQ(a->Count(umtCommand) + b->Count(umtCommand), 0) << "busy targets wait";

  // A and C become idle while B stays busy. A's command leaves and its entry goes; C was not a
  // target and gets nothing, so one entry, B's, remains.
  a->Info().SetCurrentJob(QString());
  a->Info().SetJobQueueLength(0);
  c->Info().SetCurrentJob(QString());
  c->Info().SetJobQueueLength(0);
  refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return a->Count(umtCommand) == 1; }, kWait));
  EXPECT_EQ(b->Count(umtCommand), 0);
  EXPECT_EQ(c->Count(umtCommand), 0) << "an idle client that was not chosen gets nothing";
  EXPECT_EQ(pending.PendingFor(A), nullptr);
  EXPECT_EQ(pending.Count(), 1);

  // A console started again takes the list from its file.
  TPendingCommands restarted(*FRoster, kept);
  EXPECT_EQ(restarted.Load(), QString());
  ASSERT_NE(restarted.PendingFor(B), nullptr);
  EXPECT_EQ(restarted.PendingFor(B)->Id, id);
  EXPECT_EQ(restarted.PendingFor(B)->Param, QStringLiteral("/p"));

  // Deadlines: the rest get it anyway, or with cancel not at all.
  const double past = FRoster->CurrentTime() - kOneSecond;
  // Its deadline has passed and cancelling is asked for, so the tick ends it without sending. B's
  // entry has no deadline and remains as the one counted.
  restarted.Add(protocol::kShutDown, QString(), {C}, past, true);
  restarted.Tick();
  EXPECT_EQ(restarted.Count(), 1);
  // Takes the place of the entry already waiting for B: after the tick nothing is left and B has
  // received a single command. The outcomes below have no line for the replaced entry.
  restarted.Add(protocol::kRestart, QStringLiteral("/p"), {B}, past, false);
  restarted.Tick();
  ASSERT_TRUE(QTest::qWaitFor([&] { return b->Count(umtCommand) == 1; }, kWait));
  QTest::qWait(200);
  EXPECT_EQ(c->Count(umtCommand), 0);
  EXPECT_EQ(restarted.Count(), 0);
  EXPECT_TRUE(restarted.Cancel({A, B}).empty());

  QStringList outcomes;
  for (const QJsonObject& line : ReadAuditRecord(record, 0))
    if (line["kind"].toString() == "outcome") outcomes << line["outcome"].toString();
  EXPECT_EQ(outcomes, (QStringList{"sent when idle", "cancelled at deadline", "sent at deadline"}));
  EXPECT_TRUE(VerifyAuditRecord(record).Intact);
  // The group and others may not read the file, which holds command parameters as plain text.
  EXPECT_EQ(QFile(kept).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

// Programs of one user share the pending list: a command goes out once, whoever sees the idle
// client, and a cancel by one ends the wait of another.
TEST_F(RosterTest, ProgramsSharingAPendingListSendEachCommandOnceAndSeeEachOthersCancels) {
  const QString record = FSandbox.Path(QStringLiteral("state/audit.jsonl"));
  const QString kept = FSandbox.Path(QStringLiteral("state/pending.json"));
  FOptions.CommandRecord = std::make_shared<TCommandRecord>(
      record, TAuditOrigin{"test", "me", 1, "h"}, [](const TAuditHead&) {});
  FOptions.RecordParameters = true;
  auto idle = Client(QStringLiteral("idle"), 2000), busy = Client(QStringLiteral("busy"), 1000);
  idle->Info().SetCurrentJob(QString());
  idle->Info().SetJobQueueLength(0);
  busy->Info().SetCurrentJob(QStringLiteral("job-1"));
  busy->Info().SetJobQueueLength(1);
  Present(*idle, QStringLiteral("i.clt"));
  Present(*busy, QStringLiteral("b.clt"));
  Start();
  ASSERT_TRUE(CountIs(2));
  const TClientInfo& idleInfo = Clients().GetClientInfo(IndexOf("idle"));
  const TClientAddress I = idleInfo.Address();
  const TClientAddress B = Clients().GetClientInfo(IndexOf("busy")).Address();

  TPendingCommands waiting(*FRoster, kept);
  QStringList ended;
  waiting.SetOnFinished([&](const TPendingCommand& AEnded, const QString& AOutcome) {
    ended << AEnded.TargetName + " " + AOutcome;
  });
  // One command for two targets: the list counts two entries, but they share one ID and one
  // command line in the record. The last argument names the operator who gave it.
  const QString id = waiting.Add(protocol::kRestart, QStringLiteral("/q"), {I, B}, 0, false,
                                 QStringLiteral("ops"));
  TPendingCommands other(*FRoster, kept);
  ASSERT_EQ(other.Load(), QString());
  EXPECT_EQ(other.Count(), 2) << "a list that loads the file carries out what it holds";

  // Both see the idle client: only the first to take it from the file sends.
  other.Answered(idleInfo);
  waiting.Answered(idleInfo);
  ASSERT_TRUE(QTest::qWaitFor([&] { return idle->Count(umtCommand) == 1; }, kWait));
  QTest::qWait(200);
  EXPECT_EQ(idle->Count(umtCommand), 1);
  EXPECT_EQ(ended, QStringList{"idle ended by another program"});

  // A cancel through the other list ends the wait here at the next tick, and nothing is sent.
  ASSERT_EQ(other.Cancel({B}, QStringLiteral("ops2")).size(), 1u);
  // This list still shows the entry, because it notices what others did to the file only when it
  // next looks, here at its tick.
  EXPECT_EQ(waiting.Count(), 1);
  waiting.Tick();
  EXPECT_EQ(waiting.Count(), 0);
  EXPECT_EQ(ended, (QStringList{"idle ended by another program", "busy ended by another program"}));
  EXPECT_EQ(waiting.PendingFor(B), nullptr);
  EXPECT_TRUE(other.Cancel({B}).empty()) << "nothing is left to cancel";
  EXPECT_EQ(busy->Count(umtCommand), 0);

  // Three lines: the command as it was given, the sending to the idle client, and the cancel. The
  // sending is put down to the program, since no operator acted at that moment.
  const std::vector<QJsonObject> lines = ReadAuditRecord(record, 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["operator"].toString(), "ops") << "the operator who gave it";
  EXPECT_EQ(lines[0]["param"].toString(), "/q") << "RecordParameters keeps the text";
  EXPECT_EQ(lines[1]["outcome"].toString(), "sent when idle");
  EXPECT_EQ(lines[1]["operator"].toString(), "me") << "sent by the program itself";
  EXPECT_EQ(lines[2]["outcome"].toString(), "cancelled");
  EXPECT_EQ(lines[2]["operator"].toString(), "ops2");
  for (const QJsonObject& line : lines) EXPECT_EQ(line["id"].toString(), id);
}

TEST_F(RosterTest, APendingListThatCannotBeReadIsReportedAndKept) {
  Start();
  const QString kept = FSandbox.Path(QStringLiteral("pending.json"));
  // The first content is no JSON at all. The second is valid JSON whose entry has an empty
  // command, so the entries themselves are checked too.
  for (const QByteArray& bytes : {QByteArray("{not json"), QByteArray("[{\"command\":\"\"}]")}) {
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    TPendingCommands pending(*FRoster, kept);
    // Load gives an empty text on success and otherwise a message that names the file. The list
    // then stays empty and the file keeps its bytes, so a person can still look at it.
    EXPECT_TRUE(pending.Load().contains(kept));
    EXPECT_EQ(pending.Count(), 0);
    QFile again(kept);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), bytes);
  }
}

// A signed command may go again as the very same datagram (one nonce: one command to the
// client); an unsigned one never goes twice.
TEST_F(RosterTest, OnlyASignedCommandIsSentAgainAndThenByteForByte) {
  auto client = Client(QStringLiteral("node"), 1000);
  Present(*client, QStringLiteral("n.clt"));
  for (const bool signedCommand : {true, false}) {
    SCOPED_TRACE(signedCommand);
    FOptions.CommandKey = signedCommand ? TestKey(9) : nullptr;
    Restart();
    ASSERT_TRUE(CountIs(1));
    // The client keeps its record across both rosters. In the signed case this is 0 and rises to
    // 2; in the unsigned case it is 2 and rises to 3.
    const int before = client->Count(umtCommand);
    const std::vector<TClientAddress> target = {Clients().GetClientInfo(0).Address()};
    FRoster->SendCommand(protocol::kRestart, QStringLiteral("/p"), target);
    // Gives the number of targets sent to again: 1 with a key, 0 without. An address that the last
    // command did not go to gives 0 in both cases.
    EXPECT_EQ(FRoster->ResendSignedCommand(target), signedCommand ? 1 : 0);
    EXPECT_EQ(FRoster->ResendSignedCommand({{TFakeClient::kIP, client->Port() + 1}}), 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return client->Count(umtCommand) == before + (signedCommand ? 2 : 1); }, kWait));
    ASSERT_TRUE(Drained());
    // One more look after the expected count was reached, so that a surplus copy would still be
    // caught by the exact size check.
    QTest::qWait(100);
    std::vector<QByteArray> received;
    for (const TReceivedMessage& msg : client->Received())
      if (msg.Type == umtCommand) received.push_back(msg.Datagram);
    ASSERT_EQ(int(received.size()), before + (signedCommand ? 2 : 1));
    if (signedCommand) {
      EXPECT_EQ(received[size_t(before)], received[size_t(before) + 1]);
    }
  }
}

}  // namespace
