#pragma once
// The rules for the addresses of the protocol. Every address in a presence file, a client
// description, a message's declared sender and a destination is an IPv4 address in dotted
// decimal text; host names are never looked up, so that no text from outside can send the
// window thread into the resolver. An address is kept in its canonical text (the form inet_ntop
// writes), so that one host is one client.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace tovrin {

// The canonical dotted text of AText when inet_pton reads it as an IPv4 address, else nothing.
std::optional<QString> CanonicalIPv4(const QString& AText);

// Why a destination is refused; dfNone for one that may be sent to.
enum TDestinationFault : uint8_t {
  dfNone,
  dfNotIPv4,        // not an IPv4 address in its canonical dotted text (a name, say)
  dfPort,           // the port is outside 1 to 65535
  dfUnspecified,    // 0.0.0.0
  dfBroadcast,      // 255.255.255.255
  dfMulticast,      // 224.0.0.0 to 239.255.255.255
  dfLocalBroadcast  // the broadcast address of one of this machine's interfaces
};

// The first rule that AIP and APort break; ALocalBroadcasts are the broadcast addresses of the
// machine's interfaces (TUdpSocket::LocalBroadcastAddresses).
TDestinationFault CheckDestination(const QString& AIP, int32_t APort,
                                   const QStringList& ALocalBroadcasts);
inline bool IsUsableDestination(const QString& AIP, int32_t APort,
                                const QStringList& ALocalBroadcasts) {
  return CheckDestination(AIP, APort, ALocalBroadcasts) == dfNone;
}
// A few words for log lines: "not a dotted IPv4 address", "port outside 1 to 65535", ...
QString DestinationFaultText(TDestinationFault AFault);

// A block of IPv4 addresses written "A.B.C.D/N" (a bare address is /32).
struct TIPv4Network {
  uint32_t Base = 0;  // host order, the bits beyond the prefix cleared
  int Prefix = 32;

  // Nothing for a text that is not such a block.
  static std::optional<TIPv4Network> Parse(const QString& AText);
  // False for a text that is not a dotted IPv4 address.
  bool Contains(const QString& AIP) const;
};

}  // namespace tovrin
