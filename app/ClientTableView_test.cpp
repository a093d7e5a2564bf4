/*
 * Runs a real view over a real model and client list, sends it selections, key presses and
 * accessibility calls, and checks what the model and the selection then hold. A test adds clients
 * to FClients, calls FModel.Refill to bring them into the model, and only then looks up rows or
 * acts on the view. Check marks are read from the model, so a passing toggle has gone the whole
 * way through the view's proxy.
 */
#include "app/ClientTableView.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>
#include <memory>

#include "app/ClientTableModel.h"
#include "platform/FormatSettings.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

class ClientTableViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetThousandSeparator(QLatin1Char(','));
    FView.SetClientModel(&FModel);
  }

  // Listed by power: a faster client goes above the slower ones.
  void Add(const QString& name, double speed, int32_t port) {
    auto client = std::make_unique<TClientInfo>();
    client->SetName(name);
    client->SetCPUSpeed(speed);
    client->SetNrCores(1);
    client->SetIPAddress(QStringLiteral("10.0.0.1"));
    client->SetIPPort(port);
    FClients.AddClient(std::move(client));
  }
  // The tests use this model row as a view row and as an index into FClients too, which holds only
  // while the table is unsorted and unfiltered.
  int RowOf(const QString& name) const {
    for (int row = 0; row < FModel.rowCount(); ++row)
      if (FModel.CellText(row, 0) == name) return row;
    return -1;
  }
  QList<int> SelectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : FView.selectionModel()->selectedRows())
      rows.append(index.row());
    return rows;
  }
  // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  QAccessibleInterface* Cell(int row, int column) {
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&FView);
    EXPECT_NE(table, nullptr);
    EXPECT_NE(table->tableInterface(), nullptr);
    return table->tableInterface()->cellAt(row, column);
  }

  TestSandbox FSandbox;
  // The order matters: members are destroyed in reverse, so the view goes before the model it
  // shows, and the model before the list it was built on.
  TClientList FClients;
  TClientTableModel FModel{FClients};
  TClientTableView FView;
};

TEST_F(ClientTableViewTest, SelectionFollowsItsClientAndLeavesWithIt) {
  Add(QStringLiteral("slow"), 1000, 1);
  Add(QStringLiteral("mid"), 2000, 2);
  FModel.Refill();
  FView.selectRow(RowOf(QStringLiteral("slow")));
  // 1000 is listed below 2000, so "slow" is row 1 of 0 and 1.
  ASSERT_EQ(SelectedRows(), QList<int>{1});

  Add(QStringLiteral("fast"), 3000, 3);
  FModel.Refill();
  // "fast" goes in at the top and pushes "slow" from row 1 to row 2; a selection kept by row
  // number would now be on "mid".
  EXPECT_EQ(SelectedRows(), QList<int>{RowOf(QStringLiteral("slow"))});
  EXPECT_EQ(FView.currentIndex().row(), RowOf(QStringLiteral("slow")));

  // Dropping a client above it shortens the table under the selected row.
  FClients.DeleteClient(RowOf(QStringLiteral("fast")));
  FModel.Refill();
  EXPECT_EQ(SelectedRows(), QList<int>{RowOf(QStringLiteral("slow"))});

  FClients.DeleteClient(RowOf(QStringLiteral("slow")));
  FModel.Refill();
  EXPECT_TRUE(SelectedRows().isEmpty());
  // And it does not come back with a client that takes its place later.
  Add(QStringLiteral("slow"), 1000, 1);
  // The new "slow" has the name, IP and port of the deleted one, so a selection still remembered
  // by address would return here.
  FModel.Refill();
  EXPECT_TRUE(SelectedRows().isEmpty());
}

TEST_F(ClientTableViewTest, SpaceTogglesTheCurrentRowFromAnyColumn) {
  Add(QStringLiteral("a"), 2000, 1);
  Add(QStringLiteral("b"), 1000, 2);
  FModel.Refill();
  for (const int column : {0, 3, 5}) {
    SCOPED_TRACE(column);
    // The current cell's column changes while its row stays 1. The two key presses leave the row
    // unchecked again, so each column starts from the same state.
    FView.setCurrentIndex(FView.model()->index(1, column));
    QTest::keyClick(&FView, Qt::Key_Space);
    EXPECT_TRUE(FModel.IsChecked(1));
    EXPECT_FALSE(FModel.IsChecked(0));
    QTest::keyClick(&FView, Qt::Key_Space);
    EXPECT_FALSE(FModel.IsChecked(1));
  }
  // Up moves from row 1 to row 0 and takes the selection along, so Space now checks "a".
  QTest::keyClick(&FView, Qt::Key_Up);
  QTest::keyClick(&FView, Qt::Key_Space);
  EXPECT_TRUE(FModel.IsChecked(0));
}

TEST_F(ClientTableViewTest, AccessibleToggleChecksTheCellsClient) {
  Add(QStringLiteral("a"), 2000, 1);
  Add(QStringLiteral("b"), 1000, 2);
  FModel.Refill();
  QAccessibleInterface* check = Cell(1, 0);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->text(QAccessible::Name), QStringLiteral("b"));
  EXPECT_TRUE(check->state().checkable);
  // In words too, for bridges that drop the checkable state.
  EXPECT_EQ(check->text(QAccessible::Description), QStringLiteral("未选"));
  QAccessibleActionInterface* actions = check->actionInterface();
  ASSERT_NE(actions, nullptr);
  ASSERT_EQ(actions->actionNames(), QStringList{QAccessibleActionInterface::toggleAction()});
  actions->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(FModel.IsChecked(1));
  // Read through the interface fetched before the toggle, which must report the new state without
  // being asked for again.
  EXPECT_TRUE(check->state().checked);
  EXPECT_EQ(check->text(QAccessible::Description), QStringLiteral("已选"));
  EXPECT_FALSE(FModel.IsChecked(0));
  actions->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(FModel.IsChecked(1));

  // Only the check cells toggle; the header names its column.
  EXPECT_TRUE(Cell(1, 2)->actionInterface()->actionNames().isEmpty());
  EXPECT_FALSE(Cell(1, 2)->state().checkable);
  const QList<QAccessibleInterface*> headers =
      Cell(1, 2)->tableCellInterface()->columnHeaderCells();
  ASSERT_EQ(headers.size(), 1);
  EXPECT_EQ(headers[0]->text(QAccessible::Name), QStringLiteral("OS 版本"));
  // Two clients fill rows 0 and 1, so row 2 is the first one past the end.
  EXPECT_EQ(Cell(2, 0), nullptr);
}

}  // namespace
