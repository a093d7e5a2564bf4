/*
 * Checks the packed forms from three sides: what is encoded must decode to equal values, a steady
 * tick must cost one byte, and hand-written bytes must be read or refused as the form says. Sample
 * and WithRequests build the inputs and RoundTrip sends them through a block; the byte strings
 * bypass the encoder, so they also catch a fault that encoder and decoder share.
 */
#include "history/SampleCodec.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace tovrin;

namespace {

// Rounded down to a multiple of the block length, so it is a block's start.
constexpr int64_t kStart = 1'800'000'000'000 / kHistoryBlockMs * kHistoryBlockMs;

// Attempts is set to 1 because that is what form 2 leaves unwritten; another value would add the
// two counts to each sample.
THistorySample Sample(int64_t ATime, int32_t AAnswer, int32_t ADone, int32_t APos,
                      const QString& AJob = "Job 1") {
  THistorySample s;
  s.Time = ATime;
  s.AnswerMs = AAnswer;
  s.JobsDone = ADone;
  s.CurrentJobPos = APos;
  s.CurrentJob = AJob;
  s.Attempts = 1;
  return s;
}

THistorySample WithRequests(THistorySample ASample, int32_t AAttempts, int32_t AUnanswered,
                            std::optional<int32_t> ASkewMs) {
  ASample.Attempts = AAttempts;
  ASample.Unanswered = AUnanswered;
  ASample.ClockSkewMs = ASkewMs;
  return ASample;
}

// Both sides get the same kStart, since the block does not hold it. A failed decode is reported,
// but what was read is still returned for the comparison.
std::vector<THistorySample> RoundTrip(const std::vector<THistorySample>& ASamples) {
  TBlockEncoder encoder(kStart);
  for (const THistorySample& s : ASamples) encoder.Add(s);
  std::vector<THistorySample> decoded;
  EXPECT_TRUE(DecodeBlock(encoder.Bytes(), kStart, decoded));
  return decoded;
}

TEST(SampleCodecTest, BlocksComeBackAsWritten) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Differs from its neighbours in state, verified and queue length at once. In the one-byte case
  // it follows the sample at 70 s, so the step there is -50 s and the next one +60 s.
  THistorySample down = Sample(kStart + 20000, -1, 5, 0, "");
  down.State = hsNotResponding;
  down.Verified = true;
  down.JobQueueLength = 7;
  const std::vector<std::vector<THistorySample>> cases = {
      {},
      {Sample(kStart, 3, 0, 0)},
      {Sample(kStart + 4000, 3, 0, 10), Sample(kStart + 14000, 5, 0, 20),
       Sample(kStart + 25000, 4, 1, 0, "作业 2"), Sample(kStart + 35000, 40, 1, 100, "作业 2")},
      {Sample(kStart + 1000, 3, 0, 0), down, Sample(kStart + 30000, 2, 5, 1, "")},
      // Extremes: every change overflows 32 bits and must still come back.
      {Sample(kStart, kMax, kMin, kMax), Sample(kStart + 1000, kMin, kMax, kMin),
       Sample(kStart + 599000, -1, 0, 0)},
      // Requests and clock skew: a retried and an unanswered tick, the skew coming, moving,
      // going and at its extremes.
      {WithRequests(Sample(kStart, 3, 0, 0), 2, 1, 1500),
       WithRequests(Sample(kStart + 10000, -1, 0, 0), 3, 3, -1500),
       WithRequests(Sample(kStart + 20000, 3, 0, 0), 1, 0, std::nullopt),
       WithRequests(Sample(kStart + 30000, 3, 0, 0), 0, 0, kMin),
       WithRequests(Sample(kStart + 40000, 3, 0, 0), kMax, kMax, kMax)},
      // One-byte ticks around others: a steady pace, a pace that changes, a job started anew,
      // a state that changes, a queue that grows.
      {Sample(kStart, 5, 0, 0), Sample(kStart + 10000, 7, 0, 4), Sample(kStart + 20000, 1, 0, 8),
       Sample(kStart + 30000, 2, 0, 11), Sample(kStart + 40000, 2, 0, 15),
       Sample(kStart + 50000, 2, 1, 0, "Job 2"), Sample(kStart + 60000, 9, 1, 3, "Job 2"),
       Sample(kStart + 70000, 9, 1, 6, "Job 2"), down, Sample(kStart + 80000, 9, 1, 9, "Job 2")},
      // Times going back (a clock set back) are kept as they came.
      {Sample(kStart + 5000, 1, 0, 0), Sample(kStart + 1000, 1, 0, 0)},
  };
  // Samples are compared whole, time included, so the cases above use times on the full second.
  for (const auto& samples : cases) EXPECT_EQ(RoundTrip(samples), samples);
  // Times are kept to the second.
  EXPECT_EQ(RoundTrip({Sample(kStart + 10999, 1, 0, 0)}),
            (std::vector{Sample(kStart + 10000, 1, 0, 0)}));
}

