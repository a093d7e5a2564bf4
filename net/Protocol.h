#pragma once
// The protocol's words: what console, clients, tools and tests put into a message's header
// fields and contents. Every message is one TUDPMessage (net/ServerUDPMessage.h); its MsgParam
// names the request, answer or command:
//
//   umtRequest "Client_Info"   asks a client for its description; no contents.
//   umtInfo    "Client_Info"   the answer: ReplyID the request's MessageID, contents one
//                              TClientInfo record (cluster/ClientInfo.h).
//   umtCommand "Restart"       restart the client's work; contents the command parameter.
//   umtCommand "Shut_Down"     end the client; contents the command parameter.
//   umtCommand "EMPTY"         a command the console could not name (typed text in its picker).
//
// The command parameter is one String field in the UTF-16 form (encoding/L_BinStreamer.h).
// A reader takes the first string and ignores what follows it, so that a sender may carry more
// after it (a signature, say) without older clients noticing.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "platform/Stream.h"

namespace tovrin {

namespace protocol {

inline const QString kHeaderID = QStringLiteral("QX_UDP");
inline constexpr int32_t kLayoutVersion = 2;

inline const QString kClientInfo = QStringLiteral("Client_Info");
inline const QString kRestart = QStringLiteral("Restart");
inline const QString kShutDown = QStringLiteral("Shut_Down");
// The default MsgParam of a new message.
inline const QString kEmpty = QStringLiteral("EMPTY");

// Appends the parameter as one String field at AContents' position.
void WriteCommandParam(TStream& AContents, const QString& AParam);
// The first String field at AContents' position; nothing when it cannot be read in full (what
// follows it is not looked at).
std::optional<QString> ReadCommandParam(TStream& AContents);

// The size in bytes of a String field (UTF-16 form) holding AText.
int32_t StringFieldSize(const QString& AText);
// The size in bytes of the field WriteCommandParam writes for AParam.
int32_t CommandParamFieldSize(const QString& AParam);

}  // namespace protocol

}  // namespace tovrin
