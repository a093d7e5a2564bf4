#include "roster/AnswerCheck.h"

#include <algorithm>
#include <cstdlib>

namespace tovrin {

namespace {

TReplayGuardOptions GuardOptions(const TAnswerCheckOptions& AOptions) {
  TReplayGuardOptions options;
  options.WindowMs = AOptions.WindowMs;
  options.Clock = AOptions.Clock;
  options.MaxNoncesPerKey = AOptions.MaxNoncesPerKey;
  return options;
}

}  // namespace

// FGuard is built from FOptions, which is declared before it and so is already filled.
TAnswerCheck::TAnswerCheck(TAnswerCheckOptions AOptions)
    : FOptions(std::move(AOptions)), FGuard(GuardOptions(FOptions)) {}

void TAnswerCheck::RequestSent(const TClientAddress& AClient, int32_t AMessageID) {
  // A tick's, a button's and a scan's requests can be in flight at once.
  TRecentRequests& recent = FRequests[AClient];
  // The nonces of a request that can no longer be answered go with it.
  const int32_t gone = recent.IDs[recent.Next];
  if (recent.Count == kRequestsKept && std::count(recent.IDs.begin(), recent.IDs.end(), gone) == 1)
    std::erase_if(recent.Answered,
                  [gone](const TAnswered& AAnswer) { return AAnswer.ReplyID == gone; });
  recent.IDs[recent.Next] = AMessageID;
  recent.Next = static_cast<uint8_t>((recent.Next + 1) % kRequestsKept);
  if (recent.Count < kRequestsKept) ++recent.Count;
}

QStringList TAnswerCheck::TakeProblems() {
  if (!FKnown) return {};
  const QStringList& all = FKnown->Problems();
  // The list of problems only grows, so the number already handed out marks where the new ones
  // begin: with 3 taken and 5 listed, the last 2 are returned.
  const QStringList fresh = all.mid(FProblemsTaken);
  FProblemsTaken = all.size();
  return fresh;
}

TAnswerResult TAnswerCheck::Check(const TClientAddress& AClient, const QString& ASourceIP,
                                  int32_t AReplyID, const QByteArray& ADatagram,
                                  int32_t AContentsSize, int32_t APayloadSize,
                                  const QStringList& ALocalAddresses, int32_t ALocalPort) {
  if (!FKnown)
    FKnown = std::make_unique<TKnownClients>(FOptions.KnownClientsPath.isEmpty()
                                                 ? DefaultKnownClientsPath()
                                                 : FOptions.KnownClientsPath);
  // Any key may sign: which one is the pin's business below. Nothing is recorded before then,
  // so answers signed with a forger's key cannot push a client's nonces out.
  const auto anyKey = [](const TPublicKey&) { return true; };
  const TSignatureResult signature =
      FGuard.Inspect(ADatagram, AContentsSize, APayloadSize, TSignDomain::Answer, anyKey,
                     ALocalAddresses, ALocalPort);
  const std::optional<TPublicKey> pinned = FKnown->Pinned(AClient);
  const bool wasVerified = Verified(AClient);
  // What an answer that proves nothing may do: a client with a pinned key signs, also when this
  // console has not seen it sign since it started.
  const bool takeUnproven = !FOptions.RequireSignedAnswers && !wasVerified && !pinned;
  const auto unverified = [&](TAnswerVerdict verdict, QString note) {
    if (takeUnproven) FVerified.remove(AClient);
    return TAnswerResult{verdict, takeUnproven, std::move(note), {}, {}};
  };
  if (signature.Verdict == TSignatureVerdict::Unsigned)
    return unverified(TAnswerVerdict::Unsigned,
                      takeUnproven ? QString() : QStringLiteral("unsigned answer ignored"));
  const QString keyID = signature.Signer ? KeyIDText(signature.Signer->KeyID) : QString();
  const std::optional<int64_t> skewMs =
      signature.Signer ? std::optional(signature.Signer->TimeMs - FOptions.Clock()) : std::nullopt;
  // Stale for its clock alone: its request and nonce tell whether it is fresh.
  const bool clockOff = signature.Verdict == TSignatureVerdict::Stale && skewMs &&
                        std::abs(*skewMs) > FOptions.WindowMs &&
                        std::abs(*skewMs) <= FOptions.SkewTakenAtMostMs;
  const auto refused = [&](const QString& AWhy) {
    return TAnswerResult{TAnswerVerdict::Refused,
                         false,
                         QStringLiteral("answer refused: %1, key %2").arg(AWhy, keyID),
                         {},
                         {}};
  };
  if (signature.Verdict != TSignatureVerdict::Accepted && !clockOff) {
    // A stale stamp is most often a client's clock that is off: say by how much.
    const QString skew =
        signature.Verdict == TSignatureVerdict::Stale && skewMs
            ? QStringLiteral(", its stamp %1 s %2 this clock")
                  .arg(QString::number(std::abs(*skewMs) / 1000.0, 'f', 1),
                       *skewMs > 0 ? QStringLiteral("ahead of") : QStringLiteral("behind"))
            : QString();
    return {TAnswerVerdict::Refused,
            false,
            QStringLiteral("answer refused: %1%2%3")
                .arg(SignatureVerdictText(signature.Verdict), skew,
                     keyID.isEmpty() ? QString() : QStringLiteral(", key ") + keyID),
            {},
            {}};
  }
  const auto asked = FRequests.find(AClient);
  if (asked == FRequests.end() || std::find(asked->IDs.begin(), asked->IDs.begin() + asked->Count,
                                            AReplyID) == asked->IDs.begin() + asked->Count)
    return refused(QStringLiteral("no request %1 of ours").arg(AReplyID));
  std::vector<TAnswered>& answered = asked->Answered;
  size_t answers = 0;
  for (const TAnswered& earlier : answered) {
    if (earlier.ReplyID != AReplyID) continue;
    if (earlier.Nonce == signature.Signer->Nonce)
      return refused(SignatureVerdictText(TSignatureVerdict::Replayed));
    ++answers;
  }
  if (answers >= kAnswersPerRequest)
    return refused(QStringLiteral("more answers to request %1 than it had attempts").arg(AReplyID));
  // The guard has checked the signature only of what lay within its window.
  if (clockOff && !VerifySignedDatagram(ADatagram, TSignDomain::Answer, signature.Signer->Key))
    return refused(SignatureVerdictText(TSignatureVerdict::BadSignature));
  const TPublicKey& key = signature.Signer->Key;
  if (!pinned && ASourceIP != AClient.IP)
    // Anyone can declare the client's address; a first pin needs the answer to come from it.
    return unverified(
        TAnswerVerdict::Unsigned,
        QStringLiteral("key %1 not pinned: the answer came from %2").arg(keyID, ASourceIP));
  if (!pinned || *pinned == key) {
    // The guard's memory follows its window; what lies outside is the request's to remember.
    if (!clockOff) FGuard.Record(*signature.Signer);
    answered.push_back({AReplyID, signature.Signer->Nonce});
    FVerified.insert(AClient);
    TAnswerResult verified{TAnswerVerdict::Verified, true, QString(), keyID, skewMs};
    if (clockOff && !FSkewWarned.contains(AClient)) {
      FSkewWarned.insert(AClient);
      verified.ClockWarning =
          QStringLiteral(
              "its clock is %1 s %2 this one; its answers are taken, but it refuses "
              "signed commands as stale until its clock is set")
              .arg(QString::number(std::llabs(*skewMs) / 1000),
                   *skewMs > 0 ? QStringLiteral("ahead of") : QStringLiteral("behind"));
    }
    if (pinned) return verified;
    FKnown->Check(AClient, key);
    verified.Note = QStringLiteral("key %1 pinned on first sight in %2").arg(keyID, FKnown->Path());
    return verified;
  }
  // Whatever the client showed before, it is not verified now.
  FVerified.remove(AClient);
  return TAnswerResult{
      TAnswerVerdict::KeyChanged,
      false,
      QStringLiteral("WARNING: the answer is signed by key %1, not by the pinned key %2; the "
                     "client is not verified until its line is removed from %3")
          .arg(keyID, KeyIDText(pinned->ID()), FKnown->Path()),
      {},
      {}};
}

}  // namespace tovrin
