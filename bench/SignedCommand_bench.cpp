// What a signed "Restart" costs the client that receives it, on the receive path (the datagram
// decoded as the connection decodes it, then judged by the replay guard), beside the bare
// libsodium verification of the same bytes (the anchor: what every datagram cost before the
// cheap checks came first):
//   - accepted: a trusted key, verified (the console's own command);
//   - unknown key: refused by a table lookup, never verified;
//   - bad signature of a trusted key, within the source's allowance: verified, refused;
//   - the same over the source's allowance: refused before verifying.
//
// And the whole path a flood takes, from the socket to the refusal: one datagram sent at a real
// TClientAgent over loopback, 40,000 a second for two seconds (what is due each millisecond in
// one burst); cpu_share is the part of a core the agent's thread spent meanwhile, us_per_datagram
// that per command it refused, lost what it never saw (the kernel dropped it). The anchor is a
// thread that waits in poll and reads with recvmmsg, the kernel's part of receiving with no work
// of ours:
//   Flood/BareRecv, Flood/Agent/UnknownKey, Flood/Agent/BadSignature (a trusted key's ID, over
//   the source's allowance of signature checks but for its first few).
//
//   build/bench/signedcommand_bench    (build with -DCMAKE_BUILD_TYPE=Release; run it in a
//   private network namespace, unshare -n, so that no other program's datagrams meet it)

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <time.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "agent/AgentThread.h"
#include "agent/ClientAgent.h"
#include "agent/ClientAgentSetup.h"
#include "net/ReplayGuard.h"
#include "net/ServerUDPMessage.h"
#include "net/Signing_testutil.h"
#include "platform/MemoryStream.h"
#include "tests/common/LoopbackUdp.h"

using namespace tovrin;

