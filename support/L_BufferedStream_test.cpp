/*
 * Wraps an in-memory inner stream that logs the I/O asked of it, so the tests can check which
 * seeks, reads and writes reach it as well as the bytes that come out. Set-up and inspection of
 * the inner stream go through its TMemoryStream base and leave no log entries; several tests also
 * clear the log after set-up, so that it holds just the step under test. Other tests make the
 * inner stream miss seeks, write short or shrink, and the last one runs 600 random steps beside a
 * plain memory stream that serves as the model.
 */
#include "support/L_BufferedStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/MemoryStream.h"

using namespace tovrin;

namespace {

constexpr int32_t kBlock = TBufferedStream::kBlockSize;

// A memory stream that logs the I/O it is asked for ("S<pos>", "R<pos>", "W<pos>+<count>") and
// can be made to fail.
class TProbeStream : public TMemoryStream {
 public:
  std::vector<std::string> Log;
  bool ShortWrites = false;                                 // writes take one byte less
  int64_t SeekLimit = std::numeric_limits<int64_t>::max();  // seeks beyond it miss
  // Points to a flag outside the probe, because the probe itself is gone when a test looks at it.
  bool* Destroyed = nullptr;

  ~TProbeStream() override {
    if (Destroyed) *Destroyed = true;
  }
  int32_t Read(void* buffer, int32_t count) override {
    Note("R", Here());
    return TMemoryStream::Read(buffer, count);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    Note("W", Here(), count);
    // The bytes that are taken do get stored: a short write of "abc" leaves "ab" in the stream and
    // returns 2.
    return TMemoryStream::Write(buffer, ShortWrites ? count - 1 : count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    Note("S", offset);
    // A miss returns the limit, which differs from the offset asked for, and leaves the position
    // where it was: with a limit of 65,536, a seek to 65,537 yields 65,536. Seeks from the current
    // position or the end are not limited.
    if (origin == TSeekOrigin::soBeginning && offset > SeekLimit) return SeekLimit;
    return TMemoryStream::Seek(offset, origin);
  }

  // Appended piece by piece: g++ 12 at -O3 misreads "R" + std::to_string(...) as an overlapping
  // copy (-Wrestrict).
  void Note(const char* kind, int64_t at) {
    std::string entry(kind);
    Log.push_back(entry.append(std::to_string(at)));
  }
  void Note(const char* kind, int64_t at, int32_t count) {
    std::string entry(kind);
    Log.push_back(entry.append(std::to_string(at)).append("+").append(std::to_string(count)));
  }

  std::vector<uint8_t> Content() { return {Memory(), Memory() + TMemoryStream::Size()}; }
  void Fill(const std::vector<uint8_t>& bytes) {
    TMemoryStream::Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    TMemoryStream::Seek(0, TSeekOrigin::soBeginning);
  }

 private:
  // Goes through the base class, since the overridden Seek would add an "S0" entry for each read
  // and write logged.
  int64_t Here() { return TMemoryStream::Seek(0, TSeekOrigin::soCurrent); }
};

// The i / 251 term breaks the 256-byte cycle of i * 7: byte 0 is 0, byte 256 is 1. Bytes one block
// apart differ too (byte 65,537 is 12), so data taken from the wrong block shows up. A shorter
// pattern is a prefix of a longer one, which the SetSize test relies on.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

using Log = std::vector<std::string>;

TEST(BufferedStream, RefusesAMissingInnerStreamAndUnknownOrigins) {
  // The unary plus turns both captureless lambdas into the same function pointer type; without it
  // the braced list would have no single type to deduce.
  for (auto make : {+[] { TBufferedStream s(static_cast<TStream*>(nullptr)); },
                    +[] { TBufferedStream s(std::unique_ptr<TStream>{}); }}) {
    try {
      make();
      ADD_FAILURE() << "no error";
    } catch (const EStreamError& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("TBufferedStream.Create - parameter = nil"));
    }
  }
  TMemoryStream inner;
  TBufferedStream stream(&inner);
  try {
    stream.Seek(1, static_cast<TSeekOrigin>(7));
    ADD_FAILURE() << "no error";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("TBufferedStream.Seek - origin not supported"));
  }
}

