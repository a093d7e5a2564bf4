// What a signed "Restart" costs the client that receives it, on the receive path (the datagram
// decoded as the connection decodes it, then judged by the replay guard), beside the bare
// libsodium verification of the same bytes (the anchor: what every datagram cost before the
// cheap checks came first):
//   - accepted: a trusted key, verified (the console's own command);
//   - unknown key: refused by a table lookup, never verified;
//   - bad signature of a trusted key, within the source's allowance: verified, refused;
//   - the same over the source's allowance: refused before verifying.
//
//   build/bench/signedcommand_bench    (build with -DCMAKE_BUILD_TYPE=Release)

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "net/ReplayGuard.h"
#include "net/ServerUDPMessage.h"
#include "net/Signing_testutil.h"
#include "platform/MemoryStream.h"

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

}  // namespace

BENCHMARK_MAIN();
