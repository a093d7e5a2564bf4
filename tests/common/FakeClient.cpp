#include "tests/common/FakeClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "cluster/ServerFile.h"
#include "net/Protocol.h"
#include "net/SignedDatagram.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"
#include "tests/common/EventWait.h"

namespace tovrin {

namespace {

QByteArray StreamBytes(TMemoryStream& stream) {
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()),
                    static_cast<qsizetype>(stream.Size()));
}

sockaddr_in Loopback(int32_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

TFakeClient::TFakeClient(const QString& name, double cpuSpeed, int32_t cores) {
  FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // Port 0 lets the system pick a free port and getsockname reads it back, so several fake clients
  // can run side by side.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("fake client: cannot bind 127.0.0.1");
  FPort = ntohs(address.sin_port);
  FInfo.SetIPAddress(kIP);
  FInfo.SetIPPort(FPort);
  FInfo.SetName(name);
  FInfo.SetCPUSpeed(cpuSpeed);
  FInfo.SetNrCores(cores);
  FNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { ReadPending(); });
}

TFakeClient::~TFakeClient() {
  // The notifier goes before the socket is closed, so it never watches a closed descriptor.
  FNotifier.reset();
  if (FSocket >= 0) ::close(FSocket);
}

void TFakeClient::WritePresenceFile(const QString& fileName) const {
  TClientFile file(kIP, FPort);
  TFileStream stream(fileName, fmCreate);
  file.WriteToStream(stream);
}

QByteArray TFakeClient::InfoPayload() {
  TMemoryStream stream;
  FInfo.WriteToStream(stream);
  return StreamBytes(stream);
}

void TFakeClient::Send(TUDPMessage& msg, int32_t port) {
  msg.SetSenderIP(kIP);
  msg.SetSenderPort(FPort);
  TMemoryStream stream;
  msg.WriteToStream(stream);
  QByteArray datagram = StreamBytes(stream);
  // Signing needs the finished bytes, so it follows serialising. It applies to umtInfo messages
  // alone, and only when a key is set.
  if (FKey && msg.MsgType() == umtInfo)
    SignDatagram(datagram, static_cast<int32_t>(msg.MsgContents().Size()), TSignDomain::Answer,
                 *FKey, kIP, port, UnixTimeMs());
  const sockaddr_in to = Loopback(port);
  ::sendto(FSocket, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void TFakeClient::SendInfo(int32_t consolePort, const QString& param, const QByteArray& payload,
                           int32_t replyID) {
  const auto msg = CreateUDPMessage(umtInfo, param);
  msg->SetReplyID(replyID);
  msg->MsgContents().WriteBuffer(payload.constData(), static_cast<int32_t>(payload.size()));
  Send(*msg, consolePort);
}

int TFakeClient::Count(TUDPMessageType type) const {
  int count = 0;
  for (const TReceivedMessage& msg : FReceived) count += msg.Type == type ? 1 : 0;
  return count;
}

void TFakeClient::ReadPending() {
  char buffer[8192];
  // One activation can stand for several queued datagrams. The socket is non-blocking, so once the
  // queue is empty recvfrom returns -1 and the loop ends.
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t size =
        ::recvfrom(FSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (size < 0) return;
    TMemoryStream datagram;
    datagram.WriteBuffer(buffer, static_cast<int32_t>(size));
    datagram.SetPosition(0);
    TUDPMessage msg;
    // A datagram that does not parse leaves no record, so Count does not include it.
    if (!msg.ReadFromStream(datagram)) continue;
    FReceived.push_back({msg.MsgType(), msg.MessageID(), msg.MsgParam(),
                         StreamBytes(msg.MsgContents()), QByteArray(buffer, int(size))});
    // The answer goes to the port the datagram came from, whatever sender the message declares,
    // and carries the request's ID as its reply ID.
    if (FAnswering && msg.MsgType() == umtRequest && msg.MsgParam() == protocol::kClientInfo)
      SendInfo(ntohs(from.sin_port), protocol::kClientInfo, InfoPayload(), msg.MessageID());
  }
}

bool EveryClientAskedAfter(const std::function<void()>& tick,
                           const std::vector<TFakeClient*>& clients, int timeoutMs) {
  // Counts are taken before the tick so that earlier requests do not satisfy the wait: a client
  // that stood at 3 must reach 4. With no clients the wait succeeds at once.
  std::vector<int> before;
  for (const TFakeClient* client : clients) before.push_back(client->Count(umtRequest));
  tick();
  return ProcessEventsUntil(
      [&] {
        for (size_t i = 0; i < clients.size(); ++i)
          if (clients[i]->Count(umtRequest) <= before[i]) return false;
        return true;
      },
      timeoutMs);
}

}  // namespace tovrin