TEST(BufferedStream, ReadsStopAtTheEndWithoutFurtherIo) {
  TProbeStream inner;
  inner.Fill(Pattern(100));
  TBufferedStream stream(&inner);
  std::vector<uint8_t> out(300);
  EXPECT_EQ(stream.Read(out.data(), 300), 100);
  out.resize(100);
  EXPECT_EQ(out, Pattern(100));
  // One block load serves the whole request: 300 is below kDirectReadMin (32,768), and the size of
  // 100 taken at construction ends the read without asking the inner stream for more.
  EXPECT_EQ(inner.Log, (Log{"S0", "R0"}));
  EXPECT_EQ(stream.Read(out.data(), 10), 0);
  EXPECT_EQ(stream.Position(), 100);
  EXPECT_EQ(inner.Log.size(), 2u);
}

TEST(BufferedStream, ReadAcrossABlockEndWritesTheDirtyBlockBackFirst) {
  TProbeStream inner;
  std::vector<uint8_t> expected = Pattern(2 * kBlock + 100);
  inner.Fill(expected);
  TBufferedStream stream(&inner);
  stream.SetPosition(kBlock - 6);
  stream.WriteBuffer("XYZ", 3);
  stream.SetPosition(kBlock - 6);  // same block: no I/O
  inner.Log.clear();

  // The read starts at 65,531, so 6 bytes come from the dirty first block ("XYZ" and three old
  // ones) and 14 from the second. It is too short to bypass the block.
  std::vector<uint8_t> out(20);
  EXPECT_EQ(stream.Read(out.data(), 20), 20);
  std::memcpy(expected.data() + kBlock - 6, "XYZ", 3);
  EXPECT_EQ(out,
            std::vector<uint8_t>(expected.begin() + kBlock - 6, expected.begin() + kBlock + 14));
  const std::string block = std::to_string(kBlock);
  // Both blocks share one buffer, so the write-back has to come before the load; the other way
  // round "XYZ" would be lost.
  EXPECT_EQ(inner.Log, (Log{"S0", "W0+" + block, "S" + block, "R" + block}));
  EXPECT_EQ(inner.Content(), expected);
  EXPECT_EQ(stream.Position(), kBlock + 14);
}

// A read of at least kDirectReadMin bytes takes what the loaded block does not hold straight
// from the inner stream, block by block after a seek to where each part starts, once a dirty
// block is written back; the block is left unloaded, and a write after it loads its block again.
TEST(BufferedStream, LargeReadsPassTheBlockByAfterWritingItBack) {
  TProbeStream inner;
  std::vector<uint8_t> expected = Pattern(3 * kBlock);
  inner.Fill(expected);
  TBufferedStream stream(&inner);
  stream.SetPosition(kBlock - 6);
  stream.WriteBuffer("XYZ", 3);
  stream.SetPosition(kBlock - 10);
  inner.Log.clear();

  // Of these 131,074 bytes, 10 come from the loaded block, starting at 65,527. The other 131,064
  // start at 65,537 and arrive in a single inner read, so the log shows one "R" although they span
  // two blocks.
  const int32_t count = 2 * kBlock;
  std::vector<uint8_t> out(static_cast<size_t>(count));
  ASSERT_GE(count, TBufferedStream::kDirectReadMin);
  EXPECT_EQ(stream.Read(out.data(), count), count);
  std::memcpy(expected.data() + kBlock - 6, "XYZ", 3);
  EXPECT_EQ(0, std::memcmp(out.data(), expected.data() + kBlock - 10, out.size()));
  const auto at = [](int64_t n) { return std::to_string(n); };
  EXPECT_EQ(inner.Log, (Log{"S0", "W0+" + at(kBlock), "S" + at(kBlock), "R" + at(kBlock)}));
  EXPECT_EQ(stream.Position(), 3 * kBlock - 10);

  inner.Log.clear();
  // The position is now 196,601, which is offset 65,527 in the block that starts at 131,074. That
  // block has to be loaded before "Q" goes in, because Flush writes all 65,537 bytes back and
  // would otherwise overwrite the neighbours with other data.
  stream.WriteBuffer("Q", 1);
  stream.Flush();
  expected[3 * kBlock - 10] = 'Q';
  EXPECT_EQ(inner.Log, (Log{"S" + at(2 * kBlock), "R" + at(2 * kBlock), "S" + at(2 * kBlock),
                            "W" + at(2 * kBlock) + "+" + at(kBlock)}));
  EXPECT_EQ(inner.Content(), expected);
}

