#include "cluster/ClientList.h"

#include <algorithm>
#include <limits>

#include "platform/Exceptions.h"

namespace {

double Power(const TClientInfo& client) { return double(client.NrCores()) * client.CPUSpeed(); }

}  // namespace

TClientList::~TClientList() { Clear(); }

bool TClientList::AddClient(std::unique_ptr<TClientInfo> AClient) {
  const double power = Power(*AClient);
  const auto place = std::find_if(FItems.begin(), FItems.end(),
                                  [power](const auto& client) { return power > Power(*client); });
  FItems.insert(place, std::move(AClient));
  return true;
}

int32_t TClientList::ClientIndex(const QString& ClientIP, int32_t ClientPort) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FItems[i]->IPAddress() == ClientIP && FItems[i]->IPPort() == ClientPort) return i;
  return -1;
}

void TClientList::DeleteClient(int32_t AIndex) {
  CheckIndex(AIndex);
  FItems.erase(FItems.begin() + AIndex);
}

TClientInfo& TClientList::GetClientInfo(int32_t AIndex) {
  CheckIndex(AIndex);
  return *FItems[AIndex];
}

const TClientInfo& TClientList::GetClientInfo(int32_t AIndex) const {
  CheckIndex(AIndex);
  return *FItems[AIndex];
}

void TClientList::Clear() {
  while (!FItems.empty()) FItems.pop_back();
}

std::unique_ptr<TClientList> TClientList::Clone() const {
  auto copy = std::make_unique<TClientList>();
  for (const auto& client : FItems) copy->AddClient(client->Clone());
  return copy;
}

int32_t TClientList::GetNrOfCores(int32_t MaxClients) const {
  // Core counts come from the clients themselves: sum wide and saturate.
  int64_t cores = 0;
  const int32_t n = std::min(MaxClients, Count());
  for (int32_t i = 0; i < n; ++i) cores += FItems[i]->NrCores();
  return int32_t(std::clamp<int64_t>(cores, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

int32_t TClientList::GetAvailableClientIdx(int32_t MaxAllowed) {
  if (FItems.empty()) return -1;
  const auto load = [](const TClientInfo& client) {
    return int64_t(client.JobQueueLength()) - client.NrCores();
  };
  int32_t candidate = 0;
  int64_t best = load(*FItems[0]);
  const int32_t n = std::min(MaxAllowed, Count());
  for (int32_t i = 0; i < n; ++i) {
    const int64_t v = load(*FItems[i]);
    if (v < best) {
      best = v;
      candidate = i;
    }
  }
  TClientInfo& chosen = *FItems[candidate];
  if (chosen.JobQueueLength() < std::numeric_limits<int32_t>::max())
    chosen.SetJobQueueLength(chosen.JobQueueLength() + 1);
  return candidate;
}

void TClientList::CheckIndex(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
}
