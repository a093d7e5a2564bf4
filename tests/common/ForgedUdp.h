#pragma once
// Test helper: a UDP datagram with a forged source port, sent from a raw socket as a hostile
// host sends it. Loopback only: it goes from 127.0.0.1:fromPort to 127.0.0.1:toPort, whoever
// holds fromPort.

#include <QByteArray>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/common/ForgedIcmp.h"

namespace tovrin {

// False when this process may not open a raw socket (no CAP_NET_RAW) or the send fails.
inline bool SendForgedUdp(uint16_t fromPort, uint16_t toPort, const QByteArray& payload) {
  using namespace forged_icmp;
  std::vector<uint8_t> packet(20 + 8 + size_t(payload.size()));
  PutLoopbackUdpHeaders(packet.data(), static_cast<uint16_t>(packet.size()), fromPort, toPort,
                        static_cast<uint16_t>(8 + payload.size()));
  std::memcpy(packet.data() + 28, payload.constData(), size_t(payload.size()));

  return SendRaw(IPPROTO_RAW, packet.data(), packet.size());
}

// The same from another loopback address (host order, INADDR_LOOPBACK + 4 is 127.0.0.5), as a
// host that forges its source sends it.
inline bool SendForgedUdpFrom(uint32_t fromAddress, uint16_t fromPort, uint16_t toPort,
                              const QByteArray& payload) {
  using namespace forged_icmp;
  std::vector<uint8_t> packet(20 + 8 + size_t(payload.size()));
  PutLoopbackUdpHeaders(packet.data(), static_cast<uint16_t>(packet.size()), fromPort, toPort,
                        static_cast<uint16_t>(8 + payload.size()));
  const uint32_t from = htonl(fromAddress);
  std::memcpy(packet.data() + 12, &from, 4);
  Put16(packet.data() + 10, 0);
  Put16(packet.data() + 10, Checksum(packet.data(), 20));
  std::memcpy(packet.data() + 28, payload.constData(), size_t(payload.size()));
  return SendRaw(IPPROTO_RAW, packet.data(), packet.size());
}

}  // namespace tovrin
