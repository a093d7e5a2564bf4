#include "cluster/ClientList.h"

#include <algorithm>
#include <limits>

#include "platform/Exceptions.h"

namespace tovrin {

namespace {

double Power(const TClientInfo& client) { return double(client.NrCores()) * client.CPUSpeed(); }

}  // namespace

TClientList::~TClientList() { Clear(); }

int32_t TClientList::InsertionIndex(const TClientInfo& AClient) const {
  const double power = Power(AClient);
  // The first client of smaller power is the first place where the least power so far is
  // smaller: a search, where a walk would cost the whole list for clients of equal power.
  const auto place = std::partition_point(FLeastPowers.begin(), FLeastPowers.end(),
                                          [power](double least) { return !(power > least); });
  return static_cast<int32_t>(place - FLeastPowers.begin());
}

double TClientList::LeastPowerAt(size_t AIndex) const {
  const double before =
      AIndex == 0 ? std::numeric_limits<double>::infinity() : FLeastPowers[AIndex - 1];
  // A power that is not a number is never smaller: it is passed over.
  return FPowers[AIndex] < before ? FPowers[AIndex] : before;
}

void TClientList::UpdateLeastPowers(int32_t AFrom) {
  for (size_t k = size_t(AFrom); k < FPowers.size(); ++k) {
    const double least = LeastPowerAt(k);
    // From an unchanged value on, the rest is as it was.
    if (FLeastPowers[k] == least) return;
    FLeastPowers[k] = least;
  }
}

bool TClientList::AddClient(std::unique_ptr<TClientInfo> AClient) {
  const int32_t at = InsertionIndex(*AClient);
  const TClientAddress address = AClient->Address();
  FPowers.insert(FPowers.begin() + at, Power(*AClient));
  FLeastPowers.insert(FLeastPowers.begin() + at, LeastPowerAt(size_t(at)));
  UpdateLeastPowers(at + 1);
  FItems.insert(FItems.begin() + at, std::move(AClient));
  // Clients of equal power are usually appended: nobody moves.
  if (at + 1 < Count()) ShiftFrom(at, 1);
  NoteAt(address, at);
  ++FGeneration;
  return true;
}

int32_t TClientList::ClientIndex(const QString& ClientIP, int32_t ClientPort) const {
  const auto slot = FIndex.constFind(TClientAddress{ClientIP, ClientPort});
  return slot == FIndex.constEnd() ? -1 : FPlaces[size_t(*slot)].First;
}

void TClientList::DeleteClient(int32_t AIndex) { DeleteClients(AIndex, 1); }

void TClientList::DeleteClients(int32_t AFirst, int32_t ACount) {
  if (ACount <= 0) return;
  CheckIndex(AFirst);
  const int32_t end = AFirst + ACount;
  CheckIndex(end - 1);
  // First to last: a duplicate's next place is searched behind the ones forgotten already.
  for (int32_t i = AFirst; i < end; ++i) ForgetAt(FItems[i]->Address(), i);
  FItems.erase(FItems.begin() + AFirst, FItems.begin() + end);
  FPowers.erase(FPowers.begin() + AFirst, FPowers.begin() + end);
  FLeastPowers.erase(FLeastPowers.begin() + AFirst, FLeastPowers.begin() + end);
  UpdateLeastPowers(AFirst);
  // One pass over the index for the whole range.
  if (AFirst < Count()) ShiftFrom(end, -ACount);
  ++FGeneration;
}

const TClientInfo& TClientList::GetClientInfo(int32_t AIndex) const {
  CheckIndex(AIndex);
  return *FItems[AIndex];
}

void TClientList::ReplaceClient(int32_t AIndex, std::unique_ptr<TClientInfo> AClient) {
  CheckIndex(AIndex);
  const TClientAddress before = FItems[AIndex]->Address();
  const TClientAddress after = AClient->Address();
  const bool moved = !(before == after);
  if (moved) ForgetAt(before, AIndex);
  FPowers[size_t(AIndex)] = Power(*AClient);
  UpdateLeastPowers(AIndex);
  FItems[AIndex] = std::move(AClient);
  if (!moved) return;
  NoteAt(after, AIndex);
  ++FGeneration;
}

void TClientList::Clear() {
  while (!FItems.empty()) FItems.pop_back();
  FPowers.clear();
  FLeastPowers.clear();
  FIndex.clear();
  FPlaces.clear();
  FFreeSlots.clear();
  ++FGeneration;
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

void TClientList::NoteAt(const TClientAddress& AAddress, int32_t AIndex) {
  const auto slot = FIndex.constFind(AAddress);
  if (slot != FIndex.constEnd()) {
    TPlace& place = FPlaces[size_t(*slot)];
    place.First = std::min(place.First, AIndex);
    ++place.Count;
    return;
  }
  int32_t free = static_cast<int32_t>(FPlaces.size());
  if (FFreeSlots.empty()) {
    FPlaces.push_back({AIndex, 1});
  } else {
    free = FFreeSlots.back();
    FFreeSlots.pop_back();
    FPlaces[size_t(free)] = {AIndex, 1};
  }
  FIndex.insert(AAddress, free);
}

void TClientList::ForgetAt(const TClientAddress& AAddress, int32_t AIndex) {
  const auto slot = FIndex.find(AAddress);
  TPlace& place = FPlaces[size_t(*slot)];
  if (--place.Count == 0) {
    // A free slot is passed over by every shift.
    place.First = -1;
    FFreeSlots.push_back(*slot);
    FIndex.erase(slot);
    return;
  }
  if (place.First != AIndex) return;
  // An address listed twice: the next one in list order becomes the first.
  for (int32_t i = AIndex + 1; i < Count(); ++i) {
    if (FItems[i]->IPPort() == AAddress.Port && FItems[i]->IPAddress() == AAddress.IP) {
      place.First = i;
      return;
    }
  }
}

void TClientList::ShiftFrom(int32_t AFrom, int32_t ADelta) {
  for (TPlace& place : FPlaces)
    if (place.First >= AFrom) place.First += ADelta;
}

}  // namespace tovrin
