// "Client_Info" answers over loopback, end to end, inside a private network namespace (the
// program re-runs itself in one; without it, it reports and ends). A driver socket keeps a
// window of requests in flight and counts the datagrams that come back per second:
//
//   Answers/Agent     a real TClientAgent on its own TAgentThread (answer limits lifted), which
//                     decodes each request, builds the description and sends the answer
//   Answers/BareEcho  the anchor: a thread with a bare recvmmsg/sendmmsg loop that sends every
//                     request back as it came, the kernel's path with no work of ours
//
// and the console's side, a client that has been listed sending answers as fast as sendmmsg
// takes them for one second:
//   Intake/Roster     a real TRoster on this thread's event loop takes them in (each decoded,
//                     checked and its client refreshed); intake_per_s counts what its
//                     connection decoded and delivered to it
//   Intake/BareRecv   the anchor: a bare recvmmsg loop on a thread of its own counts them
//
// The figures are answers_per_s and intake_per_s; the ratio of each pair is our share of what
// loopback carries. Every case is bounded: one second of driving, or 1,000,000 datagrams,
// whichever comes first; a window that goes quiet for 200 ms is sent again (counted as resent).
//
//   build/bench/loopbackanswers_bench --benchmark_repetitions=3

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "agent/ClientAgent.h"
#include "agent/ClientAgentSetup.h"
#include "agent/PresenceFile.h"
#include "bench/PrivateNetworkMain.h"
#include "cluster/ServerSettings.h"
#include "net/Protocol.h"
#include "net/ServerUDPMessage.h"
#include "platform/MemoryStream.h"
#include "platform/RegistryKey.h"
#include "roster/Roster.h"

using namespace tovrin;

