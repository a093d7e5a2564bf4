/*
 * Checks the client table's model against a real client list, without a view. The tests change the
 * list, tell the model of it through Refill, RefillRow or the two stages of Follow, and then read
 * rows, marks and emitted signals back. The change and the notice are separate steps, so a test
 * can also leave a notice out and see the model recover. Clients are listed strongest first and
 * told apart by port, so the speeds given decide which rows are expected. An item model tester
 * watches the fixture's model all the while.
 */
#include "app/ClientTableModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <cmath>
#include <limits>
#include <memory>

#include "app/TableDump.h"
#include "platform/Environment.h"
#include "platform/FormatSettings.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// Clients made here share one IP text, so the port alone makes the address: two clients with one
// port count as the same client when marks are matched.
std::unique_ptr<TClientInfo> Client(const QString& name, double speed, int32_t cores,
                                    int32_t port) {
  auto client = std::make_unique<TClientInfo>();
  client->SetName(name);
  client->SetCPUSpeed(speed);
  client->SetNrCores(cores);
  client->SetIPAddress(QStringLiteral("10.0.0.1"));
  client->SetIPPort(port);
  return client;
}

class ClientTableModelTest : public ::testing::Test {
 protected:
  void SetUp() override { SetThousandSeparator(QLatin1Char(',')); }

  // With one core, the place in the list follows from the power: clients of 100, 90 and 80 take
  // rows 0, 1 and 2.
  void Add(const QString& name, double power, int32_t port) {
    FClients.AddClient(Client(name, power, 1, port));
  }
  // Looks a row up by the name shown, since rows shift as clients come and go. An absent name
  // gives -1, which IsChecked answers with false.
  int Find(const QString& name) const {
    for (int row = 0; row < FModel.rowCount(); ++row)
      if (FModel.CellText(row, 0) == name) return row;
    return -1;
  }

