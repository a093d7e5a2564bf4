#include "net/Protocol.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include "platform/MemoryStream.h"

using namespace tovrin;

namespace {

QByteArray Bytes(TMemoryStream& stream) {
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), static_cast<int>(stream.Size()));
}

TEST(CommandParam, WritesOneUtf16StringField) {
  struct Case {
    QString param;
    QByteArray bytes;
  };
  // The empty string is a lone zero length. "/q" takes 4 + 4 + 2 * 2 = 12 bytes, with the low byte
  // of each code unit first.
  const Case cases[] = {
      {QString(), QByteArray::fromHex("00000000")},
      {QStringLiteral("/q"), QByteArray::fromHex("02000000 02000000 2f007100")},
      {QStringLiteral("作业"), QByteArray::fromHex("02000000 02000000 5c4f1a4e")},
  };
  for (const Case& c : cases) {
    TMemoryStream stream;
    protocol::WriteCommandParam(stream, c.param);
    EXPECT_EQ(Bytes(stream), c.bytes) << c.param.toStdString();
    EXPECT_EQ(protocol::CommandParamFieldSize(c.param), c.bytes.size());
    stream.SetPosition(0);
    EXPECT_EQ(protocol::ReadCommandParam(stream), c.param);
  }
}

TEST(CommandParam, ReaderIgnoresWhatFollowsTheFirstString) {
  TMemoryStream stream;
  protocol::WriteCommandParam(stream, QStringLiteral("/jobs"));
  stream.WriteBuffer("trailing bytes", 14);
  stream.SetPosition(0);
  EXPECT_EQ(protocol::ReadCommandParam(stream), QStringLiteral("/jobs"));
}

TEST(CommandParam, CutShortFieldReadsAsNothing) {
  TMemoryStream stream;
  protocol::WriteCommandParam(stream, QStringLiteral("/jobs"));
  // The length still promises five code units, but the last has lost a byte.
  stream.SetSize(stream.Size() - 1);
  stream.SetPosition(0);
  EXPECT_EQ(protocol::ReadCommandParam(stream), std::nullopt);
  // Here even the length is missing, which must differ from an empty parameter.
  TMemoryStream empty;
  EXPECT_EQ(protocol::ReadCommandParam(empty), std::nullopt);
}

}  // namespace
