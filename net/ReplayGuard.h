#pragma once
// The checks a receiver makes on a signed datagram beyond its signature: whose key it is, when
// it was signed, for whom, and whether it was seen before.
//
// A client that trusts consoles checks every "Restart" and "Shut_Down" with a TReplayGuard over
// the consoles' public keys; a console checks its clients' answers with one that accepts the key
// it has pinned for the sender. Window thread (or the agent's thread) only.

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "net/SignedDatagram.h"

namespace tovrin {

enum class TSignatureVerdict {
  Accepted,
  Unsigned,
  Malformed,
  UnknownKey,
  BadSignature,
  Stale,
  Replayed,
  WrongDestination
};

// "accepted", "unsigned", "malformed signature", "unknown key", "bad signature", "stale",
// "replayed", "wrong destination": the words of log lines and of tovrin-ctl.
QString SignatureVerdictText(TSignatureVerdict verdict);

struct TSignatureResult {
  TSignatureVerdict Verdict = TSignatureVerdict::Unsigned;
  std::optional<TSignedBy> Signer;  // whenever a whole trailer was found
};

struct TReplayGuardOptions {
  // How far a time stamp may lie from this machine's clock, either way.
  int64_t WindowMs = 60000;
  // Time stamps before this are stale: a client refuses what was signed before it started.
  int64_t NotBeforeMs = 0;
  // Milliseconds since 1970 UTC.
  std::function<int64_t()> Clock = UnixTimeMs;
  // Nonces kept at most; the oldest go first when the window alone does not bound them.
  size_t MaxNonces = 100000;
};

class TReplayGuard {
 public:
  explicit TReplayGuard(TReplayGuardOptions options = {});

  // Checks the datagram as CheckSignedDatagram does, then: the key is one that `trusted`
  // accepts, the destination is `localPort` at one of `localAddresses`, the time stamp lies
  // within the window and not before NotBeforeMs, and the key's nonce was not accepted before.
  // An accepted datagram's nonce is remembered, nothing else is.
  TSignatureResult Check(const QByteArray& datagram, int32_t contentsSize, int32_t payloadSize,
                         TSignDomain domain, const std::function<bool(const TPublicKey&)>& trusted,
                         const QStringList& localAddresses, int32_t localPort);

  size_t NonceCount() const { return FSeen.size(); }

 private:
  using TNonceKey = std::array<uint8_t, kKeyIDSize + kNonceSize>;
  void Forget(int64_t now);

  TReplayGuardOptions FOptions;
  std::set<TNonceKey> FSeen;
  std::multimap<int64_t, TNonceKey> FByTime;  // the same nonces by their time stamps
};

// A key test over a list of trusted keys.
std::function<bool(const TPublicKey&)> TrustedKeyTest(std::vector<TPublicKey> keys);

}  // namespace tovrin
