/*
 * Checks how the client table sorts, filters and keeps its selection, driving the proxy through a
 * real view over five clients named a to e. The fixture fills the roster, gives the model its
 * state and verified sources, refills it and only then hands it to the view. Shown() joins the
 * names in view order, so an expected order is simply a word such as "debac". An item model tester
 * watches the proxy through each test.
 */
#include "app/ClientSortFilterProxy.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <cmath>
#include <limits>
#include <memory>

#include "app/ClientTableView.h"
#include "platform/FormatSettings.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

class ClientSortFilterProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetThousandSeparator(QLatin1Char(','));
    // Listed by power: a 4000, b 3000, c NaN (last), d 1000, e 2000 with its job empty.
    Add("b", 3000, "10.0.0.2", 21000, "Job 9", 9, "Debian");
    Add("a", 4000, "10.0.0.10", 21000, "job 10", 10, "Fedora");
    Add("c", std::numeric_limits<double>::quiet_NaN(), "10.0.0.3", 21001, "Job 2", 2, "debian");
    Add("d", 1000, "10.0.0.3", 21000, "Job 1", 100, "Alpine");
    Add("e", 2000, "192.168.7.1", 21000, "", 0, "Arch");
    // Both sources look the client up by name on each call, not by a row number kept from here, so
    // d stays the quiet client and b the verified one wherever the roster lists them.
    FModel.SetStateSource([this](int row) {
      return FClients.GetClientInfo(row).Name() == QStringLiteral("d") ? &FQuiet : &FFine;
    });
    FModel.SetVerifiedSource(
        [this](int row) { return FClients.GetClientInfo(row).Name() == QStringLiteral("b"); });
    // The clients were added without telling the model, so this refill is what brings its row
    // count to five.
    FModel.Refill();
    FView.SetClientModel(&FModel);
    // In Fatal mode a breach of the item model contract, such as a row count that changes without
    // its signals, ends the run at the step that caused it.
    FTester = std::make_unique<QAbstractItemModelTester>(
        &FView.Proxy(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }

  void Add(const char* name, double speed, const char* ip, int32_t port, const char* job,
           int32_t done, const char* os) {
    auto client = std::make_unique<TClientInfo>();
    client->SetName(QString::fromLatin1(name));
    client->SetCPUSpeed(speed);
    client->SetNrCores(1);
    client->SetIPAddress(QString::fromLatin1(ip));
    client->SetIPPort(port);
    client->SetCurrentJob(QString::fromLatin1(job));
    client->SetNrJobsDone(done);
    client->SetOSVersion(QString::fromLatin1(os));
    FClients.AddClient(std::move(client));
  }
  // The names as the view shows them.
  QString Shown() {
    QString names;
    for (int row = 0; row < FView.Proxy().rowCount(); ++row)
      names += FView.Proxy().index(row, ccName).data().toString();
    return names;
  }

  TestSandbox FSandbox;
  TClientList FClients;
  TClientTableModel FModel{FClients};
  TClientTableView FView;
  // Declared after the view so that it is destroyed first; it watches the proxy that the view
  // holds.
  std::unique_ptr<QAbstractItemModelTester> FTester;
  TClientState FFine;
  TClientState FQuiet{false, 1, 45000, 45000};
};

TEST_F(ClientSortFilterProxyTest, SortsNumbersAsNumbersAndEmptyLastEitherWay) {
  const QString roster = Shown();
  const struct {
    int column;
    Qt::SortOrder order;
    const char* expected;
  } cases[] = {
      {ccCPUSpeed, Qt::AscendingOrder, "debac"},  // NaN last
      {ccCPUSpeed, Qt::DescendingOrder, "abedc"},
      {ccJobsDone, Qt::AscendingOrder, "ecbad"},  // 9 before 10 before 100
      {ccJobsDone, Qt::DescendingOrder, "dabce"},
      {ccCurrentJob, Qt::AscendingOrder, "dacbe"},  // by text, case-insensitive, empty last
      {ccCurrentJob, Qt::DescendingOrder, "bcade"},
      {ccAddress, Qt::AscendingOrder, "bdcae"},  // by number, then port
      {ccName, Qt::DescendingOrder, "edcba"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.column << " " << c.order);
    FView.SetSort(c.column, c.order);
    EXPECT_EQ(Shown(), QString::fromLatin1(c.expected));
  }
  // Eight sorts have gone before, so this shows that they left the model's own order untouched.
  FView.SetSort(-1, Qt::AscendingOrder);
  EXPECT_EQ(Shown(), roster);
}

