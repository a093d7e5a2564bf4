/*
 * Keeps requests in a deque in sending order and, beside it, a hash with the number of entries per
 * destination. Adding, readdressing and removing an entry all adjust the hash, so a count needs no
 * walk. An entry reaches the hash through FOwner, which AddMessage sets; an entry in no list
 * changes its address without counting.
 */
#include "net/UDPMessageList.h"

#include "platform/Exceptions.h"

namespace tovrin {

TUDPMessageInfo::TUDPMessageInfo(const QString& ADestIP, int32_t ADestPort,
                                 std::unique_ptr<TUDPMessage> AMsg)
    : FDestIP(ADestIP), FDestPort(ADestPort), FMessage(std::move(AMsg)) {}

TUDPMessageInfo::~TUDPMessageInfo() = default;

void TUDPMessageInfo::SetDestIP(const QString& Value) {
  // Destination() reads the fields, so the old address is uncounted before the change and the new
  // one counted after it.
  if (FOwner) FOwner->Uncounted(Destination());
  FDestIP = Value;
  if (FOwner) FOwner->Counted(Destination());
}

void TUDPMessageInfo::SetDestPort(int32_t Value) {
  if (FOwner) FOwner->Uncounted(Destination());
  FDestPort = Value;
  if (FOwner) FOwner->Counted(Destination());
}

std::unique_ptr<TUDPMessageInfo> TUDPMessageInfo::Clone() {
  // The copy has a TSentTime of its own and no FOwner: it counts nowhere until it is added to a
  // list.
  return std::make_unique<TUDPMessageInfo>(FDestIP, FDestPort, FMessage->Clone());
}

TUDPMessageList::~TUDPMessageList() { Clear(); }

void TUDPMessageList::AddMessage(std::unique_ptr<TUDPMessage> AMsg, const QString& DestIP,
                                 int32_t DestPort) {
  AddMessage(std::make_unique<TUDPMessageInfo>(DestIP, DestPort, std::move(AMsg)));
}

void TUDPMessageList::AddMessage(std::unique_ptr<TUDPMessageInfo> AMsgInfo) {
  AMsgInfo->FOwner = this;
  // Must come before the move, which leaves AMsgInfo null.
  Counted(AMsgInfo->Destination());
  FItems.push_back(std::move(AMsgInfo));
}

TUDPMessageInfo& TUDPMessageList::GetMessage(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) {
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
  }
  return *FItems[static_cast<size_t>(AIndex)];
}

void TUDPMessageList::DeleteMsg(int32_t AIndex) {
  // GetMessage throws on a bad index before the count or the list changes.
  Uncounted(GetMessage(AIndex).Destination());
  FItems.erase(FItems.begin() + AIndex);
}

int32_t TUDPMessageList::MessageIndex(int32_t AMessageID) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (FItems[static_cast<size_t>(i)]->Msg().MessageID() == AMessageID) return i;
  }
  return -1;
}

// Pops one by one because the deque's own clear() promises no order of destruction.
void TUDPMessageList::Clear() {
  while (!FItems.empty()) FItems.pop_back();
  FCounts.clear();
}

void TUDPMessageList::DeleteIf(const std::function<bool(const TUDPMessageInfo&)>& AGoes) {
  std::erase_if(FItems, [&](const std::unique_ptr<TUDPMessageInfo>& entry) {
    if (!AGoes(*entry)) return false;
    Uncounted(entry->Destination());
    return true;
  });
}

int32_t TUDPMessageList::MessagesTo(const QString& DestIP, int32_t DestPort) const {
  return FCounts.value(TClientAddress{DestIP, DestPort}, 0);
}

void TUDPMessageList::DeleteMessagesTo(const QString& DestIP, int32_t DestPort) {
  // One look-up: the count goes as the walk begins.
  const auto count = FCounts.find(TClientAddress{DestIP, DestPort});
  if (count == FCounts.end()) return;
  int32_t left = *count;
  FCounts.erase(count);
  // With entries to A, B, A, C and a count of 2 for A, the walk ends after the third.
  for (auto entry = FItems.begin(); left > 0 && entry != FItems.end();) {
    if ((*entry)->DestPort() == DestPort && (*entry)->DestIP() == DestIP) {
      entry = FItems.erase(entry);
      --left;
    } else {
      ++entry;
    }
  }
}

void TUDPMessageList::Counted(const TClientAddress& ADestination) { ++FCounts[ADestination]; }

void TUDPMessageList::Uncounted(const TClientAddress& ADestination) {
  // ADestination must have been counted before. A count that reaches 0 is dropped, so
  // DeleteMessagesTo finds no key and returns at once.
  const auto count = FCounts.find(ADestination);
  if (--*count == 0) FCounts.erase(count);
}

}  // namespace tovrin
