// The cost of one answer in a roster of 10,000 clients, with the table on screen: the refill
// the console does for a known client (its description replaced, one dataChanged for its row,
// the visible rows drawn) against filling an item model cell by cell, as a table widget would
// be filled; and the refill after a client went and came back, which walks the list. At 50,000
// clients: a tick that drops 1,000 of them, apart from each other, and their return one by one,
// as removals and insertions in place against a refill of the whole table.
//
//   build/bench/clienttable_bench    (build with -DCMAKE_BUILD_TYPE=Release)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>
#include <functional>
#include <memory>
#include <vector>

#include "app/ClientTableModel.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

constexpr int kClients = 10000;

void Fill(TClientList& clients, int count = kClients) {
  for (int i = 0; i < count; ++i) {
    auto client = std::make_unique<TClientInfo>();
    client->SetIPAddress(
        QStringLiteral("10.%1.%2.%3").arg(i / 62500).arg(i / 250 % 250).arg(i % 250 + 1));
    client->SetIPPort(20000);
    client->SetName(QStringLiteral("NODE%1:calc").arg(i));
    client->SetCPUSpeed(2000 + i % 1500);
    client->SetNrCores(8);
    client->SetOSVersion(QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    client->SetExeLocation(QStringLiteral("/opt/cluster/client"));
    clients.AddClient(std::move(client));
  }
}

// The answer of the client at `row`, as the console stores it.
void Refresh(TClientList& clients, int row, int32_t done) {
  auto answer = std::make_unique<TClientInfo>(clients.GetClientInfo(row));
  answer->SetNrJobsDone(done);
  clients.ReplaceClient(row, std::move(answer));
}

// The roster on screen as the console shows it, drawn once.
struct TShownRoster {
  explicit TShownRoster(int count = kClients) : model(clients) {
    Fill(clients, count);
    view.setModel(&model);
    view.resize(680, 400);
    view.show();
    model.Refill();
    QApplication::processEvents();
  }
  TClientList clients;
  TClientTableModel model;
  QTableView view;
};

// A client on screen (row 3) costs its row drawn; one further down costs no drawing.
void BM_ModelRefill(benchmark::State& state) {
  const int row = int(state.range(0));
  TShownRoster roster;
  int done = 0;
  for (auto _ : state) {
    Refresh(roster.clients, row, ++done);
    roster.model.RefillRow(row);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_ModelRefill)->ArgName("row")->Arg(3)->Arg(kClients / 2)->Unit(benchmark::kMicrosecond);

// Answers that arrive between two paints: the refills alone.
void BM_ModelRefillUnpainted(benchmark::State& state) {
  TShownRoster roster;
  int done = 0;
  for (auto _ : state) {
    Refresh(roster.clients, kClients / 2, ++done);
    roster.model.RefillRow(kClients / 2);
  }
  QApplication::processEvents();
}
BENCHMARK(BM_ModelRefillUnpainted)->Unit(benchmark::kMicrosecond);

// A client leaves and is listed again: the addresses change, so the refill walks the rows.
void BM_ModelRefillAfterReturn(benchmark::State& state) {
  TShownRoster roster;
  roster.model.SetChecked(0, state.range(0) != 0);
  QApplication::processEvents();
  for (auto _ : state) {
    auto client = roster.clients.GetClientInfo(kClients / 2).Clone();
    roster.clients.DeleteClient(kClients / 2);
    roster.model.Refill();
    roster.clients.AddClient(std::move(client));
    roster.model.Refill();
  }
  QApplication::processEvents();
}
BENCHMARK(BM_ModelRefillAfterReturn)
    ->ArgName("marked")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// One change as the roster tells it: the model before, the list, the model after.
void Change(TShownRoster& roster, TRosterChange::TKind kind, int first,
            const std::function<void()>& apply) {
  roster.model.Follow({kind, first, 1, TRosterChange::rsBefore});
  apply();
  roster.model.Follow({kind, first, 1, TRosterChange::rsAfter});
}

// Every 50th client leaves at one tick and each comes back with its answer, drawn after the
// tick and after the returns. in_place 0: the drops refill the whole table, as one change.
void BM_DropAndReturn(benchmark::State& state) {
  constexpr int kRows = 50000;
  constexpr int kStep = 50;
  const bool inPlace = state.range(0) != 0;
  TShownRoster roster(kRows);
  roster.model.SetChecked(1, true);
  QApplication::processEvents();
  std::vector<std::unique_ptr<TClientInfo>> gone;
  for (auto _ : state) {
    // The last first, so that the rows still to go keep their places.
    for (int row = kRows - kStep; row >= 0; row -= kStep) {
      gone.push_back(roster.clients.GetClientInfo(row).Clone());
      if (inPlace)
        Change(roster, TRosterChange::rcRowsRemoved, row,
               [&] { roster.clients.DeleteClients(row, 1); });
      else
        roster.clients.DeleteClient(row);
    }
    if (!inPlace) roster.model.Refill();
    QApplication::processEvents();
    while (!gone.empty()) {
      auto client = std::move(gone.back());
      gone.pop_back();
      const int at = roster.clients.InsertionIndex(*client);
      Change(roster, TRosterChange::rcRowsInserted, at,
             [&] { roster.clients.AddClient(std::move(client)); });
    }
    QApplication::processEvents();
  }
  if (roster.model.rowCount() != kRows) state.SkipWithError("rows lost");
}
BENCHMARK(BM_DropAndReturn)->ArgName("in_place")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_CellByCell(benchmark::State& state) {
  TClientList clients;
  Fill(clients);
  QStandardItemModel model(kClients, ccCount);
  TClientTableModel texts(clients);
  texts.Refill();
  QTableView view;
  view.setModel(&model);
  view.resize(680, 400);
  view.show();
  QApplication::processEvents();
  int done = 0;
  for (auto _ : state) {
    Refresh(clients, kClients / 2, ++done);
    for (int row = 0; row < kClients; ++row)
      for (int column = 0; column < ccCount; ++column)
        model.setData(model.index(row, column), texts.CellText(row, column));
    QApplication::processEvents();
  }
}
BENCHMARK(BM_CellByCell)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The client descriptions read this machine's settings; keep them away from the user's.
  TestSandbox sandbox;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
