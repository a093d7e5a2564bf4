#pragma once
// TClientList: the known clients, owned by the list, in descending computing power
// (NrCores x CPUSpeed) as it was when each one was added; later changes do not move a client.
// An index from address to place answers ClientIndex without walking the list, so the list
// hands out its descriptions read-only: an address changes only through ReplaceClient.

#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "cluster/ClientAddress.h"
#include "cluster/ClientInfo.h"

namespace tovrin {

class TClientList {
 public:
  TClientList() = default;
  ~TClientList();
  TClientList(const TClientList&) = delete;
  TClientList& operator=(const TClientList&) = delete;

  // Takes the client and inserts it before the first one of smaller power (after those of
  // equal power). Always true.
  bool AddClient(std::unique_ptr<TClientInfo> AClient);
  // The index AddClient would give AClient now.
  int32_t InsertionIndex(const TClientInfo& AClient) const;
  // Index of the first client with exactly this IP text and port; -1 when there is none.
  int32_t ClientIndex(const QString& ClientIP, int32_t ClientPort) const;
  // Frees the client at AIndex. It, GetClientInfo and ReplaceClient throw EListError
  // "List index out of bounds (%d)" for an index out of range.
  void DeleteClient(int32_t AIndex);
  // Frees the ACount clients from AFirst on, nothing for ACount 0 or less; the index is moved
  // once for all of them. Throws EListError as DeleteClient for the first or the last index
  // out of range, deleting nothing.
  void DeleteClients(int32_t AFirst, int32_t ACount);
  const TClientInfo& GetClientInfo(int32_t AIndex) const;
  // Frees the client at AIndex and puts AClient in its place, whatever its power or address.
  void ReplaceClient(int32_t AIndex, std::unique_ptr<TClientInfo> AClient);
  // Frees every client, last first.
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // Changes whenever the sequence of addresses may have changed: AddClient, DeleteClient, Clear
  // and a ReplaceClient under another address. A client refreshed under its own address leaves
  // it as it is.
  uint64_t Generation() const { return FGeneration; }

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
  // Where the clients with one address are: the first index and how many there are.
  struct TPlace {
    int32_t First;
    int32_t Count;
  };

  void CheckIndex(int32_t AIndex) const;
  // Indexes the client at AIndex; the other places must already be right.
  void NoteAt(const TClientAddress& AAddress, int32_t AIndex);
  // Unindexes the client at AIndex, which is still in the list.
  void ForgetAt(const TClientAddress& AAddress, int32_t AIndex);
  // Moves every first index at or behind AFrom by ADelta.
  void ShiftFrom(int32_t AFrom, int32_t ADelta);
  // The least power up to AIndex, from FLeastPowers before it.
  double LeastPowerAt(size_t AIndex) const;
  // Brings FLeastPowers up to date from AFrom on, where FPowers or the value before changed.
  void UpdateLeastPowers(int32_t AFrom);

  std::vector<std::unique_ptr<TClientInfo>> FItems;
  // Per client its power as it is now, beside the list, and the least of the powers up to it
  // (not-a-number passed over), which never grows along the list.
  std::vector<double> FPowers;
  std::vector<double> FLeastPowers;
  // The places sit in a plain array, so that a shift walks numbers instead of the hash; the
  // index gives the slot of each address, and slots of forgotten addresses are used again.
  QHash<TClientAddress, int32_t> FIndex;
  std::vector<TPlace> FPlaces;
  std::vector<int32_t> FFreeSlots;
  uint64_t FGeneration = 0;
};

}  // namespace tovrin
