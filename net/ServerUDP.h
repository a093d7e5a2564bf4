#pragma once
// TUDPConnection: the console's one UDP endpoint. It binds the default port or one of the nine
// after it, decodes every datagram into a TUDPMessage for its owner, and sends through a queue
// that a timer drains, oldest first, at most BytesPerDrain bytes per tick (kMaxBytesPerTick
// unless the owner sets another budget).
//
// Window thread only: create, use and destroy it there; its callbacks run there too, also from
// within FlushMessages. Callbacks and log lines reach the owner only while the connection is
// active; the lines of set-up and closing always do, so that a failed bind can be seen.
//
// Peers may be hostile. Destinations are checked when a message is queued (net/Address.h) and
// names are never resolved. A received message is accepted from the port it declares, whatever
// address it declares (a host with two interfaces sends from the one that leads to us), and it
// is delivered with the address it declares. The diagnostics about single sources (damaged
// datagrams, wrong senders, address differences) and refused destinations are limited per
// source (TLogLimiter), with summaries of what was suppressed.

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "cluster/ClientAddress.h"
#include "cluster/ServerTimer.h"
#include "cluster/ServerTypes.h"
#include "net/LogLimiter.h"
#include "net/LruTable.h"
#include "net/RouteNetworks.h"
#include "net/ServerUDPMessage.h"
#include "net/SigningKeys.h"

class QSocketNotifier;

namespace tovrin {

class TUdpSocket;

// Receives the decoded message and owns it from then on.
using TOnReceiveUDPMessage = std::function<void(std::unique_ptr<TUDPMessage>)>;
using TOnMessageString = std::function<void(const QString&, TLogMsgType)>;
// A host that the system reports unreachable: the destination named by an ICMP error (a refused
// port, say), reported only when this connection has sent to it (it remembers its last
// kSentToRemembered destinations). Nothing else is a host error: not a socket error that names
// no destination, not a datagram that does not decode, not an exception of the receive
// callback; those are only logged, since a forged datagram can claim any source.
using TOnHostError = std::function<void(const QString& ip, int32_t port)>;
// The machine's local IPv4 addresses, the one other machines reach first; also the type of the
// source of its interfaces' broadcast addresses.
using TLocalAddressSource = std::function<QStringList()>;
// The local address the system sends from towards a destination (dotted IPv4); empty when
// there is no route.
using TSourceAddressLookup = std::function<QString(const QString& ADestination)>;

// Told once, on the window thread from within a drain, when a queued datagram leaves the queue:
// ASent true when it left the socket, false when the connection gave it up (too large, or its
// sends kept failing). Not told for a datagram dropped at close or still queued. It must not
// queue, send or close anything itself.
using TOnSent = std::function<void(bool ASent)>;

// What becomes of a queued datagram when the connection closes.
enum TAtClose : uint8_t {
  acByType,  // TUDPConnection::FlushedAtClose decides by the message's type
  acSend,    // sent by the closing flush
  acDrop     // dropped when the connection closes
};

// What became of the datagrams that reached the connection's port, since its creation:
//   datagrams sent at the port == Received + Oversized + KernelDropped
//   Received == Empty + Undecodable + WrongSender + Delivered + Ignored
//   AddressMismatch <= Delivered
struct TUDPReceiveCounters {
  uint64_t Received = 0;         // read from the socket
  uint64_t Empty = 0;            // without bytes
  uint64_t Undecodable = 0;      // ReadFromStream gave false or threw
  uint64_t WrongSender = 0;      // declaring a port other than the datagram's source port, or a
                                 // sender that is no dotted IPv4 address
  uint64_t Delivered = 0;        // decoded from its sender, for the receive callback
  uint64_t AddressMismatch = 0;  // delivered, declaring an address other than the source's
  uint64_t Ignored = 0;          // read while the connection was not active (closing)
  uint64_t Oversized = 0;        // longer than kMaxDatagramSize, dropped by the socket
  uint64_t KernelDropped = 0;    // discarded by the system, the receive queue being full

  bool operator==(const TUDPReceiveCounters&) const = default;
};

// One queued datagram.
class TSendData {
 public:
  // ADatagram: the whole datagram. AFlushAtClose: sent by the closing flush, else dropped when
  // the connection closes. AOnSent (may be empty) is told when it leaves.
  TSendData(QByteArray ADatagram, const QString& AIP, int32_t APort, const QString& ADesc,
            bool AFlushAtClose = true, TOnSent AOnSent = {});

