#pragma once
// TAnswerCheck: what the console makes of a client's signature on a "Client_Info" answer.
//
// A client with a key of its own signs its answers (net/SignedDatagram.h). The console pins
// each client's key on first sight (roster/KnownClients.h) and from then on holds the client
// verified while its answers carry that key, were signed for this console's address and port,
// answer a request this console sent to that client (their ReplyID), and were not seen before.
// So a recorded answer cannot be played back later or to another request, and a forged one
// cannot pass for the client's.
//
// The request binds an answer's freshness; the time stamp only tells the client's clock. A stamp
// within the time window is also held against every nonce the key signed within it (the replay
// guard); one outside it (a client whose clock is off, up to SkewTakenAtMostMs) is taken all the
// same, since each answer's nonce is kept with the request it answers for as long as that request
// is one of the last few, which is as long as an answer to it could be taken. The first such
// answer of a client carries a warning naming how far its clock is off.
//
// A key is pinned on first sight only when the answer came from the address it declares (anyone
// can declare it) and answers a request of ours to that address; a nonce is recorded only for a
// Verified answer, so forged answers signed with other keys cannot push the client's out.
//
//   verdict     the answer is   the client is
//   Verified    taken           verified
//   Unsigned    taken, unless the client is verified, has a pinned key (also one pinned by an
//               earlier run) or signed answers are required: then
//               ignored          as before
//               (also a signed answer that may not pin its key: it came from another address)
//   KeyChanged  ignored; the client is no longer verified, and the operator is warned: the pin
//               is kept until the operator removes its line from the known-clients file
//   Refused     ignored (a bad or malformed signature, another destination, stale, replayed,
//               or no request of ours) as before
// Window thread only.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cluster/ClientAddress.h"
#include "net/ReplayGuard.h"
#include "roster/KnownClients.h"

namespace tovrin {

enum class TAnswerVerdict { Verified, Unsigned, KeyChanged, Refused };

struct TAnswerResult {
  TAnswerVerdict Verdict = TAnswerVerdict::Unsigned;
  // Whether the answer may change what the roster shows of the client.
  bool Take = true;
  // For the log: why it was refused, or the key's ID and what became of it; empty for a plain
  // unsigned answer.
  QString Note;
  // Of a Verified answer: the ID of the key it carries, and its time stamp minus this machine's
  // clock when it was judged (how far the client's clock is ahead, in ms).
  QString KeyID = {};
  std::optional<int64_t> ClockSkewMs = {};
  // Once per client: its clock lies outside the time window, by how much.
  QString ClockWarning = {};
};

struct TAnswerCheckOptions {
  // Unsigned answers (and those of a changed key) are ignored altogether.
  bool RequireSignedAnswers = false;
  // How far an answer's time stamp may lie from this machine's clock for the replay guard, and
  // how far at all: past a day a stamp is more likely an old recording than a clock.
  int64_t WindowMs = 60000;
  int64_t SkewTakenAtMostMs = 86400000;
  std::function<int64_t()> Clock = UnixTimeMs;
  // Nonces of verified answers kept per client key (TReplayGuardOptions::MaxNoncesPerKey).
  size_t MaxNoncesPerKey = 100000;
  // The known-clients file; empty: DefaultKnownClientsPath().
  QString KnownClientsPath;
};

class TAnswerCheck {
 public:
  explicit TAnswerCheck(TAnswerCheckOptions AOptions = {});

  // Remembers a request this console sent to AClient (the last few per client are kept).
  void RequestSent(const TClientAddress& AClient, int32_t AMessageID);
  // Judges an answer that declares AClient and came from ASourceIP, whose contents (ContentsSize
  // bytes, the last of ADatagram) began with a description of APayloadSize bytes. ALocalAddresses
  // and ALocalPort: where this console listens.
  TAnswerResult Check(const TClientAddress& AClient, const QString& ASourceIP, int32_t AReplyID,
                      const QByteArray& ADatagram, int32_t AContentsSize, int32_t APayloadSize,
                      const QStringList& ALocalAddresses, int32_t ALocalPort);
  // Whether the client's last answer that was taken was verified.
  bool Verified(const TClientAddress& AClient) const { return FVerified.contains(AClient); }
  // Forgets what was verified of a client that is no longer listed (its pin stays).
  void Forget(const TClientAddress& AClient) { FVerified.remove(AClient); }
  int32_t VerifiedCount() const { return static_cast<int32_t>(FVerified.size()); }
  // Problems of the known-clients file, as log texts; emptied by reading.
  QStringList TakeProblems();

 private:
  TAnswerCheckOptions FOptions;
  TReplayGuard FGuard;
  std::unique_ptr<TKnownClients> FKnown;  // read at the first answer
  // The MessageIDs of the last few requests to each client, the oldest overwritten first, and
  // the nonces of the verified answers to them: a few bytes a client (nothing more for one that
  // does not sign), since every listed client is asked every tick and answers each attempt once.
  static constexpr size_t kRequestsKept = 8;
  // A request is sent at most 1 + 10 times within its tick.
  static constexpr size_t kAnswersPerRequest = 16;
  struct TAnswered {
    int32_t ReplyID;
    std::array<uint8_t, kNonceSize> Nonce;
  };
  struct TRecentRequests {
    std::array<int32_t, kRequestsKept> IDs{};
    std::vector<TAnswered> Answered;  // to the requests of IDs only
    uint8_t Count = 0;
    uint8_t Next = 0;
  };
  QSet<TClientAddress> FSkewWarned;
  QHash<TClientAddress, TRecentRequests> FRequests;
  QSet<TClientAddress> FVerified;
  qsizetype FProblemsTaken = 0;
};

}  // namespace tovrin
