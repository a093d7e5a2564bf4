#include "tools/ctl/CtlClient.h"

#include <arpa/inet.h>

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

#include "roster/ClientWhere.h"
#include "roster/PresenceScan.h"
#include "roster/Roster.h"
#include "support/ShellGlob.h"

namespace tovrin {

namespace {

// Addresses in numeric order where both are IPv4 text, else by text; then the port.
bool AddressBefore(const TClientAddress& A, const TClientAddress& B) {
  in_addr a{};
  in_addr b{};
  const bool okA = inet_pton(AF_INET, A.IP.toLatin1().constData(), &a) == 1;
  const bool okB = inet_pton(AF_INET, B.IP.toLatin1().constData(), &b) == 1;
  // s_addr is in network byte order, so ntohl is needed before comparing; on a little-endian
  // machine the raw values would let the last octet weigh most.
  if (okA && okB && a.s_addr != b.s_addr) return ntohl(a.s_addr) < ntohl(b.s_addr);
  if (!(okA && okB) && A.IP != B.IP) return A.IP < B.IP;
  return A.Port < B.Port;
}

// A speed that is no number counts as the least power, so that the order stays an order.
double Power(const TClientInfo& AInfo) {
  const double power = AInfo.NrCores() * AInfo.CPUSpeed();
  return std::isnan(power) ? -std::numeric_limits<double>::infinity() : power;
}

}  // namespace

std::vector<TPresence> ReadPresences(const QString& AClientDir) {
  std::vector<TPresence> presences;
  ForEachPresenceFile(AClientDir, [&](const TClientFile& file) {
    presences.push_back({{file.OwnerIP(), file.OwnerPort()}, file.OwnerName(), file.FileID()});
  });
  return presences;
}

std::vector<TCtlClient> CollectClients(const TRoster& ARoster,
                                       const std::vector<TPresence>& APresences) {
  const TClientList& list = ARoster.ClientList();
  std::vector<TCtlClient> clients;
  // Room for all at once where the listed clients and the presence files are the same (the
  // common case): grown by doubling, the list would be held twice at its largest.
  clients.reserve(std::max(size_t(list.Count()), APresences.size()));
  for (int32_t i = 0; i < list.Count(); ++i) clients.push_back(ListedRecord(ARoster, i));
  // The list's own index finds a presence file's client; the first file of an owner names it.
  QSet<TClientAddress> unlisted;
  for (const TPresence& presence : APresences) {
    const int32_t k = list.ClientIndex(presence.Owner.IP, presence.Owner.Port);
    if (k >= 0) {
      if (!clients[size_t(k)].Owner) clients[size_t(k)].Owner = presence.OwnerName;
      continue;
    }
    if (unlisted.contains(presence.Owner)) continue;
    unlisted.insert(presence.Owner);
    clients.push_back({presence.Owner, TCtlState::csNoAnswer, nullptr, presence.OwnerName});
  }
  SortClients(clients);
  return clients;
}

void SortClients(std::vector<TCtlClient>& AClients) {
  std::stable_sort(AClients.begin(), AClients.end(), [](const TCtlClient& a, const TCtlClient& b) {
    // Clients with a description come first. Past this line either both have one or neither has,
    // so testing a.Info alone is enough to dereference both.
    if (bool(a.Info) != bool(b.Info)) return bool(a.Info);
    if (a.Info) {
      const double pa = Power(*a.Info);
      const double pb = Power(*b.Info);
      if (pa != pb) return pa > pb;
      const QString na = a.Info->Name();
      const QString nb = b.Info->Name();
      if (na != nb) return na < nb;
    }
    return AddressBefore(a.Address, b.Address);
  });
}

bool Names(const TCtlSelection& ASelection, const TCtlClient& AClient) {
  if (ASelection.Where && !ClientMatches(*ASelection.Where, AClient.View())) return false;
  if (ASelection.All || !ASelection.Named()) return true;
  if (std::find(ASelection.Addresses.begin(), ASelection.Addresses.end(), AClient.Address) !=
      ASelection.Addresses.end())
    return true;
  if (!AClient.Info) return false;
  return NameMatches(ASelection.NamePatterns, AClient.Info->Name());
}

bool NameMatches(const QStringList& APatterns, const QString& AName) {
  return std::any_of(APatterns.begin(), APatterns.end(), [&](const QString& pattern) {
    return ShellGlob(pattern).match(AName).hasMatch();
  });
}

bool Selects(const TCtlSelection& ASelection, const TCtlClient& AClient) {
  return AClient.State == TCtlState::csResponding && AClient.Info && Names(ASelection, AClient);
}

}  // namespace tovrin
