/*
 * Decides whether a signed datagram may be acted on and remembers the nonces of those accepted.
 * Inspect reads the trailer and runs the checks up to the signature, Record stores the nonce under
 * its key, and Check does both. A key's nonces are held twice, as a set to find repeats and by
 * time stamp to let the oldest go, and Forget removes from both together. NewestLetGoMs covers
 * what was let go, so an old datagram turns from replayed to stale and is refused either way.
 */
#include "net/ReplayGuard.h"

#include <algorithm>
#include <cstring>

namespace tovrin {

QString SignatureVerdictText(TSignatureVerdict verdict) {
  switch (verdict) {
    case TSignatureVerdict::Accepted:
      return QStringLiteral("accepted");
    case TSignatureVerdict::Unsigned:
      return QStringLiteral("unsigned");
    case TSignatureVerdict::Malformed:
      return QStringLiteral("malformed signature");
    case TSignatureVerdict::UnknownKey:
      return QStringLiteral("unknown key");
    case TSignatureVerdict::BadSignature:
      return QStringLiteral("bad signature");
    case TSignatureVerdict::Stale:
      return QStringLiteral("stale");
    case TSignatureVerdict::Replayed:
      return QStringLiteral("replayed");
    case TSignatureVerdict::WrongDestination:
      return QStringLiteral("wrong destination");
    case TSignatureVerdict::OverLimit:
      return QStringLiteral("over the limit of signature checks");
  }
  return QString();
}

TReplayGuard::TReplayGuard(TReplayGuardOptions options) : FOptions(std::move(options)) {}

int64_t TReplayGuard::Now() {
  // Readings of 100, 90 and 110 give 100, 100 and 110.
  FNewestNowMs = std::max(FNewestNowMs, FOptions.Clock());
  return FNewestNowMs;
}

void TReplayGuard::Forget(TKeyNonces& nonces, int64_t now) const {
  // A nonce older than the window is refused as stale anyway, since the window never goes back.
  const int64_t oldest = now - FOptions.WindowMs;
  // The map is ordered by stamp, so the loop may stop at the first entry that can stay.
  while (!nonces.ByTime.empty() && (nonces.ByTime.begin()->first < oldest ||
                                    nonces.ByTime.size() > FOptions.MaxNoncesPerKey)) {
    const auto first = nonces.ByTime.begin();
    nonces.NewestLetGoMs = std::max(nonces.NewestLetGoMs, first->first);
    nonces.Seen.erase(first->second);
    nonces.ByTime.erase(first);
  }
}

TSignatureResult TReplayGuard::Inspect(const QByteArray& datagram, int32_t contentsSize,
                                       int32_t payloadSize, TSignDomain domain,
                                       const TKeyTest& trusted, const QStringList& localAddresses,
                                       int32_t localPort, const std::function<bool()>& mayVerify) {
  TTrailerCheck check = ReadSignedTrailer(datagram, contentsSize, payloadSize);
  TSignatureResult result{TSignatureVerdict::Unsigned, std::move(check.Signer)};
  if (check.Status == TTrailerStatus::Unsigned) return result;
  if (check.Status != TTrailerStatus::Unverified) {
    result.Verdict = TSignatureVerdict::Malformed;
    return result;
  }
  const TSignedBy& signer = *result.Signer;
  const auto verdict = [&]() {
    // An empty test trusts no key.
    if (!trusted || !trusted(signer.Key)) return TSignatureVerdict::UnknownKey;
    if (signer.DestPort != localPort || !localAddresses.contains(signer.DestIP))
      return TSignatureVerdict::WrongDestination;
    const int64_t now = Now();
    // find, not [], so that inspecting adds no entry for the key.
    const auto known = FKeys.find(signer.KeyID);
    // Both ends of the window belong to it: at 60000 ms a stamp 60000 away passes and one 60001
    // away is stale. The comparison with NewestLetGoMs includes equality, because a forgotten
    // nonce may bear that very stamp.
    if (signer.TimeMs < FOptions.NotBeforeMs || signer.TimeMs < now - FOptions.WindowMs ||
        signer.TimeMs > now + FOptions.WindowMs ||
        (known != FKeys.end() && signer.TimeMs <= known->second.NewestLetGoMs))
      return TSignatureVerdict::Stale;
    if (known != FKeys.end() && known->second.Seen.contains(signer.Nonce))
      return TSignatureVerdict::Replayed;
    if (mayVerify && !mayVerify()) return TSignatureVerdict::OverLimit;
    if (!VerifySignedDatagram(datagram, domain, signer.Key)) return TSignatureVerdict::BadSignature;
    return TSignatureVerdict::Accepted;
  };
  result.Verdict = verdict();
  return result;
}

void TReplayGuard::Record(const TSignedBy& signer) {
  TKeyNonces& nonces = FKeys[signer.KeyID];
  // A nonce already there must not get a second ByTime entry, or Forget's paired erases would no
  // longer match.
  if (!nonces.Seen.insert(signer.Nonce).second) return;
  nonces.ByTime.emplace(signer.TimeMs, signer.Nonce);
  // Forget runs only here, so a key that records nothing more keeps its expired nonces, and
  // NonceCount counts them.
  Forget(nonces, Now());
}

TSignatureResult TReplayGuard::Check(const QByteArray& datagram, int32_t contentsSize,
                                     int32_t payloadSize, TSignDomain domain,
                                     const TKeyTest& trusted, const QStringList& localAddresses,
                                     int32_t localPort, const std::function<bool()>& mayVerify) {
  TSignatureResult result = Inspect(datagram, contentsSize, payloadSize, domain, trusted,
                                    localAddresses, localPort, mayVerify);
  if (result.Verdict == TSignatureVerdict::Accepted) Record(*result.Signer);
  return result;
}

size_t TReplayGuard::NonceCount() const {
  size_t count = 0;
  for (const auto& [id, nonces] : FKeys) count += nonces.Seen.size();
  return count;
}

TKeyTest TrustedKeyTest(std::vector<TPublicKey> keys) {
  // The test owns its copy of the list; an empty list accepts no key.
  return [keys = std::move(keys)](const TPublicKey& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
}

}  // namespace tovrin
