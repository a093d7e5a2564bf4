#include "net/Address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

constexpr int32_t kHighestPort = 65535;

}  // namespace

std::optional<QString> CanonicalIPv4(const QString& AText) {
  // The longest dotted address has 15 characters; a NUL would end the text early for inet_pton.
  if (AText.size() > INET_ADDRSTRLEN - 1 || AText.contains(QChar(0))) return std::nullopt;
  const QByteArray text = AText.toLatin1();
  in_addr address{};
  if (inet_pton(AF_INET, text.constData(), &address) != 1) return std::nullopt;
  char canonical[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, canonical, sizeof canonical);
  return QString::fromLatin1(canonical);
}

TDestinationFault CheckDestination(const QString& AIP, int32_t APort,
                                   const QStringList& ALocalBroadcasts) {
  const std::optional<QString> canonical = CanonicalIPv4(AIP);
  if (!canonical || *canonical != AIP) return dfNotIPv4;
  if (APort < 1 || APort > kHighestPort) return dfPort;
  in_addr address{};
  inet_pton(AF_INET, AIP.toLatin1().constData(), &address);
  const uint32_t host = ntohl(address.s_addr);
  if (host == INADDR_ANY) return dfUnspecified;
  if (host == INADDR_BROADCAST) return dfBroadcast;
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
  return {};
}