TEST(BufferedStream, AFullFirstBlockIsWrittenOnlyWhenTheNextOneIsEntered) {
  TProbeStream inner;
  TBufferedStream stream(&inner);
  const std::vector<uint8_t> bytes = Pattern(kBlock + 1);
  stream.WriteBuffer(bytes.data(), kBlock);
  // The size already counts bytes that exist only in the block, while the inner stream is still
  // empty.
  EXPECT_EQ(stream.Size(), kBlock);
  EXPECT_EQ(inner.TMemoryStream::Size(), 0);
  EXPECT_EQ(inner.Log, (Log{"S0", "R0"}));  // loading the (empty) first block

  stream.WriteBuffer(bytes.data() + kBlock, 1);
  // The second block lies at the end: it is started, not loaded.
  EXPECT_EQ(inner.Log, (Log{"S0", "R0", "S0", "W0+" + std::to_string(kBlock)}));
  EXPECT_EQ(stream.Size(), kBlock + 1);
  EXPECT_EQ(inner.TMemoryStream::Size(), kBlock);

  stream.Flush();
  EXPECT_EQ(inner.Content(), bytes);
  // An unchanged log length proves that the second Flush neither seeks nor writes.
  const size_t writes = inner.Log.size();
  stream.Flush();  // clean now
  EXPECT_EQ(inner.Log.size(), writes);
}

