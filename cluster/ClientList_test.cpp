#include "cluster/ClientList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>

#include "cluster/ClusterTestSandbox_testutil.h"
#include "platform/Exceptions.h"

using namespace tovrin;

namespace {

// A row may leave out the last value, the queue length, which is then 0.
struct ClientValues {
  QString ip;
  int32_t port;
  int32_t cores;
  double speed;
  int32_t queue = 0;
};

std::unique_ptr<TClientInfo> Client(const ClientValues& values) {
  auto client = std::make_unique<TClientInfo>();
  client->SetIPAddress(values.ip);
  client->SetIPPort(values.port);
  client->SetNrCores(values.cores);
  client->SetCPUSpeed(values.speed);
  client->SetJobQueueLength(values.queue);
  return client;
}

// The sandbox is declared before the list, so it is set up before the first client exists and torn
// down after the last one is freed.
class ClientListTest : public ::testing::Test {
 protected:
  void Add(std::initializer_list<ClientValues> rows) {
    for (const ClientValues& row : rows) EXPECT_TRUE(list.AddClient(Client(row)));
  }
  // The IP texts in list order, joined by ",".
  std::string Order() const {
    QStringList ips;
    for (int32_t i = 0; i < list.Count(); ++i) ips << list.GetClientInfo(i).IPAddress();
    return ips.join(QLatin1Char(',')).toStdString();
  }