  TestSandbox FSandbox;
  TClientList FClients;
  TClientTableModel FModel{FClients};
  QAbstractItemModelTester FTester{&FModel, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ClientTableModelTest, RefillMovesRowsAtTheEndAndSignalsOneChangeOverAll) {
  QSignalSpy inserted(&FModel, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&FModel, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&FModel, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(&FModel, &QAbstractItemModel::modelReset);

  for (int i = 0; i < 3; ++i) Add(QStringLiteral("c%1").arg(i), 100 - i, i);
  FModel.Refill();
  for (int i = 3; i < 5; ++i) Add(QStringLiteral("c%1").arg(i), 100 - i, i);
  FModel.Refill();
  ASSERT_EQ(inserted.count(), 2);
  EXPECT_EQ(inserted[1][1].toInt(), 3);
  EXPECT_EQ(inserted[1][2].toInt(), 4);
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed[1][0].toModelIndex(), FModel.index(0, 0));
  EXPECT_EQ(changed[1][1].toModelIndex(), FModel.index(4, ccCount - 1));

  // The higher index goes first, so that deleting it leaves index 0 pointing at c0.
  FClients.DeleteClient(4);
  FClients.DeleteClient(0);
  FModel.Refill();
  ASSERT_EQ(removed.count(), 1);
  // c0 left from the top, yet the rows go at the end: five rows shrink to three by dropping 3 and
  // 4, and row 0 then reads c1 from the list.
  EXPECT_EQ(removed[0][1].toInt(), 3);
  EXPECT_EQ(removed[0][2].toInt(), 4);
  EXPECT_EQ(FModel.rowCount(), 3);
  EXPECT_EQ(FModel.CellText(0, 0), QStringLiteral("c1"));
  EXPECT_EQ(reset.count(), 0);

  FClients.Clear();
  FModel.Refill();
  EXPECT_EQ(FModel.rowCount(), 0);
  EXPECT_EQ(changed.count(), 3);  // none for an empty table
}

TEST_F(ClientTableModelTest, ShowsTheSixColumnsOfEachClient) {
  auto client = Client(QStringLiteral("NODE7:calc"), 2394.0, 4, 20001);
  client->SetOSVersion(QStringLiteral("Debian GNU/Linux 12"));
  client->SetCurrentJob(QStringLiteral("作业 7"));
  client->SetNrJobsDone(12345);
  client->SetExeLocation(QStringLiteral("/opt/calc/client"));
  FClients.AddClient(std::move(client));
  FModel.Refill();

  // The speed is grouped as 2,394 while the job count stays 12345, because an integer field is
  // written in plain digits. The four cores do not enter the speed shown.
  const QStringList expected = {QStringLiteral("NODE7:calc"),
                                QStringLiteral("2,394 MHz"),
                                QStringLiteral("Debian GNU/Linux 12"),
                                QStringLiteral("作业 7"),
                                QStringLiteral("12345"),
                                QStringLiteral("/opt/calc/client")};
  for (int column = 0; column < 6; ++column)
    EXPECT_EQ(FModel.data(FModel.index(0, column)).toString(), expected[column]) << column;
  const QStringList captions = {QStringLiteral("客户端名称"), QStringLiteral("CPU 速度"),
                                QStringLiteral("OS 版本"),    QStringLiteral("激活的工作"),
                                QStringLiteral("工作完成"),   QStringLiteral("位置")};
  for (int column = 0; column < 6; ++column)
    EXPECT_EQ(FModel.headerData(column, Qt::Horizontal).toString(), captions[column]);
}

TEST(FormatCPUSpeedTest, RoundsToEvenAndGroupsThousands) {
  SetThousandSeparator(QLatin1Char(','));
  // Ties go to the even neighbour: 999.5 lies between 999 and 1000 and gives 1,000, 1000.5 gives
  // 1,000 as well, 2.5 falls to 2 and 3.5 rises to 4. Rounding half up would break the 1000.5 and
  // 2.5 cases. 1234567.49 is below the tie and just loses its fraction.
  const struct {
    double speed;
    const char* text;
  } cases[] = {
      {2394.0, "2,394 MHz"},
      {0.0, "0 MHz"},
      {999.5, "1,000 MHz"},
      {1000.5, "1,000 MHz"},
      {2.5, "2 MHz"},
      {3.5, "4 MHz"},
      {1234567.49, "1,234,567 MHz"},
      {-1.0, "-1 MHz"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN MHz"},
      {std::numeric_limits<double>::infinity(), "INF MHz"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatCPUSpeed(c.speed), QString::fromUtf8(c.text)) << c.speed;
}

TEST_F(ClientTableModelTest, MarksStayWithTheirClients) {
  Add(QStringLiteral("A"), 300, 1);
  Add(QStringLiteral("B"), 200, 2);
  Add(QStringLiteral("C"), 100, 3);
  FModel.Refill();
  FModel.SetChecked(Find(QStringLiteral("B")), true);

  // A client above goes: B's mark moves up with it, the last row goes.
  FClients.DeleteClient(FClients.ClientIndex(QStringLiteral("10.0.0.1"), 1));
  FModel.Refill();
  // B has moved from row 1 to row 0, and row 1 is now C's. A mark kept by row number would have
  // ended on C.
  EXPECT_TRUE(FModel.IsChecked(Find(QStringLiteral("B"))));
  EXPECT_FALSE(FModel.IsChecked(Find(QStringLiteral("C"))));

  // A stronger one arrives unchecked above B.
  Add(QStringLiteral("D"), 400, 4);
  FModel.Refill();
  EXPECT_EQ(Find(QStringLiteral("D")), 0);
  EXPECT_FALSE(FModel.IsChecked(0));
  EXPECT_TRUE(FModel.IsChecked(Find(QStringLiteral("B"))));

  // A client that goes takes its mark; back soon, it has it again.
  FModel.SetChecked(Find(QStringLiteral("C")), true);
  // The mark is put aside once the Refill finds C gone. This model runs on the system clock, and
  // the few steps up to C's return fall well within the five minutes allowed.
  FClients.DeleteClient(FClients.ClientIndex(QStringLiteral("10.0.0.1"), 3));
  FModel.Refill();
  EXPECT_EQ(Find(QStringLiteral("C")), -1);
  Add(QStringLiteral("C"), 100, 3);
  FModel.Refill();
  EXPECT_TRUE(FModel.IsChecked(Find(QStringLiteral("C"))));

  // Refreshed in place (same address, new description) it keeps the mark.
  const int b = Find(QStringLiteral("B"));
  // The clone keeps IP and port, so the list's addresses stay as they are and only the name
  // differs. The last lookup therefore has to ask for B2.
  auto renamed = FClients.GetClientInfo(b).Clone();
  renamed->SetName(QStringLiteral("B2"));
  FClients.ReplaceClient(b, std::move(renamed));
  FModel.Refill();
  EXPECT_TRUE(FModel.IsChecked(Find(QStringLiteral("B2"))));
}

TEST_F(ClientTableModelTest, RefillRowSignalsThatRowUntilTheAddressesChange) {
  for (int i = 0; i < 3; ++i) Add(QStringLiteral("c%1").arg(i), 100 - i, i);
  FModel.Refill();
  FModel.SetChecked(1, true);
  QSignalSpy inserted(&FModel, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&FModel, &QAbstractItemModel::dataChanged);

  auto refreshed = Client(QStringLiteral("c1 again"), 99, 1, 1);
  FClients.ReplaceClient(1, std::move(refreshed));
  FModel.RefillRow(1);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex(), FModel.index(1, 0));
  EXPECT_EQ(changed[0][1].toModelIndex(), FModel.index(1, ccCount - 1));
  EXPECT_EQ(FModel.CellText(1, 0), QStringLiteral("c1 again"));
  EXPECT_TRUE(FModel.IsChecked(1));

  // Under another address it is another client: every row, and the mark stays behind.
  FClients.ReplaceClient(1, Client(QStringLiteral("moved"), 99, 1, 9));
  FModel.RefillRow(1);
  ASSERT_EQ(changed.count(), 2);
  EXPECT_EQ(changed[1][0].toModelIndex(), FModel.index(0, 0));
  EXPECT_EQ(changed[1][1].toModelIndex(), FModel.index(2, ccCount - 1));
  EXPECT_FALSE(FModel.IsChecked(1));

  Add(QStringLiteral("c3"), 50, 3);
  // Row 0 is asked for, but c3 changed the list's addresses, so the call turns into a full Refill
  // and appends row 3.
  FModel.RefillRow(0);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 3);
  EXPECT_EQ(FModel.rowCount(), 4);
}

TEST_F(ClientTableModelTest, FollowsInsertsAndRemovalsInPlaceWithTheMarks) {
  for (int i = 0; i < 4; ++i) Add(QStringLiteral("c%1").arg(i), 100 - 10 * i, i);
  FModel.Refill();
  FModel.SetChecked(1, true);
  FModel.SetChecked(3, true);
  QSignalSpy inserted(&FModel, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&FModel, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&FModel, &QAbstractItemModel::modelReset);

  // The rsBefore stage has to come while the list is still unchanged, and rsAfter once it holds
  // the new client. The row announced must be the one the list will choose: 85 sorts after 100 and
  // 90, which is row 2.
  FModel.Follow({TRosterChange::rcRowsInserted, 2, 1, TRosterChange::rsBefore});
  Add(QStringLiteral("new"), 85, 9);  // between c1 and c2
  FModel.Follow({TRosterChange::rcRowsInserted, 2, 1, TRosterChange::rsAfter});
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 2);
  EXPECT_EQ(FModel.CellText(2, 0), QStringLiteral("new"));
  EXPECT_FALSE(FModel.IsChecked(2));
  EXPECT_TRUE(FModel.IsChecked(Find(QStringLiteral("c1"))));
  EXPECT_TRUE(FModel.IsChecked(Find(QStringLiteral("c3"))));