  const QByteArray& Datagram() const { return FDatagram; }
  const QString& IP() const { return FIP; }
  int32_t Port() const { return FPort; }
  const QString& Desc() const { return FDesc; }
  int32_t Size() const { return static_cast<int32_t>(FDatagram.size()); }
  bool FlushAtClose() const { return FFlushAtClose; }
  // Drains at which sending this datagram failed.
  int32_t FailedSends() const { return FFailedSends; }
  void SetFailedSends(int32_t Value) { FFailedSends = Value; }
  // Tells the callback, if any, that the datagram leaves the queue.
  void Left(bool ASent) const {
    if (FOnSent) FOnSent(ASent);
  }

 private:
  QByteArray FDatagram;
  QString FIP;
  int32_t FPort;
  QString FDesc;
  bool FFlushAtClose;
  int32_t FFailedSends = 0;
  TOnSent FOnSent;
};

class TUDPConnection {
 public:
  static constexpr int32_t kMaxDatagramSize = 8192;
  static constexpr int32_t kMaxBytesPerTick = 131072;
  static constexpr int32_t kPortsToTry = 10;
  static constexpr int32_t kDefaultSendInterval = 500;  // ms
  static constexpr int32_t kFlushTimeout = 5000;        // ms
  // A datagram whose send fails at this many drains is discarded. Until then it keeps its place
  // and is tried again at the next drain; the datagrams behind it are sent meanwhile.
  static constexpr int32_t kMaxFailedSends = 3;
  // The destinations remembered for telling a host error from a forged one.
  static constexpr int32_t kSentToRemembered = 65536;
  // The destinations whose sender address is remembered.
  static constexpr int32_t kRoutesRemembered = 65536;

  // No timer thread: the owner calls DrainQueue itself (a connection off the window thread,
  // whose timer would hand its ticks to the wrong thread).
  static constexpr int32_t kNoSendTimer = 0;

  // Inactive; the send timer ticks every ASendInterval ms from now on (kNoSendTimer: never,
  // and FlushMessages then returns only when the owner empties the queue, or after 5 s).
  // Throws EInvalidOp "在无效的端口尝试建立互联网连接" for a default port outside 1 to 65535.
  explicit TUDPConnection(int32_t DefaultPort, int32_t ASendInterval = kDefaultSendInterval);
  // Closes (a flush of at most 5 s), stops the timer and drops what is still queued. Never
  // throws.
  ~TUDPConnection();
  TUDPConnection(const TUDPConnection&) = delete;
  TUDPConnection& operator=(const TUDPConnection&) = delete;

  // Binds the first free port of the ports to try (SetPortsToTry); true when
  // active afterwards. False, and no socket, when there is no local address or no port is free.
  bool SetupConnection();
  // Drops the queued datagrams that need not outlive the connection (TSendData::FlushAtClose),
  // flushes the rest (they are still sent meanwhile, nothing else is delivered), then releases
  // the socket; what is left stays queued for a later SetupConnection.
  void CloseConnection();
  // Processes window events until the queue is empty, at most 5 s.
  void FlushMessages();
  // Serialises AMsg with this connection as its sender (SenderIP and SenderPort of AMsg are
  // set) and queues it; true when it was queued. Nothing, and AMsg unchanged, while inactive and
  // for a destination that CheckDestination refuses (with a log line). AAtClose tells whether
  // the closing flush sends it; AOnSent, when the datagram leaves the queue (never when it was
  // not queued). Never touches the network.
  bool SendMessage(TUDPMessage& AMsg, const QString& DestIP, int32_t DestPort,
                   TAtClose AAtClose = acByType, TOnSent AOnSent = {});
  // The whole datagram, signature included, that the last SendMessage queued; empty when it
  // queued nothing. For sending the very same signed command again (its nonce makes it one
  // command to the client).
  const QByteArray& LastQueuedDatagram() const { return FLastQueued; }
  // Queues ADatagram as it stands to DestIP and DestPort, sent by the closing flush; true when
  // it was queued. The destination is checked as for SendMessage.
  bool SendDatagram(const QByteArray& ADatagram, const QString& DestIP, int32_t DestPort);
  // Queues an empty message of type Answer, ReplyID AMsg.MessageID, to AMsg's SenderIP and
  // SenderPort; true when it was queued.
  bool ReplyToMessage(const TUDPMessage& AMsg, TUDPMessageType Answer);
  // Sends the oldest queued datagrams, at most BytesPerDrain bytes, passing over those whose
  // send fails; what the timer runs. Also writes the log limiter's due summaries.
  void DrainQueue();
  // The rule of acByType: a request (umtRequest) is dropped at close, since its answer could no
  // longer be received; every other type is sent.
  static bool FlushedAtClose(TUDPMessageType AType) { return AType != umtRequest; }

