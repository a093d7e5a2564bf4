/*
 * Pins the byte layout of signed datagrams and checks that altered, shortened or lengthened ones
 * are refused. The expected bytes are put together by small helpers here and not by the streamer
 * under test, so a change in the encoding shows up as a difference. One fully fixed command
 * anchors the layout and the signature; the other tests take commands from the shared test
 * utilities and change their bytes or sizes before checking them. A test that patches the contents
 * size does so to get past the size comparison and reach the later checks.
 */
#include "net/SignedDatagram.h"

#include <gtest/gtest.h>

#include <cstring>

#include "net/Signing_testutil.h"

using namespace tovrin;

namespace {

// The value needs more than 32 bits, so a time stamp cut to an Integer would be noticed. The fixed
// signature below depends on it.
constexpr int64_t kTime = 1798000000000;  // 2026-12-23

// Builds a String field by hand: the length in UTF-16 units, a second integer that stays 2, then
// the units. "/q" gives 4 + 4 + 2 * 2 = 12 bytes. The length and the units are copied in host
// order, so the expected bytes hold on a little-endian machine.
QByteArray Utf16Field(const QString& text) {
  QByteArray bytes = QByteArray::fromHex("00000000 02000000");
  const int32_t length = static_cast<int32_t>(text.size());
  std::memcpy(bytes.data(), &length, 4);
  return bytes + QByteArray(reinterpret_cast<const char*>(text.utf16()), 2 * length);
}

// Callers name T explicitly, which fixes the width on the wire: a size() passed as int32_t takes 4
// bytes even where Qt's size type has 8.
template <typename T>
QByteArray LittleEndian(T value) {
  return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

std::array<uint8_t, kNonceSize> CountingNonce() {
  std::array<uint8_t, kNonceSize> nonce{};
  for (int i = 0; i < kNonceSize; ++i) nonce[i] = static_cast<uint8_t>(i);
  return nonce;
}

// "Restart" from 10.0.0.5:20000, NODE7:calc, MessageID 17, parameter "/q", every byte fixed.
TTestDatagram GoldenCommand() {
  const QByteArray param = Utf16Field(QStringLiteral("/q"));
  TTestDatagram d;
  d.Bytes = Utf16Field(protocol::kHeaderID) + LittleEndian<int32_t>(2) +
            Utf16Field(QStringLiteral("10.0.0.5")) + LittleEndian<int32_t>(20000) +
            Utf16Field(QStringLiteral("NODE7:calc")) + LittleEndian<int32_t>(umtCommand) +
            LittleEndian<int32_t>(17) + Utf16Field(protocol::kRestart) +
            LittleEndian<int32_t>(-1) + LittleEndian<int32_t>(param.size()) + param;
  // Before signing, the contents are the parameter field and nothing else, so both sizes are 12.
  d.ContentsSize = d.PayloadSize = static_cast<int32_t>(param.size());
  return d;
}

TEST(SignedDatagram, TrailerLayoutAndGoldenDatagram) {
  TTestDatagram d = GoldenCommand();
  const QByteArray unsignedBytes = d.Bytes;
  const auto key = TestKey();
  SignDatagram(d.Bytes, d.ContentsSize, TSignDomain::Command, *key, QStringLiteral("127.0.0.1"),
               21000, kTime, CountingNonce());

  const TKeyID id = key->PublicKey().ID();
  QByteArray layout = Utf16Field(QStringLiteral("ed25519-v1"));
  layout += QByteArray(reinterpret_cast<const char*>(id.data()), kKeyIDSize);
  layout += QByteArray(reinterpret_cast<const char*>(key->PublicKey().Bytes.data()), kPublicKeySize);
  layout += Utf16Field(QStringLiteral("127.0.0.1")) + LittleEndian<int32_t>(21000);
  layout += LittleEndian<int64_t>(kTime);
  layout += QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
  // SignDatagram changes the bytes but not d.ContentsSize, which stays at 12. What lies beyond the
  // old length is therefore the trailer: 28 + 8 + 32 + 26 + 4 + 8 + 16 bytes of fields and 64 of
  // signature, 186 in all.
  const QByteArray trailer = d.Bytes.mid(unsignedBytes.size());
  ASSERT_EQ(trailer.size(), layout.size() + kSignatureSize);
  EXPECT_EQ(trailer.left(layout.size()).toHex(), layout.toHex());
  EXPECT_LE(trailer.size(), kMaxSignatureTrailerSize);

  // Only the contents size changed before the trailer.
  const int sizeOffset = unsignedBytes.size() - (d.ContentsSize) - 4;
  EXPECT_EQ(d.Bytes.left(sizeOffset), unsignedBytes.left(sizeOffset));
  // The field goes from 12 to 12 + 186 = 198, while the bytes on both sides of it stay as they
  // were.
  EXPECT_EQ(d.Bytes.mid(sizeOffset, 4), LittleEndian<int32_t>(d.ContentsSize + trailer.size()));
  EXPECT_EQ(d.Bytes.mid(sizeOffset + 4, d.ContentsSize), unsignedBytes.right(d.ContentsSize));

  // Ed25519 is deterministic: seed, nonce and time fix the signature, which pins the label and
  // the signed range as well.
  EXPECT_EQ(trailer.right(kSignatureSize).toHex(),
            QByteArray("7c7590272c4144d517ad2784a368441cebb081c166375c2823c7bd68372c8d60"
                       "ce1170d25da8e95e3e4f2ee35981b81202ed5f09af0a90e6d3adb8acc4ebd007"));
}

TEST(SignedDatagram, ContentsBeginWithTheParameterAsUnsignedOnes) {
  // The parameter mixes ASCII with characters outside it, so the comparison also covers units
  // whose high byte is not zero.
  const QString param = QStringLiteral("/srv/jobs/任务 7");
  const TTestDatagram plain = UnsignedCommand(param);
  const TTestDatagram signedOne = SignedCommand(param, *TestKey(), kTime);
  const QByteArray plainContents = plain.Bytes.right(plain.ContentsSize);
  const QByteArray signedContents = signedOne.Bytes.right(signedOne.ContentsSize);
  EXPECT_TRUE(signedContents.startsWith(plainContents));
  // A reader that knows nothing of signatures reads the same parameter.
  TMemoryStream contents;
  contents.WriteBuffer(signedContents.constData(), static_cast<int32_t>(signedContents.size()));
  // Writing leaves the stream at its end; the reader has to start at the parameter.
  contents.SetPosition(0);
  EXPECT_EQ(protocol::ReadCommandParam(contents), param);
}

TEST(SignedDatagram, VerifiesOnlyTheDatagramAsSigned) {
  const TTestDatagram d = SignedCommand(QStringLiteral("/q"), *TestKey(), kTime);
  const TTrailerCheck good =
      CheckSignedDatagram(d.Bytes, d.ContentsSize, d.PayloadSize, TSignDomain::Command);
  ASSERT_EQ(good.Status, TTrailerStatus::Valid);
  EXPECT_EQ(good.Signer->Key, TestKey()->PublicKey());
  EXPECT_EQ(good.Signer->DestIP, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(good.Signer->DestPort, 21000);
  EXPECT_EQ(good.Signer->TimeMs, kTime);

  // The same bytes are no answer.
  EXPECT_EQ(CheckSignedDatagram(d.Bytes, d.ContentsSize, d.PayloadSize, TSignDomain::Answer).Status,
            TTrailerStatus::BadSignature);
  // Not one flipped bit before the signature passes, wherever it is.
  const int signatureStart = d.Bytes.size() - kSignatureSize;
  // The status depends on where the bit lies: in the payload or the time stamp it spoils the
  // signature, in the size field, the scheme or the key it makes the trailer Malformed. Hence the
  // test asks for anything but Valid.
  for (int byte = 0; byte < signatureStart; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      // A fresh copy for each bit keeps the flips from adding up or cancelling out.
      QByteArray flipped = d.Bytes;
      flipped[byte] = static_cast<char>(flipped[byte] ^ (1 << bit));
      EXPECT_NE(CheckSignedDatagram(flipped, d.ContentsSize, d.PayloadSize, TSignDomain::Command)
                    .Status,
                TTrailerStatus::Valid)
          << "byte " << byte << " bit " << bit;
    }
  }
  // Nor does a byte after the signature, counted in the contents or not.
  EXPECT_EQ(CheckSignedDatagram(d.Bytes + 'x', d.ContentsSize, d.PayloadSize,
                                TSignDomain::Command).Status,
            TTrailerStatus::Malformed);
  // Here the caller's size is one more than the field in the datagram says, so the size comparison
  // refuses it before any field is parsed.
  EXPECT_EQ(CheckSignedDatagram(d.Bytes + 'x', d.ContentsSize + 1, d.PayloadSize,
                                TSignDomain::Command).Status,
            TTrailerStatus::Malformed);
}

TEST(SignedDatagram, TellsUnsignedFromCutShortAndNeverReadsOutside) {
  const TTestDatagram plain = UnsignedCommand(QStringLiteral("/q"));
  EXPECT_EQ(CheckSignedDatagram(plain.Bytes, plain.ContentsSize, plain.PayloadSize,
                                TSignDomain::Command).Status,
            TTrailerStatus::Unsigned);
  const TTestDatagram d = SignedCommand(QStringLiteral("/q"), *TestKey(), kTime);
  // Every cut of the trailer, its contents size patched to match, is refused.
  for (int cut = 1; cut < d.ContentsSize - d.PayloadSize; ++cut) {
    QByteArray shorter = d.Bytes.left(d.Bytes.size() - cut);
    const int32_t size = d.ContentsSize - cut;
    // With the size field patched, refusal has to come from the trailer itself. A cut of 1 moves
    // the assumed signature start back by one and leaves the nonce a byte short; once fewer than
    // 64 bytes remain, there is no room for the signature.
    std::memcpy(shorter.data() + shorter.size() - size - 4, &size, 4);
    EXPECT_EQ(CheckSignedDatagram(shorter, size, d.PayloadSize, TSignDomain::Command).Status,
              TTrailerStatus::Malformed)
        << cut;
  }
  // Sizes that do not fit the datagram.
  EXPECT_EQ(CheckSignedDatagram(d.Bytes, d.Bytes.size() + 1, 0, TSignDomain::Command).Status,
            TTrailerStatus::Malformed);
  // A payload of 8 bytes cannot fit into contents of 4.
  EXPECT_EQ(CheckSignedDatagram(d.Bytes, 4, 8, TSignDomain::Command).Status,
            TTrailerStatus::Malformed);
}

}  // namespace