  // c1 is checked when it goes. The client behind it, new, then slides into row 1 and must not
  // pick up the mark.
  FModel.Follow({TRosterChange::rcRowsRemoved, 1, 1, TRosterChange::rsBefore});
  FClients.DeleteClient(1);
  FModel.Follow({TRosterChange::rcRowsRemoved, 1, 1, TRosterChange::rsAfter});
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed[0][1].toInt(), 1);
  EXPECT_EQ(FModel.rowCount(), 4);
  EXPECT_TRUE(FModel.IsChecked(Find(QStringLiteral("c3"))));
  EXPECT_FALSE(FModel.IsChecked(Find(QStringLiteral("new"))));

  // A removal the model was not told of before it happened: it takes the list again.
  FClients.DeleteClient(0);
  // With no rsBefore there is no open removal to close, so the model refills: four rows become
  // three, dropped at the end, and c3's mark moves from row 3 to row 2.
  FModel.Follow({TRosterChange::rcRowsRemoved, 0, 1, TRosterChange::rsAfter});
  EXPECT_EQ(removed.count(), 2);
  EXPECT_EQ(FModel.rowCount(), 3);
  EXPECT_EQ(FModel.CellText(0, 0), QStringLiteral("new"));
  EXPECT_TRUE(FModel.IsChecked(Find(QStringLiteral("c3"))));
  EXPECT_EQ(reset.count(), 0);
}