  // Empty functions clear the callbacks.
  void SetOnReceiveMethod(TOnReceiveUDPMessage AMethodPtr) {
    FOnUDPMessage = std::move(AMethodPtr);
  }
  void SetOnLogMethod(TOnMessageString AMethodPtr) { FOnLogMessage = std::move(AMethodPtr); }
  void SetOnHostError(TOnHostError AMethodPtr) { FOnHostError = std::move(AMethodPtr); }
  // Replaces the ports that SetupConnection tries, in this order (by default DefaultPort to
  // DefaultPort + 9, never above 65535); an empty list brings the default back. Ports outside 1
  // to 65535 are passed over.
  void SetPortsToTry(std::vector<int32_t> APorts) { FPortsToTry = std::move(APorts); }
  // Replaces where the first SetupConnection takes the local addresses from (by default the
  // socket layer's list).
  void SetLocalAddressSource(TLocalAddressSource ASource) {
    FLocalAddressSource = std::move(ASource);
  }
  // Signs every command (umtCommand) and every answer (umtInfo) sent from now on with AKey
  // (net/SignedDatagram.h), for its destination, at the system clock's time; null stops
  // signing. The signature counts towards kMaxDatagramSize like the rest of the datagram.
  void SetSigningKey(std::shared_ptr<const TSecretKey> AKey) { FSigningKey = std::move(AKey); }
  // Binds the socket to AAddress (dotted IPv4), which is then the connection's only local
  // address, declared in every datagram and the source of each; empty binds all addresses.
  // Takes effect at the next SetupConnection, before which the local addresses are not taken.
  void SetBindAddress(const QString& AAddress) { FBindAddress = AAddress; }
  // Declares, as each datagram's sender, the local address the system sends from towards its
  // destination instead of the first one, so that a peer on the second network of a machine
  // with two answers to an address it can reach. Looked up once per destination network
  // (net/RouteNetworks.h; at most kRoutesRemembered of them, one per address where the routing
  // tables cannot be read), and looked up afresh once the system has told of an address, route
  // or link that changed (a netlink notice, taken on the window thread as it comes) or
  // RefreshRoutes has found the local addresses changed; destinations without a route get the
  // first address. Not with a bind address, which is the sender of everything.
  void SetSenderPerDestination(bool AValue) { FSenderPerDestination = AValue; }
  // Replaces the route look-up (by default TUdpSocket::SourceAddressTowards).
  void SetSourceAddressLookup(TSourceAddressLookup ALookup) {
    FSourceLookup = std::move(ALookup);
    FRoutes.Clear();
  }
  // Takes the local addresses again (from the source of SetLocalAddressSource) and forgets the
  // looked-up senders when they differ from the last; cheap enough for every tick.
  void RefreshRoutes();
  // Replaces where each SetupConnection takes the broadcast addresses of the machine's
  // interfaces, which are refused as destinations (by default the socket layer's list).
  void SetLocalBroadcastSource(TLocalAddressSource ASource) {
    FLocalBroadcastSource = std::move(ASource);
  }
  // Replaces the limit of the per-source diagnostics and the clock it runs on (an empty clock is
  // the system's monotonic one); lines suppressed so far are forgotten.
  void SetLogLimit(const TLogLimit& ALimit, TMillisecondClock AClock = {}) {
    FLogLimiter = TLogLimiter(ALimit, std::move(AClock));
  }

  // Replaces the bytes a drain sends at most; a budget below kMaxDatagramSize is raised to it, so
  // that every datagram that may be sent fits into a drain.
  void SetBytesPerDrain(int32_t ABytes) { FBytesPerDrain = std::max(ABytes, kMaxDatagramSize); }
  int32_t BytesPerDrain() const { return FBytesPerDrain; }

