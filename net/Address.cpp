/*
 * Judges address texts without asking a resolver. A text is checked for length and NUL, read by
 * inet_pton and turned to host order, where masks and range tests work on plain numbers.
 * CheckDestination first insists on the canonical form and then goes through the remaining rules
 * in a fixed order, while TIPv4Network reduces a block to a masked base and compares addresses
 * under the same mask.
 */
#include "net/Address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "platform/UdpSocket.h"

namespace tovrin {

namespace {

constexpr int32_t kHighestPort = 65535;

// The address in host order, when AText is a dotted IPv4 address.
std::optional<uint32_t> HostOrder(const QString& AText) {
  if (AText.size() > INET_ADDRSTRLEN - 1 || AText.contains(QChar(0))) return std::nullopt;
  const QByteArray text = AText.toLatin1();
  in_addr address{};
  if (inet_pton(AF_INET, text.constData(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

// Shifting a 32-bit value by 32 is undefined, so prefix 0 has its own case. Prefix 16 gives
// 0xFFFF0000, and 32 shifts by nothing and keeps all bits.
uint32_t PrefixMask(int APrefix) { return APrefix == 0 ? 0 : ~uint32_t{0} << (32 - APrefix); }

}  // namespace

std::optional<QString> CanonicalIPv4(const QString& AText) {
  // The longest dotted address has 15 characters; a NUL would end the text early for inet_pton.
  if (AText.size() > INET_ADDRSTRLEN - 1 || AText.contains(QChar(0))) return std::nullopt;
  // A character outside Latin-1 cannot become a digit here, so inet_pton refuses the text.
  const QByteArray text = AText.toLatin1();
  in_addr address{};
  if (inet_pton(AF_INET, text.constData(), &address) != 1) return std::nullopt;
  return DottedIPv4Text(ntohl(address.s_addr));
}

TDestinationFault CheckDestination(const QString& AIP, int32_t APort,
                                   const QStringList& ALocalBroadcasts) {
  const std::optional<QString> canonical = CanonicalIPv4(AIP);
  // Requiring the canonical text also lets the local broadcasts below be compared as strings.
  if (!canonical || *canonical != AIP) return dfNotIPv4;
  if (APort < 1 || APort > kHighestPort) return dfPort;
  in_addr address{};
  // The result needs no check: CanonicalIPv4 has just read the same text.
  inet_pton(AF_INET, AIP.toLatin1().constData(), &address);
  const uint32_t host = ntohl(address.s_addr);
  if (host == INADDR_ANY) return dfUnspecified;
  if (host == INADDR_BROADCAST) return dfBroadcast;
  // IN_MULTICAST expects host order, hence the ntohl above.
  if (IN_MULTICAST(host)) return dfMulticast;
  if (ALocalBroadcasts.contains(AIP)) return dfLocalBroadcast;
  return dfNone;
}

QString DestinationFaultText(TDestinationFault AFault) {
  switch (AFault) {
    case dfNone:
      return QStringLiteral("usable");
    case dfNotIPv4:
      return QStringLiteral("not a dotted IPv4 address");
    case dfPort:
      return QStringLiteral("port outside 1 to 65535");
    case dfUnspecified:
      return QStringLiteral("the unspecified address");
    case dfBroadcast:
      return QStringLiteral("the broadcast address");
    case dfMulticast:
      return QStringLiteral("a multicast address");
    case dfLocalBroadcast:
      return QStringLiteral("the broadcast address of a local interface");
  }
  // Reached only for a value outside the enumerators; gives a null string.
  return {};
}

std::optional<TIPv4Network> TIPv4Network::Parse(const QString& AText) {
  const qsizetype slash = AText.indexOf(QLatin1Char('/'));
  TIPv4Network network;
  if (slash >= 0) {
    bool ok = false;
    // At most two digits are taken: "/08" is read as 8, while "/008" is refused.
    const QString prefix = AText.mid(slash + 1);
    network.Prefix = prefix.toInt(&ok);
    // Digits only: toInt would take a sign or blanks.
    if (!ok || prefix.isEmpty() || prefix.size() > 2 ||
        std::any_of(prefix.begin(), prefix.end(), [](QChar c) { return !c.isDigit(); }) ||
        network.Prefix < 0 || network.Prefix > 32)
      return std::nullopt;
  }
  const std::optional<uint32_t> base = HostOrder(slash >= 0 ? AText.left(slash) : AText);
  if (!base) return std::nullopt;
  network.Base = *base & PrefixMask(network.Prefix);
  return network;
}

bool TIPv4Network::Contains(const QString& AIP) const {
  const std::optional<uint32_t> address = HostOrder(AIP);
  return address && (*address & PrefixMask(Prefix)) == Base;
}

}  // namespace tovrin
