#include "net/UDPMessageList.h"

#include "platform/Exceptions.h"

TUDPMessageInfo::TUDPMessageInfo(const QString& ADestIP, int32_t ADestPort,
                                 std::unique_ptr<TUDPMessage> AMsg)
    : FDestIP(ADestIP), FDestPort(ADestPort), FMessage(std::move(AMsg)) {}

TUDPMessageInfo::~TUDPMessageInfo() = default;

std::unique_ptr<TUDPMessageInfo> TUDPMessageInfo::Clone() {
  return std::make_unique<TUDPMessageInfo>(FDestIP, FDestPort, FMessage->Clone());
}

TUDPMessageList::~TUDPMessageList() { Clear(); }

void TUDPMessageList::AddMessage(std::unique_ptr<TUDPMessage> AMsg, const QString& DestIP,
                                 int32_t DestPort) {
  FItems.push_back(std::make_unique<TUDPMessageInfo>(DestIP, DestPort, std::move(AMsg)));
}

void TUDPMessageList::AddMessage(std::unique_ptr<TUDPMessageInfo> AMsgInfo) {
  FItems.push_back(std::move(AMsgInfo));
}

TUDPMessageInfo& TUDPMessageList::GetMessage(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) {
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(AIndex));
  }
  return *FItems[static_cast<size_t>(AIndex)];
}

void TUDPMessageList::DeleteMsg(int32_t AIndex) {
  GetMessage(AIndex);
  FItems.erase(FItems.begin() + AIndex);
}

int32_t TUDPMessageList::MessageIndex(int32_t AMessageID) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (FItems[static_cast<size_t>(i)]->Msg().MessageID() == AMessageID) return i;
  }
  return -1;
}

void TUDPMessageList::Clear() {
  while (!FItems.empty()) FItems.pop_back();
}
