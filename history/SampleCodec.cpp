/*
 * Packs samples, whole ticks and days of roll-ups into byte strings and reads them back. A sample
 * is written as its change from the one before: Add writes it, ReadSample and ReadCompact undo it,
 * and both sides keep the last sample, the time step and the position step, so a change to one
 * side needs its twin on the other. Ticks wrap one-sample blocks and lean on DecodeBlock. Stored
 * bytes are read through TReader, whose false at a cut or out-of-range value is passed up to the
 * caller.
 */
#include "history/SampleCodec.h"

#include <algorithm>
#include <limits>

namespace tovrin {

namespace {

constexpr int64_t kHourMs = 3600000;

// These values stand in stored rows, so changing one misreads existing history. The kRare* flags
// reuse low values because they have a byte of their own.
enum : uint8_t {
  // The header of a sample.
  kNotResponding = 1,
  kVerified = 2,
  kRare = 4,       // a byte of kRare* flags follows
  kNibbles = 8,    // a byte follows: the zig-zag changes of answer time (high) and position (low)
  kRequests = 16,  // form 2: attempts and unanswered follow, else 1 and 0
  kSkew = 32,      // form 2: the clock skew follows
  // Form 2: the whole sample is this byte, bits 0-3 the zig-zag change of answer time, bits 4-6
  // that of the position's step; everything else as before.
  kCompact = 128,
  // The flags of a rare change, each followed by its value in this order.
  kRareTime = 1,
  kRareAnswer = 2,
  kRarePosition = 4,
  kRareJobsDone = 8,
  kRareQueue = 16,
  kRareJob = 32,
};

// Zig-zag values below these fit four and three bits: -8 becomes 15 and fits, 8 becomes 16 and
// does not.
constexpr uint64_t kNibbleLimit = 16;
constexpr uint64_t kTurnLimit = 8;

// The lowest bit holds the sign: 4 gives 2, and 5 gives 2 ^ -1 = -3.
int64_t Unzig(uint64_t AValue) { return int64_t(AValue >> 1) ^ -int64_t(AValue & 1); }

// A sample's history within its block: the last one and the steps that led to it.
struct TBlockState {
  THistorySample Last;
  int64_t Step = 0;          // seconds from the sample before
  int64_t PositionStep = 0;  // the change of position from the sample before
};

// The low seven bits go first, the top bit marking that more follow: 300 becomes 0xAC 0x02. Zero
// still takes one byte.
void PutVarint(QByteArray& AOut, uint64_t AValue) {
  while (AValue >= 0x80) {
    AOut.append(char((AValue & 0x7f) | 0x80));
    AValue >>= 7;
  }
  AOut.append(char(AValue));
}

// Keeps small changes of either sign short: -3 becomes 5, one byte.
void PutSigned(QByteArray& AOut, int64_t AValue) {
  PutVarint(AOut, (uint64_t(AValue) << 1) ^ uint64_t(AValue >> 63));
}

// A cursor over bytes it does not own, so the QByteArray must outlive it. A failed read may
// already have moved FAt, so callers give up at the first false.
class TReader {
 public:
  explicit TReader(const QByteArray& ABytes)
      : FAt(reinterpret_cast<const uint8_t*>(ABytes.constData())), FEnd(FAt + ABytes.size()) {}
  bool AtEnd() const { return FAt == FEnd; }
  int64_t Left() const { return FEnd - FAt; }

