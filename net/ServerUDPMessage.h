#pragma once
// TUDPMessage: the one message that every UDP datagram carries, and its datagram layout.
//
//   Header "QX_UDP" version 2 (24 bytes), String SenderIP, Integer SenderPort, String SenderName,
//   Integer type, Integer MessageID, String MsgParam, Integer ReplyID, Integer N, N bytes of
//   contents. Strings in the UTF-16 form; no padding, no end marker.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

#include "encoding/L_BinStreamer.h"
#include "platform/MemoryStream.h"
#include "platform/Stream.h"

namespace tovrin {

// The value travels on the wire; a received type keeps the low 8 bits of its Integer, so values
// other than these seven can occur.
enum TUDPMessageType : uint8_t {
  umtPing = 0,
  umtEcho = 1,
  umtRequest = 2,
  umtInfo = 3,
  umtCancel = 4,
  umtCommand = 5,
  umtNotify = 6
};

class TUDPMessage {
 public:
  // SenderIP "empty", SenderPort -1, SenderName LocalSenderName(),
  // umtPing, MessageID from NextMessageID(), MsgParam "EMPTY", ReplyID -1, no contents.
  TUDPMessage();
  // A message that ReadFromStream is to fill, as the receive path makes one: it draws no
  // message number and takes no sender name, which the datagram's fields replace (texts empty,
  // numbers -1, umtPing until then).
  struct TToBeRead {};
  explicit TUDPMessage(TToBeRead);
  TUDPMessage(const TUDPMessage&) = delete;
  TUDPMessage& operator=(const TUDPMessage&) = delete;
  virtual ~TUDPMessage();

  const QString& SenderIP() const { return FSenderIP; }
  void SetSenderIP(const QString& Value) { FSenderIP = Value; }
  int32_t SenderPort() const { return FSenderPort; }
  void SetSenderPort(int32_t Value) { FSenderPort = Value; }
  const QString& SenderName() const { return FSenderName; }
  TUDPMessageType MsgType() const { return FMessageType; }
  void SetMsgType(TUDPMessageType Value) { FMessageType = Value; }
  int32_t MessageID() const { return FMessageID; }
  const QString& MsgParam() const { return FMessageParam; }
  void SetMsgParam(const QString& Value) { FMessageParam = Value; }
  int32_t ReplyID() const { return FReplyID; }
  void SetReplyID(int32_t Value) { FReplyID = Value; }
  // The payload itself: senders write into it, receivers read from it.
  TMemoryStream& MsgContents() { return FMessageData; }

  // Where a received message came from: the datagram as it arrived, and its source address
  // (which may differ from the declared sender on a host with two interfaces). Set by the
  // connection that delivers it; empty and -1 for a message made here. A signature covers the
  // datagram's bytes, so checking one needs them.
  const QByteArray& Datagram() const { return FDatagram; }
  const QString& SourceIP() const { return FSourceIP; }
  int32_t SourcePort() const { return FSourcePort; }
  void SetReceived(const QByteArray& ADatagram, const QString& ASourceIP, int32_t ASourcePort) {
    FDatagram = ADatagram;
    FSourceIP = ASourceIP;
    FSourcePort = ASourcePort;
  }

  // A new message equal in every field, MessageID included, its contents at position 0. The
  // source's contents stand at their end afterwards.
  std::unique_ptr<TUDPMessage> Clone();

  // Writes the datagram at AStream's position; the contents stand at their end afterwards.
  // Short writes are not reported; a failing contents copy throws the platform's write error.
  void WriteToStream(TStream& AStream);
  // Reads a datagram from AStream's position. A wrong header or a version other than 2 gives
  // false with the message unchanged; a field that fails or a negative contents size gives false
  // with the fields read so far kept. The texts reuse the message's own buffers. Contents shorter
  // than announced throw EReadError "Stream read error". Bytes after the contents are ignored.
  bool ReadFromStream(TStream& AStream);

 private:
  // Held in place: the receive path makes a message per datagram, and neither an unbound
  // streamer nor an empty memory stream holds any memory.
  TBinaryStreamer FStreamer;
  QString FSenderIP;
  int32_t FSenderPort;
  QString FSenderName;
  TUDPMessageType FMessageType;
  int32_t FMessageID;
  QString FMessageParam;
  TMemoryStream FMessageData;
  int32_t FReplyID;
  QByteArray FDatagram;
  QString FSourceIP;
  int32_t FSourcePort = -1;
};

// A new message with the given type and parameter (an empty parameter stays empty).
std::unique_ptr<TUDPMessage> CreateUDPMessage(TUDPMessageType AType, const QString& AParam);

// The process-wide message counter: returns its value (a random one below 2^30 at start), then
// increments it.
// From any thread (client agents create messages on threads of their own).
int32_t NextMessageID();

// The SenderName of this process's messages: CurrentComputerName() + ":" + CurrentUserName().
QString LocalSenderName();

}  // namespace tovrin
