#include "history/SampleCodec.h"

#include <limits>

namespace tovrin {

namespace {

constexpr int64_t kHourMs = 3600000;

enum : uint8_t {
  kNotResponding = 1,
  kVerified = 2,
  kTime = 4,
  kAnswer = 8,
  kJobsDone = 16,
  kPosition = 32,
  kQueue = 64,
  kJob = 128,
};

void PutVarint(QByteArray& AOut, uint64_t AValue) {
  while (AValue >= 0x80) {
    AOut.append(char((AValue & 0x7f) | 0x80));
    AValue >>= 7;
  }
  AOut.append(char(AValue));
}

void PutSigned(QByteArray& AOut, int64_t AValue) {
  PutVarint(AOut, (uint64_t(AValue) << 1) ^ uint64_t(AValue >> 63));
}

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
    int64_t delta = 0, value = 0;
    if (!Signed(delta) || __builtin_add_overflow(int64_t(AField), delta, &value) ||
        value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
      return false;
    AField = int32_t(value);
    return true;
  }
  // AByteCount bytes, only when that many are left.
  bool Bytes(uint64_t AByteCount, QByteArray& AValue) {
    if (AByteCount > uint64_t(Left())) return false;
    AValue = QByteArray(reinterpret_cast<const char*>(FAt), qsizetype(AByteCount));
    FAt += AByteCount;
    return true;
  }
  bool Version() {
    uint8_t version = 0;
    return Byte(version) && version == kHistoryFormatVersion;
  }

 private:
  const uint8_t* FAt;
  const uint8_t* FEnd;
};

// One sample against ALast (and its step); ALast becomes it.
bool ReadSample(TReader& AIn, THistorySample& ALast, int64_t& ALastStep) {
  uint8_t header = 0;
  if (!AIn.Byte(header)) return false;
  THistorySample sample = ALast;
  sample.State = (header & kNotResponding) ? hsNotResponding : hsResponding;
  sample.Verified = (header & kVerified) != 0;
  int64_t step = ALastStep;
  if (header & kTime) {
    int64_t change = 0;
    if (!AIn.Signed(change) || __builtin_add_overflow(step, change, &step)) return false;
  }
  if (__builtin_add_overflow(ALast.Time, step, &sample.Time)) return false;
  if ((header & kAnswer) && !AIn.Delta32(sample.AnswerMs)) return false;
  if ((header & kJobsDone) && !AIn.Delta32(sample.JobsDone)) return false;
  if ((header & kPosition) && !AIn.Delta32(sample.CurrentJobPos)) return false;
  if ((header & kQueue) && !AIn.Delta32(sample.JobQueueLength)) return false;
  if (header & kJob) {
    uint64_t length = 0;
    QByteArray text;
    if (!AIn.Varint(length) || !AIn.Bytes(length, text)) return false;
    sample.CurrentJob = QString::fromUtf8(text);
  }
  ALast = sample;
  ALastStep = step;
  return true;
}

THistorySample BlockOrigin(int64_t AStart) {
  THistorySample origin;
  origin.Time = AStart;
  return origin;
}

}  // namespace

TBlockEncoder::TBlockEncoder(int64_t AStart) : FStart(AStart), FLast(BlockOrigin(AStart)) {
  FBytes.append(char(kHistoryFormatVersion));
}

