#pragma once
// Test helpers for UDP: a plain socket bound to a loopback address (127.0.0.1 unless told
// otherwise) that sends to 127.0.0.1 only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tests/common/EventWait.h"

namespace tovrin {

struct LoopbackDatagram {
  QByteArray Data;
  uint16_t SourcePort;
  uint32_t SourceAddress = 0;  // host order
};

class LoopbackUdp {
 public:
  // Binds 127.0.0.1:port (0: a free port of the system), or another address of 127.0.0.0/8 in
  // host order (INADDR_LOOPBACK + 1 is 127.0.0.2); Bound() tells whether it worked.
  explicit LoopbackUdp(uint16_t port = 0, uint32_t loopbackAddress = INADDR_LOOPBACK) {
    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Room for a whole drain of the connection (128 KiB) with the system's overhead per datagram.
    const int room = 1 << 20;
    setsockopt(FSocket, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in address = Loopback(port);
    if ((loopbackAddress >> 24) != 127) return;
    address.sin_addr.s_addr = htonl(loopbackAddress);
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return;
    socklen_t length = sizeof address;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
  }
  ~LoopbackUdp() {
    if (FSocket >= 0) ::close(FSocket);
  }
  LoopbackUdp(const LoopbackUdp&) = delete;
  LoopbackUdp& operator=(const LoopbackUdp&) = delete;

  bool Bound() const { return FPort != 0; }
  uint16_t Port() const { return FPort; }
  // The socket itself (non-blocking), for batches of system calls.
  int Descriptor() const { return FSocket; }

  bool SendTo(uint16_t port, const QByteArray& data) const {
    const sockaddr_in address = Loopback(port);
    return ::sendto(FSocket, data.constData(), static_cast<size_t>(data.size()), 0,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address) == data.size();
  }

  // The next datagram, processing window events while waiting, at most `timeoutMs`.
  std::optional<LoopbackDatagram> Receive(int timeoutMs = 10000) const {
    std::optional<LoopbackDatagram> result;
    ProcessEventsUntil(
        [&] {
          QByteArray data(65536, Qt::Uninitialized);
          sockaddr_in source{};
          socklen_t length = sizeof source;
          const ssize_t count = ::recvfrom(FSocket, data.data(), static_cast<size_t>(data.size()),
                                           0, reinterpret_cast<sockaddr*>(&source), &length);
          if (count < 0) return false;
          data.truncate(count);
          result = LoopbackDatagram{data, ntohs(source.sin_port), ntohl(source.sin_addr.s_addr)};
          return true;
        },
        timeoutMs);
    return result;
  }

  // The same without serving any event: for threads that have no event loop.
  std::optional<LoopbackDatagram> ReceiveBlocking(int timeoutMs = 10000) const {
    pollfd ready{FSocket, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1) return std::nullopt;
    QByteArray data(65536, Qt::Uninitialized);
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const ssize_t count = ::recvfrom(FSocket, data.data(), static_cast<size_t>(data.size()), 0,
                                     reinterpret_cast<sockaddr*>(&source), &length);
    if (count < 0) return std::nullopt;
    data.truncate(count);
    return LoopbackDatagram{data, ntohs(source.sin_port), ntohl(source.sin_addr.s_addr)};
  }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  int FSocket = -1;
  uint16_t FPort = 0;
};

// The first port of `count` consecutive ports that are free on 127.0.0.1 now, 0 when none is
// found. The search starts at a place of its own per process, so parallel tests rarely meet.
inline uint16_t FreePortRange(int count) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = 20000 + ((::getpid() * 7 + attempt * 131) % 900) * 12;
    bool free = true;
    for (int i = 0; i < count && free; ++i)
      free = LoopbackUdp(static_cast<uint16_t>(base + i)).Bound();
    if (free) return static_cast<uint16_t>(base);
  }
  return 0;
}

// Holds the `count` ports from `first` on 127.0.0.1, which keeps them from being bound on all
// addresses too, for as long as the result lives; empty when one of them is taken.
inline std::vector<std::unique_ptr<LoopbackUdp>> HoldUdpPorts(uint16_t first, int count) {
  std::vector<std::unique_ptr<LoopbackUdp>> held;
  for (int i = 0; i < count; ++i) {
    held.push_back(std::make_unique<LoopbackUdp>(static_cast<uint16_t>(first + i)));
    if (!held.back()->Bound()) return {};
  }
  return held;
}

}  // namespace tovrin
