#pragma once
// What the roster knows of a listed client's answers, beside its description.
//
// A client responds from its first accepted answer on. It stops responding when its request is
// due unanswered at a tick (the datagram left at least TRoster::kAnswerTimeMs before) or when its
// port is reported unreachable; it keeps its row and is asked again. Its next accepted answer
// makes it respond again; once it has missed DropAfterMissedTicks ticks in a row it is dropped.

#include <QString>
#include <cstdint>
#include <optional>

namespace tovrin {

struct TClientState {
  bool Responding = true;
  int32_t MissedTicks = 0;        // ticks in a row at which it left a due request unanswered
  double NotRespondingSince = 0;  // date-time in days (the roster's clock); 0 while responding
  double LastAnswer = 0;          // date-time in days of its last accepted answer
  double FirstSeen = 0;           // date-time in days of its first accepted answer since listed
  // From the last departure of the request that its last accepted answer settled to that answer,
  // in seconds (an answer cannot tell which attempt it answers: a retry's answer may be the
  // first attempt's, late). None for an answer to no request of this roster that it saw leave.
  std::optional<double> AnswerSeconds = {};
  // Of its last accepted answer when that was verified: the key's ID, and the answer's time
  // stamp minus this machine's clock in ms (how far the client's clock is ahead). Empty and none
  // for an unsigned answer.
  QString KeyID = {};
  std::optional<int64_t> ClockSkewMs = {};

  bool operator==(const TClientState&) const = default;
};

// How a listed client's "Client_Info" requests fared. Attempts counts every datagram sent,
// Retries those of them that repeated an unanswered request within its tick. Unanswered counts
// attempts known to have got no answer: all of a request that fell due unanswered, and the
// attempts before the last of a request that was answered (an answer cannot tell which attempt
// it answers). Attempts of a request still pending are in none of the two others.
struct TRequestCounts {
  uint64_t Attempts = 0;
  uint64_t Retries = 0;
  uint64_t Unanswered = 0;

  bool operator==(const TRequestCounts&) const = default;
};

// What the roster has refused since its creation. Each refusal is also a log line, limited per
// source.
struct TRosterCounters {
  uint64_t Unsolicited = 0;     // "Client_Info" answers from an address neither listed nor asked
  uint64_t ForeignAddress = 0;  // answers whose description names another address than the sender
  // What the roster did, for monitoring.
  uint64_t Ticks = 0;
  uint64_t RequestsSent = 0;  // "Client_Info" requests the connection took
  uint64_t Answers = 0;       // accepted answers
  uint64_t Retries = 0;       // requests sent again within their tick, unanswered till then
  uint64_t Drops[3] = {};     // per TDropReason
  double ScanSeconds = 0;     // how long the last presence scan took

  bool operator==(const TRosterCounters&) const = default;
};

}  // namespace tovrin
