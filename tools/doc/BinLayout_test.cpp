#include "tools/doc/BinLayout.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/MemoryStream.h"
#include "docio/L_ReadWriteFactory.h"

using namespace tovrin;

namespace {

QByteArray BinaryDocument(const std::function<void(IWriter&)>& Write) {
  TMemoryStream stream;
  {
    // The inner scope drops this writer before the stream's memory is copied.
    std::shared_ptr<IWriter> writer = TWriterFactory::CreateFromBinStream(&stream, false);
    Write(*writer);
  }
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), qsizetype(stream.Size()));
}

// Regions cover [Begin, End) in order, without gaps or overlaps, at every level.
void ExpectCovers(const std::vector<TBinRegion>& Regions, int64_t Begin, int64_t End) {
  int64_t at = Begin;
  for (const TBinRegion& r : Regions) {
    // A failed ASSERT leaves only the current call, so an outer level goes on after a failure in
    // its children. An empty section passes with no children, as Begin equals End.
    ASSERT_EQ(r.Offset, at);
    ASSERT_GT(r.Size, 0);
    if (r.IsSection) ExpectCovers(r.Children, r.ContentOffset, r.Offset + r.Size);
    at += r.Size;
  }
  EXPECT_EQ(at, End);
}

TEST(BinLayout, FindsNestedSectionsBehindAFileHeader) {
  const QByteArray bytes = BinaryDocument([](IWriter& w) {
    w.WriteFileHeader(QStringLiteral("DOC"));
    w.StartSection(QStringLiteral("OUTER"), QString());
    w.WriteInteger(7, QString());
    w.StartSection(QStringLiteral("INNER"), QString());
    w.WriteInt64(-1, QString());
    w.EndSection();
    w.EndSection();
    w.WriteDouble(2.5, QString());
  });
  const std::vector<TBinRegion> regions = GuessBinaryLayout(bytes);
  ExpectCovers(regions, 0, bytes.size());
  ASSERT_EQ(regions.size(), 3u);
  EXPECT_FALSE(regions[0].IsSection);
  // Four bytes of length and three UTF-16 characters: 4 + 2 * 3 = 10. The header is not taken for
  // a head because OUTER, with INNER inside it, is worth more than a section starting here.
  EXPECT_EQ(regions[0].Size, 10);  // the header "DOC"
  ASSERT_TRUE(regions[1].IsSection);
  EXPECT_EQ(regions[1].Head, QStringLiteral("OUTER"));
  ASSERT_EQ(regions[1].Children.size(), 2u);
  EXPECT_EQ(regions[1].Children[1].Head, QStringLiteral("INNER"));
  EXPECT_EQ(regions[1].Children[1].Offset + regions[1].Children[1].Size -
                regions[1].Children[1].ContentOffset,
            8);
  EXPECT_FALSE(regions[2].IsSection);
  EXPECT_EQ(regions[2].Size, 8);
}

// Whatever the bytes, the guess covers them exactly and stays within them.
TEST(BinLayout, AnyBytesAreCoveredExactly) {
  // Three bytes are too few for a length field. The ten-byte input has a valid one-character head,
  // but its size of 2147483647 exceeds the zero bytes left.
  std::vector<QByteArray> inputs{QByteArray(), QByteArray(3, '\x01'),
                                 QByteArray("\x01\x00\x00\x00\x41\x00\xFF\xFF\xFF\x7F", 10)};
  // Sections nested far deeper than the dump shows.
  inputs.push_back(BinaryDocument([](IWriter& w) {
    for (int i = 0; i < 200; ++i) w.StartSection(QStringLiteral("N"), QString());
    for (int i = 0; i < 200; ++i) w.EndSection();
  }));
  // A fixed seed repeats the same inputs on each run.
  std::mt19937 random(21);
  for (int n = 0; n < 50; ++n) {
    QByteArray bytes(int(random() % 300), '\0');
    // About three quarters of the bytes are 0, 1 or 2, which makes plausible small length fields
    // far more frequent than uniform bytes would.
    for (char& b : bytes) b = char(random() % 4 == 0 ? random() : random() % 3);
    inputs.push_back(bytes);
  }
  for (const QByteArray& bytes : inputs) ExpectCovers(GuessBinaryLayout(bytes), 0, bytes.size());
}

}  // namespace
