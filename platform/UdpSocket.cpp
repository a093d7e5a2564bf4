#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"

namespace tovrin {

namespace {

// Kernel receive queue asked for each socket (the kernel doubles it for bookkeeping and caps it
// at net.core.rmem_max).
constexpr int kReceiveQueueBytes = 4 * 1024 * 1024;

// Datagrams read by one system call.
constexpr int kReadBatch = 64;
// Datagrams read per activation: enough that a burst of a flood is read in one turn of the event
// loop, each turn costing a poll and a dispatch of its own; few enough that a flood cannot starve
// the loop. The notifier fires again for the rest.
constexpr int kReadsPerActivation = 4 * kReadBatch;

// Datagrams handed to the system in one call at most (its own limit, UIO_MAXIOV).
constexpr size_t kSendBatch = 1024;

QString SystemErrorText(int error) { return qt_error_string(error); }

QString ExceptionText(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return QString::fromLocal8Bit(e.what());
}

QString AddressText(const in_addr& address) { return DottedIPv4Text(ntohl(address.s_addr)); }

// Dotted IPv4 only: a name would send the window thread into the resolver, for as long as the
// resolver takes to answer.
sockaddr_in DottedIPv4(const QString& host, int32_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(static_cast<uint16_t>(port));
  const QByteArray text = host.toLatin1();
  if (host.contains(QChar(0)) || inet_pton(AF_INET, text.constData(), &result.sin_addr) != 1)
    throw Exception(QStringLiteral("Not a dotted IPv4 address"));
  return result;
}

std::vector<TLocalInterface> LocalInterfaces() {
  std::vector<TLocalInterface> interfaces;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return interfaces;
  for (const ifaddrs* item = list; item; item = item->ifa_next) {
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address;
    std::memcpy(&address, item->ifa_addr, sizeof address);
    QString broadcast;
    if ((item->ifa_flags & IFF_BROADCAST) && item->ifa_broadaddr &&
        item->ifa_broadaddr->sa_family == AF_INET) {
      sockaddr_in other;
      std::memcpy(&other, item->ifa_broadaddr, sizeof other);
      // Without a broadcast address of its own the system names the interface's address here.
      if (other.sin_addr.s_addr != address.sin_addr.s_addr) broadcast = AddressText(other.sin_addr);
    }
    interfaces.push_back({QString::fromLocal8Bit(item->ifa_name), AddressText(address.sin_addr),
                          (item->ifa_flags & IFF_UP) != 0, (item->ifa_flags & IFF_LOOPBACK) != 0,
                          broadcast});
  }
  freeifaddrs(list);
  return interfaces;
}

}  // namespace

QString DottedIPv4Text(uint32_t AAddress) {
  // What inet_ntop writes, without the formatted printing it goes through: this runs for every
  // datagram a flood brings.
  char16_t text[INET_ADDRSTRLEN];
  qsizetype size = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned part = (AAddress >> shift) & 0xFF;
    if (part >= 100) text[size++] = char16_t(u'0' + part / 100);
    if (part >= 10) text[size++] = char16_t(u'0' + part / 10 % 10);
    text[size++] = char16_t(u'0' + part % 10);
    if (shift > 0) text[size++] = u'.';
  }
  return QString(reinterpret_cast<const QChar*>(text), size);
}

TUdpSocket::TUdpSocket() = default;

TUdpSocket::~TUdpSocket() {
  try {
    SetActive(false);
  } catch (...) {
  }
}

void TUdpSocket::SetActive(bool Value) {
  if (Value == Active()) return;
  if (!Value) {
    *FOpen = false;
    // Safe from within the notifier's own signal: it checks for its deletion after emitting.
    FNotifier.reset();
    const int fd = FSocket;
    FSocket = -1;
    FBoundPort = -1;
    if (::close(fd) != 0) throw Exception(SystemErrorText(errno));
    return;
  }
  if (FDefaultPort < 0 || FDefaultPort > std::numeric_limits<uint16_t>::max())
    throw Exception(SystemErrorText(EINVAL));
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Exception(SystemErrorText(errno));
  const auto fail = [fd] {
    const int error = errno;
    ::close(fd);
    throw Exception(SystemErrorText(error));
  };
  // ICMP errors are queued with the destination they concern.
  const int on = 1;
  if (setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) fail();
  // A console asks a thousand clients in one drain and their answers arrive together; the
  // default queue holds a few hundred small datagrams. The system caps the size it grants.
  const int queueBytes = kReceiveQueueBytes;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queueBytes, sizeof queueBytes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(FDefaultPort));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!FBindAddress.isEmpty()) {
    try {
      address.sin_addr = DottedIPv4(FBindAddress, FDefaultPort).sin_addr;
    } catch (const Exception&) {
      ::close(fd);
      throw;
    }
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail();
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail();
  FSocket = fd;
  FBoundPort = ntohs(address.sin_port);
  FOversized = 0;
  FKernelDropped = 0;
  FDropStamp = 0;
  FOpen = std::make_shared<bool>(true);
  FReading = false;
  FNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { ReadPending(); });
}

