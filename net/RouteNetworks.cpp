/*
 * Asks the kernel over netlink for its IPv4 routes and reduces a destination to the longest route
 * prefix that holds it. Read sends one dump request, gathers the prefixes from the answers and
 * hands them to Assign, which fills the set and the list of lengths that NetworkOf searches.
 * Prefixes are compared as integers in host byte order, so addresses from the kernel and from text
 * are converted on entry. TRouteWatch has a socket of its own and only tells that something
 * changed; reading the tables again is up to its user.
 */
#include "net/RouteNetworks.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tovrin {

namespace {

// Takes lengths of 0 to 32. Zero stands apart because shifting a 32-bit value by 32 is undefined;
// 24 gives 0xFFFFFF00.
uint32_t Mask(int32_t ALength) { return ALength == 0 ? 0 : ~uint32_t(0) << (32 - ALength); }
uint64_t PrefixKey(uint32_t ANetwork, int32_t ALength) {
  return uint64_t(ANetwork) << 8 | uint32_t(ALength);
}

QString DottedText(uint32_t AHostOrder) {
  in_addr address{htonl(AHostOrder)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return QString::fromLatin1(text);
}

// Groups of 0 subscribe to nothing, which suits a plain request. The caller closes the descriptor.
int OpenRouteSocket(uint32_t AGroups, int AFlags) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | AFlags, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = AGroups;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The destination prefix of one route of a dump; none for another family.
std::optional<std::pair<uint32_t, int32_t>> RoutePrefix(const nlmsghdr& AHeader) {
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&AHeader));
  // The length is tested first, so a message too short for an rtmsg is not read through `route`.
  if (AHeader.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)) || route->rtm_family != AF_INET ||
      route->rtm_dst_len > 32)
    return std::nullopt;
  uint32_t destination = 0;  // a default route has none
  int length = static_cast<int>(RTM_PAYLOAD(&AHeader));
  for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length);
       attribute = RTA_NEXT(attribute, length))
    if (attribute->rta_type == RTA_DST && RTA_PAYLOAD(attribute) == sizeof destination) {
      std::memcpy(&destination, RTA_DATA(attribute), sizeof destination);
      destination = ntohl(destination);
    }
  return std::pair{destination, int32_t(route->rtm_dst_len)};
}

}  // namespace

bool TRouteNetworks::Read() {
  // Emptied first, so that after a failed read NetworkOf gives each address back instead of
  // answering from an outdated table.
  FPrefixes.clear();
  FLengths.clear();
  FRead = false;
  const int fd = OpenRouteSocket(0, 0);
  if (fd < 0) return false;
  // A kernel that does not answer must not hold the caller.
  const timeval timeout{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  struct {
    nlmsghdr Header;
    rtmsg Route;
  } request{};
  request.Header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.Header.nlmsg_type = RTM_GETROUTE;
  request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.Header.nlmsg_seq = 1;
  request.Route.rtm_family = AF_INET;
  std::vector<std::pair<uint32_t, int32_t>> prefixes;
  bool done = false;
  bool failed = ::send(fd, &request, request.Header.nlmsg_len, 0) < 0;
  // Aligned because the headers are read in place.
  alignas(nlmsghdr) char buffer[32768];
  while (!done && !failed) {
    sockaddr_nl from{};
    socklen_t fromLength = sizeof from;
    ssize_t got =
        ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0 && errno == EINTR) continue;
    // The receive timeout ends here too, as an error from recvfrom.
    if (got <= 0) {
      failed = true;
      break;
    }
    if (from.nl_pid != 0) continue;  // only the kernel's answer
    for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, got);
         header = NLMSG_NEXT(header, got)) {
      if (header->nlmsg_seq != request.Header.nlmsg_seq) continue;
      // A dump may take several datagrams, so only this message ends it; an empty buffer does not.
      if (header->nlmsg_type == NLMSG_DONE) done = true;
      if (header->nlmsg_type == NLMSG_ERROR) failed = true;
      if (done || failed) break;
      if (header->nlmsg_type != RTM_NEWROUTE) continue;
      if (const auto prefix = RoutePrefix(*header)) prefixes.push_back(*prefix);
    }
  }
  ::close(fd);
  if (failed) return false;
  // Reached only with a whole dump: half a table could name too short a prefix.
  Assign(prefixes);
  return true;
}

void TRouteNetworks::Assign(const std::vector<std::pair<uint32_t, int32_t>>& APrefixes) {
  FPrefixes.clear();
  FLengths.clear();
  for (const auto& [network, length] : APrefixes) {
    FPrefixes.insert(PrefixKey(network & Mask(length), length));
    FLengths.push_back(length);
  }
  std::sort(FLengths.begin(), FLengths.end(), std::greater<>());
  FLengths.erase(std::unique(FLengths.begin(), FLengths.end()), FLengths.end());
  FRead = true;
}

QString TRouteNetworks::NetworkOf(const QString& ADestIP) const {
  in_addr address{};
  if (!FRead || ::inet_pton(AF_INET, ADestIP.toLatin1().constData(), &address) != 1) return ADestIP;
  const uint32_t destination = ntohl(address.s_addr);
  for (const int32_t length : FLengths) {
    const uint32_t network = destination & Mask(length);
    if (FPrefixes.contains(PrefixKey(network, length)))
      return DottedText(network) + QLatin1Char('/') + QString::number(length);
  }
  return QStringLiteral("none");
}

TRouteWatch::TRouteWatch()
    : FSocket(
          OpenRouteSocket(RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_LINK, SOCK_NONBLOCK)) {}

TRouteWatch::~TRouteWatch() {
  if (FSocket >= 0) ::close(FSocket);
}

bool TRouteWatch::TakeChanges() {
  if (FSocket < 0) return false;
  bool changed = false;
  char buffer[8192];
  for (;;) {
    // What a notice says is not looked at; it is read only to empty the socket.
    const ssize_t got = ::recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      changed = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // Notices lost to a full buffer: something changed.
    if (got < 0 && errno == ENOBUFS) {
      changed = true;
      continue;
    }
    // Usually reached when nothing is left to read.
    return changed;
  }
}

}  // namespace tovrin