namespace {

const QStringList kLocal = {QStringLiteral("127.0.0.1")};
constexpr int32_t kPort = 21000;

// A guard whose clock stands still at the datagrams' stamp, so that nothing goes stale.
TReplayGuard Guard(int64_t now) {
  TReplayGuardOptions options;
  options.Clock = [now] { return now; };
  return TReplayGuard(options);
}

// Decodes the datagram as the connection does, then inspects it.
TSignatureVerdict Receive(TReplayGuard& guard, const TTestDatagram& d, const TKeyTest& trusted,
                          const std::function<bool()>& mayVerify) {
  TMemoryStream stream;
  stream.WriteBuffer(d.Bytes.constData(), static_cast<int32_t>(d.Bytes.size()));
  stream.SetPosition(0);
  TUDPMessage msg;
  msg.ReadFromStream(stream);
  return guard
      .Inspect(d.Bytes, d.ContentsSize, d.PayloadSize, TSignDomain::Command, trusted, kLocal, kPort,
               mayVerify)
      .Verdict;
}

struct TFixture {
  int64_t Now = UnixTimeMs();
  std::unique_ptr<TSecretKey> Console = TestKey(1);
  TKeyTest Trusted = TrustedKeyTest({Console->PublicKey()});
  TTestDatagram Good = SignedCommand(QStringLiteral("/jobs/7"), *Console, Now);
  TTestDatagram Stranger = SignedCommand(QStringLiteral("/jobs/7"), *TestKey(2), Now);
  TTestDatagram Bad = [this] {
    TTestDatagram d = Good;
    d.Bytes[d.Bytes.size() - 1] = static_cast<char>(d.Bytes.back() ^ 1);
    return d;
  }();
};

void BM_Anchor_SodiumVerify(benchmark::State& state) {
  TFixture f;
  const QByteArray label("tovrin-command-v1", 18);
  const QByteArray signedBytes = label + f.Good.Bytes.left(f.Good.Bytes.size() - kSignatureSize);
  const auto* signature = reinterpret_cast<const unsigned char*>(
      f.Good.Bytes.constData() + f.Good.Bytes.size() - kSignatureSize);
  for (auto _ : state)
    benchmark::DoNotOptimize(crypto_sign_verify_detached(
        signature, reinterpret_cast<const unsigned char*>(signedBytes.constData()),
        static_cast<unsigned long long>(signedBytes.size()), f.Console->PublicKey().Bytes.data()));
}
BENCHMARK(BM_Anchor_SodiumVerify);

void Run(benchmark::State& state, TTestDatagram TFixture::*which, TSignatureVerdict expected,
         bool allowVerify) {
  TFixture f;
  TReplayGuard guard = Guard(f.Now);
  const auto mayVerify = [allowVerify] { return allowVerify; };
  if (Receive(guard, f.*which, f.Trusted, mayVerify) != expected) {
    state.SkipWithError("unexpected verdict");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Receive(guard, f.*which, f.Trusted, mayVerify));
}

void BM_Accepted(benchmark::State& state) {
  Run(state, &TFixture::Good, TSignatureVerdict::Accepted, true);
}
BENCHMARK(BM_Accepted);

void BM_RejectUnknownKey(benchmark::State& state) {
  Run(state, &TFixture::Stranger, TSignatureVerdict::UnknownKey, true);
}
BENCHMARK(BM_RejectUnknownKey);

void BM_RejectBadSignature(benchmark::State& state) {
  Run(state, &TFixture::Bad, TSignatureVerdict::BadSignature, true);
}
BENCHMARK(BM_RejectBadSignature);

void BM_RejectOverVerificationLimit(benchmark::State& state) {
  Run(state, &TFixture::Bad, TSignatureVerdict::OverLimit, false);
}
BENCHMARK(BM_RejectOverVerificationLimit);

constexpr int kBatch = 64;
constexpr int kPerSecond = 40000;
constexpr auto kFloodTime = std::chrono::seconds(2);

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Sends datagram from fd to 127.0.0.1:port at kPerSecond for kFloodTime, what is due each
// millisecond in one sendmmsg, as a flood from one host arrives; the number sent.
int64_t Flood(int fd, uint16_t port, const QByteArray& datagram) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  target.sin_port = htons(port);
  std::array<iovec, kBatch> data{};
  std::array<mmsghdr, kBatch> messages{};
  for (int i = 0; i < kBatch; ++i) {
    data[i] = {const_cast<char*>(datagram.constData()), size_t(datagram.size())};
    messages[i].msg_hdr.msg_name = &target;
    messages[i].msg_hdr.msg_namelen = sizeof target;
    messages[i].msg_hdr.msg_iov = &data[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const int64_t total =
      kPerSecond * std::chrono::duration_cast<std::chrono::seconds>(kFloodTime).count();
  int64_t sent = 0;
  for (int64_t tick = 1; sent < total; ++tick) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
    for (const int64_t due = std::min(total, tick * kPerSecond / 1000); sent < due;) {
      const int n =
          ::sendmmsg(fd, messages.data(), unsigned(std::min<int64_t>(kBatch, due - sent)), 0);
      if (n < 0 && errno == EAGAIN) break;  // the send queue is full: tried again next tick
      if (n <= 0) return sent;
      sent += n;
    }
  }
  return sent;
}

void ReportFlood(benchmark::State& state, int64_t sent, int64_t judged, double cpuSeconds) {
  state.counters["us_per_datagram"] = judged > 0 ? cpuSeconds / double(judged) * 1e6 : 0;
  state.counters["cpu_share"] = cpuSeconds / std::chrono::duration<double>(kFloodTime).count();
  state.counters["lost"] = double(sent - judged);
  state.SetItemsProcessed(judged);
}

// The anchor: a thread that waits in poll and reads what came with recvmmsg, nothing more.
void BM_Flood_BareRecv(benchmark::State& state) {
  const LoopbackUdp sender, receiver;
  if (!sender.Bound() || !receiver.Bound()) {
    state.SkipWithError("no loopback socket");
    return;
  }
  TFixture f;
  const TTestDatagram d =
      SignedCommand(QStringLiteral("x"), *TestKey(2), f.Now, QStringLiteral("127.0.0.1"),
                    receiver.Port(), sender.Port());
  int64_t sent = 0;
  std::atomic<int64_t> taken{0};
  double cpu = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      std::array<std::array<char, 8192>, kBatch> buffers;
      std::array<iovec, kBatch> data{};
      std::array<mmsghdr, kBatch> messages{};
      for (int i = 0; i < kBatch; ++i) {
        data[i] = {buffers[i].data(), buffers[i].size()};
        messages[i].msg_hdr.msg_iov = &data[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      const double before = ThreadCpuSeconds();
      while (!stop) {
        pollfd ready{receiver.Descriptor(), POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const int got =
            ::recvmmsg(receiver.Descriptor(), messages.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (got > 0) taken += got;
      }
      cpu = ThreadCpuSeconds() - before;
    });
    sent = Flood(sender.Descriptor(), receiver.Port(), d.Bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    reader.join();
  }
  ReportFlood(state, sent, taken, cpu);
}
BENCHMARK(BM_Flood_BareRecv)->Name("Flood/BareRecv")->Iterations(1)->UseRealTime();

// The agent trusts f.Console; which is the datagram's signer: the console (with its last byte
// flipped) or a stranger.
void FloodAgent(benchmark::State& state, bool trustedSigner) {
  const LoopbackUdp sender;
  TFixture f;
  QTemporaryDir share;
  TAgentThread thread;
  TClientAgentSetup options;
  options.Thread = &thread;
  options.ClientDir = share.path();
  options.FirstPort = 29300;
  options.BindAddress = QStringLiteral("127.0.0.1");
  options.Trust.TrustedKeys = {f.Console->PublicKey()};
  TClientAgent agent(options);
  if (!sender.Bound() || !agent.Start()) {
    state.SkipWithError("the agent did not start");
    return;
  }
  TTestDatagram d = SignedCommand(QStringLiteral("x"), trustedSigner ? *f.Console : *TestKey(2),
                                  f.Now, QStringLiteral("127.0.0.1"), agent.Port(), sender.Port());
  if (trustedSigner) d.Bytes[d.Bytes.size() - 1] = static_cast<char>(d.Bytes.back() ^ 1);
  double cpuBefore = 0, cpuAfter = 0;
  int64_t sent = 0, refused = 0;
  for (auto _ : state) {
    const int64_t before = agent.RefusedCommands();
    thread.Run([&] { cpuBefore = ThreadCpuSeconds(); });
    sent = Flood(sender.Descriptor(), uint16_t(agent.Port()), d.Bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    thread.Run([&] { cpuAfter = ThreadCpuSeconds(); });
    refused = agent.RefusedCommands() - before;
  }
  agent.Stop();
  ReportFlood(state, sent, refused, cpuAfter - cpuBefore);
}

void BM_Flood_AgentUnknownKey(benchmark::State& state) { FloodAgent(state, false); }
BENCHMARK(BM_Flood_AgentUnknownKey)->Name("Flood/Agent/UnknownKey")->Iterations(1)->UseRealTime();

void BM_Flood_AgentBadSignature(benchmark::State& state) { FloodAgent(state, true); }
BENCHMARK(BM_Flood_AgentBadSignature)
    ->Name("Flood/Agent/BadSignature")
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The agent's thread delivers events only while an application exists.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
