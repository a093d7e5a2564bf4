#include "net/ServerUDPMessage.h"

#include <QRandomGenerator>
#include <atomic>

#include "cluster/ServerIdentity.h"
#include "net/Protocol.h"
#include "platform/Exceptions.h"

namespace tovrin {

namespace {

// Atomic: client agents create messages on threads of their own. A random start below 2^30:
// whoever sees one ID on the network cannot tell the next ones of another process from it, and
// the counter does not wrap in any run.
std::atomic<uint32_t> messageCounter{QRandomGenerator::system()->bounded(1u << 30)};

}  // namespace

QString LocalSenderName() { return CurrentSenderName(); }

int32_t NextMessageID() { return static_cast<int32_t>(messageCounter++); }

TUDPMessage::TUDPMessage()
    : FSenderIP(QStringLiteral("empty")),
      FSenderPort(-1),
      FSenderName(CurrentSenderName()),
      FMessageType(umtPing),
      FMessageID(NextMessageID()),
      FMessageParam(protocol::kEmpty),
      FReplyID(-1) {}

TUDPMessage::TUDPMessage(TToBeRead)
    : FSenderPort(-1), FMessageType(umtPing), FMessageID(-1), FReplyID(-1) {}

TUDPMessage::~TUDPMessage() = default;

void TUDPMessage::WriteToStream(TStream& AStream) {
  TBinaryStreamer& s = FStreamer;
  s.StartStreaming(AStream);
  s.WriteHeader(protocol::kHeaderID, protocol::kLayoutVersion);
  s.SetStreamString(FSenderIP);
  s.SetStreamInteger(FSenderPort);
  s.SetStreamString(FSenderName);
  s.SetStreamInteger(FMessageType);
  s.SetStreamInteger(FMessageID);
  s.SetStreamString(FMessageParam);
  s.SetStreamInteger(FReplyID);
  const auto size = static_cast<int32_t>(FMessageData.Size());
  s.SetStreamInteger(size);
  FMessageData.SetPosition(0);
  if (size > 0) {
    AStream.WriteBuffer(FMessageData.Memory(), size);
    FMessageData.SetPosition(size);
  }
}

bool TUDPMessage::ReadFromStream(TStream& AStream) {
  TBinaryStreamer& s = FStreamer;
  s.StartStreaming(AStream);
  int32_t version;
  if (!s.ReadHeader(protocol::kHeaderID, version) || version != protocol::kLayoutVersion)
    return false;
  s.StreamStringInto(FSenderIP);
  FSenderPort = s.StreamInteger();
  s.StreamStringInto(FSenderName);
  FMessageType = static_cast<TUDPMessageType>(s.StreamInteger() & 0xFF);
  FMessageID = s.StreamInteger();
  s.StreamStringInto(FMessageParam);
  FReplyID = s.StreamInteger();
  const int32_t size = s.StreamInteger();
  FMessageData.SetSize(0);
  if (size > 0) {
    // Checked before the contents grow, so that a hostile size costs no memory.
    if (size > AStream.Size() - AStream.Position()) throw EReadError("Stream read error");
    FMessageData.SetSize(size);
    AStream.ReadBuffer(FMessageData.Memory(), size);
  }
  FMessageData.SetPosition(0);
  return !s.ErrorEncountered() && FMessageData.Size() == size;
}

std::unique_ptr<TUDPMessage> TUDPMessage::Clone() {
  TMemoryStream temp;
  WriteToStream(temp);
  temp.SetPosition(0);
  // The new message takes a number from the counter and loses it to the read, so a clone leaves a
  // gap in the numbering. What SetReceived stored is not in the stream and stays at its defaults
  // in the copy.
  auto copy = std::make_unique<TUDPMessage>();
  copy->ReadFromStream(temp);
  return copy;
}

std::unique_ptr<TUDPMessage> CreateUDPMessage(TUDPMessageType AType, const QString& AParam) {
  auto message = std::make_unique<TUDPMessage>();
  message->SetMsgType(AType);
  message->SetMsgParam(AParam);
  return message;
}

}  // namespace tovrin
