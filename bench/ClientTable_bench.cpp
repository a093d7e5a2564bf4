// The cost of one answer in a roster of 10,000 clients, with the table on screen: the refill
// the console does for a known client (its description replaced, one dataChanged for its row,
// the visible rows drawn) against filling an item model cell by cell, as a table widget would
// be filled; and the refill after a client went and came back, which walks the list. At 50,000
// clients: a tick that drops 1,000 of them, apart from each other, and their return one by one,
// as removals and insertions in place against a refill of the whole table. The console's own
// view through its sort and filter proxy at 10,000 and 50,000 rows: a typed filter character, a
// typed character of an "=EXPR" filter and a header click to the repainted table (p95), a tick's
// answers with a sort and a filter on against none, the proxy's bytes per row against a plain
// view's, and the details of a client.
//
//   build/bench/clienttable_bench    (build with -DCMAKE_BUILD_TYPE=Release)

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/ClientDetails.h"
#include "app/ClientExpressionFilter.h"
#include "app/ClientFilterBar.h"
#include "app/ClientTableModel.h"
#include "app/ClientTableView.h"
#include "app/LogPane.h"
#include "app/SentCommandLog.h"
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
  QStandardItemModel model(kClients, kDesignedColumns);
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
      for (int column = 0; column < kDesignedColumns; ++column)
        model.setData(model.index(row, column), texts.CellText(row, column));
    QApplication::processEvents();
  }
}
BENCHMARK(BM_CellByCell)->Unit(benchmark::kMillisecond);

// The console's own table: the model through the view's sort and filter proxy, on screen, with
// a presence file for every client as the roster keeps them.
struct TSortedRoster {
  explicit TSortedRoster(int count) : model(clients) {
    Fill(clients, count);
    for (int row = 0; row < count; ++row) {
      const TClientAddress client = clients.GetClientInfo(row).Address();
      presence.insert(client, {client, QStringLiteral("calc"), row,
                               QStringLiteral("/srv/cluster/queue/Clients_V4/%1.clt").arg(row)});
    }
    model.SetStateSource([this](int row) { return row % 97 == 0 ? &quiet : &fine; });
    model.SetPresenceSource([this](const TClientAddress& client) {
      const auto found = presence.constFind(client);
      return found == presence.constEnd() ? nullptr : &*found;
    });
    view.SetClientModel(&model);
    view.resize(680, 400);
    view.show();
    model.Refill();
    QApplication::processEvents();
  }
  TClientList clients;
  QHash<TClientAddress, TPresence> presence;
  TClientTableModel model;
  TClientTableView view;
  TClientState fine;
  TClientState quiet{false, 1, 45000, 45000};
};

// The 95th percentile of the times of the loop, as a counter in milliseconds.
struct TPercentile {
  void Add(qint64 ns) { times.push_back(ns); }
  void Report(benchmark::State& state) {
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    state.counters["p95_ms"] = double(times[size_t(0.95 * double(times.size() - 1))]) / 1e6;
    state.counters["median_ms"] = double(times[times.size() / 2]) / 1e6;
  }
  std::vector<qint64> times;
};

// One character typed into the filter, or taken away, to the repainted table, while the table
// is sorted by jobs done: the text narrows from every client to a tenth and back.
void BM_FilterKeystroke(benchmark::State& state) {
  TSortedRoster roster(int(state.range(0)));
  roster.view.SetSort(ccCPUSpeed, Qt::DescendingOrder);
  QApplication::processEvents();
  const QStringList texts = {QStringLiteral("n"),     QStringLiteral("no"),
                             QStringLiteral("nod"),   QStringLiteral("node"),
                             QStringLiteral("node1"), QStringLiteral("node"),
                             QStringLiteral("nod"),   QStringLiteral("no")};
  TPercentile times;
  size_t at = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    roster.view.Proxy().SetFilterText(texts[at++ % texts.size()]);
    roster.view.viewport()->repaint();
    QApplication::processEvents();
    times.Add(timer.nsecsElapsed());
  }
  times.Report(state);
}
BENCHMARK(BM_FilterKeystroke)
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);

// A header click: up, down, the roster's order, each to the repainted table, under a filter.
void BM_SortClick(benchmark::State& state) {
  TSortedRoster roster(int(state.range(0)));
  roster.view.Proxy().SetFilterText(QStringLiteral("node"));
  QApplication::processEvents();
  TPercentile times;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    roster.view.horizontalHeader()->sectionClicked(ccCPUSpeed);
    roster.view.viewport()->repaint();
    QApplication::processEvents();
    times.Add(timer.nsecsElapsed());
  }
  times.Report(state);
}
BENCHMARK(BM_SortClick)->ArgName("rows")->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// One character of an "=EXPR" filter typed through the filter row (the expression is compiled
// again, a text that does not parse yet shows every row), to the repainted table, sorted as in
// BM_FilterKeystroke: the expression narrows from every client to a third, a tenth of that, and
// back.
void BM_ExpressionKeystroke(benchmark::State& state) {
  TSortedRoster roster(int(state.range(0)));
  roster.view.SetSort(ccCPUSpeed, Qt::DescendingOrder);
  TClientFilterBar filter(roster.view.Proxy());
  filter.SetExpressionCompiler(ClientExpressionCompiler(roster.model));
  QApplication::processEvents();
  const QStringList texts = {
      QStringLiteral("=cpu_mhz >= 300"),
      QStringLiteral("=cpu_mhz >= 3000"),
      QStringLiteral("=cpu_mhz >= 3000 && name ~ \"NODE1*"),
      QStringLiteral("=cpu_mhz >= 3000 && name ~ \"NODE1*\""),
      QStringLiteral("=cpu_mhz >= 3000 && name ~ \"NODE1*"),
      QStringLiteral("=cpu_mhz >= 3000"),
  };
  TPercentile times;
  size_t at = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    filter.SetText(texts[at++ % texts.size()]);
    roster.view.viewport()->repaint();
    QApplication::processEvents();
    times.Add(timer.nsecsElapsed());
  }
  times.Report(state);
}
BENCHMARK(BM_ExpressionKeystroke)
    ->ArgName("rows")
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond);

