#include "cluster/ClientInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cluster/ClusterTestSandbox_testutil.h"
#include "cluster/ServerIdentity.h"
#include "platform/MemoryStream.h"

using namespace tovrin;

namespace {

// A description with every field set: IP "1.2.3.4", port 20001, name "pc:al", no program
// location, job "J" at 3, queue -1, 258 done, duration 65536, 2500 MHz, 8 cores, OS "L测".
// clang-format off
const std::vector<uint8_t> kGoldenInfo = {
    0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,                          // IPAddress
    0x31, 0x00, 0x2E, 0x00, 0x32, 0x00, 0x2E, 0x00, 0x33, 0x00, 0x2E, 0x00, 0x34, 0x00,
    0x21, 0x4E, 0x00, 0x00,                                                  // IPPort
    0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,                          // Name
    0x70, 0x00, 0x63, 0x00, 0x3A, 0x00, 0x61, 0x00, 0x6C, 0x00,
    0x00, 0x00, 0x00, 0x00,                                                  // ExeLocation
    0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x4A, 0x00,              // CurrentJob
    0x03, 0x00, 0x00, 0x00,                                                  // CurrentJobPos
    0xFF, 0xFF, 0xFF, 0xFF,                                                  // JobQueueLength
    0x02, 0x01, 0x00, 0x00,                                                  // NrJobsDone
    0x00, 0x00, 0x01, 0x00,                                                  // AverageJobDuration
    0x00, 0x00, 0x00, 0x00, 0x00, 0x88, 0xA3, 0x40,                          // CPUSpeed
    0x08, 0x00, 0x00, 0x00,                                                  // NrCores
    0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x4C, 0x00, 0x4B, 0x6D,  // OSVersion
    0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0D, 0x00, 0x0A, 0x00,  // end marker
};
// clang-format on

void FillGoldenFields(TClientInfo& info) {
  info.SetIPAddress(QStringLiteral("1.2.3.4"));
  info.SetIPPort(20001);
  info.SetName(QStringLiteral("pc:al"));
  // An empty string takes four zero bytes in the table, without the second four-byte word that the
  // other strings have before their text.
  info.SetExeLocation(QString());
  info.SetCurrentJob(QStringLiteral("J"));
  info.SetCurrentJobPos(3);
  info.SetJobQueueLength(-1);
  // Values above one byte show the byte order: 258 is 0x0102 and streams as 02 01 00 00, 65536 as
  // 00 00 01 00.
  info.SetNrJobsDone(258);
  info.SetAverageJobDuration(65536);
  info.SetCPUSpeed(2500.0);
  info.SetNrCores(8);
  info.SetOSVersion(QStringLiteral("L测"));
}

// Compares through the getters, so a mismatch names the field. EXPECT lets the remaining fields be
// compared after a failure. The speed is compared exactly, because its eight bytes are streamed
// without rounding.
void ExpectSameFields(const TClientInfo& a, const TClientInfo& b) {
  EXPECT_EQ(a.IPAddress(), b.IPAddress());
  EXPECT_EQ(a.IPPort(), b.IPPort());
  EXPECT_EQ(a.Name(), b.Name());
  EXPECT_EQ(a.ExeLocation(), b.ExeLocation());
  EXPECT_EQ(a.CurrentJob(), b.CurrentJob());
  EXPECT_EQ(a.CurrentJobPos(), b.CurrentJobPos());
  EXPECT_EQ(a.JobQueueLength(), b.JobQueueLength());
  EXPECT_EQ(a.NrJobsDone(), b.NrJobsDone());
  EXPECT_EQ(a.AverageJobDuration(), b.AverageJobDuration());
  EXPECT_EQ(a.CPUSpeed(), b.CPUSpeed());
  EXPECT_EQ(a.OSVersion(), b.OSVersion());
  EXPECT_EQ(a.NrCores(), b.NrCores());
}

// Writing leaves the position at the end; without the step back to 0 a reader would find nothing
// to read.
std::unique_ptr<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  stream->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// GoogleTest builds a new fixture for each test, so each gets its own sandbox, in place before the
// test body runs.
class ClientInfoTest : public ::testing::Test {
 protected:
  ClusterTestSandbox sandbox;
};

TEST_F(ClientInfoTest, CreateDescribesThisMachine) {
  // Must come before the constructor, which takes the computer and user name at that moment.
  InitProcessIdentity(QStringLiteral("HOST"), QStringLiteral("tom"));
  const TClientInfo info;
  EXPECT_EQ(info.Name(), QStringLiteral("HOST:tom"));
  EXPECT_EQ(info.IPAddress(), QString());
  EXPECT_EQ(info.IPPort(), -1);
  EXPECT_EQ(info.ExeLocation(), QString());
  EXPECT_EQ(info.CurrentJob(), QString());
  EXPECT_EQ(info.CurrentJobPos(), 0);
  EXPECT_EQ(info.JobQueueLength(), 0);
  EXPECT_EQ(info.NrJobsDone(), 0);
  EXPECT_EQ(info.AverageJobDuration(), 0);
  // Speed, system and cores differ from machine to machine, so they are compared with the
  // functions the constructor calls and not with fixed values.
  EXPECT_EQ(info.CPUSpeed(), LocalCPUSpeed());
  EXPECT_EQ(info.OSVersion(), LocalOSVersion());
  EXPECT_EQ(info.NrCores(), LocalCoreCount());
}

TEST_F(ClientInfoTest, WritesTheGoldenLayout) {
  TClientInfo info;
  FillGoldenFields(info);
  TMemoryStream stream;
  const uint8_t before[] = {0xAA, 0xBB};
  stream.WriteBuffer(before, 2);  // records stream at the current position
  info.WriteToStream(stream);
  // The table has 110 bytes, so 112 are expected with the two written first. ASSERT stops here on
  // a wrong size, before the bytes behind those two are compared.
  ASSERT_EQ(stream.Size(), int64_t(kGoldenInfo.size()) + 2);
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory() + 2, stream.Memory() + stream.Size()),
            kGoldenInfo);
}

