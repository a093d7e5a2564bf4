// One scan of the client folder by the roster's own scan (ForEachOwner, what
// TRoster::FindClients runs on its scanner's thread): list the ".clt" files, read each small regular one into memory as
// a presence file (ReadPresenceFile) and look its owner up in the client list. The list is empty
// (a first scan) or already lists every owner (the scans of a steady console); the requests the
// roster would send are counted instead. The rows with "copy" read each file through a
// temporary copy on disk instead (OpenBufferedFile with UseTempCopy), to show what the read
// into memory saves.
//
//   build/bench/presencescan_bench    (build with -DCMAKE_BUILD_TYPE=Release)

#include <benchmark/benchmark.h>

#include <QDir>
#include <map>
#include <memory>

#include "cluster/ClientList.h"
#include "cluster/ServerFile.h"
#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"
#include "roster/PresenceScan.h"
#include "support/L_FileUtils.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

constexpr int32_t kFirstPort = 21000;
const QString kOwnerIP = QStringLiteral("127.0.0.1");

TestSandbox& Sandbox() {
  static TestSandbox sandbox;
  return sandbox;
}

// A folder of `count` presence files, made once per count.
QString PresenceFolder(int32_t count) {
  static std::map<int32_t, QString> folders;
  QString& folder = folders[count];
  if (!folder.isEmpty()) return folder;
  folder = Sandbox().Path(QStringLiteral("Clients_%1/").arg(count));
  QDir().mkpath(folder);
  for (int32_t i = 0; i < count; ++i) {
    TClientFile file(kOwnerIP, kFirstPort + i);
    TFileStream stream(folder + QStringLiteral("node7_%1.clt").arg(kFirstPort + i), fmCreate);
    file.WriteToStream(stream);
  }
  return folder;
}

bool ReadThroughTempCopy(const QString& fileName, TClientFile& clientFile) {
  try {
    return clientFile.ReadFromStream(*OpenBufferedFile(fileName, fmOpenRead, true));
  } catch (const Exception&) {
    return false;
  }
}

void FindClients(benchmark::State& state) {
  const int32_t count = int32_t(state.range(0));
  const bool useTempCopy = state.range(2) != 0;
  const QString folder = PresenceFolder(count);
  TClientList roster;
  if (state.range(1) != 0) {
    for (int32_t i = 0; i < count; ++i) {
      auto client = std::make_unique<TClientInfo>();
      client->SetIPAddress(kOwnerIP);
      client->SetIPPort(kFirstPort + i);
      roster.AddClient(std::move(client));
    }
  }
  int32_t read = 0;
  const TPresenceReader reader = [&read, useTempCopy](const QString& fileName, TClientFile& file) {
    const bool ok =
        useTempCopy ? ReadThroughTempCopy(fileName, file) : ReadPresenceFile(fileName, file);
    read += ok ? 1 : 0;
    return ok;
  };
  for (auto _ : state) {
    read = 0;
    int32_t unknown = 0;
    ForEachOwner(
        folder,
        [&unknown, &roster](const QString& ip, int32_t port) {
          if (roster.ClientIndex(ip, port) < 0) ++unknown;
        },
        reader);
    if (read != count) state.SkipWithError("not every presence file was read");
    if (unknown != (roster.Count() == 0 ? count : 0)) state.SkipWithError("wrong owners asked");
    benchmark::DoNotOptimize(unknown);
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["listed"] = double(roster.Count());
}

BENCHMARK(FindClients)
    ->ArgNames({"files", "listed", "copy"})
    ->Args({1000, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({10000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({10000, 0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
