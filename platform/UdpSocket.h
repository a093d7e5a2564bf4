#pragma once
// TUdpSocket: an IPv4 UDP socket bound on all local addresses, which hands every datagram and
// every socket error to its handlers on the window thread, one at a time.
//
// Create, use and destroy it on the window thread; the handlers run from its event loop. While a
// handler runs, nothing else of this socket is delivered (also not from an event loop that the
// handler spins). A handler may deactivate or destroy the socket.
//
// Datagrams longer than BufferSize are dropped unseen (and counted): the connection above never
// sends them and a cut-off one would only fail to decode. ICMP errors (IP_RECVERR) are reported
// with the address the failed datagram was sent to; errors that name no address (other receive
// errors) with an empty IP and port -1, since the source of the last datagram received has
// nothing to do with them. Host names are never resolved: addresses are dotted IPv4.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;
struct sockaddr_in;

namespace tovrin {

class TUdpSocket {
 public:
  using TOnUDPRead =
      std::function<void(const QByteArray& AData, const QString& APeerIP, int32_t APeerPort)>;
  using TOnUDPException =
      std::function<void(const QString& AMessage, const QString& APeerIP, int32_t APeerPort)>;

  // Unbound; BufferSize 8192, DefaultPort 0.
  TUdpSocket();
  // Closes the socket; also allowed from within a handler.
  ~TUdpSocket();
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  // The largest datagram delivered, in bytes.
  int32_t BufferSize() const { return FBufferSize; }
  void SetBufferSize(int32_t Value) { FBufferSize = Value; }
  // The port the next activation binds.
  int32_t DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(int32_t Value) { FDefaultPort = Value; }
  // Empty handlers drop the datagrams and errors. An exception escaping the read handler is
  // reported to the exception handler with that datagram's source; one escaping the exception
  // handler is swallowed.
  void SetOnUDPRead(TOnUDPRead AHandler) { FOnUDPRead = std::move(AHandler); }
  void SetOnUDPException(TOnUDPException AHandler) { FOnUDPException = std::move(AHandler); }

  // The address the next activation binds (dotted IPv4); empty: all local addresses.
  const QString& BindAddress() const { return FBindAddress; }
  void SetBindAddress(const QString& Value) { FBindAddress = Value; }

  bool Active() const { return FSocket >= 0; }
  // true binds DefaultPort on BindAddress (INADDR_ANY when empty; no address reuse) and starts
  // listening; it throws
  // Exception with the system's error text and stays inactive when that fails. false closes.
  void SetActive(bool Value);
  // The bound port, -1 while inactive.
  int32_t BoundPort() const { return FBoundPort; }
  // Since the last activation: datagrams dropped for being longer than BufferSize, and those the
  // system discarded because the receive queue was full (as of now; 0 while inactive).
  uint64_t Oversized() const { return FOversized; }
  uint64_t KernelDropped() const;

  // Sends ABuffer as one datagram from the bound port to AHost (dotted IPv4; a name is refused,
  // never looked up) and APort. Throws Exception with the system's error text when inactive, for
  // a port outside 0 to 65535 and when the system refuses the send, and "Not a dotted IPv4
  // address" for any other host text.
  void SendBuffer(const QString& AHost, int32_t APort, const QByteArray& ABuffer);

  // A datagram for SendBuffers.
  struct TDatagramOut {
    QString Host;
    int32_t Port = 0;
    QByteArray Data;
  };
  // Sends each datagram as SendBuffer would, in order, with as few system calls as the system
  // allows: the result of each is empty when it was sent, else the text SendBuffer would have
  // thrown with. One that fails holds back none of the others.
  std::vector<QString> SendBuffers(const std::vector<TDatagramOut>& ADatagrams);

  // The machine's IPv4 addresses, as OrderLocalAddresses orders them.
  static QStringList LocalAddresses();
  // The broadcast addresses of the machine's IPv4 interfaces, each once, up or not. An address
  // that the system lists as an interface's broadcast address but that is the interface's own
  // (an address added without one) is none.
  static QStringList LocalBroadcastAddresses();
  // The address the system would send from towards AHost (dotted IPv4): a route look-up that
  // sends nothing. Empty when there is no route or AHost is no dotted IPv4 address.
  static QString SourceAddressTowards(const QString& AHost);
  // Whether AHost (dotted IPv4) is an address of this machine, one a socket can be bound to.
  static bool IsLocalAddress(const QString& AHost);
  // The interface of the IPv4 default route; empty when there is none.
  static QString DefaultRouteInterfaceName();

 private:
  // The address of a send; throws as SendBuffer does.
  sockaddr_in Destination(const QString& AHost, int32_t APort) const;
  // One datagram, one system call; throws as SendBuffer does.
  void SendTo(const sockaddr_in& ADestination, const QByteArray& ABuffer);
  void ReadPending();
  // The number of queued errors reported, -1 when a handler closed the socket.
  int ReadErrorQueue();
  // Both return false when a handler has deactivated or destroyed the socket.
  bool ReportError(const QString& AMessage, const QString& APeerIP, int32_t APeerPort);
  bool Deliver(const QByteArray& AData, const QString& APeerIP, int32_t APeerPort);

  int FSocket = -1;
  int32_t FBufferSize = 8192;
  int32_t FDefaultPort = 0;
  QString FBindAddress;
  int32_t FBoundPort = -1;
  uint64_t FOversized = 0;
  // Updated as KernelDropped reads the system's own count, which wraps at 32 bits.
  mutable uint64_t FKernelDropped = 0;
  mutable uint32_t FDropStamp = 0;
  // The address of the last datagram delivered (network order) and its dotted text.
  uint32_t FLastSource = 0;
  QString FLastSourceText;
  TOnUDPRead FOnUDPRead;
  TOnUDPException FOnUDPException;
  std::unique_ptr<QSocketNotifier> FNotifier;
  // Cleared when the socket closes, so that a running dispatch notices it.
  std::shared_ptr<bool> FOpen;
  // While ReadPending delivers.
  bool FReading = false;
};

struct TLocalInterface {
  QString Name;
  QString Address;  // dotted IPv4
  bool Up;
  bool Loopback;
  QString Broadcast = {};  // dotted IPv4; empty when the interface has none
};

// The dotted text of an IPv4 address given in host order, as inet_ntop writes it.
QString DottedIPv4Text(uint32_t AAddress);

// The addresses of the interfaces that are up, in the given order except that those of
// ADefaultRouteInterface come first, because that is the address other machines reach.
// Loopback addresses are left out unless no other address is left.
QStringList OrderLocalAddresses(const std::vector<TLocalInterface>& AInterfaces,
                                const QString& ADefaultRouteInterface);
// The interface of the IPv4 default route (the one of lowest metric) in a table in the form of
// /proc/net/route; empty when there is none.
QString DefaultRouteInterface(const QString& ARouteTable);

}  // namespace tovrin