TEST_F(ClientInfoTest, ReadsTheGoldenLayout) {
  TClientInfo expected;
  FillGoldenFields(expected);
  const auto stream = StreamOf(kGoldenInfo);
  TClientInfo info;
  ASSERT_TRUE(info.ReadFromStream(*stream));
  ExpectSameFields(info, expected);
  // The read ends right behind the end marker and takes nothing of what might follow.
  EXPECT_EQ(stream->Position(), int64_t(kGoldenInfo.size()));
}

TEST_F(ClientInfoTest, RoundTripKeepsAllTwelveFields) {
  TClientInfo original;
  original.SetIPAddress(QStringLiteral("192.168.10.27"));
  original.SetIPPort(65535);
  original.SetName(QStringLiteral("计算机:张三"));
  // Unlike the table's record, this one has a program location, so all five strings are streamed
  // with text. The numbers include both ends of the int32_t range and a speed with a fraction.
  original.SetExeLocation(QStringLiteral("/opt/calc/bin/client"));
  original.SetCurrentJob(QStringLiteral("job 17 ünïcode"));
  original.SetCurrentJobPos(-7);
  original.SetJobQueueLength(INT32_MAX);
  original.SetNrJobsDone(INT32_MIN);
  original.SetAverageJobDuration(123456);
  original.SetCPUSpeed(2394.567);
  original.SetNrCores(64);
  original.SetOSVersion(QStringLiteral("Debian GNU/Linux 12 (bookworm)  -  6.1.0-18-amd64"));

  TMemoryStream stream;
  original.WriteToStream(stream);
  stream.SetPosition(0);
  TClientInfo copy;
  ASSERT_TRUE(copy.ReadFromStream(stream));
  ExpectSameFields(copy, original);
}

TEST_F(ClientInfoTest, CloneIsAnEqualIndependentCopy) {
  TClientInfo original;
  FillGoldenFields(original);
  const std::unique_ptr<TClientInfo> clone = original.Clone();
  ExpectSameFields(*clone, original);
  clone->SetJobQueueLength(5);
  EXPECT_EQ(original.JobQueueLength(), -1);

  // The clone streams with a streamer of its own.
  TMemoryStream stream;
  clone->WriteToStream(stream);
  // The size stays at 110 although the queue length is now 5: an integer takes four bytes whatever
  // its value.
  EXPECT_EQ(stream.Size(), int64_t(kGoldenInfo.size()));
}

TEST_F(ClientInfoTest, DamagedStreamsReadAsFalse) {
  // Cut inside NrJobsDone: the fields before it hold what was read.
  const std::vector<uint8_t> cut(kGoldenInfo.begin(), kGoldenInfo.begin() + 72);
  // The first eight fields take 22 + 4 + 18 + 4 + 10 + 4 + 4 + 4 = 70 bytes, so the 72 bytes end
  // halfway through AverageJobDuration.
  const auto shortStream = StreamOf(cut);
  TClientInfo info;
  EXPECT_FALSE(info.ReadFromStream(*shortStream));
  EXPECT_EQ(info.IPAddress(), QStringLiteral("1.2.3.4"));
  // A new description starts with 0 here, so -1 shows that the value came from the stream.
  EXPECT_EQ(info.JobQueueLength(), -1);

  // The changed byte is the low half of the marker's last character. All twelve fields still read
  // well, and the marker alone makes the result false.
  std::vector<uint8_t> noMarker = kGoldenInfo;
  noMarker[noMarker.size() - 2] = 0x0B;  // "\r\v" is no end marker
  const auto wrongMarker = StreamOf(noMarker);
  EXPECT_FALSE(TClientInfo().ReadFromStream(*wrongMarker));

  // With no bytes at all the very first field fails, and this too is reported by the result and
  // not by an exception.
  TMemoryStream empty;
  EXPECT_FALSE(TClientInfo().ReadFromStream(empty));
}

}  // namespace
