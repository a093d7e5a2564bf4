/*
 * Checks that the list finds, counts and destroys the right entries in the right order. Tests add
 * messages that write their number into the fixture's `destroyed` vector as they die, so the
 * vector shows both which entries went and in what sequence. The counts per destination are
 * compared after each kind of change, since the list keeps them apart from the entries. The last
 * tests cover index errors and the cloning of a single entry.
 */
#include "net/UDPMessageList.h"

#include <gtest/gtest.h>

#include <vector>

#include "cluster/ServerIdentity.h"
#include "platform/Exceptions.h"

using namespace tovrin;

namespace {

// A message that reports its number when it is destroyed.
class TrackedMessage : public TUDPMessage {
 public:
  explicit TrackedMessage(std::vector<int32_t>& destroyed) : FDestroyed(destroyed) {}
  // The base part is still whole while this body runs, so MessageID() can be read here.
  ~TrackedMessage() override { FDestroyed.push_back(MessageID()); }

 private:
  std::vector<int32_t>& FDestroyed;
};

class UDPMessageList : public ::testing::Test {
 protected:
  void SetUp() override { InitProcessIdentity("NODE7", "calc"); }

  // Appends a tracked request to `list` and returns its number.
  int32_t Add(TUDPMessageList& list, const QString& ip = "127.0.0.1", int32_t port = 20000) {
    auto message = std::make_unique<TrackedMessage>(destroyed);
    // Read before the move, after which `message` is null.
    const int32_t id = message->MessageID();
    list.AddMessage(std::move(message), ip, port);
    return id;
  }

  // Outlives the lists, which are locals of the test bodies, so messages can still report when a
  // list goes out of scope.
  std::vector<int32_t> destroyed;
};

TEST_F(UDPMessageList, MessageIndexFindsTheFirstEntryWithTheNumber) {
  TUDPMessageList list;
  EXPECT_EQ(list.MessageIndex(0), -1);

  TMemoryStream stream;
  TUDPMessage source;
  source.WriteToStream(stream);
  // Reading the same stream twice gives two entries with one number, told apart by their ports.
  // The position goes back to 0 because each read moves it on.
  for (int i = 0; i < 2; ++i) {
    auto copy = std::make_unique<TUDPMessage>();
    stream.SetPosition(0);
    ASSERT_TRUE(copy->ReadFromStream(stream));
    list.AddMessage(std::move(copy), "127.0.0.1", 20000 + i);
  }
  const int32_t other = Add(list);
  // Entries 0 and 1 both carry this number; the search runs from the front and returns 0.
  EXPECT_EQ(list.MessageIndex(source.MessageID()), 0);
  EXPECT_EQ(list.MessageIndex(other), 2);
  EXPECT_EQ(list.MessageIndex(other + 1), -1);
}

TEST_F(UDPMessageList, DeleteMsgDestroysTheEntryAndMovesTheRestUp) {
  TUDPMessageList list;
  const int32_t first = Add(list, "127.0.0.1", 1);
  const int32_t second = Add(list, "127.0.0.2", 2);
  const int32_t third = Add(list, "127.0.0.3", 3);
  list.DeleteMsg(0);
  EXPECT_EQ(destroyed, std::vector<int32_t>{first});
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetMessage(0).Msg().MessageID(), second);
  EXPECT_EQ(list.GetMessage(0).DestIP(), "127.0.0.2");
  EXPECT_EQ(list.GetMessage(1).Msg().MessageID(), third);
  EXPECT_EQ(list.GetMessage(1).DestPort(), 3);
}

TEST_F(UDPMessageList, DeleteIfDestroysTheMatchesKeepsTheOrderAndTheCounts) {
  TUDPMessageList list;
  const int32_t a = Add(list, "127.0.0.1", 1);
  const int32_t b = Add(list, "127.0.0.1", 2);
  const int32_t c = Add(list, "127.0.0.1", 1);
  const int32_t d = Add(list, "127.0.0.1", 3);
  // Matches ports 1, 1 and 3. Moving b into the first slot destroys a; c and d go when the tail is
  // erased, hence the order a, c, d.
  list.DeleteIf([](const TUDPMessageInfo& entry) { return entry.DestPort() != 2; });
  EXPECT_EQ(destroyed, (std::vector<int32_t>{a, c, d}));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetMessage(0).Msg().MessageID(), b);
  EXPECT_EQ(list.MessagesTo("127.0.0.1", 1), 0);
  EXPECT_EQ(list.MessagesTo("127.0.0.1", 2), 1);
}

