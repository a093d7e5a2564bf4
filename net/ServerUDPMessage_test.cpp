#include "net/ServerUDPMessage.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <cstring>
#include <random>

#include "cluster/ServerIdentity.h"
#include "platform/Exceptions.h"

using namespace tovrin;

namespace {

// SenderIP 10.0.0.5, port 20000, NODE7:calc, umtRequest, number 17, "Client_Info", ReplyID -1,
// no contents.
const QByteArray kRequest = QByteArray::fromHex(
    "06000000 02000000 510058005f00550044005000 02000000"             //   0 header
    "08000000 02000000 310030002e0030002e0030002e003500"              //  24 SenderIP
    "204e0000"                                                        //  48 SenderPort
    "0a000000 02000000 4e004f004400450037003a00630061006c006300"      //  52 SenderName
    "02000000"                                                        //  80 type
    "11000000"                                                        //  84 MessageID
    "0b000000 02000000 43006c00690065006e0074005f0049006e0066006f00"  //  88 MsgParam
    "ffffffff"                                                        // 118 ReplyID
    "00000000");                                                      // 122 size
// These offsets hold while the strings of kRequest keep their lengths. MsgParam starts at 88 and
// takes 8 bytes plus 2 for each of its 11 characters, so ReplyID stands at 118 and the size at
// 122.
constexpr int kTypeOffset = 80;
constexpr int kParamOffset = 88;
constexpr int kSizeOffset = 122;

// The same request with 10 bytes of contents.
QByteArray RequestWithContents() {
  QByteArray bytes = kRequest;
  const int32_t size = 10;
  std::memcpy(bytes.data() + kSizeOffset, &size, 4);
  return bytes + QByteArray::fromHex("00112233445566778899");
}

// The array comes in by value and data() detaches it, so patching kRequest leaves the shared
// constant as it was.
QByteArray Patched(QByteArray bytes, int offset, int32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
  return bytes;
}

// Gives the bytes in the host's order. The layout is little-endian, so the comparisons suit a
// little-endian host.
QByteArray Le32(int32_t value) { return QByteArray(reinterpret_cast<const char*>(&value), 4); }

QByteArray Bytes(TMemoryStream& stream) {
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

QByteArray Written(TUDPMessage& message) {
  TMemoryStream stream;
  message.WriteToStream(stream);
  return Bytes(stream);
}

// Cleared first, so that a short input keeps no tail of a longer one before it; rewound last,
// because writing leaves the position at the end.
void Load(TMemoryStream& stream, const QByteArray& bytes) {
  stream.Clear();
  stream.Write(bytes.constData(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
}

class UDPMessage : public ::testing::Test {
 protected:
  // Must match the name at offset 52 of kRequest, which the default datagram test reuses as the
  // expected sender name.
  void SetUp() override { InitProcessIdentity("NODE7", "calc"); }
};

TEST_F(UDPMessage, RequestDatagramDecodesFieldByFieldAndEncodesBack) {
  ASSERT_EQ(kRequest.size(), 126);
  TMemoryStream stream;
  // The three bytes in front show that reading starts at the stream's position and not at 0; it
  // must then end at 3 + 126.
  Load(stream, "xyz" + kRequest);
  stream.SetPosition(3);
  TUDPMessage message;
  ASSERT_TRUE(message.ReadFromStream(stream));
  EXPECT_EQ(message.SenderIP(), "10.0.0.5");
  EXPECT_EQ(message.SenderPort(), 20000);
  EXPECT_EQ(message.SenderName(), "NODE7:calc");
  EXPECT_EQ(message.MsgType(), umtRequest);
  EXPECT_EQ(message.MessageID(), 17);
  EXPECT_EQ(message.MsgParam(), "Client_Info");
  EXPECT_EQ(message.ReplyID(), -1);
  EXPECT_EQ(message.MsgContents().Size(), 0);
  EXPECT_EQ(stream.Position(), 3 + 126);

  const QByteArray written = Written(message);
  EXPECT_EQ(written.toHex(' '), kRequest.toHex(' '));
  // Checks single Integers besides the whole, so that a failure names its offset. Those at 0, 24,
  // 52 and 88 are string lengths in characters, not bytes.
  const struct {
    int offset;
    int32_t value;
  } fields[] = {{0, 6},  {4, 2},   {20, 2},  {24, 8},   {48, 20000}, {52, 10},
                {80, 2}, {84, 17}, {88, 11}, {118, -1}, {122, 0}};
  for (const auto& f : fields) EXPECT_EQ(written.mid(f.offset, 4), Le32(f.value)) << f.offset;
}

TEST_F(UDPMessage, NewMessageIsTheDefaultDatagram) {
  TUDPMessage message;
  // Adds up to 24 + 18 + 4 + 28 + 4 + 4 + 18 + 4 + 4 = 108 bytes. The number comes from the
  // message itself, because the counter depends on what ran earlier in the process.
  const QByteArray expected =
      kRequest.left(24) +
      QByteArray::fromHex("05000000 02000000 65006d00700074007900 ffffffff")  // "empty", -1
      + kRequest.mid(52, 28)                                                  // NODE7:calc
      + Le32(umtPing) + Le32(message.MessageID()) +
      QByteArray::fromHex("05000000 02000000 45004d00500054005900 ffffffff 00000000");
  EXPECT_EQ(expected.size(), 108);
  EXPECT_EQ(Written(message).toHex(' '), expected.toHex(' '));
  EXPECT_EQ(message.SenderIP(), "empty");
  EXPECT_EQ(message.SenderPort(), -1);
  EXPECT_EQ(message.MsgParam(), "EMPTY");
}

TEST_F(UDPMessage, MinimalDatagramIsFiftySixBytes) {
  // An empty string is a zero length with nothing behind it, so the header and eight Integers make
  // 24 + 8 * 4 = 56 bytes.
  const QByteArray minimal = kRequest.left(24) + Le32(0) + Le32(5) + Le32(0) + Le32(umtNotify) +
                             Le32(9) + Le32(0) + Le32(3) + Le32(0);
  ASSERT_EQ(minimal.size(), 56);
  TMemoryStream stream;
  Load(stream, minimal);
  TUDPMessage message;
  ASSERT_TRUE(message.ReadFromStream(stream));
  EXPECT_EQ(message.SenderIP(), "");
  EXPECT_EQ(message.SenderName(), "");
  EXPECT_EQ(message.MsgParam(), "");
  EXPECT_EQ(message.MsgType(), umtNotify);
  EXPECT_EQ(message.ReplyID(), 3);
  EXPECT_EQ(Written(message), minimal);
}

TEST_F(UDPMessage, EchoWithEmptyParameterWritesAnEmptyString) {
  auto message = CreateUDPMessage(umtEcho, "");
  EXPECT_EQ(message->MsgType(), umtEcho);
  EXPECT_EQ(message->MsgParam(), "");
  const QByteArray bytes = Written(*message);
  // Type at 24 + 18 + 4 + 28 = 74, the parameter right behind the number.
  EXPECT_EQ(bytes.mid(74, 4), Le32(umtEcho));
  EXPECT_EQ(bytes.mid(82, 4), Le32(0));
  // The default datagram loses the 18 bytes of "EMPTY" and gains the 4 of a zero length: 94 bytes.
  EXPECT_EQ(bytes.size(), 108 - 18 + 4);
}

TEST_F(UDPMessage, MessageNumbersCountUpAndDecodingTakesOne) {
  TUDPMessage first;
  TUDPMessage second;
  EXPECT_EQ(second.MessageID(), first.MessageID() + 1);
  TMemoryStream stream;
  Load(stream, kRequest);
  TUDPMessage received;
  ASSERT_TRUE(received.ReadFromStream(stream));
  TUDPMessage third;
  // The received message took a number when it was constructed, before the read replaced it with
  // 17, hence the step of 2.
  EXPECT_EQ(third.MessageID(), second.MessageID() + 2);
  EXPECT_EQ(NextMessageID(), third.MessageID() + 1);
}

// The receive path's message draws no number; read into again and again, it holds each
// datagram's texts whole, whether they are longer or shorter than the ones before.
TEST_F(UDPMessage, AMessageForReadingTakesNoNumberAndEachDatagramWhole) {
  const int32_t before = NextMessageID();
  TUDPMessage reused{TUDPMessage::TToBeRead{}};
  EXPECT_EQ(NextMessageID(), before + 1);
  const char* const texts[][3] = {{"10.0.0.5", "NODE7:calc", "Client_Info"},
                                  {"192.168.100.200", "a-much-longer-host:someone", "Restart"},
                                  {"1.2.3.4", "n", ""},
                                  {"10.0.0.5", "NODE7:calc", "Client_Info"}};
  for (const auto& t : texts) {
    auto sent = CreateUDPMessage(umtCommand, QString::fromLatin1(t[2]));
    sent->SetSenderIP(QString::fromLatin1(t[0]));
    sent->SetSenderPort(21000);
    TMemoryStream stream;
    Load(stream, Written(*sent));
    ASSERT_TRUE(reused.ReadFromStream(stream)) << t[0];
    EXPECT_EQ(reused.SenderIP(), QString::fromLatin1(t[0]));
    EXPECT_EQ(reused.SenderName(), sent->SenderName());
    EXPECT_EQ(reused.MsgParam(), QString::fromLatin1(t[2]));
    EXPECT_EQ(reused.MessageID(), sent->MessageID());
    EXPECT_EQ(Written(reused), Written(*sent));
  }
}

TEST_F(UDPMessage, TypeKeepsOnlyTheLowByte) {
  const struct {
    int32_t wire;
    int expected;
  } cases[] = {{259, umtInfo}, {6, umtNotify}, {7, 7}, {-1, 255}, {0x1234500, 0}};
  // 0x1234500 ends in a zero byte and so becomes a ping, and -1 keeps 0xFF, which is 255. Decoding
  // accepts 7 and 255 as well; sorting out unknown types is left to the receiver.
  for (const auto& c : cases) {
    TMemoryStream stream;
    Load(stream, Patched(kRequest, kTypeOffset, c.wire));
    TUDPMessage message;
    EXPECT_TRUE(message.ReadFromStream(stream)) << c.wire;
    EXPECT_EQ(static_cast<int>(message.MsgType()), c.expected) << c.wire;
  }
}

TEST_F(UDPMessage, RejectedHeaderLeavesTheMessageUnchanged) {
  QByteArray wrongId = kRequest;
  wrongId[8] = 'Z';
  // Covers a version below and above the accepted one, another header text, an end inside the
  // version field, and no bytes at all.
  const QByteArray inputs[] = {Patched(kRequest, 20, 1), Patched(kRequest, 20, 3), wrongId,
                               kRequest.left(22), QByteArray()};
  for (const QByteArray& input : inputs) {
    TUDPMessage message;
    message.MsgContents().Write("abc", 3);
    // Taken with contents in place, so that a read that emptied them before refusing the header
    // would show.
    const QByteArray before = Written(message);
    TMemoryStream stream;
    Load(stream, input);
    EXPECT_FALSE(message.ReadFromStream(stream)) << input.toHex().toStdString();
    EXPECT_EQ(Written(message), before) << input.toHex().toStdString();
  }
}

TEST_F(UDPMessage, HeaderInTheEightBitFormIsAccepted) {
  // In this form the six characters follow the length directly, one byte each; mid(20) goes on
  // with the version.
  const QByteArray bytes = QByteArray::fromHex("06000000 51585f554450") + kRequest.mid(20);
  TMemoryStream stream;
  Load(stream, bytes);
  TUDPMessage message;
  ASSERT_TRUE(message.ReadFromStream(stream));
  EXPECT_EQ(message.SenderName(), "NODE7:calc");
  EXPECT_EQ(message.MsgParam(), "Client_Info");
}

TEST_F(UDPMessage, ContentsSizeDecidesTheResult) {
  // One message serves all inputs here, so the ten bytes of the first read must be gone when the
  // size of -1 is refused.
  TMemoryStream stream;
  TUDPMessage message;

  Load(stream, RequestWithContents() + "trailing");
  ASSERT_TRUE(message.ReadFromStream(stream));
  EXPECT_EQ(message.MsgContents().Position(), 0);
  EXPECT_EQ(Bytes(message.MsgContents()), QByteArray::fromHex("00112233445566778899"));

  Load(stream, Patched(kRequest, kSizeOffset, -1));
  EXPECT_FALSE(message.ReadFromStream(stream));
  EXPECT_EQ(message.MsgContents().Size(), 0);
  EXPECT_EQ(message.MsgParam(), "Client_Info");  // the fields read so far stay

  // Ten bytes are left in the stream: 11 is one too many, and 0x7fffffff would claim 2 GB if the
  // contents grew before the check.
  for (int32_t size : {11, 0x7fffffff}) {
    Load(stream, Patched(RequestWithContents(), kSizeOffset, size));
    try {
      message.ReadFromStream(stream);
      ADD_FAILURE() << "no throw for " << size;
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), "Stream read error");
    }
    EXPECT_LE(message.MsgContents().Size(), 10);
  }
}

TEST_F(UDPMessage, HostileFieldsGiveFalse) {
  const struct {
    int offset;
    int32_t value;
  } cases[] = {
      {24, 50000000},       {24, 50000001},        {24, -1}, {24, 0x7fffffff}, {28, 1}, {52, -5},
      {kParamOffset, 1000}, {kParamOffset + 4, 4},
  };
  for (const auto& c : cases) {
    TMemoryStream stream;
    Load(stream, Patched(kRequest, c.offset, c.value));
    TUDPMessage message;
    bool ok = false;
    try {
      ok = message.ReadFromStream(stream);
    } catch (const EReadError&) {
      // a misread contents size that exceeds what is left
    }
    EXPECT_FALSE(ok) << c.offset << " " << c.value;
    // A length from the wire must not turn into an allocation. The whole datagram has 126 bytes,
    // so 200 characters are ample.
    EXPECT_LT(message.SenderIP().capacity(), 200);
  }
}

TEST_F(UDPMessage, CloneWritesTheSameBytes) {
  auto message = CreateUDPMessage(umtCommand, "Restart");
  message->SetSenderIP("127.0.0.1");
  message->SetSenderPort(20001);
  message->SetReplyID(4);
  message->MsgContents().Write("0123456789", 10);
  const QByteArray original = Written(*message);

  auto copy = message->Clone();
  EXPECT_EQ(copy->MessageID(), message->MessageID());
  EXPECT_EQ(copy->MsgContents().Position(), 0);
  EXPECT_EQ(message->MsgContents().Position(), 10);
  // Equal bytes include the message number, which the copy took over from the original.
  EXPECT_EQ(Written(*copy), original);
  EXPECT_NE(&copy->MsgContents(), &message->MsgContents());
}

// Every outcome of a hostile datagram is false, the read error of short contents, or a message
// that encodes and decodes to itself; nothing crashes, hangs or grows beyond its input.
void CheckSane(const QByteArray& input) {
  TMemoryStream stream;
  Load(stream, input);
  TUDPMessage message;
  bool ok = false;
  try {
    ok = message.ReadFromStream(stream);
  } catch (const EReadError&) {
    return;
  }
  EXPECT_LE(message.MsgContents().Size(), input.size());
  // A refused message may be half filled, so the round trip is asked of accepted ones alone.
  if (!ok) return;
  const QByteArray again = Written(message);
  TMemoryStream copyStream;
  Load(copyStream, again);
  TUDPMessage copy;
  ASSERT_TRUE(copy.ReadFromStream(copyStream)) << input.toHex().toStdString();
  // Compares the second encoding with the first, not with the input: trailing bytes, 8-bit header
  // text and the high bytes of the type are not written back.
  EXPECT_EQ(Written(copy), again);
}

TEST_F(UDPMessage, FuzzedDatagramsAreHandledSanely) {
  // The fixed seed gives the same inputs in each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  const QByteArray valid = RequestWithContents();
  for (int round = 0; round < 3000; ++round) {
    QByteArray input;
    // A third of the rounds is pure noise; the others overwrite one to four bytes of a valid
    // datagram, and half of those also lose their end.
    if (round % 3 == 0) {
      input.resize(random() % 300);
      for (char& b : input) b = static_cast<char>(random());
    } else {
      input = valid;
      const int flips = 1 + random() % 4;
      for (int i = 0; i < flips; ++i) {
        input[random() % input.size()] = static_cast<char>(random());
      }
      if (round % 3 == 2) input.truncate(random() % input.size());
    }
    CheckSane(input);
    // An ASSERT in CheckSane leaves that function alone, so the loop has to look for the failure
    // itself.
    if (HasFailure()) break;
  }
}

TEST_F(UDPMessage, EveryTruncationIsRefused) {
  const QByteArray valid = RequestWithContents();
  for (qsizetype cut = 0; cut < valid.size(); ++cut) {
    TMemoryStream stream;
    Load(stream, valid.left(cut));
    TUDPMessage message;
    // The datagram has 136 bytes. A cut below 126 loses part of a field and gives false; from 126
    // to 135 the size of 10 is read whole, the contents are short, and the read throws.
    if (cut < kSizeOffset + 4) {
      EXPECT_FALSE(message.ReadFromStream(stream)) << cut;
    } else {
      EXPECT_THROW(message.ReadFromStream(stream), EReadError) << cut;
    }
  }
}

}  // namespace