TEST_F(ClientTableModelTest, ARowNotRespondingIsGreyedWithSinceWhenAndDumpedSo) {
  Add(QStringLiteral("a"), 100, 1);
  Add(QStringLiteral("b"), 90, 2);
  // The tooltip takes its time from the third value, 45000.5, which is noon; 45000.25 would read
  // 06:00:00.
  const TClientState quiet{false, 1, 45000.5, 45000.25};  // 2023-03-15 12:00:00
  const TClientState fine{true, 0, 0, 45000.5};
  FModel.SetStateSource([&](int row) { return row == 1 ? &quiet : &fine; });
  FModel.Refill();
  const QColor disabled = QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
  for (int column = 0; column < ccCount; ++column) {
    EXPECT_FALSE(FModel.data(FModel.index(0, column), Qt::ForegroundRole).isValid());
    EXPECT_FALSE(FModel.data(FModel.index(0, column), Qt::ToolTipRole).isValid());
    EXPECT_EQ(FModel.data(FModel.index(1, column), Qt::ForegroundRole).value<QColor>(), disabled);
    EXPECT_EQ(FModel.data(FModel.index(1, column), Qt::ToolTipRole).toString(),
              QStringLiteral("自 2023-03-15 12:00:00 起无响应"));
  }
  const QStringList lines = TableDumpText(FModel).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("\tresponding")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\tnot-responding")));
}