namespace {

constexpr int kBatch = 64;
constexpr int kWindow = 64;
constexpr auto kDriveTime = std::chrono::seconds(1);
constexpr int64_t kMaxAnswers = 1000000;
constexpr int kQuietMs = 200;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A UDP socket bound to 127.0.0.1 on a port the system picks, with the receive queue the
// connection's sockets ask for (4 MiB); -1 when that fails.
int BoundSocket(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int queueBytes = 4 * 1024 * 1024;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queueBytes, sizeof queueBytes);
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// The request datagram a console at 127.0.0.1:port sends.
QByteArray RequestFrom(uint16_t port) {
  auto request = CreateUDPMessage(umtRequest, protocol::kClientInfo);
  request->SetSenderIP(QStringLiteral("127.0.0.1"));
  request->SetSenderPort(port);
  TMemoryStream stream;
  request->WriteToStream(stream);
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

void SendRequests(int fd, const sockaddr_in& target, const QByteArray& request, int count) {
  std::array<iovec, kBatch> data{};
  std::array<mmsghdr, kBatch> messages{};
  for (int i = 0; i < kBatch; ++i) {
    data[i] = {const_cast<char*>(request.constData()), size_t(request.size())};
    messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&target);
    messages[i].msg_hdr.msg_namelen = sizeof target;
    messages[i].msg_hdr.msg_iov = &data[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  while (count > 0) {
    const int sent = ::sendmmsg(fd, messages.data(), unsigned(std::min(count, kBatch)), 0);
    if (sent <= 0) return;
    count -= sent;
  }
}

struct TDriveResult {
  int64_t Answers = 0;
  int64_t Resent = 0;
  double Seconds = 0;
};

// Keeps kWindow requests in flight to target and counts what comes back.
TDriveResult Drive(int fd, const sockaddr_in& target, const QByteArray& request) {
  static std::array<std::array<char, 8192>, kBatch> buffers;
  std::array<iovec, kBatch> data{};
  std::array<mmsghdr, kBatch> messages{};
  for (int i = 0; i < kBatch; ++i) {
    data[i] = {buffers[i].data(), buffers[i].size()};
    messages[i].msg_hdr.msg_iov = &data[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  TDriveResult result;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + kDriveTime;
  SendRequests(fd, target, request, kWindow);
  while (std::chrono::steady_clock::now() < end && result.Answers < kMaxAnswers) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, kQuietMs) <= 0) {
      ++result.Resent;
      SendRequests(fd, target, request, kWindow);
      continue;
    }
    const int got = ::recvmmsg(fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (got <= 0) continue;
    result.Answers += got;
    SendRequests(fd, target, request, got);
  }
  result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // What is still in flight is read away, so that the next case starts on an empty socket.
  for (pollfd ready{fd, POLLIN, 0}; ::poll(&ready, 1, 50) > 0;)
    ::recvmmsg(fd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
  return result;
}

void Report(benchmark::State& state, const TDriveResult& result) {
  state.counters["answers_per_s"] = double(result.Answers) / result.Seconds;
  state.counters["resent_windows"] = double(result.Resent);
  state.SetItemsProcessed(result.Answers);
}

// The anchor: every datagram goes back to where it came from, in batches.
class TBareEcho {
 public:
  TBareEcho() : FFd(BoundSocket(FPort)) {
    if (FFd >= 0) FThread = std::thread([this] { Loop(); });
  }
  ~TBareEcho() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (FFd >= 0) ::close(FFd);
  }
  uint16_t Port() const { return FPort; }
  bool Ok() const { return FFd >= 0; }

 private:
  void Loop() {
    std::array<std::array<char, 8192>, kBatch> buffers;
    std::array<sockaddr_in, kBatch> sources{};
    std::array<iovec, kBatch> data{};
    std::array<mmsghdr, kBatch> messages{};
    while (!FStop) {
      pollfd ready{FFd, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      for (int i = 0; i < kBatch; ++i) {
        data[i] = {buffers[i].data(), buffers[i].size()};
        messages[i].msg_hdr.msg_name = &sources[i];
        messages[i].msg_hdr.msg_namelen = sizeof sources[i];
        messages[i].msg_hdr.msg_iov = &data[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      const int got = ::recvmmsg(FFd, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (got <= 0) continue;
      for (int i = 0; i < got; ++i) data[i].iov_len = messages[i].msg_len;
      ::sendmmsg(FFd, messages.data(), unsigned(got), 0);
    }
  }

  uint16_t FPort = 0;
  int FFd;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

void BareEcho(benchmark::State& state) {
  uint16_t port = 0;
  const int fd = BoundSocket(port);
  TBareEcho echo;
  if (fd < 0 || !echo.Ok()) {
    state.SkipWithError("no loopback socket");
    return;
  }
  TDriveResult result;
  for (auto _ : state) result = Drive(fd, Loopback(echo.Port()), RequestFrom(port));
  ::close(fd);
  Report(state, result);
}

void Agent(benchmark::State& state) {
  uint16_t port = 0;
  const int fd = BoundSocket(port);
  QTemporaryDir share;
  TClientAgentSetup options;
  options.ClientDir = share.path();
  options.FirstPort = 29000;
  // The bench measures the answering, not the limits against floods.
  options.Limits.AnswersPerAddress = TRateLimit{1e12, 1e12, 4096};
  options.Limits.AllAnswers = TFairShareLimit{.Total = TRateLimit{1e12, 1e12, 1}};
  TClientAgent agent(options);
  if (fd < 0 || !agent.Start()) {
    state.SkipWithError("the agent did not start");
    if (fd >= 0) ::close(fd);
    return;
  }
  TDriveResult result;
  for (auto _ : state) result = Drive(fd, Loopback(uint16_t(agent.Port())), RequestFrom(port));
  agent.Stop();
  ::close(fd);
  Report(state, result);
}

// The answer a client at 127.0.0.1:port gives.
QByteArray AnswerFrom(uint16_t port) {
  TClientInfo info;
  info.SetIPAddress(QStringLiteral("127.0.0.1"));
  info.SetIPPort(port);
  info.SetName(QStringLiteral("bench:calc"));
  auto answer = CreateUDPMessage(umtInfo, protocol::kClientInfo);
  answer->SetSenderIP(QStringLiteral("127.0.0.1"));
  answer->SetSenderPort(port);
  info.WriteToStream(answer->MsgContents());
  TMemoryStream stream;
  answer->WriteToStream(stream);
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

// Sends datagram to target as fast as sendmmsg takes it until stop or the bound.
void Blast(int fd, const sockaddr_in& target, const QByteArray& datagram,
           const std::atomic<bool>& stop) {
  const auto end = std::chrono::steady_clock::now() + kDriveTime + std::chrono::seconds(1);
  for (int64_t sent = 0; !stop && sent < kMaxAnswers && std::chrono::steady_clock::now() < end;
       sent += kBatch)
    SendRequests(fd, target, datagram, kBatch);
}

void Report(benchmark::State& state, int64_t taken, double seconds) {
  state.counters["intake_per_s"] = double(taken) / seconds;
  state.SetItemsProcessed(taken);
}

void BareRecv(benchmark::State& state) {
  uint16_t port = 0;
  uint16_t target = 0;
  const int fd = BoundSocket(port);
  const int receiver = BoundSocket(target);
  if (fd < 0 || receiver < 0) {
    state.SkipWithError("no loopback socket");
    return;
  }
  static std::array<std::array<char, 8192>, kBatch> buffers;
  std::array<iovec, kBatch> data{};
  std::array<mmsghdr, kBatch> messages{};
  for (int i = 0; i < kBatch; ++i) {
    data[i] = {buffers[i].data(), buffers[i].size()};
    messages[i].msg_hdr.msg_iov = &data[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int64_t taken = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread sender(Blast, fd, Loopback(target), AnswerFrom(port), std::cref(stop));
    const auto start = std::chrono::steady_clock::now();
    // Reads while the queue holds datagrams; waits only when it is empty.
    while (std::chrono::steady_clock::now() < start + kDriveTime && taken < kMaxAnswers) {
      const int got = ::recvmmsg(receiver, messages.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (got > 0) {
        taken += got;
        continue;
      }
      pollfd ready{receiver, POLLIN, 0};
      ::poll(&ready, 1, kQuietMs);
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    sender.join();
  }
  ::close(fd);
  ::close(receiver);
  Report(state, taken, seconds);
}

// The roster's client: a socket of the driver with a presence file, which answers the scan's
// request so that the roster lists it.
void Roster(benchmark::State& state) {
  uint16_t port = 0;
  const int fd = BoundSocket(port);
  const QString share = QDir::homePath() + QStringLiteral("/share");
  TRegistryKey key;
  if (fd < 0 || !key.OpenKey(QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings"), true)) {
    state.SkipWithError("no socket or settings");
    return;
  }
  key.WriteString(QStringLiteral("ShareDir"), share);
  CreateServerSettings();
  QDir().mkpath(share + QStringLiteral("/Clients_V4"));
  TPresenceFile presence(share + QStringLiteral("/Clients_V4/"), QStringLiteral("bench"), port);
  presence.Write(QStringLiteral("127.0.0.1"), port);
  TRosterOptions options;
  options.TickInterval = 3600000;
  options.LocalAddresses = [] { return QStringList{QStringLiteral("127.0.0.1")}; };
  options.Ports = {29100, 29101, 29102};
  TRoster roster(options);
  const QByteArray answer = AnswerFrom(port);
  bool listed = roster.Start();
  // The scan's request, answered once.
  QElapsedTimer waited;
  waited.start();
  while (listed && roster.ClientList().Count() == 0 && waited.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::array<char, 8192> request;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    if (::recvfrom(fd, request.data(), request.size(), MSG_DONTWAIT,
                   reinterpret_cast<sockaddr*>(&from), &length) > 0)
      ::sendto(fd, answer.constData(), size_t(answer.size()), 0, reinterpret_cast<sockaddr*>(&from),
               length);
  }
  if (!listed || roster.ClientList().Count() != 1) {
    state.SkipWithError("the roster did not list the client");
    ::close(fd);
    return;
  }
  const sockaddr_in console = Loopback(uint16_t(roster.Connection().ConnectionPort()));
  int64_t taken = 0;
  double seconds = 0;
  for (auto _ : state) {
    const uint64_t before = roster.Connection().ReceiveCounters().Delivered;
    std::atomic<bool> stop{false};
    std::thread sender(Blast, fd, console, answer, std::cref(stop));
    QElapsedTimer driven;
    driven.start();
    while (driven.elapsed() < 1000 &&
           int64_t(roster.Connection().ReceiveCounters().Delivered - before) < kMaxAnswers)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    taken = int64_t(roster.Connection().ReceiveCounters().Delivered - before);
    seconds = double(driven.nsecsElapsed()) / 1e9;
    stop = true;
    sender.join();
  }
  if (roster.ClientList().Count() != 1) state.SkipWithError("the client was dropped");
  ::close(fd);
  Report(state, taken, seconds);
}

}  // namespace

BENCHMARK(BareEcho)->Name("Answers/BareEcho")->Iterations(1)->UseRealTime();
BENCHMARK(Agent)->Name("Answers/Agent")->Iterations(1)->UseRealTime();
BENCHMARK(BareRecv)->Name("Intake/BareRecv")->Iterations(1)->UseRealTime();
BENCHMARK(Roster)->Name("Intake/Roster")->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  // The roster's settings and share folder go to a folder of the run, never the user's.
  static QTemporaryDir home;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TEMP", "TMPDIR"})
    qputenv(name, home.path().toLocal8Bit());
  QCoreApplication app(argc, argv);
  return RunBenchmarksInPrivateNetwork(argc, argv, "loopbackanswers_bench", 600000);
}