TEST_F(ClientSortFilterProxyTest, HeaderClicksGoUpDownAndBackToTheRosterOrder) {
  const QString roster = Shown();
  QHeaderView* header = FView.horizontalHeader();
  const struct {
    bool shown;
    Qt::SortOrder order;
    const char* expected;
  } clicks[] = {{true, Qt::AscendingOrder, "debac"},
                {true, Qt::DescendingOrder, "abedc"},
                {false, Qt::AscendingOrder, nullptr}};
  // The second round shows that the third click leaves nothing behind: the next one starts upwards
  // again.
  for (int round = 0; round < 2; ++round)
    for (const auto& c : clicks) {
      emit header->sectionClicked(ccCPUSpeed);
      EXPECT_EQ(header->isSortIndicatorShown(), c.shown);
      if (c.shown) {
        EXPECT_EQ(header->sortIndicatorOrder(), c.order);
      }
      EXPECT_EQ(Shown(), c.expected ? QString::fromLatin1(c.expected) : roster);
    }
  // Another column starts upwards.
  emit header->sectionClicked(ccCPUSpeed);
  // A second click on the speed column would turn downwards here; "ecbad", not "dabce", shows that
  // the direction is not carried over to another column.
  emit header->sectionClicked(ccJobsDone);
  EXPECT_EQ(Shown(), QStringLiteral("ecbad"));
}

// In the Unverified case b is left out although its OS "Debian" holds an "a": the text and the
// state must both fit.
TEST_F(ClientSortFilterProxyTest, FilterMatchesTextFieldsAndAddressAndStates) {
  TClientSortFilterProxy& proxy = FView.Proxy();
  const struct {
    const char* text;
    TStateFilter state;
    const char* expected;
  } cases[] = {
      {"DEBIAN", TStateFilter::All, "bc"},  // OS, case-insensitive
      {"job 1", TStateFilter::All, "ad"},   // "job 10" and "Job 1"
      {"10.0.0.3:21001", TStateFilter::All, "c"}, {"192.168", TStateFilter::All, "e"},
      {"", TStateFilter::NotResponding, "d"},     {"", TStateFilter::Verified, "b"},
      {"a", TStateFilter::Unverified, "acde"},  // "a", "debian", "Alpine", "Arch"
      {"nothing", TStateFilter::All, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    proxy.SetStateFilter(c.state);
    proxy.SetFilterText(QString::fromLatin1(c.text));
    EXPECT_TRUE(proxy.Filtering());
    QString expected = QString::fromLatin1(c.expected);
    QString shown = Shown();
    // Only the set of shown rows matters here, so the names are put in alphabetical order before
    // the comparison.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, expected);
  }
  proxy.SetFilterText(QString());
  proxy.SetStateFilter(TStateFilter::Checked);
  EXPECT_EQ(Shown(), QString());
  FModel.SetChecked(FModel.RowOf({QStringLiteral("192.168.7.1"), 21000}), true);
  // A new mark reaches the filter only with the delayed pass; this runs that pass now instead of
  // waiting for the timer.
  proxy.Reapply();
  EXPECT_EQ(Shown(), QStringLiteral("e"));
  proxy.SetStateFilter(TStateFilter::All);
  EXPECT_FALSE(proxy.Filtering());
  EXPECT_EQ(proxy.rowCount(), 5);
}

TEST_F(ClientSortFilterProxyTest, NotRespondingFirstInEitherOrderAndWithoutOne) {
  TClientSortFilterProxy& proxy = FView.Proxy();
  const QString roster = Shown();
  proxy.SetNotRespondingFirst(true);
  EXPECT_EQ(Shown(), QStringLiteral("d") + QString(roster).remove(QLatin1Char('d')));
  FView.SetSort(ccCPUSpeed, Qt::AscendingOrder);
  // The same as without the option, since d is also the slowest; the descending order below is
  // what tells them apart, with d at 1000 ahead of a at 4000.
  EXPECT_EQ(Shown(), QStringLiteral("debac"));
  FView.SetSort(ccCPUSpeed, Qt::DescendingOrder);
  EXPECT_EQ(Shown(), QStringLiteral("dabec"));
}

TEST_F(ClientSortFilterProxyTest, AnswersKeepTheOrderTheSelectionAndTheCurrentRow) {
  FView.SetSort(ccJobsDone, Qt::DescendingOrder);
  ASSERT_EQ(Shown(), QStringLiteral("dabce"));
  // A row of the model, not of the view: it stays valid while the shown rows are reordered.
  const int b = FModel.RowOf({QStringLiteral("10.0.0.2"), 21000});
  ASSERT_TRUE(FView.SelectModelRow(b));
  // b has done more than anyone now: it goes to the top, still selected and current.
  auto answer = FClients.GetClientInfo(b).Clone();
  answer->SetNrJobsDone(500);
  FClients.ReplaceClient(b, std::move(answer));
  FModel.RefillRow(b);
  FView.Proxy().Reapply();
  EXPECT_EQ(Shown(), QStringLiteral("bdace"));
  // Compared by model row, because the shown row of b went from 2 to 0.
  EXPECT_EQ(FView.SelectedModelRows(), std::vector<int>{b});
  EXPECT_EQ(FView.ModelRow(FView.currentIndex().row()), b);
}

}  // namespace
