// A datagram into the signature checks, as a client checks a command and a console an answer:
// the trailer's decoder must never crash or read outside the datagram, and only the datagram
// that was signed may verify.

#include <cstddef>
#include <cstdint>

#include "cluster/ClientInfo.h"
#include "net/Protocol.h"
#include "net/ReplayGuard.h"
#include "net/ServerUDPMessage.h"
#include "platform/Exceptions.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzSandbox.h"
#include "tests/fuzz/FuzzStreams.h"

using namespace tovrin;

namespace {

// The payload's length: the parameter of a command, the description of an answer.
std::optional<int32_t> PayloadSize(TUDPMessage& message) {
  TMemoryStream& contents = message.MsgContents();
  // Rewound so that the position after parsing is the payload's length counted from the start of
  // the contents.
  contents.SetPosition(0);
  if (message.MsgType() == umtInfo) {
    TClientInfo info;
    if (!info.ReadFromStream(contents)) return std::nullopt;
    return static_cast<int32_t>(contents.Position());
  }
  // The parameter itself is dropped; only how far reading it moved the position matters.
  if (!protocol::ReadCommandParam(contents)) return std::nullopt;
  return static_cast<int32_t>(contents.Position());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Needed before PayloadSize builds a TClientInfo, which asks for this machine's values through
  // the sandbox's INI files.
  FuzzSandboxRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAllocationWatch watch(size);
  auto stream = StreamOf(data, size);
  TUDPMessage message;
  // A message can be refused by returning false or by EReadError; both end the run without a
  // finding.
  try {
    if (!message.ReadFromStream(*stream)) return 0;
  } catch (const EReadError&) {
    return 0;
  }
  // Without a readable payload there is no length to hand to the checks below, so the run ends
  // here.
  const std::optional<int32_t> payload = PayloadSize(message);
  if (!payload) return 0;
  const QByteArray datagram(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const auto contentsSize = static_cast<int32_t>(message.MsgContents().Size());
  // The domain follows the message type: umtInfo is checked as an answer, every other type as a
  // command.
  const TSignDomain domain =
      message.MsgType() == umtInfo ? TSignDomain::Answer : TSignDomain::Command;
  const TTrailerCheck check = CheckSignedDatagram(datagram, contentsSize, *payload, domain);
  // Comparing the two conditions tests both directions: Valid or BadSignature without a signer
  // fails, and so does any other status with one.
  FuzzCheck((check.Status == TTrailerStatus::Valid ||
             check.Status == TTrailerStatus::BadSignature) == check.Signer.has_value(),
            "a signer exactly for a whole trailer");
  FuzzCheck((ReadSignedTrailer(datagram, contentsSize, *payload).Status ==
             TTrailerStatus::Unverified) == check.Signer.has_value(),
            "the unverified read finds the same whole trailers");

  TReplayGuardOptions options;
  // A fixed clock makes the verdict depend on the input alone, so a finding can be repeated.
  options.Clock = [] { return int64_t{1798000000000}; };
  // New for each input, so that nonces recorded for an earlier one cannot turn this one into a
  // replay.
  TReplayGuard guard(options);
  // Accepts every key, so that a refusal never comes from the choice of key.
  const auto anyKey = [](const TPublicKey&) { return true; };
  const QStringList local = {QStringLiteral("127.0.0.1")};
  // Refused before verifying, a datagram records nothing and never passes.
  const auto noVerification = [] { return false; };
  // Runs first on the guard that the real check uses next; the nonce count of 0 shows that it left
  // nothing behind to make that check a replay.
  const TSignatureVerdict unverified =
      guard.Check(datagram, contentsSize, *payload, domain, anyKey, local, 21000, noVerification)
          .Verdict;
  FuzzCheck(unverified != TSignatureVerdict::Accepted &&
                unverified != TSignatureVerdict::BadSignature && guard.NonceCount() == 0,
            "no signature passes or fails unchecked");
  const TSignatureResult first =
      guard.Check(datagram, contentsSize, *payload, domain, anyKey, local, 21000);
  // Other verdicts are legal for arbitrary bytes, and a valid signature that was refused is not a
  // finding.
  if (first.Verdict == TSignatureVerdict::Accepted) {
    FuzzCheck(check.Status == TTrailerStatus::Valid, "only a valid signature is accepted");
    // Needs the same guard as the accepted check, since the replay is recognised by what that
    // check recorded.
    FuzzCheck(guard.Check(datagram, contentsSize, *payload, domain, anyKey, local, 21000).Verdict ==
                  TSignatureVerdict::Replayed,
              "the same datagram twice is a replay");
  }
  return 0;
}