TEST_F(ClientTableModelTest, AClientBackWithinFiveMinutesGetsItsMarkBack) {
  // kMarkMemoryMs is 300,000 ms, so 300 seconds is the last moment that still counts and 301 is
  // past it. The limit is tried through Follow and through Refill, since a mark has to be kept
  // either way.
  const struct {
    const char* what;
    bool followed;  // through the roster's changes, else a Refill
    double seconds;
    bool forget;
    bool checked;
  } cases[] = {
      {"followed, back in time", true, 300, false, true},
      {"followed, too late", true, 301, false, false},
      {"refilled, back in time", false, 299, false, true},
      {"refilled, too late", false, 301, false, false},
      {"forgotten", true, 10, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh list and model for each case, so no mark kept by one case can return in the next.
    TClientList clients;
    TClientTableModel model(clients);
    double now = 45000.5;
    // The clock reads the local by reference, so raising now moves the model's time on without
    // waiting.
    model.SetClock([&now] { return now; });
    clients.AddClient(Client(QStringLiteral("a"), 100, 1, 1));
    clients.AddClient(Client(QStringLiteral("b"), 90, 1, 2));
    model.Refill();
    model.SetChecked(0, true);
    if (c.followed) model.Follow({TRosterChange::rcRowsRemoved, 0, 1, TRosterChange::rsBefore});
    clients.DeleteClient(0);
    if (c.followed)
      model.Follow({TRosterChange::rcRowsRemoved, 0, 1, TRosterChange::rsAfter});
    else
      model.Refill();
    EXPECT_FALSE(model.IsChecked(0));  // b's row
    if (c.forget) model.ForgetDroppedMarks();

    // The clock counts days, so seconds are scaled before being added.
    now += c.seconds * kOneSecond;
    if (c.followed) model.Follow({TRosterChange::rcRowsInserted, 0, 1, TRosterChange::rsBefore});
    clients.AddClient(Client(QStringLiteral("a"), 100, 1, 1));
    if (c.followed)
      model.Follow({TRosterChange::rcRowsInserted, 0, 1, TRosterChange::rsAfter});
    else
      model.Refill();
    EXPECT_EQ(model.IsChecked(model.RowOf({QStringLiteral("10.0.0.1"), 1})), c.checked);
    EXPECT_FALSE(model.IsChecked(model.RowOf({QStringLiteral("10.0.0.1"), 2})));
    // A mark comes back once.
    model.SetChecked(model.RowOf({QStringLiteral("10.0.0.1"), 1}), false);
    // a is unchecked as it leaves, so this departure keeps no mark. If the earlier return had not
    // used up the kept one, a would come back checked here.
    clients.DeleteClient(0);
    model.Refill();
    clients.AddClient(Client(QStringLiteral("a"), 100, 1, 1));
    model.Refill();
    EXPECT_FALSE(model.IsChecked(model.RowOf({QStringLiteral("10.0.0.1"), 1})));
  }
}

TEST_F(ClientTableModelTest, OneAddressListedTwiceKeepsOneMark) {
  Add(QStringLiteral("first"), 200, 7);
  Add(QStringLiteral("second"), 100, 7);
  FModel.Refill();
  // Both rows answer to port 7, so on a refill the mark could fit either. The sum pins down that
  // exactly one gets it, and leaves open which.
  FModel.SetChecked(1, true);
  FModel.Refill();
  EXPECT_EQ(int(FModel.IsChecked(0)) + int(FModel.IsChecked(1)), 1);
}

TEST_F(ClientTableModelTest, ToggleAllChecksUnlessAllAreChecked) {
  FModel.ToggleAll();  // nothing to do on an empty table
  EXPECT_EQ(FModel.rowCount(), 0);

  for (int i = 0; i < 3; ++i) Add(QStringLiteral("c%1").arg(i), 100 - i, i);
  FModel.Refill();
  // A mixed table counts as not all checked: with {true, false, true} the toggle checks row 1
  // rather than clearing the others.
  const struct {
    std::vector<bool> before;
    bool after;
  } cases[] = {
      {{false, false, false}, true}, {{true, false, true}, true}, {{true, true, true}, false}};
  for (const auto& c : cases) {
    for (int row = 0; row < 3; ++row) FModel.SetChecked(row, c.before[row]);
    FModel.ToggleAll();
    for (int row = 0; row < 3; ++row) EXPECT_EQ(FModel.IsChecked(row), c.after) << row;
  }
}

TEST_F(ClientTableModelTest, OnlyTheCheckMarkCanBeChanged) {
  Add(QStringLiteral("A"), 100, 1);
  FModel.Refill();
  const QModelIndex name = FModel.index(0, 0);
  EXPECT_TRUE(FModel.flags(name) & Qt::ItemIsUserCheckable);
  for (int column = 0; column < 6; ++column)
    EXPECT_FALSE(FModel.flags(FModel.index(0, column)) & Qt::ItemIsEditable);
  EXPECT_FALSE(FModel.flags(FModel.index(0, 1)) & Qt::ItemIsUserCheckable);

  EXPECT_TRUE(FModel.setData(name, Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(FModel.data(name, Qt::CheckStateRole).toInt(), Qt::Checked);
  // The role decides as well as the cell: the name cell refuses an edit, and column 1 refuses even
  // a check state.
  EXPECT_FALSE(FModel.setData(name, QStringLiteral("x"), Qt::EditRole));
  EXPECT_FALSE(FModel.setData(FModel.index(0, 1), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(FModel.CellText(0, 0), QStringLiteral("A"));

  FModel.Follow({TRosterChange::rcRowsRemoved, 0, 1, TRosterChange::rsBefore});
  FClients.Clear();
  FModel.Follow({TRosterChange::rcRowsRemoved, 0, 1, TRosterChange::rsAfter});
  EXPECT_EQ(FModel.rowCount(), 0);
  Add(QStringLiteral("A"), 100, 1);
  FModel.Refill();
  EXPECT_TRUE(FModel.IsChecked(0));  // removed rows take their marks along
}

}  // namespace
