#pragma once
// Test helper: a forged ICMP "port unreachable", 36 bytes from a raw socket, as a hostile host
// sends it. Loopback only: it goes to 127.0.0.1 and tells that 127.0.0.1:toPort refused a UDP
// datagram from 127.0.0.1:fromPort, whether or not one was ever sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace tovrin {

namespace forged_icmp {

inline uint16_t Checksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (size % 2) sum += static_cast<uint32_t>(data[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

inline void Put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// An IPv4 header of AIPLength bytes in all from 127.0.0.1 to 127.0.0.1, then a UDP header from
// AFromPort to AToPort of AUDPLength bytes with its payload, without a checksum (none, which IPv4
// allows): 28 bytes at AIP.
inline void PutLoopbackUdpHeaders(uint8_t* AIP, uint16_t AIPLength, uint16_t AFromPort,
                                  uint16_t AToPort, uint16_t AUDPLength) {
  AIP[0] = 0x45;
  Put16(AIP + 2, AIPLength);
  AIP[8] = 64;
  AIP[9] = IPPROTO_UDP;
  const uint32_t loopback = htonl(INADDR_LOOPBACK);
  std::memcpy(AIP + 12, &loopback, 4);
  std::memcpy(AIP + 16, &loopback, 4);
  Put16(AIP + 10, Checksum(AIP, 20));
  uint8_t* udp = AIP + 20;
  Put16(udp, AFromPort);
  Put16(udp + 2, AToPort);
  Put16(udp + 4, AUDPLength);
}

// Sends the packet, whose headers from AProtocol's on are given, to 127.0.0.1 from a raw socket.
inline bool SendRaw(int AProtocol, const uint8_t* data, size_t size) {
  const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, AProtocol);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool sent = ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to) == static_cast<ssize_t>(size);
  ::close(fd);
  return sent;
}

}  // namespace forged_icmp

// False when this process may not open a raw socket (no CAP_NET_RAW) or the send fails.
inline bool SendForgedPortUnreachable(uint16_t fromPort, uint16_t toPort) {
  using namespace forged_icmp;
  std::array<uint8_t, 36> packet{};
  uint8_t* icmp = packet.data();
  icmp[0] = 3;             // destination unreachable
  icmp[1] = 3;             // port unreachable
  // The headers of the datagram said to be refused.
  PutLoopbackUdpHeaders(icmp + 8, 20 + 8, fromPort, toPort, 8);
  Put16(icmp + 2, Checksum(icmp, packet.size()));

  return SendRaw(IPPROTO_ICMP, packet.data(), packet.size());
}

}  // namespace tovrin
