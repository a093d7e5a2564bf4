#pragma once
// Test helper: a UDP datagram with a forged source port, sent from a raw socket as a hostile
// host sends it. Loopback only: it goes from 127.0.0.1:fromPort to 127.0.0.1:toPort, whoever
// holds fromPort.

#include <QByteArray>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/common/ForgedIcmp.h"

// False when this process may not open a raw socket (no CAP_NET_RAW) or the send fails.
inline bool SendForgedUdp(uint16_t fromPort, uint16_t toPort, const QByteArray& payload) {
  using namespace forged_icmp;
  std::vector<uint8_t> packet(20 + 8 + size_t(payload.size()));
  uint8_t* ip = packet.data();
  ip[0] = 0x45;
  Put16(ip + 2, static_cast<uint16_t>(packet.size()));
  ip[8] = 64;
  ip[9] = IPPROTO_UDP;
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  std::memcpy(ip + 12, &loopback, 4);
  std::memcpy(ip + 16, &loopback, 4);
  Put16(ip + 10, Checksum(ip, 20));
  uint8_t* udp = ip + 20;
  Put16(udp, fromPort);
  Put16(udp + 2, toPort);
  Put16(udp + 4, static_cast<uint16_t>(8 + payload.size()));
  // A checksum of 0: none, which IPv4 allows.
  std::memcpy(udp + 8, payload.constData(), size_t(payload.size()));

  return SendRaw(IPPROTO_RAW, packet.data(), packet.size());
}
