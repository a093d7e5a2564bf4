#pragma once
// Which destinations the machine routes alike, and a watch on the changes that could make that
// or their source address differ.
//
// TRouteNetworks holds the destination prefixes of every IPv4 route of every routing table (a
// netlink dump, as `ip route show table all` reads it). A destination's network is the longest
// of them that holds it: two destinations of one network lie inside exactly the same prefixes,
// so every route (and so the source address the system sends from) that matches one matches
// the other. A sender looked up once serves the whole network.
//
// TRouteWatch is a netlink socket subscribed to the kernel's notices of IPv4 addresses, routes
// and links (RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_LINK): an address removed or a link
// taken down takes its routes along without notices of their own, which those notices cover.
//
// Linux only; where netlink cannot be opened both say so and the caller keeps one entry per
// destination address. Thread: the one that uses them.

#include <QString>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovrin {

class TRouteNetworks {
 public:
  // Reads the routing tables; false (and every destination its own network) when it cannot.
  bool Read();
  // The prefixes given, for tests: (network address in host order, prefix length) pairs.
  void Assign(const std::vector<std::pair<uint32_t, int32_t>>& APrefixes);
  // "A.B.C.D/LEN" of the longest prefix holding ADestIP; "none" for one no route holds (no
  // route: every such destination gets the same answer); ADestIP itself when no table was read
  // or it is no dotted IPv4 address.
  QString NetworkOf(const QString& ADestIP) const;

 private:
  std::unordered_set<uint64_t> FPrefixes;  // network << 8 | length
  std::vector<int32_t> FLengths;           // the lengths present, longest first
  bool FRead = false;
};

class TRouteWatch {
 public:
  // Opens and subscribes the socket; Descriptor() is -1 when that failed.
  TRouteWatch();
  ~TRouteWatch();
  TRouteWatch(const TRouteWatch&) = delete;
  TRouteWatch& operator=(const TRouteWatch&) = delete;

  // Readable when a notice has come (for an event-loop notifier); -1 without a socket.
  int Descriptor() const { return FSocket; }
  // Reads every notice waiting, without blocking; true when any came (or some were lost).
  bool TakeChanges();

 private:
  int FSocket = -1;
};

}  // namespace tovrin