TEST_F(UDPMessageList, CountsEntriesPerDestination) {
  TUDPMessageList list;
  Add(list, "127.0.0.1", 1);
  Add(list, "127.0.0.1", 2);
  Add(list, "127.0.0.1", 1);
  // The third address begins with the text of the first, so a count by prefix would show up here.
  // It also enters through the overload that takes a finished entry.
  list.AddMessage(std::make_unique<TUDPMessageInfo>("127.0.0.10", 1,
                                                    std::make_unique<TrackedMessage>(destroyed)));
  const auto counts = [&list] {
    return std::vector<int32_t>{list.MessagesTo("127.0.0.1", 1), list.MessagesTo("127.0.0.1", 2),
                                list.MessagesTo("127.0.0.10", 1)};
  };
  EXPECT_EQ(counts(), (std::vector<int32_t>{2, 1, 1}));
  list.DeleteMsg(0);
  EXPECT_EQ(counts(), (std::vector<int32_t>{1, 1, 1}));
  // An entry sent elsewhere counts there.
  list.GetMessage(0).SetDestPort(1);
  // The entries are now .1:2, .1:1 and .10:1. The port change above moves the first to .1:1, and
  // this one moves the third there too, which makes 3, 0, 0.
  list.GetMessage(2).SetDestIP("127.0.0.1");
  EXPECT_EQ(counts(), (std::vector<int32_t>{3, 0, 0}));
  list.Clear();
  EXPECT_EQ(counts(), (std::vector<int32_t>{0, 0, 0}));
  // A count left over from before Clear would make this 2 or more instead of 1.
  Add(list, "127.0.0.1", 2);
  EXPECT_EQ(counts(), (std::vector<int32_t>{0, 1, 0}));
}

TEST_F(UDPMessageList, DeleteMessagesToRemovesOneAddressAndKeepsTheOrderOfTheRest) {
  TUDPMessageList list;
  const int32_t a1 = Add(list, "127.0.0.1", 1);
  const int32_t b = Add(list, "127.0.0.2", 1);
  const int32_t a2 = Add(list, "127.0.0.1", 1);
  const int32_t otherPort = Add(list, "127.0.0.1", 2);
  const int32_t a3 = Add(list, "127.0.0.1", 1);
  const int32_t moved = Add(list, "127.0.0.3", 3);
  list.GetMessage(5).SetDestIP("127.0.0.1");
  list.GetMessage(5).SetDestPort(1);

  list.DeleteMessagesTo("127.0.0.9", 1);  // nobody there
  EXPECT_EQ(list.Count(), 6);
  list.DeleteMessagesTo("127.0.0.1", 1);
  // The readdressed entry is the last in the list, so the walk must not stop at the three that
  // were added with this address.
  EXPECT_EQ(destroyed, (std::vector<int32_t>{a1, a2, a3, moved}));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetMessage(0).Msg().MessageID(), b);
  EXPECT_EQ(list.GetMessage(1).Msg().MessageID(), otherPort);
  EXPECT_EQ(list.MessagesTo("127.0.0.1", 1), 0);
  EXPECT_EQ(list.MessagesTo("127.0.0.1", 2), 1);
}

TEST_F(UDPMessageList, ClearAndDestructionDestroyEveryEntryLastFirst) {
  std::vector<int32_t> added;
  {
    TUDPMessageList list;
    for (int i = 0; i < 3; ++i) added.push_back(Add(list));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // The expected order is the order of adding, read backwards.
    EXPECT_EQ(destroyed, std::vector<int32_t>(added.rbegin(), added.rend()));

    // Starts afresh for the second half, where the list's destructor does the clearing instead of
    // a call.
    destroyed.clear();
    added.clear();
    for (int i = 0; i < 2; ++i) added.push_back(Add(list));
    auto info = std::make_unique<TUDPMessageInfo>("127.0.0.9", 9,
                                                  std::make_unique<TrackedMessage>(destroyed));
    // Taken now, because `info` is null once the list has it.
    added.push_back(info->Msg().MessageID());
    list.AddMessage(std::move(info));
    EXPECT_TRUE(destroyed.empty());
  }
  EXPECT_EQ(destroyed, std::vector<int32_t>(added.rbegin(), added.rend()));
}

TEST_F(UDPMessageList, IndexOutsideTheListIsAListError) {
  TUDPMessageList list;
  Add(list);
  // With one entry, 1 equals Count() and is the first index past the end.
  for (int32_t index : {-1, 1, 5}) {
    const QString expected = QString("List index out of bounds (%1)").arg(index);
    try {
      list.GetMessage(index);
      ADD_FAILURE() << index;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), expected);
    }
    try {
      // DeleteMsg looks the entry up through GetMessage, so it throws the same error and leaves
      // the entry in place, as the checks after the loop confirm.
      list.DeleteMsg(index);
      ADD_FAILURE() << index;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), expected);
    }
  }
  EXPECT_EQ(list.Count(), 1);
  EXPECT_TRUE(destroyed.empty());
}

TEST_F(UDPMessageList, CloneOfAnEntryStartsCountingAgain) {
  auto message = CreateUDPMessage(umtRequest, "Client_Info");
  message->MsgContents().Write("abc", 3);
  TUDPMessageInfo entry("127.0.0.1", 20005, std::move(message));
  EXPECT_EQ(entry.NrSendAttempts(), 0);
  // A value other than the starting 0, so that a copied counter would be noticed.
  entry.SetNrSendAttempts(3);

  auto copy = entry.Clone();
  EXPECT_EQ(copy->NrSendAttempts(), 0);
  EXPECT_EQ(copy->DestIP(), "127.0.0.1");
  EXPECT_EQ(copy->DestPort(), 20005);
  // Two separate message objects with the same number: changing or destroying one leaves the other
  // alone.
  EXPECT_NE(&copy->Msg(), &entry.Msg());
  EXPECT_EQ(copy->Msg().MessageID(), entry.Msg().MessageID());
  EXPECT_EQ(copy->Msg().MsgParam(), "Client_Info");
  EXPECT_EQ(copy->Msg().MsgContents().Size(), 3);
  EXPECT_EQ(entry.NrSendAttempts(), 3);
}

}  // namespace
