#include "cluster/ServerFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <memory>
#include <optional>
#include <vector>

#include "cluster/ServerIdentity.h"
#include "platform/MemoryStream.h"
#include "tests/common/TestFiles.h"
#include "tests/common/TestSandbox.h"

using namespace tovrin;

namespace {

// The 8 bytes ahead of the name, 14 for the seven two-byte characters of "Brennik" and 4 for the
// version.
constexpr size_t kHeaderSize = 26;

// Owner "al" at "1.2.3.4" port 20001, file 7.
std::vector<uint8_t> PresenceFile(uint8_t version) {
  // clang-format off
  return {
      0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,                          // header "Brennik"
      0x42, 0x00, 0x72, 0x00, 0x65, 0x00, 0x6E, 0x00, 0x6E, 0x00, 0x69, 0x00, 0x6B, 0x00,
      version, 0x00, 0x00, 0x00,                                               // version
      0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x00, 0x6C, 0x00,  // OwnerName
      0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,                          // OwnerIP
      0x31, 0x00, 0x2E, 0x00, 0x32, 0x00, 0x2E, 0x00, 0x33, 0x00, 0x2E, 0x00, 0x34, 0x00,
      0x21, 0x4E, 0x00, 0x00,                                                  // OwnerPort
      0x07, 0x00, 0x00, 0x00,                                                  // FileID
  };
  // clang-format on
}

// Returns the stream rewound to 0, as the write leaves the position at the end.
std::unique_ptr<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// Takes the bytes from the start of the memory up to Size(), so the stream's position plays no
// part.
std::vector<uint8_t> Content(TMemoryStream& stream) {
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

TEST(ServerFileTest, CreateNamesTheOwnerAndNumbersTheFile) {
  // Sets the file-ID counter to 0, so the IDs 1 and 2 below hold whichever tests ran before. The
  // owner must be the live LocalUserName(), not the name "snapshot" given here.
  InitProcessIdentity(QStringLiteral("HOST"), QStringLiteral("snapshot"));
  const TClientFile first(QStringLiteral("10.0.0.5"), 20001);
  const TClientFile second(QString(), -1);
  EXPECT_EQ(first.OwnerName(), LocalUserName());
  EXPECT_EQ(first.OwnerIP(), QStringLiteral("10.0.0.5"));
  EXPECT_EQ(first.OwnerPort(), 20001);
  EXPECT_EQ(first.FileID(), 1);
  EXPECT_EQ(second.FileID(), 2);
}

TEST(ServerFileTest, GoldenPresenceFileReadsAndWritesBack) {
  const std::vector<uint8_t> golden = PresenceFile(2);
  const auto in = StreamOf(golden);
  TClientFile file(QString(), -1);
  ASSERT_TRUE(file.ReadFromStream(*in));
  EXPECT_EQ(file.OwnerName(), QStringLiteral("al"));
  EXPECT_EQ(file.OwnerIP(), QStringLiteral("1.2.3.4"));
  EXPECT_EQ(file.OwnerPort(), 20001);
  EXPECT_EQ(file.FileID(), 7);

  TMemoryStream out;
  // The record was built with an empty IP and port -1, so equal bytes prove that the four fields
  // came from the stream. The port's bytes 0x21 0x4E are 0x4E21, which is 20001, low byte first.
  file.WriteToStream(out);
  EXPECT_EQ(Content(out), golden);
}

TEST(ServerFileTest, OtherVersionOrHeaderLeavesFieldsUnchanged) {
  std::vector<uint8_t> otherWord = PresenceFile(2);
  // Index 8 is the first byte after the 8 leading ones: the low byte of "B", 0x42.
  otherWord[8] = 0x43;  // "Crennik"
  for (const std::vector<uint8_t>& bytes : {PresenceFile(3), PresenceFile(1), otherWord}) {
    const auto in = StreamOf(bytes);
    TClientFile file(QStringLiteral("10.0.0.9"), 4000);
    // Each construction draws a new file ID, so the value is remembered here instead of being
    // written as a fixed number.
    const int32_t id = file.FileID();
    EXPECT_FALSE(file.ReadFromStream(*in));
    EXPECT_EQ(file.OwnerName(), LocalUserName());
    EXPECT_EQ(file.OwnerIP(), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(file.OwnerPort(), 4000);
    EXPECT_EQ(file.FileID(), id);
  }
}

TEST(ServerFileTest, FileCutShortReadsAsFalse) {
  const std::vector<uint8_t> golden = PresenceFile(2);
  // The image has 68 bytes. 26 leaves a valid header without fields, 66 cuts the closing FileID in
  // half, 0 is an empty stream, and 10 ends after the first character of the name.
  for (const size_t length : {kHeaderSize, golden.size() - 2, size_t(0), size_t(10)}) {
    const auto in = StreamOf(std::vector<uint8_t>(golden.begin(), golden.begin() + length));
    TClientFile file(QString(), -1);
    EXPECT_FALSE(file.ReadFromStream(*in)) << length;
  }
}

TEST(ServerFileTest, ReadAgainAfterFailureSucceeds) {
  // The console reuses one record for every file of a scan.
  TClientFile file(QString(), -1);
  const auto bad = StreamOf(PresenceFile(3));
  EXPECT_FALSE(file.ReadFromStream(*bad));
  // The failed read must leave nothing behind in the record's streamer that would spoil the next
  // stream.
  const auto good = StreamOf(PresenceFile(2));
  EXPECT_TRUE(file.ReadFromStream(*good));
  EXPECT_EQ(file.FileID(), 7);
}

TEST(ServerFileTest, ReadPresenceFileReadsOnlySmallRegularFiles) {
  TestSandbox sandbox;
  const QString dir = sandbox.Path("Clients_V4/");
  ASSERT_TRUE(QDir().mkpath(dir));
  const std::vector<uint8_t> golden = PresenceFile(2);
  const QByteArray record(reinterpret_cast<const char*>(golden.data()), qsizetype(golden.size()));
  // Trailing bytes do not disturb the record: only the size decides.
  WriteFile(dir + "good.clt", record);
  // Exactly 65,536 bytes are still read; one byte more is refused, although both files start with
  // the same valid record.
  WriteFile(dir + "largest.clt", record.leftJustified(kMaxPresenceFileSize, '\0'));
  WriteFile(dir + "too-large.clt", record.leftJustified(kMaxPresenceFileSize + 1, '\0'));
  WriteFile(dir + "damaged.clt", record.left(20));  // cut inside the header
  // The link leads to a file that reads well, so being a link is the one reason for its refusal.
  ASSERT_TRUE(QFile::link(dir + "good.clt", dir + "link.clt"));
  ASSERT_TRUE(QDir().mkpath(dir + "dir.clt"));

  struct Case {
    const char* Name;
    bool Read;
  };
  for (const Case c :
       {Case{"good.clt", true}, Case{"largest.clt", true}, Case{"too-large.clt", false},
        Case{"damaged.clt", false}, Case{"link.clt", false}, Case{"dir.clt", false},
        Case{"missing.clt", false}}) {
    // A new record for each case keeps a port read earlier from passing as the result of a later
    // file. The damaged file fails in the header, before a field is set, so it too must leave
    // 4000.
    TClientFile file(QStringLiteral("10.0.0.9"), 4000);
    EXPECT_EQ(ReadPresenceFile(dir + c.Name, file), c.Read) << c.Name;
    EXPECT_EQ(file.OwnerPort(), c.Read ? 20001 : 4000) << c.Name;
  }
}

}  // namespace
