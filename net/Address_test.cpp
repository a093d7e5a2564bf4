/*
 * Runs the address rules over tables of inputs and expected results. The first test covers the
 * canonical text, the second the order and edges of the destination rules, and the third both
 * parsing of blocks and membership in them. Each row is reported with its input, so a failure
 * names the case.
 */
#include "net/Address.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tovrin;

namespace {

TEST(Address, CanonicalIPv4AcceptsOnlyDottedDecimal) {
  struct Case {
    QString Text;
    std::optional<QString> Expected;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"192.168.001.002", std::nullopt},  // leading zeros: octal to some readers
      {"127.0.0.01", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"2130706433", std::nullopt},
      {"127.1", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"127.0.0.1 ", std::nullopt},
      {" 127.0.0.1", std::nullopt},
      {QString("127.0.0.1") + QChar(0) + "x", std::nullopt},
      {"localhost", std::nullopt},
      {"::1", std::nullopt},
      {"", std::nullopt},
      {QString::fromUtf8("１２７.0.0.1"), std::nullopt},  // full-width digits
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalIPv4(c.Text), c.Expected) << c.Text.toStdString();
}

TEST(Address, CheckDestinationNamesTheFirstRuleBroken) {
  const QStringList broadcasts = {"192.168.1.255", "10.255.255.255"};
  struct Case {
    QString IP;
    int32_t Port;
    TDestinationFault Expected;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", 20000, dfNone},
      {"192.168.1.7", 1, dfNone},
      {"192.168.1.7", 65535, dfNone},
      {"223.255.255.255", 5, dfNone},
      {"240.0.0.1", 5, dfNone},
      {"192.168.1.7", 0, dfPort},
      {"192.168.1.7", 65536, dfPort},
      {"192.168.1.7", -1, dfPort},
      {"host.example", 0, dfNotIPv4},  // the address first
      {"0.0.0.0", 20000, dfUnspecified},
      {"255.255.255.255", 20000, dfBroadcast},
      {"224.0.0.1", 20000, dfMulticast},
      {"239.255.255.255", 20000, dfMulticast},
      {"192.168.1.255", 20000, dfLocalBroadcast},
      {"10.255.255.255", 20000, dfLocalBroadcast},
      {"192.168.2.255", 20000, dfNone},  // another network's: no rule knows it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckDestination(c.IP, c.Port, broadcasts), c.Expected)
        << c.IP.toStdString() << ":" << c.Port;
    // The shorthand must agree with the full check on every row.
    EXPECT_EQ(IsUsableDestination(c.IP, c.Port, broadcasts), c.Expected == dfNone);
  }
}

TEST(Address, NetworksContainTheirAddressesOnly) {
  struct Case {
    const char* network;
    const char* ip;
    bool contained;
  };
  const Case cases[] = {
      {"10.1.0.0/16", "10.1.255.7", true},   {"10.1.0.0/16", "10.2.0.1", false},
      {"10.1.2.3/16", "10.1.9.9", true},     {"192.168.5.9", "192.168.5.9", true},
      {"192.168.5.9", "192.168.5.10", false}, {"0.0.0.0/0", "203.0.113.4", true},
      {"127.0.0.1/32", "localhost", false},   {"10.0.0.0/8", "10.0.0.01", false},
  };
  for (const Case& c : cases) {
    const auto network = TIPv4Network::Parse(QString::fromLatin1(c.network));
    // An assertion rather than an expectation, because the next line dereferences the result.
    ASSERT_TRUE(network) << c.network;
    EXPECT_EQ(network->Contains(QString::fromLatin1(c.ip)), c.contained) << c.network << " " << c.ip;
  }
  // "+8" and " 8" are numbers to toInt, so only the digit check refuses them; "10.0.0/8" has a
  // good prefix and fails on its address.
  for (const char* text : {"", "10.0.0.0/", "10.0.0.0/33", "10.0.0.0/-1", "10.0.0.0/+8",
                           "10.0.0.0/ 8", "lab/24", "10.0.0/8", "::1/128"})
    EXPECT_EQ(TIPv4Network::Parse(QString::fromLatin1(text)), std::nullopt) << text;
}

}  // namespace
