// "Client_Info" answers over loopback, end to end, inside a private network namespace (the
// program re-runs itself in one; without it, it reports and ends). A driver socket keeps a
// window of requests in flight and counts the datagrams that come back per second:
//
//   Answers/Agent     a real TClientAgent on its own TAgentThread (answer limits lifted), which
//                     decodes each request, builds the description and sends the answer
//   Answers/BareEcho  the anchor: a thread with a bare recvmmsg/sendmmsg loop that sends every
//                     request back as it came, the kernel's path with no work of ours
//
// The figure is answers_per_s; the ratio of the two rows is the agent's share of what loopback
// carries. Every case is bounded: one second of driving, or 1,000,000 answers, whichever comes
// first; a window that goes quiet for 200 ms is sent again (counted as resent).
//
//   build/bench/loopbackanswers_bench --benchmark_repetitions=3

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "agent/ClientAgent.h"
#include "net/Protocol.h"
#include "net/ServerUDPMessage.h"
#include "platform/MemoryStream.h"
#include "tests/PrivateNetwork.h"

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

// A UDP socket bound to 127.0.0.1 on a port the system picks; -1 when that fails.
int BoundSocket(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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
  TClientAgentOptions options;
  options.ClientDir = share.path();
  options.FirstPort = 29000;
  // The bench measures the answering, not the limits against floods.
  options.Limits.AnswersPerAddress = TRateLimit{1e12, 1e12, 4096};
  options.Limits.AllAnswers = TRateLimit{1e12, 1e12, 1};
  TClientAgent agent(std::move(options));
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

}  // namespace

BENCHMARK(BareEcho)->Name("Answers/BareEcho")->Iterations(1)->UseRealTime();
BENCHMARK(Agent)->Name("Answers/Agent")->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (!InPrivateNetwork()) {
    if (PrivateNetworkPrefix().isEmpty()) {
      std::fputs("loopbackanswers_bench: no private network namespace can be made here\n", stderr);
      return 0;
    }
    const TPrivateRun inside =
        RunInPrivateNetwork(QCoreApplication::applicationFilePath(),
                            QCoreApplication::arguments().mid(1), 600000, true);
    return inside.ExitCode;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