sockaddr_in TUdpSocket::Destination(const QString& AHost, int32_t APort) const {
  if (!Active()) throw Exception(SystemErrorText(ENOTCONN));
  if (APort < 0 || APort > std::numeric_limits<uint16_t>::max())
    throw Exception(SystemErrorText(EINVAL));
  return DottedIPv4(AHost, APort);
}

void TUdpSocket::SendTo(const sockaddr_in& ADestination, const QByteArray& ABuffer) {
  // A pending error belongs to an earlier datagram and would fail this send; it stays in the
  // error queue, where the notifier reports it with its own destination.
  int pending = 0;
  socklen_t length = sizeof pending;
  getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &pending, &length);
  if (::sendto(FSocket, ABuffer.constData(), static_cast<size_t>(ABuffer.size()), 0,
               reinterpret_cast<const sockaddr*>(&ADestination), sizeof ADestination) < 0)
    throw Exception(SystemErrorText(errno));
}

void TUdpSocket::SendBuffer(const QString& AHost, int32_t APort, const QByteArray& ABuffer) {
  SendTo(Destination(AHost, APort), ABuffer);
}

std::vector<QString> TUdpSocket::SendBuffers(const std::vector<TDatagramOut>& ADatagrams) {
  std::vector<QString> results(ADatagrams.size());
  // The addresses first: one that is refused fails alone, as SendBuffer would have it fail.
  std::vector<sockaddr_in> destinations(ADatagrams.size());
  std::vector<bool> usable(ADatagrams.size(), false);
  for (size_t i = 0; i < ADatagrams.size(); ++i) {
    try {
      destinations[i] = Destination(ADatagrams[i].Host, ADatagrams[i].Port);
      usable[i] = true;
    } catch (const Exception& e) {
      results[i] = e.Message();
    }
  }
  std::vector<iovec> parts(std::min(ADatagrams.size(), kSendBatch));
  std::vector<mmsghdr> headers(parts.size());
  size_t next = 0;
  while (next < ADatagrams.size()) {
    if (!usable[next]) {
      ++next;
      continue;
    }
    // The usable datagrams from here on, up to the next one that is not.
    size_t count = 0;
    while (count < headers.size() && next + count < ADatagrams.size() && usable[next + count]) {
      const TDatagramOut& datagram = ADatagrams[next + count];
      parts[count] = {const_cast<char*>(datagram.Data.constData()),
                      static_cast<size_t>(datagram.Data.size())};
      msghdr& header = headers[count].msg_hdr;
      header = msghdr{};
      header.msg_name = &destinations[next + count];
      header.msg_namelen = sizeof(sockaddr_in);
      header.msg_iov = &parts[count];
      header.msg_iovlen = 1;
      ++count;
    }
    const int sent = ::sendmmsg(FSocket, headers.data(), static_cast<unsigned>(count), 0);
    if (sent > 0) {
      next += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    // The first one failed: perhaps for an error left by an earlier datagram, which the failure
    // has taken. Sent alone, as SendBuffer sends, it fails only for an error of its own.
    try {
      SendTo(destinations[next], ADatagrams[next].Data);
    } catch (const Exception& e) {
      results[next] = e.Message();
    }
    ++next;
  }
  return results;
}

void TUdpSocket::ReadPending() {
  // An event loop that a handler spins meets the notifier again: it goes off until the read
  // below is done, so nothing is delivered meanwhile and that loop does not spin on it. Turning
  // it off and on at every activation instead would cost each one a change of the loop's poll set
  // and a wake-up of its own.
  if (FReading) {
    FNotifier->setEnabled(false);
    return;
  }
  const std::shared_ptr<bool> open = FOpen;
  // Every return below on a closed socket leaves the flag alone: the socket may be gone, and a
  // new activation clears it.
  FReading = true;
  // One buffer for the sockets of a thread: a batch is copied out of it before any handler
  // runs, and a handler may serve another socket.
  thread_local std::vector<char> buffer;
  const size_t size = static_cast<size_t>(std::max(FBufferSize, 1));
  if (buffer.size() < size * kReadBatch) buffer.resize(size * kReadBatch);
  sockaddr_in sources[kReadBatch];
  iovec parts[kReadBatch];
  mmsghdr headers[kReadBatch];
  struct TDatagramIn {
    QByteArray Data;
    sockaddr_in Source;
  };
  std::vector<TDatagramIn> batch;
  for (int read = 0; read < kReadsPerActivation;) {
    const int wanted = std::min(kReadBatch, kReadsPerActivation - read);
    for (int i = 0; i < wanted; ++i) {
      sources[i] = sockaddr_in{};
      parts[i] = {buffer.data() + size * static_cast<size_t>(i), size};
      msghdr& header = headers[i].msg_hdr;
      header = msghdr{};
      header.msg_name = &sources[i];
      header.msg_namelen = sizeof sources[i];
      header.msg_iov = &parts[i];
      header.msg_iovlen = 1;
    }
    const int count =
        ::recvmmsg(FSocket, headers, static_cast<unsigned>(wanted), MSG_DONTWAIT, nullptr);
    if (count < 0) {
      const int error = errno;
      // The error queue is read only here, not before every receive, which would cost a flood a
      // system call per batch: an ICMP error fails the next receive, and one whose failure a send
      // has taken (SendTo) leaves the queue non-empty, which wakes the notifier for a receive
      // that finds nothing. Either way the queue names the error's destination.
      if (error == EAGAIN || error == EWOULDBLOCK) {
        if (read == 0 && ReadErrorQueue() < 0) return;
        break;
      }
      ++read;
      if (error == EINTR) continue;
      const int queued = ReadErrorQueue();
      if (queued < 0) return;
      if (queued == 0 && !ReportError(SystemErrorText(error), QString(), -1)) return;
      continue;
    }
    read += std::max(count, 1);
    batch.clear();
    for (int i = 0; i < count; ++i) {
      if (headers[i].msg_hdr.msg_flags & MSG_TRUNC) {
        ++FOversized;
        continue;
      }
      batch.push_back({QByteArray(static_cast<const char*>(parts[i].iov_base),
                                  static_cast<qsizetype>(headers[i].msg_len)),
                       sources[i]});
    }
    for (const TDatagramIn& datagram : batch) {
      // A flood comes from few addresses: the text of the last one is shared, not made again.
      if (FLastSourceText.isNull() || datagram.Source.sin_addr.s_addr != FLastSource) {
        FLastSource = datagram.Source.sin_addr.s_addr;
        FLastSourceText = AddressText(datagram.Source.sin_addr);
      }
      // A copy, which lives on if a handler destroys the socket. The rest of the batch goes with
      // a socket that a handler closed.
      const QString source = FLastSourceText;
      if (!Deliver(datagram.Data, source, ntohs(datagram.Source.sin_port))) return;
    }
  }
  FReading = false;
  if (!FNotifier->isEnabled()) FNotifier->setEnabled(true);
}

uint64_t TUdpSocket::KernelDropped() const {
  // The system's count, asked for when wanted: a count carried with every datagram read would
  // cost each datagram of a flood a control message.
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  if (Active() && getsockopt(FSocket, SOL_SOCKET, SO_MEMINFO, info, &length) == 0 &&
      length > SK_MEMINFO_DROPS * sizeof info[0]) {
    // It wraps at 32 bits.
    FKernelDropped += static_cast<uint32_t>(info[SK_MEMINFO_DROPS] - FDropStamp);
    FDropStamp = info[SK_MEMINFO_DROPS];
  }
  return FKernelDropped;
}

int TUdpSocket::ReadErrorQueue() {
  int count = 0;
  for (;;) {
    char payload[64];
    alignas(cmsghdr) char control[512];
    sockaddr_in destination{};
    iovec part{payload, sizeof payload};
    msghdr header{};
    header.msg_name = &destination;
    header.msg_namelen = sizeof destination;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    if (::recvmsg(FSocket, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return count;
    ++count;
    int error = 0;
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item; item = CMSG_NXTHDR(&header, item)) {
      if (item->cmsg_level != IPPROTO_IP || item->cmsg_type != IP_RECVERR) continue;
      sock_extended_err extended;
      std::memcpy(&extended, CMSG_DATA(item), sizeof extended);
      error = static_cast<int>(extended.ee_errno);
    }
    if (error == 0) continue;
    // The name of an error queue entry is the address the failed datagram was sent to.
    const bool named =
        header.msg_namelen >= sizeof destination && destination.sin_family == AF_INET;
    const QString ip = named ? AddressText(destination.sin_addr) : QString();
    const int32_t port = named ? ntohs(destination.sin_port) : -1;
    if (!ReportError(SystemErrorText(error), ip, port)) return -1;
  }
}

bool TUdpSocket::ReportError(const QString& AMessage, const QString& APeerIP, int32_t APeerPort) {
  const std::shared_ptr<bool> open = FOpen;
  if (FOnUDPException) {
    // A copy: the handler may replace itself or destroy this socket.
    const TOnUDPException handler = FOnUDPException;
    try {
      handler(AMessage, APeerIP, APeerPort);
    } catch (...) {
    }
  }
  return *open;
}

bool TUdpSocket::Deliver(const QByteArray& AData, const QString& APeerIP, int32_t APeerPort) {
  const std::shared_ptr<bool> open = FOpen;
  if (!FOnUDPRead) return true;
  const TOnUDPRead handler = FOnUDPRead;
  try {
    handler(AData, APeerIP, APeerPort);
  } catch (const std::exception& e) {
    if (!*open) return false;
    return ReportError(ExceptionText(e), APeerIP, APeerPort);
  }
  return *open;
}

QString TUdpSocket::DefaultRouteInterfaceName() {
  QFile routes(QStringLiteral("/proc/net/route"));
  const QString table =
      routes.open(QIODevice::ReadOnly) ? QString::fromLatin1(routes.readAll()) : QString();
  return DefaultRouteInterface(table);
}

QStringList TUdpSocket::LocalAddresses() {
  return OrderLocalAddresses(LocalInterfaces(), DefaultRouteInterfaceName());
}

QString TUdpSocket::SourceAddressTowards(const QString& AHost) {
  sockaddr_in destination{};
  try {
    // Port 9 (discard): the port plays no part in the route; connect sends nothing.
    destination = DottedIPv4(AHost, 9);
  } catch (const Exception&) {
    return QString();
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return QString();
  QString source;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_addr.s_addr != htonl(INADDR_ANY))
    source = AddressText(local.sin_addr);
  ::close(fd);
  return source;
}

bool TUdpSocket::IsLocalAddress(const QString& AHost) {
  sockaddr_in address{};
  try {
    address = DottedIPv4(AHost, 0);
  } catch (const Exception&) {
    return false;
  }
  if (address.sin_addr.s_addr == htonl(INADDR_ANY)) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool local = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return local;
}

QStringList TUdpSocket::LocalBroadcastAddresses() {
  QStringList result;
  for (const TLocalInterface& item : LocalInterfaces()) {
    if (!item.Broadcast.isEmpty() && !result.contains(item.Broadcast)) result << item.Broadcast;
  }
  return result;
}

QStringList OrderLocalAddresses(const std::vector<TLocalInterface>& AInterfaces,
                                const QString& ADefaultRouteInterface) {
  QStringList first, others, loopback;
  for (const TLocalInterface& item : AInterfaces) {
    if (!item.Up) continue;
    if (item.Loopback)
      loopback << item.Address;
    else if (!ADefaultRouteInterface.isEmpty() && item.Name == ADefaultRouteInterface)
      first << item.Address;
    else
      others << item.Address;
  }
  const QStringList result = first + others;
  return result.isEmpty() ? loopback : result;
}

QString DefaultRouteInterface(const QString& ARouteTable) {
  QString best;
  int bestMetric = 0;
  for (const QString& line : ARouteTable.split(QLatin1Char('\n'))) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    const QStringList fields = line.simplified().split(QLatin1Char(' '));
    if (fields.size() < 8) continue;
    bool flagsOk = false, metricOk = false;
    const uint flags = fields[3].toUInt(&flagsOk, 16);
    const int metric = fields[6].toInt(&metricOk);
    if (!flagsOk || !metricOk || !(flags & RTF_UP)) continue;
    if (fields[1] != QLatin1String("00000000") || fields[7] != QLatin1String("00000000")) continue;
    if (best.isEmpty() || metric < bestMetric) {
      best = fields[0];
      bestMetric = metric;
    }
  }
  return best;
}

}  // namespace tovrin
