/*
 * Sends and receives UDP messages over one socket. SendMessage fills in the sender, signs where a
 * key is set and appends to FSendList; DrainQueue, run by the send timer, sends what fits its byte
 * budget and gives up on what failed too often. OnUDPRead decodes a datagram and checks its
 * declared sender before the owner's callback gets it. SetupConnection has to succeed before
 * anything can be queued, and CloseConnection flushes the queue before it releases the socket.
 * Lines about bad datagrams and socket errors pass FLogLimiter, so that a flood does not fill the
 * log.
 */
#include "net/ServerUDP.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

#include "net/Address.h"
#include "net/SignedDatagram.h"
#include "platform/Exceptions.h"
#include "platform/MemoryStream.h"
#include "platform/UdpSocket.h"
#include "support/PrintableText.h"

namespace tovrin {

namespace {

constexpr int32_t kHighestPort = 65535;
constexpr int32_t kWarningStep = 20;

// Shared by every connection and never lowered.
int32_t queueWarningLimit = 200;

// The limiter key of the refused-destination lines: the destinations come from presence files
// and descriptions, so they share one limit instead of one each.
const QString kRefusedSource = QStringLiteral("refused destinations");
// The limiter key of socket errors that name no address.
const QString kSocketSource = QStringLiteral("socket");

// The counters wrap around like any signed 32-bit number.
int32_t WrappingAdd(int32_t a, int64_t b) {
  // Unsigned arithmetic has defined overflow: 2147483647 + 1 gives -2147483648. Only the low 32
  // bits of b count.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// OnUDPRead fills in the parameter, the sender's name and the source address, in this order. An
// empty text means that the type has no line of its own.
QString ReceiveLine(TUDPMessageType type) {
  switch (type) {
    case umtRequest:
      return QStringLiteral("要求 [%1] 由 %2 IP %3");
    case umtInfo:
      return QStringLiteral("信息 [%1] 由 %2 IP %3");
    case umtCancel:
      return QStringLiteral("取消 [%1] 由 %2 IP %3");
    case umtCommand:
      return QStringLiteral("指令 [%1] 由 %2 IP %3");
    case umtNotify:
      return QStringLiteral("通知 [%1] 由 %2 IP %3");
    default:
      return {};
  }
}

// SendMessage fills in the parameter and the destination. The result also names the datagram in
// later error lines; other types go without a description.
QString SendDescription(TUDPMessageType type) {
  switch (type) {
    case umtRequest:
      return QStringLiteral("要求 [%1] 至 IP %2");
    case umtInfo:
      return QStringLiteral("信息 [%1] 至 IP %2");
    case umtCancel:
      return QStringLiteral("取消 [%1] 至 IP %2");
    case umtCommand:
      return QStringLiteral("指令 [%1] 至 IP %2");
    case umtNotify:
      return QStringLiteral("通知 [%1] 至 IP %2");
    default:
      return {};
  }
}

// The lines of a text as a string list holds them: a final line break adds no empty line.
QStringList TextLines(const QString& text) {
  // The pair comes first in the pattern, or "\r\n" would count as two breaks with an empty line
  // between them.
  static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
  QStringList lines = text.split(breaks);
  // split gives at least one element, so last() is valid even for an empty text, whose list ends
  // up empty.
  if (lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

TSendData::TSendData(QByteArray ADatagram, const QString& AIP, int32_t APort, const QString& ADesc,
                     bool AFlushAtClose, TOnSent AOnSent)
    : FDatagram(std::move(ADatagram)),
      FIP(AIP),
      FPort(APort),
      FDesc(ADesc),
      FFlushAtClose(AFlushAtClose),
      FOnSent(std::move(AOnSent)) {}

TUDPConnection::TUDPConnection(int32_t DefaultPort, int32_t ASendInterval)
    : FDefaultPort(DefaultPort) {
  // Only the first port is checked here; PortsToTry stops the range at the highest port.
  if (DefaultPort < 1 || DefaultPort > kHighestPort)
    throw EInvalidOp(QStringLiteral("在无效的端口尝试建立互联网连接"));
  // With kNoSendTimer there is no timer to drain the queue. The callback holds `this`, so the
  // timer must go before the connection does.
  if (ASendInterval != kNoSendTimer)
    FSendTimer = std::make_unique<TServerTimer>([this] { DrainQueue(); }, ASendInterval);
}

// A destructor must let no exception out, so whatever closing throws ends here. The timer is
// stopped only after CloseConnection, whose flush needs it to send the queue. FAlive falls last
// and tells an OnUDPRead still on the stack to leave the members alone.
TUDPConnection::~TUDPConnection() {
  try {
    CloseConnection();
  } catch (...) {
  }
  FSendTimer.reset();
  *FAlive = false;
}

int32_t TUDPConnection::QueueWarningLimit() { return queueWarningLimit; }

QString TUDPConnection::ConnectionIP() const {
  return FIPAddress.isEmpty() ? QString() : FIPAddress.first();
}

int32_t TUDPConnection::ConnectionPort() const { return FUDP ? FUDP->BoundPort() : -1; }

std::vector<int32_t> TUDPConnection::PortsToTry() const {
  std::vector<int32_t> ports;
  if (FPortsToTry.empty()) {
    // A default port of 65533 gives 65533, 65534 and 65535.
    for (int32_t i = 0; i < kPortsToTry && FDefaultPort + i <= kHighestPort; ++i)
      ports.push_back(FDefaultPort + i);
    return ports;
  }
  // Ports out of range are skipped without a word and the given order is kept. The result may be
  // empty, and then SetupConnection fails.
  for (const int32_t port : FPortsToTry)
    if (port >= 1 && port <= kHighestPort) ports.push_back(port);
  return ports;
}

// A bind address wins over everything else, then an injected source, then the system's own list.
QStringList TUDPConnection::TakeLocalAddresses() const {
  if (!FBindAddress.isEmpty()) return {FBindAddress};
  return FLocalAddressSource ? FLocalAddressSource() : TUdpSocket::LocalAddresses();
}

void TUDPConnection::RefreshRoutes() {
  if (!FSenderPerDestination || !FBindAddress.isEmpty()) return;
  const QStringList now = TakeLocalAddresses();
  // The lists are compared in order, so the same addresses in another order clear the routes too,
  // which costs only new lookups.
  if (now == FRouteAddresses) return;
  FRouteAddresses = now;
  ForgetRoutes();
}

// The networks go along with the senders because the senders are stored under network names. Both
// are filled again by the next SenderTowards.
void TUDPConnection::ForgetRoutes() {
  FRoutes.Clear();
  FNetworksRead = false;
}

void TUDPConnection::WatchRoutes() {
  FRouteWatch = std::make_unique<TRouteWatch>();
  // FRouteWatch stays set even without a socket, so SenderTowards does not try to open one for
  // each message.
  if (FRouteWatch->Descriptor() < 0) return;
  FRouteNotifier =
      std::make_unique<QSocketNotifier>(FRouteWatch->Descriptor(), QSocketNotifier::Read);
  QObject::connect(FRouteNotifier.get(), &QSocketNotifier::activated, [this] {
    // TakeChanges empties the socket; unread notices would set off the notifier again at once.
    if (FRouteWatch->TakeChanges()) ForgetRoutes();
  });
}

QString TUDPConnection::SenderTowards(const QString& ADestIP) {
  if (!FSenderPerDestination || !FBindAddress.isEmpty()) return ConnectionIP();
  // Watching starts before the tables are read, so that a change during the read is still noticed.
  if (!FRouteWatch) WatchRoutes();
  if (!FNetworksRead) {
    // Unread, every destination is a network of its own.
    FNetworks.Read();
    // Set even when the read failed: the next try comes only after ForgetRoutes.
    FNetworksRead = true;
  }
  const QString network = FNetworks.NetworkOf(ADestIP);
  if (const QString* known = FRoutes.Find(network)) return *known;
  const QString found =
      FSourceLookup ? FSourceLookup(ADestIP) : TUdpSocket::SourceAddressTowards(ADestIP);
  // The entry is made after the lookup, so an exception from the lookup leaves no empty sender
  // behind.
  QString& sender = FRoutes.Touch(network);
  // The fallback is kept as well, so a destination without a source address is not looked up for
  // each message.
  sender = found.isEmpty() ? ConnectionIP() : found;
  return sender;
}

// Lines here go through DeliverLog because LogMessage is silent until FActive is set. Without a
// local address no port is tried.
bool TUDPConnection::SetupConnection() {
  if (FActive) return true;
  if (FIPAddress.isEmpty()) {
    FIPAddress = TakeLocalAddresses();
    FRouteAddresses = FIPAddress;
    for (const QString& address : FIPAddress)
      DeliverLog(QStringLiteral("Local IP Address found -> ") + address, lmtNetwork);
  }
  if (FIPAddress.isEmpty()) return false;
  FLocalBroadcasts =
      FLocalBroadcastSource ? FLocalBroadcastSource() : TUdpSocket::LocalBroadcastAddresses();
  DeliverLog(QStringLiteral("设定 IP 连接"), lmtNetwork);
  const std::vector<int32_t> ports = PortsToTry();
  for (const int32_t port : ports) {
    // Each port gets a new socket, and one that could not be opened is destroyed on the way to the
    // next. The handlers are set before SetActive, so that no datagram finds them missing.
    auto udp = std::make_unique<TUdpSocket>();
    udp->SetBufferSize(kMaxDatagramSize);
    udp->SetDefaultPort(port);
    udp->SetBindAddress(FBindAddress);
    udp->SetOnUDPRead([this](const QByteArray& AData, const QString& APeerIP, int32_t APeerPort) {
      OnUDPRead(AData, APeerIP, APeerPort);
    });
    udp->SetOnUDPException(
        [this](const QString& AMessage, const QString& APeerIP, int32_t APeerPort) {
          OnUDPException(AMessage, APeerIP, APeerPort);
        });
    try {
      udp->SetActive(true);
    } catch (const Exception& e) {
      DeliverLog(QStringLiteral("Connecting on port %1 failed with exception -> %2")
                     .arg(QString::number(port), e.Message()),
                 lmtNetwork);
      continue;
    }
    FUDP = std::move(udp);
    FActive = true;
    return true;
  }
  // The default range is named by its ten ports even where it stops at 65535.
  const size_t named = FPortsToTry.empty() ? size_t(kPortsToTry) : ports.size();
  DeliverLog(
      QStringLiteral("Failed to connect on %1 ports. Aborting trying to connect.").arg(named),
      lmtNetError);
  return false;
}

// FActive falls first, so that nothing new is queued and arriving datagrams are ignored while the
// flush runs events. FClosing lets DrainQueue go on sending in the meantime. The socket goes last,
// since the flush needs it.
void TUDPConnection::CloseConnection() {
  if (!FActive) return;
  FActive = false;
  FClosing = true;
  const size_t dropped =
      std::erase_if(FSendList, [](const auto& entry) { return !entry->FlushAtClose(); });
  if (dropped > 0) {
    DeliverLog(QStringLiteral("%1 queued datagrams dropped at close").arg(QString::number(dropped)),
               lmtNetwork);
  }
  FlushMessages();
  FClosing = false;
  ReleaseSocket();
}

// A live socket keeps counts of its own, which ReleaseSocket moves into FReceiveCounters, so the
// sums do not fall when the socket goes.
TUDPReceiveCounters TUDPConnection::ReceiveCounters() const {
  TUDPReceiveCounters counters = FReceiveCounters;
  if (FUDP) {
    counters.Oversized += FUDP->Oversized();
    counters.KernelDropped += FUDP->KernelDropped();
  }
  return counters;
}

// Needs a socket. Its counts are taken before it is destroyed, and an error on closing is logged
// but does not stop the release.
void TUDPConnection::ReleaseSocket() {
  FReceiveCounters.Oversized += FUDP->Oversized();
  FReceiveCounters.KernelDropped += FUDP->KernelDropped();
  try {
    FUDP->SetActive(false);
  } catch (const Exception& e) {
    DeliverLog(QStringLiteral("Closing connection generated error: ") + e.Message(), lmtWarning);
  }
  FUDP.reset();
}

// Sends nothing itself: it runs the event loop, where the send timer calls DrainQueue, until the
// queue is empty or kFlushTimeout has passed. Other events are handled meanwhile, so callbacks of
// the program may run inside this call.
void TUDPConnection::FlushMessages() {
  if (FSendList.empty()) return;
  QElapsedTimer clock;
  clock.start();
  // Wakes the wait below regularly, so that the bound holds when no other event comes.
  QTimer wake;
  wake.start(20);
  while (!FSendList.empty() && clock.elapsed() <= kFlushTimeout)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Queues bytes as they are, with no sender filled in and no signature added. A refused destination
// gives false without a log line, and true means queued, not sent.
bool TUDPConnection::SendDatagram(const QByteArray& ADatagram, const QString& DestIP,
                                  int32_t DestPort) {
  if (!FActive || ADatagram.isEmpty()) return false;
  if (CheckDestination(DestIP, DestPort, FLocalBroadcasts) != dfNone) return false;
  FSendList.push_back(std::make_unique<TSendData>(ADatagram, DestIP, DestPort, QString()));
  return true;
}

// True means queued, not sent. The caller's message is changed: it gets the sender address and
// port that suit this destination.
bool TUDPConnection::SendMessage(TUDPMessage& AMsg, const QString& DestIP, int32_t DestPort,
                                 TAtClose AAtClose, TOnSent AOnSent) {
  // Cleared before any return, so that after a refusal it does not hold an earlier message's
  // bytes.
  FLastQueued.clear();
  if (!FActive) return false;
  const QString pattern = SendDescription(AMsg.MsgType());
  const QString desc = pattern.isEmpty() ? QString() : pattern.arg(AMsg.MsgParam(), DestIP);
  const TDestinationFault fault = CheckDestination(DestIP, DestPort, FLocalBroadcasts);
  if (fault != dfNone) {
    LogFrom(kRefusedSource,
            QStringLiteral("Destination %1:%2 refused, %3 (%4)")
                .arg(DestIP, QString::number(DestPort), DestinationFaultText(fault), desc),
            lmtNetError);
    return false;
  }
  // acByType leaves the choice to the message's type and acSend forces the flush; with any other
  // value the datagram is dropped at close.
  const bool flushAtClose =
      AAtClose == acByType ? FlushedAtClose(AMsg.MsgType()) : AAtClose == acSend;
  bool queued = false;
  try {
    // The sender has to be set before the message is written, because the receiver compares the
    // declared port with the one the datagram came from.
    AMsg.SetSenderIP(SenderTowards(DestIP));
    AMsg.SetSenderPort(ConnectionPort());
    TMemoryStream stream;
    AMsg.WriteToStream(stream);
    QByteArray datagram(reinterpret_cast<const char*>(stream.Memory()),
                        static_cast<qsizetype>(stream.Size()));
    // Signing works on the finished bytes and comes before the copy to FLastQueued, so that the
    // copy is what will be sent.
    if (FSigningKey) Sign(AMsg, datagram, DestIP, DestPort);
    FLastQueued = datagram;
    FSendList.push_back(std::make_unique<TSendData>(std::move(datagram), DestIP, DestPort, desc,
                                                    flushAtClose, std::move(AOnSent)));
    queued = true;
  } catch (const Exception& e) {
    LogMessage(QStringLiteral("传送信息 (%1) 提高例外 (%2)").arg(desc, e.Message()), lmtNetError);
  }
  // The 201st entry warns and raises the limit to 220, so the next warning comes at 221 and not
  // with each further message.
  if (static_cast<int64_t>(FSendList.size()) > queueWarningLimit) {
    LogMessage(QStringLiteral("警告: 连接超上限, 多于 %1 信息正在列队")
                   .arg(QString::number(queueWarningLimit)),
               lmtNetwork);
    queueWarningLimit += kWarningStep;
  }
  return queued;
}

// Commands and answers get different domains, so a signature made for one does not pass as the
// other. Messages of other types leave here unsigned.
void TUDPConnection::Sign(TUDPMessage& AMsg, QByteArray& ADatagram, const QString& DestIP,
                          int32_t DestPort) {
  TSignDomain domain;
  if (AMsg.MsgType() == umtCommand)
    domain = TSignDomain::Command;
  else if (AMsg.MsgType() == umtInfo)
    domain = TSignDomain::Answer;
  else
    return;
  SignDatagram(ADatagram, static_cast<int32_t>(AMsg.MsgContents().Size()), domain, *FSigningKey,
               DestIP, DestPort, UnixTimeMs());
}

bool TUDPConnection::ReplyToMessage(const TUDPMessage& AMsg, TUDPMessageType Answer) {
  const std::unique_ptr<TUDPMessage> reply = CreateUDPMessage(Answer, QString());
  // The reply carries the question's ID and goes to the declared sender, which may be another
  // address of the host than the one it sent from.
  reply->SetReplyID(AMsg.MessageID());
  return SendMessage(*reply, AMsg.SenderIP(), AMsg.SenderPort());
}

void TUDPConnection::DrainQueue() {
  // Comes before the return below, so summaries are due even when there is nothing to send.
  for (const QString& line : FLogLimiter.DueSummaries()) LogMessage(line, lmtNetError);
  if (!FUDP || !(FActive || FClosing)) return;
  // The oldest datagrams that fit into the budget, up to one too large to be sent at all.
  size_t taken = 0;
  int64_t total = 0;
  bool tooLarge = false;
  std::vector<TUdpSocket::TDatagramOut> datagrams;
  for (; taken < FSendList.size(); ++taken) {
    const TSendData& entry = *FSendList[taken];
    tooLarge = entry.Size() > kMaxDatagramSize;
    // With a budget of 1000 bytes, entries of 600, 300 and 200 bytes send the first two; the third
    // would make 1100 and waits. An oversized entry ends the batch too, with `taken` as its index.
    if (tooLarge || entry.Size() + total > FBytesPerDrain) break;
    total += entry.Size();
    datagrams.push_back({entry.IP(), entry.Port(), entry.Datagram()});
  }
  // The failures stand in the order of the datagrams, which is that of the queue's front, so one
  // index serves all three. An empty text means sent.
  const std::vector<QString> failures = FUDP->SendBuffers(datagrams);
  for (size_t i = 0; i < datagrams.size(); ++i) {
    TSendData& entry = *FSendList[i];
    // A failing datagram keeps its place for the next drain but holds back nothing behind it;
    // one unreachable destination must not hold back the queue for good either.
    if (Sent(entry, failures[i])) {
      entry.Left(true);
      // The slot is emptied, not erased, so that the indexes of the later entries still match.
      FSendList[i].reset();
    } else if (entry.FailedSends() >= kMaxFailedSends) {
      entry.Left(false);
      FSendList[i].reset();
    }
  }
  if (tooLarge) {
    const TSendData& entry = *FSendList[taken];
    LogMessage(
        QStringLiteral("信息 (%1, %2 bytes) 太大传送. 最大的尺寸是 %3")
            .arg(entry.Desc(), QString::number(entry.Size()), QString::number(kMaxDatagramSize)),
        lmtNetError);
    entry.Left(false);
    // Counts the oversized entry in, so that the erase below covers its empty slot.
    FSendList[taken++].reset();
  }
  const auto first = FSendList.begin();
  const auto last = first + static_cast<std::ptrdiff_t>(taken);
  // Closes the gaps among the first `taken` slots only. When A and C of A, B, C were sent and B
  // failed, B is left at the front, still ahead of everything queued later.
  FSendList.erase(std::remove(first, last, nullptr), last);
}

bool TUDPConnection::Sent(TSendData& AData, const QString& AFailure) {
  if (!AFailure.isEmpty()) {
    // DrainQueue compares this count with kMaxFailedSends to decide when to give up on the
    // datagram.
    AData.SetFailedSends(AData.FailedSends() + 1);
    LogMessage(QStringLiteral("Sending data to %1:%2 generated exception -> %3")
                   .arg(AData.IP(), QString::number(AData.Port()), AFailure),
               lmtError);
    return false;
  }
  FBytesSent = WrappingAdd(FBytesSent, AData.Size());
  FMsgsSent = WrappingAdd(FMsgsSent, 1);
  // Noted only after a successful send; OnUDPException reports host errors for no other
  // destination.
  FSentTo.Touch({AData.IP(), AData.Port()}) = true;
  return true;
}

// Counts each datagram in Received and then in one of Ignored, Empty, Undecodable, WrongSender or
// Delivered. AddressMismatch comes on top of Delivered, since such a message is still passed on.
void TUDPConnection::OnUDPRead(const QByteArray& AData, const QString& APeerIP, int32_t APeerPort) {
  ++FReceiveCounters.Received;
  if (!FActive) {
    ++FReceiveCounters.Ignored;
    return;
  }
  if (AData.isEmpty()) {
    ++FReceiveCounters.Empty;
    LogFrom(APeerIP,
            QStringLiteral("Empty message received from %1 %2")
                .arg(APeerIP, QString::number(APeerPort)),
            lmtNetError);
    return;
  }
  // Counted before decoding, so these totals include datagrams that are refused below.
  FMsgsReceived = WrappingAdd(FMsgsReceived, 1);
  FBytesReceived = WrappingAdd(FBytesReceived, AData.size());
  TMemoryStream stream;
  stream.WriteBuffer(AData.constData(), static_cast<int32_t>(AData.size()));
  // Writing left the position at the end, where there would be nothing to read.
  stream.SetPosition(0);
  auto msg = std::make_unique<TUDPMessage>(TUDPMessage::TToBeRead{});
  bool decoded = false;
  QString failure;
  try {
    // A result of false and an exception are refused alike; only the exception adds its text to
    // the log line.
    decoded = msg->ReadFromStream(stream);
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  // Its source may be forged: only logged, never a host error.
  if (!decoded) {
    ++FReceiveCounters.Undecodable;
    LogFrom(APeerIP,
            QStringLiteral("Undecodable datagram (%1 bytes) from %2:%3%4")
                .arg(QString::number(AData.size()), APeerIP, QString::number(APeerPort),
                     failure.isEmpty() ? QString() : QStringLiteral(" -> ") + failure),
            lmtNetError);
    return;
  }
  // Nobody may answer for another client or have replies sent to a third host: the reply goes
  // to the declared port, which must be the one the datagram came from.
  // The source's text is canonical already: the common case costs no parse.
  const bool canonical =
      msg->SenderIP() == APeerIP || CanonicalIPv4(msg->SenderIP()) == msg->SenderIP();
  if (msg->SenderPort() != APeerPort || !canonical) {
    ++FReceiveCounters.WrongSender;
    LogFrom(APeerIP,
            QStringLiteral("Sender mismatch: message from %1:%2 claims %3:%4")
                .arg(APeerIP, QString::number(APeerPort), PrintableText(msg->SenderIP()),
                     QString::number(msg->SenderPort())),
            lmtNetError);
    return;
  }
  // A host with two interfaces declares one address and sends from the other.
  if (msg->SenderIP() != APeerIP) {
    ++FReceiveCounters.AddressMismatch;
    LogFrom(APeerIP,
            QStringLiteral("Address mismatch: message from %1:%2 declares %3:%4")
                .arg(APeerIP, QString::number(APeerPort), msg->SenderIP(),
                     QString::number(msg->SenderPort())),
            lmtNetwork);
  }
  ++FReceiveCounters.Delivered;
  // Hands on the raw bytes and the real source, which may differ from the declared sender.
  msg->SetReceived(AData, APeerIP, APeerPort);
  // Formatted only for someone who reads it: a flood costs no text.
  if (FOnLogMessage) {
    const QString line = ReceiveLine(msg->MsgType());
    if (!line.isEmpty())
      LogMessage(
          line.arg(PrintableText(msg->MsgParam()), PrintableText(msg->SenderName()), APeerIP),
          lmtNetReceive);
    else if (msg->MsgType() > umtNotify)
      LogMessage(QStringLiteral("信息 [%1] 软件无法识别").arg(PrintableText(msg->MsgParam())),
                 lmtNetError);
  }
  // FActive is asked again because the log callback above may have closed the connection.
  if (FActive && FOnUDPMessage) {
    // Copies: the callback may clear itself or destroy this connection.
    const TOnReceiveUDPMessage callback = FOnUDPMessage;
    // The shared flag outlives the connection. The destructor sets it to false, and the handler
    // below then touches no member.
    const std::shared_ptr<bool> alive = FAlive;
    try {
      callback(std::move(msg));
    } catch (const std::exception& e) {
      // The owner's failure with this datagram says nothing about its source's host.
      if (*alive) LogException(QString::fromUtf8(e.what()), APeerIP, APeerPort);
    }
  }
}

void TUDPConnection::OnUDPException(const QString& AMessage, const QString& APeerIP,
                                    int32_t APeerPort) {
  // The error is logged in any case; the test below only decides whether the owner hears of it.
  LogException(AMessage, APeerIP, APeerPort);
  // An ICMP error can be forged for any address; one about a host never sent to is no news.
  if (APeerIP.isEmpty() || !FSentTo.Find({APeerIP, APeerPort})) return;
  if (FActive && FOnHostError) {
    // A copy, so that a callback that replaces FOnHostError does not destroy the function that is
    // running.
    const TOnHostError callback = FOnHostError;
    callback(APeerIP, APeerPort);
  }
}

void TUDPConnection::LogException(const QString& AMessage, const QString& APeerIP,
                                  int32_t APeerPort) {
  const QStringList lines = TextLines(AMessage);
  // Lines go out from the last to the first, so a text of two lines logs its second line first. An
  // empty text logs nothing.
  for (qsizetype i = lines.size() - 1; i >= 0; --i) {
    if (APeerIP.isEmpty()) {
      LogFrom(kSocketSource, QStringLiteral("Server Exception -> ") + lines[i], lmtNetError);
    } else {
      LogFrom(APeerIP,
              QStringLiteral("Server Exception [%1:%2] -> %3")
                  .arg(APeerIP, QString::number(APeerPort), lines[i]),
              lmtNetError);
    }
  }
}

// Silent while the connection is not active; setup and closing call DeliverLog to be heard then.
void TUDPConnection::LogMessage(const QString& AText, TLogMsgType AType) {
  if (FActive) DeliverLog(AText, AType);
}

void TUDPConnection::DeliverLog(const QString& AText, TLogMsgType AType) {
  if (AText.isEmpty() || !FOnLogMessage) return;
  // Copied because the callback may replace FOnLogMessage while it runs.
  const TOnMessageString callback = FOnLogMessage;
  callback(AText, AType);
}

void TUDPConnection::LogFrom(const QString& ASource, const QString& AText, TLogMsgType AType) {
  // Returns before the limiter is asked, so a line that nobody would read does not use up its
  // source's allowance.
  if (!FActive || AText.isEmpty() || !FOnLogMessage) return;
  // Admit decides which lines may be written for this source now; DrainQueue writes the summaries
  // that fall due later.
  for (const QString& line : FLogLimiter.Admit(ASource, AText)) DeliverLog(line, AType);
}

}  // namespace tovrin