  ClusterTestSandbox sandbox;
  TClientList list;
};

// The powers are 8000, 24000 and 8000, then 100, 48000 and 8000. "mid" has half the cores of
// "first" at twice the speed, so it counts as equal and lands behind "second".
TEST_F(ClientListTest, OrderedByPowerWithNewcomersAfterEqualOnes) {
  Add({{"first", 1, 4, 2000}, {"strong", 2, 8, 3000}, {"second", 3, 4, 2000}});
  EXPECT_EQ(Order(), "strong,first,second");
  Add({{"weak", 4, 1, 100}, {"strongest", 5, 16, 3000}, {"mid", 6, 2, 4000}});
  EXPECT_EQ(Order(), "strongest,strong,first,second,mid,weak");
}

// Replacing b raises its power from 8000 to 128000, yet it stays behind a with 24000. The newcomer
// c has 12000: against b's former 8000 it would land at index 1, against the present value it goes
// last.
TEST_F(ClientListTest, LaterChangesDoNotMoveAClient) {
  Add({{"a", 1, 8, 3000}, {"b", 2, 4, 2000}});
  list.ReplaceClient(1, Client({"b", 2, 64, 2000}));
  EXPECT_EQ(Order(), "a,b");
  // A newcomer is compared with the values the clients have now.
  Add({{"c", 3, 6, 2000}});
  EXPECT_EQ(Order(), "a,b,c");
}

// The misses are near ones: a port that only another client has, a text that continues a listed
// one, and a trailing space.
TEST_F(ClientListTest, ClientIndexNeedsExactIPAndPort) {
  Add({{"10.0.0.1", 20000, 4, 2000}, {"10.0.0.2", 20000, 2, 2000}, {"10.0.0.2", 20001, 1, 2000}});
  EXPECT_EQ(list.ClientIndex("10.0.0.2", 20000), 1);
  EXPECT_EQ(list.ClientIndex("10.0.0.2", 20001), 2);
  EXPECT_EQ(list.ClientIndex("10.0.0.1", 20001), -1);
  EXPECT_EQ(list.ClientIndex("10.0.0.10", 20000), -1);
  EXPECT_EQ(list.ClientIndex("10.0.0.1 ", 20000), -1);
}

// The powers 100, 50 and 10 keep the two x entries apart with y between them. Deleting the first
// must leave the second findable, now at index 1, and z with 200 then pushes it to 2.
TEST_F(ClientListTest, AnAddressListedTwiceIsFoundFirstInListOrder) {
  Add({{"x", 1, 1, 100}, {"y", 2, 1, 50}, {"x", 1, 1, 10}});
  EXPECT_EQ(list.ClientIndex("x", 1), 0);
  list.DeleteClient(0);
  EXPECT_EQ(list.ClientIndex("x", 1), 1);
  EXPECT_EQ(list.ClientIndex("y", 2), 0);
  Add({{"z", 3, 1, 200}});  // in front: everyone moves down
  EXPECT_EQ(list.ClientIndex("x", 1), 2);
  EXPECT_EQ(list.ClientIndex("y", 2), 1);

  // Refreshed under another address, the client is found only there; its place stays.
  list.ReplaceClient(2, Client({"w", 4, 1, 10}));
  EXPECT_EQ(list.ClientIndex("x", 1), -1);
  EXPECT_EQ(list.ClientIndex("w", 4), 2);
  EXPECT_EQ(Order(), "z,y,w");
  list.Clear();
  EXPECT_EQ(list.ClientIndex("w", 4), -1);
}

// Every operation that can change where an address is or what power a place has, at random, each
// followed by a check of every address and of the place of a newcomer against a walk of the list.
TEST_F(ClientListTest, IndexAndInsertionPlaceAgreeWithAWalkOfTheListAfterEveryChange) {
  // Four addresses are few enough that duplicates keep arising. They share IPs or ports, and one
  // text is the beginning of another. With one core each, power equals speed, so the walk below
  // may compare speeds alone; the speed 0 here is overwritten before use.
  const ClientValues pool[] = {
      {"10.0.0.1", 1, 1, 0}, {"10.0.0.1", 2, 1, 0}, {"10.0.0.2", 1, 1, 0}, {"10.0.0.20", 1, 1, 0}};
  const auto walk = [this](const ClientValues& address) {
    for (int32_t i = 0; i < list.Count(); ++i)
      if (list.GetClientInfo(i).IPAddress() == address.ip &&
          list.GetClientInfo(i).IPPort() == address.port)
        return i;
    return -1;
  };
  // Before the first client of smaller power; one that is not a number is never smaller.
  const auto place = [this](double power) {
    // The negated comparison matters: with not-a-number on either side "greater" is false, so the
    // walk goes on. Such a newcomer therefore goes to the end, and such a client never stops
    // another one.
    int32_t i = 0;
    while (i < list.Count() && !(power > list.GetClientInfo(i).CPUSpeed())) ++i;
    return i;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The fixed seed repeats the same sequence on every run, so a step number in a failure message
  // can be reached again.
  std::mt19937 random(7);
  const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
  for (int step = 0; step < 2000; ++step) {
    // Speeds run from -1 to 4, and about one client in twelve gets not-a-number instead.
    ClientValues values = pool[pick(4)];
    // Few powers: inserts land in front, between and behind.
    values.speed = pick(12) == 0 ? nan : pick(6) - 1;
    // Of 20 draws, 1 clears, 4 delete one client, 3 delete a range, 4 replace and 8 add. On an
    // empty list the draws 1 to 11 fall through to adding as well.
    const int action = pick(20);
    if (action == 0) {
      list.Clear();
    } else if (action < 5 && list.Count() > 0) {
      list.DeleteClient(pick(list.Count()));
    } else if (action < 8 && list.Count() > 0) {
      const int32_t first = pick(list.Count());
      // The length of 1 to 3 is cut at the end of the list, because a range running past it would
      // throw.
      list.DeleteClients(first, std::min(list.Count() - first, 1 + pick(3)));
    } else if (action < 12 && list.Count() > 0) {
      list.ReplaceClient(pick(list.Count()), Client(values));
    } else {
      list.AddClient(Client(values));
    }
    for (const ClientValues& address : pool)
      ASSERT_EQ(list.ClientIndex(address.ip, address.port), walk(address))
          << "step " << step << " " << address.ip.toStdString() << ":" << address.port;
    // The probes lie below all speeds in use, on some of them, between two and above all, plus
    // not-a-number.
    for (const double speed : {nan, -2.0, 0.0, 0.5, 2.0, 4.5}) {
      ClientValues newcomer = pool[0];
      newcomer.speed = speed;
      ASSERT_EQ(list.InsertionIndex(*Client(newcomer)), place(speed))
          << "step " << step << " speed " << speed;
    }
  }
}

TEST_F(ClientListTest, GenerationChangesWithTheAddressesOnly) {
  uint64_t seen = list.Generation();
  // Each call also remembers the generation it saw, so it answers only for the steps since the
  // previous call.
  const auto changed = [&] {
    const bool result = list.Generation() != seen;
    seen = list.Generation();
    return result;
  };
  Add({{"a", 1, 8, 3000}, {"b", 2, 4, 2000}});
  EXPECT_TRUE(changed());
  // Only the queue length differs here; the new description is in place although the generation
  // stands still.
  list.ReplaceClient(1, Client({"b", 2, 4, 2000, 9}));
  EXPECT_FALSE(changed());
  EXPECT_EQ(list.GetClientInfo(1).JobQueueLength(), 9);
  list.ReplaceClient(1, Client({"b", 3, 4, 2000}));
  EXPECT_TRUE(changed());
  // Booking a job raises a queue length but touches no address.
  list.GetAvailableClientIdx(2);
  EXPECT_FALSE(changed());
  list.DeleteClient(0);
  EXPECT_TRUE(changed());
  list.Clear();
  EXPECT_TRUE(changed());
}

TEST_F(ClientListTest, DeleteAndClearRemoveClients) {
  Add({{"a", 1, 8, 3000}, {"b", 2, 4, 2000}, {"c", 3, 2, 2000}});
  list.DeleteClient(1);
  EXPECT_EQ(Order(), "a,c");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  Add({{"d", 4, 1, 1}});
  EXPECT_EQ(Order(), "d");
}

TEST_F(ClientListTest, IndexOutOfRangeIsAListError) {
  Add({{"a", 1, 8, 3000}});
  // Index 1 equals the count and is the first one past the end.
  for (const int32_t index : {-1, 1, 5}) {
    try {
      list.GetClientInfo(index);
      ADD_FAILURE() << "no error for " << index;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (%1)").arg(index));
    }
    EXPECT_THROW(list.DeleteClient(index), EListError);
    EXPECT_THROW(list.DeleteClients(index, 1), EListError);
    EXPECT_THROW(list.ReplaceClient(index, Client({"b", 2, 1, 1})), EListError);
  }
  // A range that runs past the end deletes nothing.
  EXPECT_THROW(list.DeleteClients(0, 2), EListError);
  EXPECT_EQ(list.Count(), 1);
}

// The copies must be objects of their own: the source is emptied and the copy is still read.
TEST_F(ClientListTest, CloneCopiesEveryClientInOrder) {
  Add({{"a", 1, 8, 3000}, {"b", 2, 4, 2000}, {"c", 3, 4, 2000}});
  const std::unique_ptr<TClientList> copy = list.Clone();
  ASSERT_EQ(copy->Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy->GetClientInfo(i).IPAddress(), list.GetClientInfo(i).IPAddress());
    EXPECT_NE(&copy->GetClientInfo(i), &list.GetClientInfo(i));
  }
  list.Clear();
  EXPECT_EQ(copy->GetClientInfo(2).IPAddress(), QStringLiteral("c"));
}

// The powers 8000, 4000 and 16000 give the order c, a, b, so the running sums of cores are 8, 12
// and 14.
TEST_F(ClientListTest, NrOfCoresOfTheMostPowerful) {
  Add({{"a", 1, 4, 2000}, {"b", 2, 2, 2000}, {"c", 3, 8, 2000}});
  EXPECT_EQ(list.GetNrOfCores(10), 14);
  EXPECT_EQ(list.GetNrOfCores(3), 14);
  EXPECT_EQ(list.GetNrOfCores(1), 8);
  EXPECT_EQ(list.GetNrOfCores(2), 12);
  EXPECT_EQ(list.GetNrOfCores(0), 0);
  EXPECT_EQ(list.GetNrOfCores(-3), 0);
  EXPECT_EQ(TClientList().GetNrOfCores(5), 0);
}

TEST_F(ClientListTest, AvailableClientIsBookedAtOnce) {
  // In list order (queue, cores): (3, 4), (0, 2), (0, 8); the speeds give that order.
  Add({{"q3c4", 1, 4, 3000, 3}, {"q0c2", 2, 2, 5000, 0}, {"q0c8", 3, 8, 1000, 0}});
  ASSERT_EQ(Order(), "q3c4,q0c2,q0c8");

  // The loads of the first two are 3 - 4 = -1 and 0 - 2 = -2, so index 1 wins and its booking
  // lifts it to -1. The third client, with -8, is outside the limit of 2.
  EXPECT_EQ(list.GetAvailableClientIdx(2), 1);
  EXPECT_EQ(list.GetClientInfo(1).JobQueueLength(), 1);
  EXPECT_EQ(list.GetAvailableClientIdx(2), 0);  // -1 against -1 keeps the earlier one
  EXPECT_EQ(list.GetClientInfo(0).JobQueueLength(), 4);

  EXPECT_EQ(list.GetAvailableClientIdx(10), 2);  // all three compared: 0, -1, -8
  EXPECT_EQ(list.GetAvailableClientIdx(0), 0);   // no comparison: client 0
  EXPECT_EQ(list.GetClientInfo(0).JobQueueLength(), 5);
  EXPECT_EQ(TClientList().GetAvailableClientIdx(3), -1);
}

// The cores add up to more than 32 bits hold, so the sum stops at INT32_MAX. The loads are 0 for a
// and -4294967295 for b, a difference that 32 bits would wrap; one booking hardly changes b, so it
// wins twice. Finally a has a full queue, and booking it must leave INT32_MAX in place.
TEST_F(ClientListTest, ClientReportedExtremesDoNotOverflow) {
  Add({{"a", 1, INT32_MAX, 1, INT32_MAX}, {"b", 2, INT32_MAX, 0.5, INT32_MIN}});
  EXPECT_EQ(list.GetNrOfCores(2), INT32_MAX);
  EXPECT_EQ(list.GetAvailableClientIdx(2), 1);
  EXPECT_EQ(list.GetAvailableClientIdx(2), 1);
  list.ReplaceClient(0, Client({"a", 1, INT32_MIN, 1, INT32_MAX}));
  EXPECT_EQ(list.GetAvailableClientIdx(1), 0);
  EXPECT_EQ(list.GetClientInfo(0).JobQueueLength(), INT32_MAX);
}

}  // namespace
