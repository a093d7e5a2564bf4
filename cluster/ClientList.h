#pragma once
// TClientList: the known clients, owned by the list, in descending computing power
// (NrCores x CPUSpeed) as it was when each one was added; later changes do not move a client.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "cluster/ClientInfo.h"

class TClientList {
 public:
  TClientList() = default;
  ~TClientList();
  TClientList(const TClientList&) = delete;
  TClientList& operator=(const TClientList&) = delete;

  // Takes the client and inserts it before the first one of smaller power (after those of
  // equal power). Always true.
  bool AddClient(std::unique_ptr<TClientInfo> AClient);
  // Index of the first client with exactly this IP text and port; -1 when there is none.
  int32_t ClientIndex(const QString& ClientIP, int32_t ClientPort) const;
  // Frees the client at AIndex. Both throw EListError "List index out of bounds (%d)" for an
  // index out of range.
  void DeleteClient(int32_t AIndex);
  TClientInfo& GetClientInfo(int32_t AIndex);
  const TClientInfo& GetClientInfo(int32_t AIndex) const;
  // Frees every client, last first.
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

  // A new list holding a copy of every client, in the same order.
  std::unique_ptr<TClientList> Clone() const;

  // The cores of the first min(MaxClients, Count) clients, the most powerful ones; 0 when
  // MaxClients is 0 or less.
  int32_t GetNrOfCores(int32_t MaxClients) const;
  // Among the first min(MaxAllowed, Count) clients the one with the least JobQueueLength -
  // NrCores (the earlier one on ties; client 0 when MaxAllowed < 1), booked at once by adding 1
  // to its JobQueueLength. -1 for an empty list.
  int32_t GetAvailableClientIdx(int32_t MaxAllowed);

 private:
  void CheckIndex(int32_t AIndex) const;

  std::vector<std::unique_ptr<TClientInfo>> FItems;
};