  bool Active() const { return FActive; }
  // The first local address, empty when there is none.
  QString ConnectionIP() const;
  // Every local address the connection took at its first set-up, the first one first.
  const QStringList& LocalAddresses() const { return FIPAddress; }
  // The bound port, -1 without a socket.
  int32_t ConnectionPort() const;
  int32_t BytesSent() const { return FBytesSent; }
  int32_t MsgsSent() const { return FMsgsSent; }
  int32_t BytesReceived() const { return FBytesReceived; }
  int32_t MsgsReceived() const { return FMsgsReceived; }
  // Cheap: plain counters, also of sockets already released.
  TUDPReceiveCounters ReceiveCounters() const;
  int32_t SendQueueCount() const { return static_cast<int32_t>(FSendList.size()); }

  // The process-wide queue warning limit: 200 at start, raised by 20 at each warning.
  static int32_t QueueWarningLimit();

 private:
  void OnUDPRead(const QByteArray& AData, const QString& APeerIP, int32_t APeerPort);
  void OnUDPException(const QString& AMessage, const QString& APeerIP, int32_t APeerPort);
  // Logs the lines of an exception text, the last first, under the source's limit.
  void LogException(const QString& AMessage, const QString& APeerIP, int32_t APeerPort);
  // Counts a datagram that left the socket; logs one that did not (AFailure its error).
  bool Sent(TSendData& AData, const QString& AFailure);
  // Appends the signature to a serialised command or answer (other types stay unsigned).
  void Sign(TUDPMessage& AMsg, QByteArray& ADatagram, const QString& DestIP, int32_t DestPort);
  std::vector<int32_t> PortsToTry() const;
  // The sender address declared in a datagram to ADestIP.
  QString SenderTowards(const QString& ADestIP);
  // Forgets the senders looked up: the routes may lead elsewhere now.
  void ForgetRoutes();
  void WatchRoutes();
  QStringList TakeLocalAddresses() const;
  void ReleaseSocket();
  // Delivered only while active.
  void LogMessage(const QString& AText, TLogMsgType AType);
  // Delivered whatever the state: the lines of set-up and closing.
  void DeliverLog(const QString& AText, TLogMsgType AType);
  // LogMessage under the limit of ASource.
  void LogFrom(const QString& ASource, const QString& AText, TLogMsgType AType);

  std::unique_ptr<TUdpSocket> FUDP;
  bool FActive = false;
  bool FClosing = false;
  QStringList FIPAddress;
  int32_t FDefaultPort;
  int32_t FBytesPerDrain = kMaxBytesPerTick;
  std::vector<int32_t> FPortsToTry;  // empty: DefaultPort upwards
  TOnReceiveUDPMessage FOnUDPMessage;
  TOnMessageString FOnLogMessage;
  TOnHostError FOnHostError;
  TLocalAddressSource FLocalAddressSource;
  TLocalAddressSource FLocalBroadcastSource;
  QString FBindAddress;
  bool FSenderPerDestination = false;
  TSourceAddressLookup FSourceLookup;
  QStringList FRouteAddresses;  // the local addresses the remembered senders were looked up with
  TLruTable<QString, QString> FRoutes{kRoutesRemembered};  // by destination network
  TRouteNetworks FNetworks;
  bool FNetworksRead = false;
  std::unique_ptr<TRouteWatch> FRouteWatch;
  std::unique_ptr<QSocketNotifier> FRouteNotifier;
  QStringList FLocalBroadcasts;  // refused as destinations
  std::shared_ptr<const TSecretKey> FSigningKey;
  TLogLimiter FLogLimiter;
  TLruTable<TClientAddress, bool> FSentTo{kSentToRemembered};
  // Cleared at destruction, so that a receive callback that destroys the connection is noticed.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  int32_t FBytesSent = 0;
  int32_t FMsgsSent = 0;
  int32_t FBytesReceived = 0;
  int32_t FMsgsReceived = 0;
  TUDPReceiveCounters FReceiveCounters;  // the socket's two counts only of released sockets
  std::vector<std::unique_ptr<TSendData>> FSendList;
  QByteArray FLastQueued;
  std::unique_ptr<TServerTimer> FSendTimer;
};

}  // namespace tovrin