void TBlockEncoder::Add(const THistorySample& ASample) {
  const int64_t step = ASample.Time - FLast.Time;
  uint8_t header = 0;
  if (ASample.State == hsNotResponding) header |= kNotResponding;
  if (ASample.Verified) header |= kVerified;
  if (step != FLastStep) header |= kTime;
  if (ASample.AnswerMs != FLast.AnswerMs) header |= kAnswer;
  if (ASample.JobsDone != FLast.JobsDone) header |= kJobsDone;
  if (ASample.CurrentJobPos != FLast.CurrentJobPos) header |= kPosition;
  if (ASample.JobQueueLength != FLast.JobQueueLength) header |= kQueue;
  if (ASample.CurrentJob != FLast.CurrentJob) header |= kJob;
  FBytes.append(char(header));
  if (header & kTime) PutSigned(FBytes, step - FLastStep);
  if (header & kAnswer) PutSigned(FBytes, int64_t(ASample.AnswerMs) - FLast.AnswerMs);
  if (header & kJobsDone) PutSigned(FBytes, int64_t(ASample.JobsDone) - FLast.JobsDone);
  if (header & kPosition) PutSigned(FBytes, int64_t(ASample.CurrentJobPos) - FLast.CurrentJobPos);
  if (header & kQueue) PutSigned(FBytes, int64_t(ASample.JobQueueLength) - FLast.JobQueueLength);
  if (header & kJob) {
    const QByteArray text = ASample.CurrentJob.toUtf8();
    PutVarint(FBytes, uint64_t(text.size()));
    FBytes.append(text);
  }
  FLast = ASample;
  FLastStep = step;
}

bool DecodeBlock(const QByteArray& ABytes, int64_t AStart, std::vector<THistorySample>& ASamples) {
  TReader in(ABytes);
  if (!in.Version()) return false;
  THistorySample last = BlockOrigin(AStart);
  int64_t step = 0;
  while (!in.AtEnd()) {
    if (!ReadSample(in, last, step)) return false;
    ASamples.push_back(last);
  }
  return true;
}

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
  if (!in.Version()) return false;
  std::vector<THistorySample> one;
  while (!in.AtEnd()) {
    uint64_t client = 0, length = 0;
    QByteArray block;
    if (!in.Varint(client) || client > uint64_t(std::numeric_limits<int64_t>::max()) ||
        !in.Varint(length) || !in.Bytes(length, block))
      return false;
    one.clear();
    if (!DecodeBlock(block, ATime, one) || one.size() != 1) return false;
    ASamples.push_back(TStagedSample{int64_t(client), one.front()});
  }
  return true;
}

QByteArray EncodeRollupDay(int64_t ADay, const std::vector<THourRollup>& AHours) {
  QByteArray out;
  out.append(char(kHistoryFormatVersion));
  for (const THourRollup& hour : AHours) {
    out.append(char((hour.Hour - ADay) / kHourMs));
    for (int64_t value :
         {int64_t(hour.Ticks), int64_t(hour.RespondingTicks), int64_t(hour.AnswerMsMin) + 1,
          int64_t(hour.AnswerMsMax) + 1, int64_t(hour.AnswerMsMean) + 1, int64_t(hour.JobsDoneLast),
          int64_t(hour.JobsDoneMin), int64_t(hour.JobQueueMax)})
      PutSigned(out, value);
  }
  return out;
}

bool DecodeRollupDay(const QByteArray& ABytes, int64_t ADay, std::vector<THourRollup>& AHours) {
  TReader in(ABytes);
  if (!in.Version()) return false;
  int previous = -1;
  while (!in.AtEnd()) {
    uint8_t hourOfDay = 0;
    if (!in.Byte(hourOfDay) || hourOfDay > 23 || int(hourOfDay) <= previous) return false;
    previous = hourOfDay;
    THourRollup hour;
    hour.Hour = ADay + hourOfDay * kHourMs;
    int32_t answerMin = 0, answerMax = 0, answerMean = 0;
    for (int32_t* field : {&hour.Ticks, &hour.RespondingTicks, &answerMin, &answerMax, &answerMean,
                           &hour.JobsDoneLast, &hour.JobsDoneMin, &hour.JobQueueMax})
      if (!in.Delta32(*field) || *field < 0) return false;
    hour.AnswerMsMin = answerMin - 1;
    hour.AnswerMsMax = answerMax - 1;
    hour.AnswerMsMean = answerMean - 1;
    AHours.push_back(hour);
  }
  return true;
}

}  // namespace tovrin
