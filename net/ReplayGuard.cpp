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
  }
  return QString();
}

TReplayGuard::TReplayGuard(TReplayGuardOptions options) : FOptions(std::move(options)) {}

void TReplayGuard::Forget(int64_t now) {
  // A nonce older than the window would be refused as stale anyway.
  const int64_t oldest = now - FOptions.WindowMs;
  while (!FByTime.empty() &&
         (FByTime.begin()->first < oldest || FByTime.size() > FOptions.MaxNonces)) {
    FSeen.erase(FByTime.begin()->second);
    FByTime.erase(FByTime.begin());
  }
}

TSignatureResult TReplayGuard::Check(const QByteArray& datagram, int32_t contentsSize,
                                     int32_t payloadSize, TSignDomain domain,
                                     const std::function<bool(const TPublicKey&)>& trusted,
                                     const QStringList& localAddresses, int32_t localPort) {
  TTrailerCheck check = CheckSignedDatagram(datagram, contentsSize, payloadSize, domain);
  TSignatureResult result{TSignatureVerdict::Unsigned, std::move(check.Signer)};
  switch (check.Status) {
    case TTrailerStatus::Unsigned:
      return result;
    case TTrailerStatus::Malformed:
      result.Verdict = TSignatureVerdict::Malformed;
      return result;
    case TTrailerStatus::BadSignature:
    case TTrailerStatus::Valid:
      break;
  }
  const TSignedBy& signer = *result.Signer;
  // An unknown key says nothing about the signature's worth: it is named first.
  if (!trusted || !trusted(signer.Key)) {
    result.Verdict = TSignatureVerdict::UnknownKey;
  } else if (check.Status == TTrailerStatus::BadSignature) {
    result.Verdict = TSignatureVerdict::BadSignature;
  } else if (signer.DestPort != localPort || !localAddresses.contains(signer.DestIP)) {
    result.Verdict = TSignatureVerdict::WrongDestination;
  } else {
    const int64_t now = FOptions.Clock();
    if (signer.TimeMs < FOptions.NotBeforeMs || signer.TimeMs < now - FOptions.WindowMs ||
        signer.TimeMs > now + FOptions.WindowMs) {
      result.Verdict = TSignatureVerdict::Stale;
    } else {
      Forget(now);
      TNonceKey key{};
      std::memcpy(key.data(), signer.KeyID.data(), kKeyIDSize);
      std::memcpy(key.data() + kKeyIDSize, signer.Nonce.data(), kNonceSize);
      if (!FSeen.insert(key).second) {
        result.Verdict = TSignatureVerdict::Replayed;
      } else {
        FByTime.emplace(signer.TimeMs, key);
        Forget(now);
        result.Verdict = TSignatureVerdict::Accepted;
      }
    }
  }
  return result;
}

std::function<bool(const TPublicKey&)> TrustedKeyTest(std::vector<TPublicKey> keys) {
  return [keys = std::move(keys)](const TPublicKey& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
}

}  // namespace tovrin
