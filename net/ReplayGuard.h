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
#include <limits>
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
  WrongDestination,
  OverLimit  // the caller allowed no more signature checks for now
};

// "accepted", "unsigned", "malformed signature", "unknown key", "bad signature", "stale",
// "replayed", "wrong destination", "over the limit of signature checks": the words of log lines
// and of tovrin-ctl.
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
  // Milliseconds since 1970 UTC. The guard never uses a reading older than the newest it had:
  // a clock stepped back does not move the window back over forgotten nonces.
  std::function<int64_t()> Clock = UnixTimeMs;
  // Nonces kept per key at most; past it the oldest go first, and every stamp at or below the
  // newest one let go is stale from then on, so that a flood cannot reopen the window.
  size_t MaxNoncesPerKey = 100000;
};

using TKeyTest = std::function<bool(const TPublicKey&)>;

class TReplayGuard {
 public:
  explicit TReplayGuard(TReplayGuardOptions options = {});

  // Checks a datagram, cheapest first so that what anyone can send without a trusted key costs
  // no signature check: the trailer is read (Unsigned, Malformed); the key is one that
  // `trusted` accepts (UnknownKey); the destination is `localPort` at one of `localAddresses`
  // (WrongDestination); the time stamp lies within the window, not before NotBeforeMs and above
  // every stamp of this key let go (Stale); the key's nonce was not recorded (Replayed);
  // `mayVerify`, when given, allows one more signature check (OverLimit); the signature
  // (BadSignature). Nothing is recorded: Record does that once every check of the caller passed.
  TSignatureResult Inspect(const QByteArray& datagram, int32_t contentsSize, int32_t payloadSize,
                           TSignDomain domain, const TKeyTest& trusted,
                           const QStringList& localAddresses, int32_t localPort,
                           const std::function<bool()>& mayVerify = {});
  // Remembers the nonce of an Accepted datagram's signer, so that it is Replayed from now on.
  void Record(const TSignedBy& signer);
  // Inspect, then Record when it was Accepted: for a receiver with no checks of its own.
  TSignatureResult Check(const QByteArray& datagram, int32_t contentsSize, int32_t payloadSize,
                         TSignDomain domain, const TKeyTest& trusted,
                         const QStringList& localAddresses, int32_t localPort,
                         const std::function<bool()>& mayVerify = {});

  // Nonces recorded, of all keys.
  size_t NonceCount() const;

 private:
  using TNonce = std::array<uint8_t, kNonceSize>;
  struct TKeyNonces {
    std::set<TNonce> Seen;
    std::multimap<int64_t, TNonce> ByTime;  // the same nonces by their time stamps
    int64_t NewestLetGoMs = std::numeric_limits<int64_t>::min();
  };
  int64_t Now();
  void Forget(TKeyNonces& nonces, int64_t now) const;

  TReplayGuardOptions FOptions;
  std::map<TKeyID, TKeyNonces> FKeys;
  int64_t FNewestNowMs = std::numeric_limits<int64_t>::min();
};

// A key test over a list of trusted keys.
TKeyTest TrustedKeyTest(std::vector<TPublicKey> keys);

}  // namespace tovrin
