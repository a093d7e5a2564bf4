#include "cluster/ClientList.h"

#include <gtest/gtest.h>

#include <string>

#include "cluster/ClusterTestSandbox.h"
#include "platform/Exceptions.h"

namespace {

struct Spec {
  QString ip;
  int32_t port;
  int32_t cores;
  double speed;
  int32_t queue = 0;
};

std::unique_ptr<TClientInfo> Client(const Spec& spec) {
  auto client = std::make_unique<TClientInfo>();
  client->SetIPAddress(spec.ip);
  client->SetIPPort(spec.port);
  client->SetNrCores(spec.cores);
  client->SetCPUSpeed(spec.speed);
  client->SetJobQueueLength(spec.queue);
  return client;
}

class ClientListTest : public ::testing::Test {
 protected:
  void Add(std::initializer_list<Spec> specs) {
    for (const Spec& spec : specs) EXPECT_TRUE(list.AddClient(Client(spec)));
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

TEST_F(ClientListTest, OrderedByPowerWithNewcomersAfterEqualOnes) {
  Add({{"first", 1, 4, 2000}, {"strong", 2, 8, 3000}, {"second", 3, 4, 2000}});
  EXPECT_EQ(Order(), "strong,first,second");
  Add({{"weak", 4, 1, 100}, {"strongest", 5, 16, 3000}, {"mid", 6, 2, 4000}});
  EXPECT_EQ(Order(), "strongest,strong,first,second,mid,weak");
}

TEST_F(ClientListTest, LaterChangesDoNotMoveAClient) {
  Add({{"a", 1, 8, 3000}, {"b", 2, 4, 2000}});
  list.GetClientInfo(1).SetNrCores(64);
  EXPECT_EQ(Order(), "a,b");
  // A newcomer is compared with the values the clients have now.
  Add({{"c", 3, 6, 2000}});
  EXPECT_EQ(Order(), "a,b,c");
}

TEST_F(ClientListTest, ClientIndexNeedsExactIPAndPort) {
  Add({{"10.0.0.1", 20000, 4, 2000}, {"10.0.0.2", 20000, 2, 2000}, {"10.0.0.2", 20001, 1, 2000}});
  EXPECT_EQ(list.ClientIndex("10.0.0.2", 20000), 1);
  EXPECT_EQ(list.ClientIndex("10.0.0.2", 20001), 2);
  EXPECT_EQ(list.ClientIndex("10.0.0.1", 20001), -1);
  EXPECT_EQ(list.ClientIndex("10.0.0.10", 20000), -1);
  EXPECT_EQ(list.ClientIndex("10.0.0.1 ", 20000), -1);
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
  for (const int32_t index : {-1, 1, 5}) {
    try {
      list.GetClientInfo(index);
      ADD_FAILURE() << "no error for " << index;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (%1)").arg(index));
    }
    EXPECT_THROW(list.DeleteClient(index), EListError);
  }
  EXPECT_EQ(list.Count(), 1);
}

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

  EXPECT_EQ(list.GetAvailableClientIdx(2), 1);
  EXPECT_EQ(list.GetClientInfo(1).JobQueueLength(), 1);
  EXPECT_EQ(list.GetAvailableClientIdx(2), 0);  // -1 against -1 keeps the earlier one
  EXPECT_EQ(list.GetClientInfo(0).JobQueueLength(), 4);

  EXPECT_EQ(list.GetAvailableClientIdx(10), 2);  // all three compared: 0, -1, -8
  EXPECT_EQ(list.GetAvailableClientIdx(0), 0);   // no comparison: client 0
  EXPECT_EQ(list.GetClientInfo(0).JobQueueLength(), 5);
  EXPECT_EQ(TClientList().GetAvailableClientIdx(3), -1);
}

TEST_F(ClientListTest, ClientReportedExtremesDoNotOverflow) {
  Add({{"a", 1, INT32_MAX, 1, INT32_MAX}, {"b", 2, INT32_MAX, 0.5, INT32_MIN}});
  EXPECT_EQ(list.GetNrOfCores(2), INT32_MAX);
  EXPECT_EQ(list.GetAvailableClientIdx(2), 1);
  EXPECT_EQ(list.GetAvailableClientIdx(2), 1);
  list.GetClientInfo(0).SetNrCores(INT32_MIN);
  EXPECT_EQ(list.GetAvailableClientIdx(1), 0);
  EXPECT_EQ(list.GetClientInfo(0).JobQueueLength(), INT32_MAX);
}

}  // namespace
