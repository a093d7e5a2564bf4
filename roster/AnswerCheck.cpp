#include "roster/AnswerCheck.h"

#include <algorithm>

namespace tovrin {

namespace {

TReplayGuardOptions GuardOptions(const TAnswerCheckOptions& AOptions) {
  TReplayGuardOptions options;
  options.WindowMs = AOptions.WindowMs;
  options.Clock = AOptions.Clock;
  return options;
}

}  // namespace

TAnswerCheck::TAnswerCheck(TAnswerCheckOptions AOptions)
    : FOptions(std::move(AOptions)), FGuard(GuardOptions(FOptions)) {}

void TAnswerCheck::RequestSent(const TClientAddress& AClient, int32_t AMessageID) {
  // A tick's, a button's and a scan's requests can be in flight at once.
  TRecentRequests& recent = FRequests[AClient];
  recent.IDs[recent.Next] = AMessageID;
  recent.Next = static_cast<uint8_t>((recent.Next + 1) % kRequestsKept);
  if (recent.Count < kRequestsKept) ++recent.Count;
}

QStringList TAnswerCheck::TakeProblems() {
  if (!FKnown) return {};
  const QStringList& all = FKnown->Problems();
  const QStringList fresh = all.mid(FProblemsTaken);
  FProblemsTaken = all.size();
  return fresh;
}

TAnswerResult TAnswerCheck::Check(const TClientAddress& AClient, int32_t AReplyID,
                                  const QByteArray& ADatagram, int32_t AContentsSize,
                                  int32_t APayloadSize, const QStringList& ALocalAddresses,
                                  int32_t ALocalPort) {
  const auto anyKey = [](const TPublicKey&) { return true; };
  const TSignatureResult signature =
      FGuard.Check(ADatagram, AContentsSize, APayloadSize, TSignDomain::Answer, anyKey,
                   ALocalAddresses, ALocalPort);
  const bool wasVerified = Verified(AClient);
  // What an answer that proves nothing may do.
  const auto unverified = [&](TAnswerVerdict verdict, QString note) {
    const bool take = !FOptions.RequireSignedAnswers && !wasVerified;
    if (take) FVerified.remove(AClient);
    return TAnswerResult{verdict, take, std::move(note)};
  };
  if (signature.Verdict == TSignatureVerdict::Unsigned)
    return unverified(TAnswerVerdict::Unsigned,
                      wasVerified || FOptions.RequireSignedAnswers
                          ? QStringLiteral("unsigned answer ignored")
                          : QString());
  const QString keyID = signature.Signer ? KeyIDText(signature.Signer->KeyID) : QString();
  if (signature.Verdict != TSignatureVerdict::Accepted)
    return {TAnswerVerdict::Refused, false,
            QStringLiteral("answer refused: %1%2")
                .arg(SignatureVerdictText(signature.Verdict),
                     keyID.isEmpty() ? QString() : QStringLiteral(", key ") + keyID)};
  const auto asked = FRequests.constFind(AClient);
  if (asked == FRequests.constEnd() ||
      std::find(asked->IDs.begin(), asked->IDs.begin() + asked->Count, AReplyID) ==
          asked->IDs.begin() + asked->Count)
    return {TAnswerVerdict::Refused, false,
            QStringLiteral("answer refused: no request %1 of ours, key %2").arg(AReplyID).arg(keyID)};
  if (!FKnown)
    FKnown = std::make_unique<TKnownClients>(
        FOptions.KnownClientsPath.isEmpty() ? DefaultKnownClientsPath() : FOptions.KnownClientsPath);
  switch (FKnown->Check(AClient, signature.Signer->Key)) {
    case TPinResult::FirstSight:
      FVerified.insert(AClient);
      return {TAnswerVerdict::Verified, true,
              QStringLiteral("key %1 pinned on first sight in %2").arg(keyID, FKnown->Path())};
    case TPinResult::Match:
      FVerified.insert(AClient);
      return {TAnswerVerdict::Verified, true, QString()};
    case TPinResult::Changed:
      break;
  }
  const std::optional<TPublicKey> pinned = FKnown->Pinned(AClient);
  // Whatever the client showed before, it is not verified now.
  FVerified.remove(AClient);
  return TAnswerResult{
      TAnswerVerdict::KeyChanged, !FOptions.RequireSignedAnswers && !wasVerified,
      QStringLiteral("WARNING: the answer is signed by key %1, not by the pinned key %2; the "
                     "client is not verified until its line is removed from %3")
          .arg(keyID, pinned ? KeyIDText(pinned->ID()) : QString(), FKnown->Path())};
}

}  // namespace tovrin