TEST(BufferedStream, SeeksAreClampedAndReportingThePositionDoesNoIo) {
  TProbeStream inner;
  inner.Fill(Pattern(1000));
  TBufferedStream stream(&inner);
  struct Case {
    int64_t offset;
    TSeekOrigin origin;
    int64_t expected;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The cases run in order on one stream, so each soCurrent case starts where the one before it
  // ended: kMax is added to position 300, where a plain sum would overflow, and -100 to position
  // 40. The last offset is the lowest int64_t, written as -kMax - 1 because its positive
  // counterpart does not exist.
  const Case cases[] = {
      {-5, TSeekOrigin::soBeginning, 0},      {1010, TSeekOrigin::soBeginning, 1000},
      {300, TSeekOrigin::soBeginning, 300},   {kMax, TSeekOrigin::soCurrent, 1000},
      {-10, TSeekOrigin::soEnd, 990},         {10, TSeekOrigin::soEnd, 1000},
      {kMax, TSeekOrigin::soEnd, 1000},       {-2000, TSeekOrigin::soEnd, 0},
      {40, TSeekOrigin::soCurrent, 40},       {-100, TSeekOrigin::soCurrent, 0},
      {-kMax - 1, TSeekOrigin::soCurrent, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected) << c.offset;
    EXPECT_EQ(stream.Seek(0, TSeekOrigin::soCurrent), c.expected);
  }
  EXPECT_TRUE(inner.Log.empty());
}

TEST(BufferedStream, OverwritingInTheMiddleRewritesTheWholeBlockAroundIt) {
  TProbeStream inner;
  std::vector<uint8_t> expected = Pattern(3 * kBlock);
  inner.Fill(expected);
  {
    TBufferedStream stream(&inner);
    stream.SetPosition(kBlock + 5000);
    stream.WriteBuffer("0123456789", 10);
    // Cleared after the write has loaded its block, so the log below holds the destructor's I/O
    // alone.
    inner.Log.clear();
  }
  const std::string block = std::to_string(kBlock);
  EXPECT_EQ(inner.Log, (Log{"S" + block, "W" + block + "+" + block}));
  std::memcpy(expected.data() + kBlock + 5000, "0123456789", 10);
  EXPECT_EQ(inner.Content(), expected);
}

TEST(BufferedStream, SetSizeKeepsThePositionInsideTheNewSize) {
  TProbeStream inner;
  inner.Fill(Pattern(5000));
  TBufferedStream stream(&inner);
  stream.SetPosition(4000);
  stream.WriteBuffer("ab", 2);
  inner.Log.clear();
  stream.SetSize(stream.Size());  // same size: nothing, not even the dirty block
  EXPECT_TRUE(inner.Log.empty());

  // The position is 4002 after "ab", so it is clamped to 1000. The two bytes at 4000 lie beyond
  // the cut and leave no trace in the content.
  stream.SetSize(1000);
  EXPECT_EQ(stream.Position(), 1000);
  EXPECT_EQ(stream.Size(), 1000);
  EXPECT_EQ(inner.Content(), std::vector<uint8_t>(Pattern(1000)));
  stream.SetSize(3000);
  EXPECT_EQ(stream.Position(), 1000);
  EXPECT_EQ(stream.Size(), 3000);
}

TEST(BufferedStream, ABorrowedStreamStaysOpenWithTheBlockWrittenAndAnOwnedOneIsDestroyed) {
  bool destroyed = false;
  auto owned = std::make_unique<TProbeStream>();
  // Set before the move, since the test gives up the pointer there.
  owned->Destroyed = &destroyed;
  TProbeStream borrowed;
  {
    TBufferedStream a(std::move(owned));
    TBufferedStream b(&borrowed);
    b.WriteBuffer("hello", 5);
    EXPECT_EQ(borrowed.TMemoryStream::Size(), 0);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(borrowed.Content(), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  // Lands at position 5, where the write-back of "hello" ended, and so makes the size 6.
  borrowed.TMemoryStream::Write("!", 1);  // still usable
  EXPECT_EQ(borrowed.TMemoryStream::Size(), 6);
}

TEST(BufferedStream, AFailedWriteBackIsReportedAndKeepsTheBlockDirty) {
  TProbeStream inner;
  {
    TBufferedStream stream(&inner);
    stream.WriteBuffer("abc", 3);
    inner.ShortWrites = true;
    try {
      stream.Flush();
      ADD_FAILURE() << "no error";
    } catch (const EStreamError& e) {
      EXPECT_EQ(e.Message(),
                QStringLiteral("TBufferedStream.bsWriteToStream - writing stream failed"));
    }
    inner.ShortWrites = false;
    // The retry starts again at the block start, so it replaces the "ab" left by the short write
    // instead of appending to it.
    stream.Flush();
    EXPECT_EQ(inner.Content(), (std::vector<uint8_t>{'a', 'b', 'c'}));
    stream.WriteBuffer("d", 1);
    // The destructor offers "abcd" and the probe takes three bytes, so the size stays 3 and no
    // exception leaves the scope.
    inner.ShortWrites = true;
  }  // the destructor's write-back fails silently
  EXPECT_EQ(inner.Content().size(), 3u);
}

TEST(BufferedStream, AnInnerStreamThatMissesTheBlockStartIsReported) {
  const QString block = QString::number(kBlock);
  struct Case {
    bool write;
    QString message;
  };
  const Case cases[] = {
      {false, "TBufferedStream.bsReadFromStream - unable to find buffer position " + block},
      {true, "TBufferedStream.bsWriteToStream - unable to find buffer position " + block},
  };
  for (const Case& c : cases) {
    TProbeStream inner;
    inner.Fill(Pattern(2 * kBlock));
    TBufferedStream stream(&inner);
    std::vector<uint8_t> out(kBlock + 10);
    try {
      if (c.write) {
        stream.SetPosition(kBlock);
        stream.WriteBuffer("x", 1);
        // Set only after WriteBuffer has loaded the block. Any earlier, the load itself would miss
        // its seek and raise the bsReadFromStream message instead.
        inner.SeekLimit = kBlock - 1;
        stream.Flush();
      } else {
        stream.SetPosition(kBlock);
        // SetPosition does no I/O, so the first seek to meet the limit is the one that loads the
        // block for ReadBuffer.
        inner.SeekLimit = kBlock - 1;
        stream.ReadBuffer(out.data(), 10);
      }
      ADD_FAILURE() << "no error";
    } catch (const EStreamError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(BufferedStream, AnInnerStreamThatBecameShorterEndsTheRead) {
  for (const int64_t shortened : {int64_t{0}, int64_t{10}, int64_t{kBlock}, int64_t{kBlock} + 7}) {
    TProbeStream inner;
    inner.Fill(Pattern(3 * kBlock));
    TBufferedStream stream(&inner);
    // Cut after construction, so the wrapper still believes in 196,611 bytes. The read must stop
    // at what the inner stream really delivers, and the position may advance by that much only.
    inner.TMemoryStream::SetSize(shortened);
    std::vector<uint8_t> out(3 * kBlock);
    EXPECT_EQ(stream.Read(out.data(), 3 * kBlock), shortened);
    EXPECT_EQ(stream.Position(), shortened);
  }
}

// Random reads, writes, seeks and size changes through the cache must leave the same bytes as
// the same operations applied to a plain memory stream.
TEST(BufferedStream, BehavesLikeAnUnbufferedStreamUnderRandomOperations) {
  // A fixed seed repeats the same sequence on each run, so the step number printed by a failure
  // can be reached again.
  std::mt19937 random(20240611);
  TProbeStream inner;
  inner.Fill(Pattern(kBlock + 500));
  TMemoryStream model;
  model.Write(inner.Memory(), kBlock + 500);
  model.SetPosition(0);
  TBufferedStream stream(&inner);

  std::vector<uint8_t> got(3 * kBlock), want(3 * kBlock);
  const auto anyCount = [&] {
    // Sizes just below, at and above a block hit the boundary cases. For reads, the three small
    // counts go through the block and the four large ones reach kDirectReadMin; the largest,
    // 131,077, still fits the buffers of 196,611.
    const int32_t counts[] = {1, 16, 1000, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 3};
    return counts[random() % std::size(counts)];
  };
  for (int step = 0; step < 600; ++step) {
    const int64_t size = model.Size();
    switch (random() % 4) {
      case 0: {
        const int32_t count = anyCount();
        const int32_t n = model.Read(want.data(), count);
        ASSERT_EQ(stream.Read(got.data(), count), n) << step;
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), static_cast<size_t>(n))) << step;
        break;
      }
      case 1: {
        const int32_t count = anyCount();
        for (int32_t i = 0; i < count; ++i) want[i] = static_cast<uint8_t>(random());
        ASSERT_EQ(stream.Write(want.data(), count), model.Write(want.data(), count)) << step;
        break;
      }
      case 2: {
        // Ranges from -65,537 to size + 65,536, so both clamps are exercised. The cast comes
        // before the subtraction to let the result go negative.
        const int64_t target = static_cast<int64_t>(random() % (size + 2 * kBlock)) - kBlock;
        model.SetPosition(std::clamp<int64_t>(target, 0, size));
        ASSERT_EQ(stream.Seek(target, TSeekOrigin::soBeginning), model.Position()) << step;
        break;
      }
      default: {
        // Lets a resize through in about one step of sixteen, so that the data is not cut too
        // often for the other operations.
        if (random() % 4 != 0) break;
        const int64_t newSize = static_cast<int64_t>(random() % (3 * kBlock));
        stream.SetSize(newSize);
        model.SetSize(newSize);
        break;
      }
    }
    ASSERT_EQ(stream.Position(), model.Position()) << step;
    ASSERT_EQ(stream.Size(), model.Size()) << step;
  }
  // Until this call the latest changes may exist only in the block, and the inner stream may still
  // be shorter than the model.
  stream.Flush();
  ASSERT_EQ(inner.TMemoryStream::Size(), model.Size());
  EXPECT_EQ(0, std::memcmp(inner.Memory(), model.Memory(), static_cast<size_t>(model.Size())));
}

}  // namespace
