#include "serve/ServeHealthReader.h"

#include "history/HistoryRosterFeed.h"
#include "platform/Exceptions.h"

namespace tovrin {

TServeHealthReader::TServeHealthReader(TServeHub& AHub, QString AHistoryFile, int32_t AStallMinutes,
                                       std::chrono::milliseconds APeriod)
    : FHub(AHub),
      FHistoryFile(std::move(AHistoryFile)),
      FStallMinutes(AStallMinutes),
      FPeriod(APeriod),
      FThread([this] { Run(); }) {}

TServeHealthReader::~TServeHealthReader() {
  {
    std::lock_guard lock(FMutex);
    FStopping = true;
  }
  FWake.notify_all();
  FThread.join();
}

bool TServeHealthReader::Stopping() {
  std::lock_guard lock(FMutex);
  return FStopping;
}

void TServeHealthReader::Run() {
  std::unique_lock lock(FMutex);
  while (!FStopping) {
    lock.unlock();
    const auto started = std::chrono::steady_clock::now();
    const std::shared_ptr<const TServeSnapshot> snapshot = FHub.Snapshot();
    std::vector<TClientAddress> addresses;
    addresses.reserve(snapshot->Clients.size());
    for (const TClientRecord& client : snapshot->Clients) addresses.push_back(client.Address);
    auto table = std::make_shared<TServeHealth>();
    table->reserve(qsizetype(addresses.size()));
    const int64_t now = HistoryNow();
    try {
      // In parts, so that a stop waits for one part only, not for the whole cluster.
      for (size_t first = 0; first < addresses.size() && !Stopping(); first += kPart) {
        const std::vector<TClientAddress> part(
            addresses.begin() + ptrdiff_t(first),
            addresses.begin() + ptrdiff_t(std::min(addresses.size(), first + kPart)));
        const std::vector<TClientHealth> health =
            ReadClientHealth(FHistoryFile, part, now, FStallMinutes);
        for (size_t i = 0; i < part.size(); ++i) table->insert(part[i], health[i]);
      }
    } catch (const Exception&) {
      // No history yet, or none readable: nothing is known.
      table->clear();
    }
    FHub.PublishHealth(std::move(table));
    const auto took = std::chrono::steady_clock::now() - started;
    lock.lock();
    FWake.wait_for(lock, std::max<std::chrono::steady_clock::duration>(FPeriod, took * 4),
                   [this] { return FStopping; });
  }
}

}  // namespace tovrin
