#pragma once
// How long a command parameter may be so that the command still travels in one datagram
// (TUDPConnection::kMaxDatagramSize): the rest of the message as the connection sends it is
// counted with the sender's own fields, the longest command word, and the room a signature
// trailer takes (kMaxSignatureTrailerSize), reserved whether or not commands are signed, so that
// turning signing on never makes a parameter that fitted too long.

#include <QString>
#include <cstdint>

namespace tovrin {

// The most UTF-16 code units a parameter may have so that every command word fits; 0 when not
// even an empty parameter does.
int32_t MaxCommandParamLength(const QString& ASenderIP, const QString& ASenderName);

}  // namespace tovrin
