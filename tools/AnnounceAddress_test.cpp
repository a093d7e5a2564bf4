/*
 * Feeds ChooseAnnounceAddress a table of options, variables, settings and default routes, and
 * compares the address, the Chosen flag and the wording of the reason or error for each row.
 */
#include "tools/AnnounceAddress.h"

#include <gtest/gtest.h>

using namespace tovrin;

namespace {

TEST(AnnounceAddress, TheFirstGivenSourceWinsAndMustBeAnAddressOfThisHost) {
  const auto isLocal = [](const QString& address) {
    return address == "10.77.0.5" || address == "127.0.0.3";
  };
  const QStringList local = {"172.17.0.1", "10.77.0.5"};
  const struct {
    const char* Name;
    QString Option, Variable, Setting, DefaultRoute;
    QString Address;
    bool Chosen;
    QString InReasonOrError;
  } cases[] = {
      {"option", "10.77.0.5", "127.0.0.3", "", "docker0", "10.77.0.5", true, "--announce-address"},
      {"variable before setting", "", " 127.0.0.3 ", "10.77.0.5", "", "127.0.0.3", true,
       "TOVRIN_ANNOUNCE_ADDRESS"},
      {"setting", "", "", "10.77.0.5", "", "10.77.0.5", true, "AnnounceAddress"},
      {"default route", "", "", "", "docker0", "172.17.0.1", false, "docker0"},
      {"no default route", "", "", "", "", "172.17.0.1", false, "no default route"},
      {"not this host's", "10.77.0.6", "", "", "", "", false, "not an address of this host"},
      {"a name", "", "", "node7", "", "", false, "no A.B.C.D address"},
  };
  for (const auto& c : cases) {
    const TAnnounceChoice choice =
        ChooseAnnounceAddress(c.Option, c.Variable, c.Setting, local, c.DefaultRoute, isLocal);
    EXPECT_EQ(choice.Address, c.Address) << c.Name;
    EXPECT_EQ(choice.Chosen, c.Chosen) << c.Name;
    EXPECT_TRUE((choice.Reason + choice.Error).contains(c.InReasonOrError))
        << c.Name << ": " << (choice.Reason + choice.Error).toStdString();
    // An address and an error exclude each other: the last two rows expect no address and
    // therefore must carry an error.
    EXPECT_EQ(choice.Error.isEmpty(), !c.Address.isEmpty()) << c.Name;
  }
}

}  // namespace