// One tick's answers at 50,000 clients: each client's jobs done change, one refill of its row
// each, drawn at the end. sorted 1: sorted by jobs done, filtered and not responding first,
// through the proxy, which sorts and filters again 500 ms after a change: 20 times in a 10 s
// tick whose answers trickle in all along it, once every 2,500 answers here. sorted 0: the
// same table with no sort and no filter. tick_share: the cost over the 10 s of a tick.
void BM_TickAnswers(benchmark::State& state) {
  constexpr int kRows = 50000;
  constexpr int kAnswersPerPass = kRows / 20;
  const bool sorted = state.range(0) != 0;
  TSortedRoster roster(kRows);
  if (sorted) {
    roster.view.SetSort(ccJobsDone, Qt::DescendingOrder);
    roster.view.Proxy().SetNotRespondingFirst(true);
    roster.view.Proxy().SetFilterText(QStringLiteral("node"));
  }
  QApplication::processEvents();
  int32_t done = 0;
  qint64 spent = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    ++done;
    for (int row = 0; row < kRows; ++row) {
      Refresh(roster.clients, row, done + row % 7);
      roster.model.RefillRow(row);
      if (sorted && (row + 1) % kAnswersPerPass == 0) roster.view.Proxy().Reapply();
    }
    QApplication::processEvents();
    spent += timer.nsecsElapsed();
  }
  state.counters["tick_share"] = double(spent) / 1e10 / double(state.iterations());
}
BENCHMARK(BM_TickAnswers)->ArgName("sorted")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The details of one client at 50,000 clients, shown and drawn, with a full log (5,000 lines) and
// 1,000 commands of 50 targets each to look through.
void BM_DetailsOpen(benchmark::State& state) {
  constexpr int kRows = 50000;
  TSortedRoster roster(kRows);
  TLogPane log;
  for (int i = 0; i < TLogPane::kMaxLines; ++i)
    log.AddNote(QStringLiteral("Client found: NODE%1:calc (10.0.0.1:20000)").arg(i));
  TSentCommandLog commands;
  for (int i = 0; i < int(TSentCommandLog::kCommands); ++i) {
    TSentCommand command;
    command.Command = QStringLiteral("Restart");
    for (int t = 0; t < 50; ++t)
      command.Targets.push_back(roster.clients.GetClientInfo((i * 50 + t) % kRows).Address());
    commands.Add(command, QDateTime::currentDateTime());
  }
  TClientDetailsSources sources;
  sources.LogLines = [&log](const QString& text) { return log.LinesWith(text); };
  sources.Commands = &commands;
  TClientDetails details(roster.model, sources);
  TPercentile times;
  int row = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    details.ShowClient(row);
    details.repaint();
    QApplication::processEvents();
    times.Add(timer.nsecsElapsed());
    row = (row + 7919) % kRows;
  }
  times.Report(state);
}
BENCHMARK(BM_DetailsOpen)->Unit(benchmark::kMillisecond);

// The bytes of the heap in use.
double HeapBytes() { return double(mallinfo2().uordblks); }

// What the proxy adds per row at 50,000 clients, sorted and filtered: the console's view over
// the model against a plain view over the same model (view_bytes_per_row, the anchor).
void BM_ProxyMemory(benchmark::State& state) {
  constexpr int kRows = 50000;
  double plainBytes = 0;
  double proxiedBytes = 0;
  for (auto _ : state) {
    TShownRoster roster(kRows);
    double before = HeapBytes();
    {
      QTableView view;
      view.setModel(&roster.model);
      view.resize(680, 400);
      view.show();
      QApplication::processEvents();
      plainBytes = HeapBytes() - before;
    }
    before = HeapBytes();
    {
      TClientTableView view;
      view.SetClientModel(&roster.model);
      view.SetSort(ccCPUSpeed, Qt::AscendingOrder);
      view.Proxy().SetFilterText(QStringLiteral("node"));
      view.resize(680, 400);
      view.show();
      QApplication::processEvents();
      proxiedBytes = HeapBytes() - before;
    }
  }
  state.counters["view_bytes_per_row"] = plainBytes / kRows;
  state.counters["proxy_bytes_per_row"] = (proxiedBytes - plainBytes) / kRows;
}
BENCHMARK(BM_ProxyMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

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
