#pragma once
// The packed forms of the history: a block of one client's ticks, a tick's samples of all
// clients (the staging form until the blocks are packed), and a day of a client's hourly
// roll-ups. SQLite keeps each as one BLOB, so that a day of 10,000 clients is some 1.4 million
// rows instead of 86 million.
//
// Integers are LEB128 varints, signed ones zig-zag mapped first. Every form starts with its
// version byte: 2 for blocks and ticks (1 is still read: it has no requests and no clock skew,
// which then read as 0, 0 and none), 1 for days of roll-ups.
//
// Block (of a client, for the block's start time S): samples until the end, times to the
// second (the milliseconds are dropped). In form 2 a sample whose header byte has bit 7 set is
// that byte alone: bits 0-3 the zig-zag change of answer time (-8 to 7), bits 4-6 the zig-zag
// change of the position's step (its change from the sample before, -4 to 3), everything else
// as in the previous sample with the same step of time, one attempt and none unanswered. Any
// other sample is
//   header byte: bit 0 not responding, bit 1 verified, bit 2 a byte of rare changes follows,
//   bit 3 a byte follows whose high and low nibbles are the zig-zag changes of answer time and
//   position (each from -8 to 7); bit 4 (form 2) the tick's attempts and unanswered attempts
//   follow, else they are 1 and 0; bit 5 (form 2) the clock skew changed;
//   rare byte: bit 0 time, bit 1 answer time, bit 2 position (each when not in the nibbles),
//   bit 3 jobs done, bit 4 queue length, bit 5 current job;
//   then the rare values in that order: the change of the step between samples in seconds (the
//   first step is from S), the signed changes of answer time, position, jobs done and queue
//   length from the previous sample (the first from -1, 0, 0, 0), the current job as its byte
//   count and UTF-8; then with bit 4 the attempts and the unanswered ones (varints), with bit 5
//   the clock skew: 0 for none, else 1 + the zig-zag change in ms from the previous skew (none
//   counting as 0). A field not given is as in the previous sample.
// Ticks come at a steady interval, answer times jitter and a job's position moves at a steady
// pace, so a tick costs one byte; a request that needed another attempt three more.
//
// Tick (staging): per client its id, the byte count of a one-sample block and that block.
//
// Day of roll-ups: per hour the hour of the day (0..23, rising), then ticks, ticks not
// responding, answer min + 1, max + 1, mean + 1 (0 for unknown), the change of jobs done last
// from the hour before (the first from 0), jobs done last less its min, and queue max.
//
// The decoders never trust a count: each field is checked against the bytes left, nothing is
// reserved ahead, and they answer false for anything that is not the form (a sample list holds
// what was read before the fault).

#include <QByteArray>
#include <cstdint>
#include <vector>

#include "history/HistoryTypes.h"

namespace tovrin {

inline constexpr uint8_t kHistoryFormatVersion = 2;
inline constexpr uint8_t kRollupFormatVersion = 1;

// Appends samples to a block, keeping what the next one is compared with.
class TBlockEncoder {
 public:
  explicit TBlockEncoder(int64_t AStart);
  void Add(const THistorySample& ASample);
  const QByteArray& Bytes() const { return FBytes; }
  int64_t Start() const { return FStart; }
  bool Empty() const { return FBytes.size() <= 1; }

 private:
  int64_t FStart;
  QByteArray FBytes;
  THistorySample FLast;
  int64_t FLastStep = 0;
  int64_t FLastPositionStep = 0;
};

bool DecodeBlock(const QByteArray& ABytes, int64_t AStart, std::vector<THistorySample>& ASamples);

struct TStagedSample {
  int64_t Client = 0;
  THistorySample Sample;
};
QByteArray EncodeTick(int64_t ATime, const std::vector<TStagedSample>& ASamples);
bool DecodeTick(const QByteArray& ABytes, int64_t ATime, std::vector<TStagedSample>& ASamples);
// The sample of AClient in a tick, passing the others by unread; false when it holds none or
// does not read up to it.
bool FindInTick(const QByteArray& ABytes, int64_t ATime, int64_t AClient, THistorySample& ASample);

// ADay is the day's start; the roll-ups lie within it, in hour order.
QByteArray EncodeRollupDay(int64_t ADay, const std::vector<THourRollup>& AHours);
bool DecodeRollupDay(const QByteArray& ABytes, int64_t ADay, std::vector<THourRollup>& AHours);

}  // namespace tovrin