TEST(SampleCodecTest, ASteadyTickCostsOneByte) {
  TBlockEncoder encoder(kStart);
  qsizetype settled = 0;
  for (int i = 0; i < 60; ++i) {
    // Offsets of 0, 40 and 80 ms are floored away. The answer time runs from 20 to 24 and then
    // drops by 4, which zig-zags to 7 and fits; the position moves by 3 per tick, so its turn is
    // 0.
    THistorySample s = Sample(kStart + 10000 * i + (i % 3) * 40, 20 + (i % 5), 0, i * 3);
    s.ClockSkewMs = 2500;
    if (i == 30) s.Attempts = 2, s.Unanswered = 1;  // one retry
    encoder.Add(s);
    // Ticks 2 to 59 are then measured: 57 of one byte and the retried one.
    if (i == 1) settled = encoder.Bytes().size();  // the first values and the first step
  }
  // The answer time's jitter and the position's steady pace fit the one byte; the timer's jitter
  // is below a second. The retried tick is four: header, the nibbles of answer and position, and
  // its two counts.
  EXPECT_EQ(encoder.Bytes().size() - settled, 57 + 4);
}

// After the version, 0x06 is verified with rare changes and 0x0b names time, answer and jobs done:
// 0x14 is a step of 10, 0x0c is +6 from -1, 0x06 is +3. The last byte, 0x02, is a full header with
// no changes, so the step of 10 s repeats.
TEST(SampleCodecTest, ABlockOfTheFirstFormReadsWithoutRequestsOrSkew) {
  // Verified, 10 s after the start: answer 5 ms, 3 jobs done; then the same 10 s later.
  const QByteArray first("\x01\x06\x0b\x14\x0c\x06\x02", 7);
  std::vector<THistorySample> samples;
  ASSERT_TRUE(DecodeBlock(first, kStart, samples));
  THistorySample expected;
  expected.Time = kStart + 10000;
  expected.Verified = true;
  expected.AnswerMs = 5;
  expected.JobsDone = 3;
  THistorySample later = expected;
  later.Time += 10000;
  EXPECT_EQ(samples, (std::vector{expected, later}));
  samples.clear();
  // Under version 2 the same bytes would read as one attempt and none unanswered; the version
  // alone makes them fail.
  EXPECT_FALSE(DecodeBlock(QByteArray("\x01\x10\x01\x00", 4), kStart, samples))
      << "the first form has no requests";
}

TEST(SampleCodecTest, TicksAndRollupsComeBackAsWritten) {
  const std::vector<TStagedSample> tick = {{1, Sample(kStart, 3, 4, 5)},
                                           {7, Sample(kStart, -1, 0, 0, "")},
                                           {1'000'000, Sample(kStart, 2, 2, 2)}};
  std::vector<TStagedSample> decoded;
  ASSERT_TRUE(DecodeTick(EncodeTick(kStart, tick), kStart, decoded));
  // Fatal, because the loop below indexes decoded by the size of tick.
  ASSERT_EQ(decoded.size(), tick.size());
  for (size_t i = 0; i < tick.size(); ++i) {
    EXPECT_EQ(decoded[i].Client, tick[i].Client);
    EXPECT_EQ(decoded[i].Sample, tick[i].Sample);
  }

  const int64_t day = kStart / kHistoryDayMs * kHistoryDayMs;
  // Covers hours with gaps between them, unknown answer times, jobs done falling back to 0, and
  // hour 23, the last one accepted.
  const std::vector<THourRollup> hours = {
      {day, 360, 350, 1, 90, 12, 40, 30, 2},
      {day + 5 * kHistoryHourMs, 10, 0, -1, -1, -1, 0, 0, 0},
      {day + 23 * kHistoryHourMs, 1, 1, 0, 0, 0, std::numeric_limits<int32_t>::max(), 0, 9}};
  std::vector<THourRollup> back;
  ASSERT_TRUE(DecodeRollupDay(EncodeRollupDay(day, hours), day, back));
  EXPECT_EQ(back, hours);
}

