// The history's packed forms (history/SampleCodec.h): the first byte picks block, tick or day of
// roll-ups, the rest is the form's bytes. Whatever decodes must encode and decode to the same.

#include <cstddef>
#include <cstdint>

#include "history/SampleCodec.h"
#include "tests/fuzz/AllocationWatch.h"
#include "tests/fuzz/FuzzStreams.h"

using namespace tovrin;

namespace {

// Decoding and encoding must be given the same start, or the round trip would not compare like
// with like.
constexpr int64_t kStart = 1'800'000'000'000;

void Block(const QByteArray& ABytes) {
  std::vector<THistorySample> samples;
  if (!DecodeBlock(ABytes, kStart, samples)) return;
  // Takes the samples one by one in decoded order; Bytes is asked for only after the last Add.
  TBlockEncoder encoder(kStart);
  for (const THistorySample& s : samples) encoder.Add(s);
  std::vector<THistorySample> again;
  FuzzCheck(DecodeBlock(encoder.Bytes(), kStart, again), "a written block reads back");
  // Compares samples and not bytes, so an input packed differently from the encoder's own output
  // still passes if it decodes to the same.
  FuzzCheck(again == samples, "a block reads back equal");
}

void Tick(const QByteArray& ABytes) {
  std::vector<TStagedSample> samples;
  if (!DecodeTick(ABytes, kStart, samples)) return;
  std::vector<TStagedSample> again;
  FuzzCheck(DecodeTick(EncodeTick(kStart, samples), kStart, again), "a written tick reads back");
  // Must come before the loop, which indexes samples by the length of again.
  FuzzCheck(again.size() == samples.size(), "a tick reads back whole");
  for (size_t i = 0; i < again.size(); ++i)
    FuzzCheck(again[i].Client == samples[i].Client && again[i].Sample == samples[i].Sample,
              "a tick reads back equal");
}

void Day(const QByteArray& ABytes) {
  std::vector<THourRollup> hours;
  if (!DecodeRollupDay(ABytes, kStart, hours)) return;
  std::vector<THourRollup> again;
  FuzzCheck(DecodeRollupDay(EncodeRollupDay(kStart, hours), kStart, again), "a day reads back");
  FuzzCheck(again == hours, "a day reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no form to pick, and size - 1 would wrap round.
  if (size == 0) return 0;
  TAllocationWatch watch(size);
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
  // The remainder gives every byte a form: 7 % 3 is 1, a tick.
  switch (data[0] % 3) {
    case 0:
      Block(bytes);
      break;
    case 1:
      Tick(bytes);
      break;
    default:
      Day(bytes);
  }
  return 0;
}