  bool Byte(uint8_t& AValue) {
    if (FAt == FEnd) return false;
    AValue = *FAt++;
    return true;
  }
  bool Varint(uint64_t& AValue) {
    AValue = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t b = 0;
      if (!Byte(b)) return false;
      // The tenth byte may carry only the top bit.
      if (shift == 63 && b > 1) return false;
      AValue |= uint64_t(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool Signed(int64_t& AValue) {
    uint64_t raw = 0;
    if (!Varint(raw)) return false;
    AValue = int64_t(raw >> 1) ^ -int64_t(raw & 1);
    return true;
  }
  // A change that must leave AField within 32 bits.
  bool Delta32(int32_t& AField) {
    // The change is held in 64 bits because two 32-bit values can lie 4294967295 apart. AField
    // keeps its value on failure.
    int64_t delta = 0, value = 0;
    if (!Signed(delta) || __builtin_add_overflow(int64_t(AField), delta, &value) ||
        value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
      return false;
    AField = int32_t(value);
    return true;
  }
  // AByteCount bytes, only when that many are left.
  bool Bytes(uint64_t AByteCount, QByteArray& AValue) {
    // Compared before the copy, so a huge count from damaged bytes fails without allocating.
    if (AByteCount > uint64_t(Left())) return false;
    AValue = QByteArray(reinterpret_cast<const char*>(FAt), qsizetype(AByteCount));
    FAt += AByteCount;
    return true;
  }
  // Only after checking that ACount bytes are left.
  void Skip(uint64_t ACount) { FAt += ACount; }
  // The form's version, when it is one of [AOldest, ANewest].
  bool Version(uint8_t AOldest, uint8_t ANewest, uint8_t& AVersion) {
    return Byte(AVersion) && AVersion >= AOldest && AVersion <= ANewest;
  }

 private:
  const uint8_t* FAt;
  const uint8_t* FEnd;
};

bool AddChecked(int32_t& AField, int32_t AChange) {
  int32_t value = 0;
  if (__builtin_add_overflow(AField, AChange, &value)) return false;
  AField = value;
  return true;
}

bool ReadCount(TReader& AIn, int32_t& AValue) {
  uint64_t value = 0;
  if (!AIn.Varint(value) || value > uint64_t(std::numeric_limits<int32_t>::max())) return false;
  AValue = int32_t(value);
  return true;
}

// The step that leads from ALast to ASample, when both lie within 32 bits.
bool NextTime(const THistorySample& ALast, int64_t AStep, THistorySample& ASample) {
  // The step comes from stored bytes and may be any 64-bit number, so both operations are checked.
  // On failure ASample.Time may hold a wrapped value; callers pass a local copy and drop it.
  int64_t milliseconds = 0;
  return !__builtin_mul_overflow(AStep, int64_t(1000), &milliseconds) &&
         !__builtin_add_overflow(ALast.Time, milliseconds, &ASample.Time);
}

// Rebuilds a sample from its one byte. After a position step of 4, 0x92 means answer time +1 (bits
// 0-3 hold 2) and a turn of -1 (bits 4-6 hold 1), so the position moves by 3. AState.Step stays,
// since Add picks this form only for an equal step.
bool ReadCompact(uint8_t AHeader, TBlockState& AState) {
  THistorySample sample = AState.Last;
  sample.Attempts = 1;
  sample.Unanswered = 0;
  int64_t positionStep = 0, position = 0;
  if (!NextTime(AState.Last, AState.Step, sample) ||
      !AddChecked(sample.AnswerMs, int32_t(Unzig(AHeader & 15))) ||
      __builtin_add_overflow(AState.PositionStep, Unzig((AHeader >> 4) & 7), &positionStep) ||
      __builtin_add_overflow(int64_t(sample.CurrentJobPos), positionStep, &position) ||
      position < std::numeric_limits<int32_t>::min() ||
      position > std::numeric_limits<int32_t>::max())
    return false;
  sample.CurrentJobPos = int32_t(position);
  AState.Last = sample;
  AState.PositionStep = positionStep;
  return true;
}

// One sample of form AVersion; AState moves on to it.
bool ReadSample(TReader& AIn, uint8_t AVersion, TBlockState& AState) {
  // An unknown bit could announce values that would be misread as the next sample, so headers with
  // bits outside this set are refused.
  const uint8_t known =
      kNotResponding | kVerified | kRare | kNibbles | (AVersion >= 2 ? kRequests | kSkew : 0);
  uint8_t header = 0, rare = 0;
  if (!AIn.Byte(header)) return false;
  // Must come before the check against known, which lacks bit 7. In form 1 such a byte falls
  // through to that check and is refused.
  if (AVersion >= 2 && (header & kCompact)) return ReadCompact(header, AState);
  if ((header & ~known) != 0 || ((header & kRare) && (!AIn.Byte(rare) || rare == 0 || rare >= 64)))
    return false;
  // Refers into AState, and the skew and position step below still need the old sample, so
  // AState.Last is replaced at the very end.
  const THistorySample& ALast = AState.Last;
  THistorySample sample = ALast;
  if (AVersion >= 2) {
    sample.Attempts = 1;
    sample.Unanswered = 0;
  }
  sample.State = (header & kNotResponding) ? hsNotResponding : hsResponding;
  sample.Verified = (header & kVerified) != 0;
  if (header & kNibbles) {
    uint8_t both = 0;
    if (!AIn.Byte(both)) return false;
    if (!AddChecked(sample.AnswerMs, int32_t(Unzig(both >> 4))) ||
        !AddChecked(sample.CurrentJobPos, int32_t(Unzig(both & 15))))
      return false;
  }
  // Steps are stored as changes too: after steps of 10 s, one of 15 s comes as +5 and the next of
  // 10 s as -5.
  int64_t step = AState.Step;
  if (rare & kRareTime) {
    int64_t change = 0;
    if (!AIn.Signed(change) || __builtin_add_overflow(step, change, &step)) return false;
  }
  if (!NextTime(ALast, step, sample)) return false;
  // The flags tell which values follow but not where they lie, so these reads must keep the order
  // in which Add writes them.
  if ((rare & kRareAnswer) && !AIn.Delta32(sample.AnswerMs)) return false;
  if ((rare & kRarePosition) && !AIn.Delta32(sample.CurrentJobPos)) return false;
  if ((rare & kRareJobsDone) && !AIn.Delta32(sample.JobsDone)) return false;
  if ((rare & kRareQueue) && !AIn.Delta32(sample.JobQueueLength)) return false;
  if (rare & kRareJob) {
    uint64_t length = 0;
    QByteArray text;
    if (!AIn.Varint(length) || !AIn.Bytes(length, text)) return false;
    sample.CurrentJob = QString::fromUtf8(text);
  }
  if ((header & kRequests) &&
      (!ReadCount(AIn, sample.Attempts) || !ReadCount(AIn, sample.Unanswered)))
    return false;
  if (header & kSkew) {
    uint64_t coded = 0;
    if (!AIn.Varint(coded)) return false;
    // Zero is kept for no skew, so a change is stored one higher: none to 1500 is 3000 + 1, and
    // 1500 to -1500 is 5999 + 1.
    if (coded == 0) {
      sample.ClockSkewMs.reset();
    } else {
      int32_t skew = ALast.ClockSkewMs.value_or(0);
      const int64_t change = Unzig(coded - 1);
      int64_t value = 0;
      if (__builtin_add_overflow(int64_t(skew), change, &value) ||
          value < std::numeric_limits<int32_t>::min() ||
          value > std::numeric_limits<int32_t>::max())
        return false;
      sample.ClockSkewMs = int32_t(value);
    }
  }
  AState.PositionStep = int64_t(sample.CurrentJobPos) - ALast.CurrentJobPos;
  AState.Step = step;
  AState.Last = sample;
  return true;
}

// What the first sample is compared with, on both sides. Its default field values are thus part of
// the stored form: other defaults in THistorySample would alter what existing blocks read as.
THistorySample BlockOrigin(int64_t AStart) {
  THistorySample origin;
  origin.Time = HistoryFloor(AStart, 1000);
  return origin;
}

}  // namespace

TBlockEncoder::TBlockEncoder(int64_t AStart) : FStart(AStart), FLast(BlockOrigin(AStart)) {
  FBytes.append(char(kHistoryFormatVersion));
}

void TBlockEncoder::Add(const THistorySample& ASample) {
  THistorySample sample = ASample;
  // Floored before the step is taken, so that jitter below a second leaves a steady step: 10.04 s
  // and 20.08 s give 10 s.
  sample.Time = HistoryFloor(ASample.Time, 1000);
  const int64_t step = (sample.Time - FLast.Time) / 1000;
  const int64_t answer = int64_t(sample.AnswerMs) - FLast.AnswerMs;
  const int64_t position = int64_t(sample.CurrentJobPos) - FLast.CurrentJobPos;
  const auto zig = [](int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); };
  // A tick like the one before, but for a little change of answer time and of the position's
  // step, is its one byte.
  const int64_t turn = position - FLastPositionStep;
  // Each field the byte cannot carry must be tested here, one added later too, or its change is
  // lost unseen. Attempts are compared with 1 and 0, not with FLast, because ReadCompact sets them
  // so.
  if (sample.State == FLast.State && sample.Verified == FLast.Verified && step == FLastStep &&
      zig(answer) < kNibbleLimit && zig(turn) < kTurnLimit && sample.JobsDone == FLast.JobsDone &&
      sample.JobQueueLength == FLast.JobQueueLength && sample.CurrentJob == FLast.CurrentJob &&
      sample.Attempts == 1 && sample.Unanswered == 0 && sample.ClockSkewMs == FLast.ClockSkewMs) {
    FBytes.append(char(kCompact | zig(turn) << 4 | zig(answer)));
    FLast = sample;
    FLastPositionStep = position;
    return;
  }
  // Both changes share the byte or neither uses it: answer +1 with position +20 is written as two
  // rare values. When both are zero no byte is spent.
  const bool nibbles =
      (answer != 0 || position != 0) && zig(answer) < kNibbleLimit && zig(position) < kNibbleLimit;
  uint8_t rare = 0;
  if (step != FLastStep) rare |= kRareTime;
  if (!nibbles && answer != 0) rare |= kRareAnswer;
  if (!nibbles && position != 0) rare |= kRarePosition;
  if (sample.JobsDone != FLast.JobsDone) rare |= kRareJobsDone;
  if (sample.JobQueueLength != FLast.JobQueueLength) rare |= kRareQueue;
  if (sample.CurrentJob != FLast.CurrentJob) rare |= kRareJob;
  uint8_t header = 0;
  if (sample.State == hsNotResponding) header |= kNotResponding;
  if (sample.Verified) header |= kVerified;
  if (rare) header |= kRare;
  if (nibbles) header |= kNibbles;
  const bool requests = sample.Attempts != 1 || sample.Unanswered != 0;
  if (requests) header |= kRequests;
  // None and 0 differ here: a skew going from none to 0 is written, as 1.
  if (sample.ClockSkewMs != FLast.ClockSkewMs) header |= kSkew;
  FBytes.append(char(header));
  if (rare) FBytes.append(char(rare));
  if (nibbles) FBytes.append(char(zig(answer) << 4 | zig(position)));
  if (rare & kRareTime) PutSigned(FBytes, step - FLastStep);
  if (rare & kRareAnswer) PutSigned(FBytes, answer);
  if (rare & kRarePosition) PutSigned(FBytes, position);
  if (rare & kRareJobsDone) PutSigned(FBytes, int64_t(sample.JobsDone) - FLast.JobsDone);
  if (rare & kRareQueue) PutSigned(FBytes, int64_t(sample.JobQueueLength) - FLast.JobQueueLength);
  if (rare & kRareJob) {
    const QByteArray text = sample.CurrentJob.toUtf8();
    PutVarint(FBytes, uint64_t(text.size()));
    FBytes.append(text);
  }
  if (requests) {
    // Counts are never negative; a negative one (a caller's fault) is kept as 0.
    PutVarint(FBytes, uint64_t(std::max(0, sample.Attempts)));
    PutVarint(FBytes, uint64_t(std::max(0, sample.Unanswered)));
    sample.Attempts = std::max(0, sample.Attempts);
    sample.Unanswered = std::max(0, sample.Unanswered);
  }
  if (header & kSkew) {
    if (!sample.ClockSkewMs) {
      PutVarint(FBytes, 0);
    } else {
      const int64_t change = int64_t(*sample.ClockSkewMs) - FLast.ClockSkewMs.value_or(0);
      PutVarint(FBytes, ((uint64_t(change) << 1) ^ uint64_t(change >> 63)) + 1);
    }
  }
  // This state must equal what ReadSample keeps after these bytes, or the later samples of the
  // block come back wrong.
  FLast = sample;
  FLastStep = step;
  FLastPositionStep = position;
}

// AStart is not in the bytes, so it must be the one given to the encoder, or the times come out
// shifted. Samples are appended without clearing ASamples. A version byte alone is a valid, empty
// block.
bool DecodeBlock(const QByteArray& ABytes, int64_t AStart, std::vector<THistorySample>& ASamples) {
  TReader in(ABytes);
  uint8_t version = 0;
  if (!in.Version(1, kHistoryFormatVersion, version)) return false;
  TBlockState state{BlockOrigin(AStart)};
  while (!in.AtEnd()) {
    if (!ReadSample(in, version, state)) return false;
    ASamples.push_back(state.Last);
  }
  return true;
}

// Each sample is coded against ATime, not against its neighbour, so that one client can be read
// without the others.
QByteArray EncodeTick(int64_t ATime, const std::vector<TStagedSample>& ASamples) {
  QByteArray out;
  out.append(char(kHistoryFormatVersion));
  for (const TStagedSample& staged : ASamples) {
    TBlockEncoder one(ATime);
    one.Add(staged.Sample);
    PutVarint(out, uint64_t(staged.Client));
    PutVarint(out, uint64_t(one.Bytes().size()));
    out.append(one.Bytes());
  }
  return out;
}

bool DecodeTick(const QByteArray& ABytes, int64_t ATime, std::vector<TStagedSample>& ASamples) {
  TReader in(ABytes);
  uint8_t version = 0;
  if (!in.Version(1, kHistoryFormatVersion, version)) return false;
  std::vector<THistorySample> one;
  while (!in.AtEnd()) {
    uint64_t client = 0, length = 0;
    QByteArray block;
    if (!in.Varint(client) || client > uint64_t(std::numeric_limits<int64_t>::max()) ||
        !in.Varint(length) || !in.Bytes(length, block))
      return false;
    // DecodeBlock appends, so the sample before must go for the count of one to hold.
    one.clear();
    if (!DecodeBlock(block, ATime, one) || one.size() != 1) return false;
    ASamples.push_back(TStagedSample{int64_t(client), one.front()});
  }
  return true;
}

// Stops at the first entry of AClient, so damage behind it goes unnoticed. ASample is left alone
// on false.
bool FindInTick(const QByteArray& ABytes, int64_t ATime, int64_t AClient, THistorySample& ASample) {
  TReader in(ABytes);
  uint8_t version = 0;
  if (!in.Version(1, kHistoryFormatVersion, version)) return false;
  std::vector<THistorySample> one;
  while (!in.AtEnd()) {
    uint64_t client = 0, length = 0;
    // The length is checked here for both Skip and Bytes, which is why the result of Bytes below
    // is not tested.
    if (!in.Varint(client) || !in.Varint(length) || length > uint64_t(in.Left())) return false;
    if (client != uint64_t(AClient)) {
      in.Skip(length);
      continue;
    }
    QByteArray block;
    in.Bytes(length, block);
    if (!DecodeBlock(block, ATime, one) || one.size() != 1) return false;
    ASample = one.front();
    return true;
  }
  return false;
}

QByteArray EncodeRollupDay(int64_t ADay, const std::vector<THourRollup>& AHours) {
  QByteArray out;
  out.append(char(kRollupFormatVersion));
  int64_t lastDone = 0;
  for (const THourRollup& hour : AHours) {
    out.append(char((hour.Hour - ADay) / kHourMs));
    // An hour of 360 ticks with 350 responding gives 360 and 10; jobs done last 40 and min 30,
    // after an hour that ended at 25, give 15 and 10. The + 1 turns an unknown answer time of -1
    // into 0, so the reader can refuse negatives.
    for (int64_t value : {int64_t(hour.Ticks), int64_t(hour.Ticks) - hour.RespondingTicks,
                          int64_t(hour.AnswerMsMin) + 1, int64_t(hour.AnswerMsMax) + 1,
                          int64_t(hour.AnswerMsMean) + 1, int64_t(hour.JobsDoneLast) - lastDone,
                          int64_t(hour.JobsDoneLast) - hour.JobsDoneMin, int64_t(hour.JobQueueMax)})
      PutSigned(out, value);
    lastDone = hour.JobsDoneLast;
  }
  return out;
}

bool DecodeRollupDay(const QByteArray& ABytes, int64_t ADay, std::vector<THourRollup>& AHours) {
  TReader in(ABytes);
  uint8_t version = 0;
  if (!in.Version(kRollupFormatVersion, kRollupFormatVersion, version)) return false;
  // One below the first hour, so hour 0 passes the check that refuses falling and doubled hours.
  int previous = -1;
  int32_t lastDone = 0;
  while (!in.AtEnd()) {
    uint8_t hourOfDay = 0;
    if (!in.Byte(hourOfDay) || hourOfDay > 23 || int(hourOfDay) <= previous) return false;
    previous = hourOfDay;
    THourRollup hour;
    hour.Hour = ADay + hourOfDay * kHourMs;
    int32_t missed = 0, answerMin = 0, answerMax = 0, answerMean = 0, doneRange = 0;
    hour.JobsDoneLast = lastDone;
    for (int32_t* field : {&hour.Ticks, &missed, &answerMin, &answerMax, &answerMean})
      if (!in.Delta32(*field) || *field < 0) return false;
    if (missed > hour.Ticks || !in.Delta32(hour.JobsDoneLast) || !in.Delta32(doneRange) ||
        doneRange < 0 || !in.Delta32(hour.JobQueueMax) || hour.JobQueueMax < 0)
      return false;
    hour.RespondingTicks = hour.Ticks - missed;
    hour.AnswerMsMin = answerMin - 1;
    hour.AnswerMsMax = answerMax - 1;
    hour.AnswerMsMean = answerMean - 1;
    hour.JobsDoneMin = hour.JobsDoneLast;
    // A negative range was refused above, so this cannot overflow. Last 40 with range 10 gives min
    // 30.
    doneRange = -doneRange;
    if (!AddChecked(hour.JobsDoneMin, doneRange)) return false;
    lastDone = hour.JobsDoneLast;
    AHours.push_back(hour);
  }
  return true;
}

}  // namespace tovrin