TEST(SampleCodecTest, ForeignBytesAreRefusedAndCutOnesReadNoFurther) {
  TBlockEncoder encoder(kStart);
  for (int i = 0; i < 5; ++i)
    encoder.Add(Sample(kStart + 10000 * i, i, i, i, QString("Job %1").arg(i)));
  const QByteArray whole = encoder.Bytes();
  std::vector<THistorySample> all;
  ASSERT_TRUE(DecodeBlock(whole, kStart, all));
  // The result of the decode is not tested, because a cut between two samples leaves a valid
  // shorter block. What was read before the cut must still match.
  for (qsizetype n = 0; n < whole.size(); ++n) {
    std::vector<THistorySample> part;
    DecodeBlock(whole.left(n), kStart, part);
    ASSERT_LE(part.size(), all.size());
    for (size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i], all[i]);
  }

  std::vector<THistorySample> samples;
  std::vector<TStagedSample> staged;
  std::vector<THourRollup> hours;
  const QByteArray form = QByteArray(1, char(kHistoryFormatVersion));
  const QByteArray dayForm = QByteArray(1, char(kRollupFormatVersion));
  struct TCase {
    const char* What;
    QByteArray Bytes;
  };
  // Lengths are given because some strings hold zero bytes, and the literal before "ab" is split
  // so that the hex escape does not swallow those letters. The limits are passed narrowly where
  // possible: the attempts decode to 2147483648 and the skew to +2147483648, each one too many.
  const TCase blocks[] = {
      {"empty", QByteArray()},
      {"a newer version", QByteArray("\x03\x00", 2)},
      {"version 0", QByteArray("\x00\x00", 2)},
      {"overlong varint",
       form + QByteArray("\x04\x01\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 12)},
      {"job longer than the rest", form + QByteArray("\x04\x20\xff\xff\xff\xff\x0f"
                                                     "ab",
                                                     9)},
      {"answer beyond 32 bits", form + QByteArray("\x04\x02\xfe\xff\xff\xff\x1f", 7)},
      {"unknown header bit", form + QByteArray("\x40", 1)},
      {"attempts cut off", form + QByteArray("\x10\x01", 2)},
      {"attempts beyond 32 bits", form + QByteArray("\x10\x80\x80\x80\x80\x08\x00", 7)},
      {"skew beyond 32 bits", form + QByteArray("\x20\x81\x80\x80\x80\x10", 6)},
      {"rare byte without flags", form + QByteArray("\x04\x00", 2)},
      {"nibbles cut off", form + QByteArray("\x08", 1)},
  };
  for (const TCase& c : blocks) EXPECT_FALSE(DecodeBlock(c.Bytes, kStart, samples)) << c.What;
  EXPECT_FALSE(DecodeTick(form + QByteArray("\x01\x7f\x01", 3), kStart, staged))
      << "length past the end";
  // The entry's block is a lone version byte, which DecodeBlock accepts as empty; the demand for
  // exactly one sample refuses it.
  EXPECT_FALSE(DecodeTick(form + QByteArray("\x01\x01\x01", 3), kStart, staged))
      << "no sample in the entry";
  EXPECT_FALSE(DecodeRollupDay(dayForm + QByteArray("\x18", 1), 0, hours)) << "hour 24";
  // The encoder writes hours 1 and 0 as given, so the refusal comes from the decoder.
  EXPECT_FALSE(DecodeRollupDay(EncodeRollupDay(0, {{kHistoryHourMs}, {0}}), 0, hours))
      << "hours out of order";
}

}  // namespace
