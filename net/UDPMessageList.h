#pragma once
// The requests sent and not yet answered: each entry holds a message and where it was sent.

#include <QHash>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "cluster/ClientAddress.h"
#include "net/ServerUDPMessage.h"

namespace tovrin {

class TUDPMessageList;

// When a request left the socket, in its owner's clock. Shared between the entry and the
// connection's sent callback, so that either may go first.
struct TSentTime {
  bool Left = false;  // sent, or given up by the connection
  double At = 0;      // date-time in days; valid when Left
};

class TUDPMessageInfo {
 public:
  // Takes ownership of AMsg (must not be null); NrSendAttempts starts at 0.
  TUDPMessageInfo(const QString& ADestIP, int32_t ADestPort, std::unique_ptr<TUDPMessage> AMsg);
  TUDPMessageInfo(const TUDPMessageInfo&) = delete;
  TUDPMessageInfo& operator=(const TUDPMessageInfo&) = delete;
  virtual ~TUDPMessageInfo();

  const QString& DestIP() const { return FDestIP; }
  // Both also tell the list that holds the entry, which counts its entries per destination.
  void SetDestIP(const QString& Value);
  int32_t DestPort() const { return FDestPort; }
  void SetDestPort(int32_t Value);
  int32_t NrSendAttempts() const { return FSendCount; }
  void SetNrSendAttempts(int32_t Value) { FSendCount = Value; }
  // The entry's message; it lives as long as the entry.
  TUDPMessage& Msg() const { return *FMessage; }
  // When its datagram left; not Left while it waits in the send queue (or was never queued).
  const std::shared_ptr<TSentTime>& SentTime() const { return FSentTime; }

  // Same destination, a copy of the message (same MessageID), NrSendAttempts 0, not sent.
  std::unique_ptr<TUDPMessageInfo> Clone();

 private:
  friend class TUDPMessageList;

  TClientAddress Destination() const { return {FDestIP, FDestPort}; }

  QString FDestIP;
  int32_t FDestPort;
  int32_t FSendCount = 0;
  std::unique_ptr<TUDPMessage> FMessage;
  std::shared_ptr<TSentTime> FSentTime = std::make_shared<TSentTime>();
  TUDPMessageList* FOwner = nullptr;  // the list that holds the entry, if any
};

// Owns its entries in sending order; an entry leaving the list is destroyed with its message.
class TUDPMessageList {
 public:
  TUDPMessageList() = default;
  TUDPMessageList(const TUDPMessageList&) = delete;
  TUDPMessageList& operator=(const TUDPMessageList&) = delete;
  virtual ~TUDPMessageList();

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }

  // Wraps AMsg itself in a new entry and appends it.
  void AddMessage(std::unique_ptr<TUDPMessage> AMsg, const QString& DestIP, int32_t DestPort);
  void AddMessage(std::unique_ptr<TUDPMessageInfo> AMsgInfo);
  // The entry at AIndex, still owned by the list. Throws EListError
  // "List index out of bounds (<index>)" outside 0..Count()-1.
  TUDPMessageInfo& GetMessage(int32_t AIndex) const;
  // Destroys the entry at AIndex; the entries behind it move up. Same index error.
  void DeleteMsg(int32_t AIndex);
  // Index of the first entry whose message has AMessageID; -1 when none.
  int32_t MessageIndex(int32_t AMessageID) const;
  // Destroys every entry, the last first.
  void Clear();
  // Destroys every entry for which AGoes holds, in one pass from the front; the others keep
  // their order. AGoes must not change the list.
  void DeleteIf(const std::function<bool(const TUDPMessageInfo&)>& AGoes);

  // The number of entries sent to this address, without looking at them.
  int32_t MessagesTo(const QString& DestIP, int32_t DestPort) const;
  // Destroys every entry sent to this address; the others keep their order. Looks at no entry
  // when there is none, and at the entries only up to the last one to go, from the front:
  // answers come back about in the order the requests went out.
  void DeleteMessagesTo(const QString& DestIP, int32_t DestPort);

 private:
  friend class TUDPMessageInfo;

  void Counted(const TClientAddress& ADestination);
  void Uncounted(const TClientAddress& ADestination);

  std::deque<std::unique_ptr<TUDPMessageInfo>> FItems;
  QHash<TClientAddress, int32_t> FCounts;
};

}  // namespace tovrin
