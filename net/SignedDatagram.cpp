/*
 * Appends a signed trailer to an outgoing datagram, and finds, parses and verifies one in a
 * received datagram. Signing collects the trailer fields in a memory stream, raises the contents
 * size in place, appends the fields and signs the domain label plus the result. Checking goes the
 * other way: ReadSignedTrailer locates the fields from the two sizes it is given, and
 * CheckSignedDatagram verifies a signature just for a trailer that parsed whole. Writer and reader
 * must keep the same field order and labels, or signatures stop verifying.
 */
#include "net/SignedDatagram.h"

#include <sodium.h>

#include <QDateTime>
#include <cstring>

#include "encoding/L_BinStreamer.h"
#include "platform/MemoryStream.h"

namespace tovrin {

namespace {

const QString kScheme = QStringLiteral("ed25519-v1");
// Longest destination text a trailer may carry: "255.255.255.255".
constexpr int32_t kMaxDestLength = 15;

QByteArray DomainLabel(TSignDomain domain) {
  // The explicit lengths take in the terminating zero: 17 characters and the zero make 18, 16 and
  // the zero make 17. It is part of the signed bytes, so signer and verifier must both count it.
  return domain == TSignDomain::Command ? QByteArray("tovrin-command-v1", 18)
                                        : QByteArray("tovrin-answer-v1", 17);
}

QByteArray StreamBytes(TMemoryStream& stream) {
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()),
                    static_cast<int>(stream.Size()));
}

void PutInt32(QByteArray& bytes, int32_t offset, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((u >> (8 * i)) & 0xff);
}

int32_t GetInt32(const QByteArray& bytes, int32_t offset) {
  uint32_t u = 0;
  // The step through uint8_t prevents sign extension: the low byte of 198 is 0xC6, which as a
  // signed char would widen to 0xFFFFFFC6 and spoil the upper bytes.
  for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
  return static_cast<int32_t>(u);
}

template <size_t N>
bool ReadExact(TMemoryStream& stream, std::array<uint8_t, N>& out) {
  return stream.Read(out.data(), static_cast<int32_t>(N)) == static_cast<int32_t>(N);
}

// The ID of the key a trailer carries. A flood carries one key again and again: the hash of the
// last one is kept, one per thread, since connections run on several.
TKeyID IDOf(const TPublicKey& AKey) {
  thread_local std::optional<std::pair<TPublicKey, TKeyID>> last;
  if (!last || !(last->first == AKey)) last.emplace(AKey, AKey.ID());
  return last->second;
}

}  // namespace

int64_t UnixTimeMs() { return QDateTime::currentMSecsSinceEpoch(); }

void SignDatagram(QByteArray& datagram, int32_t contentsSize, TSignDomain domain,
                  const TSecretKey& key, const QString& destIP, int32_t destPort, int64_t timeMs) {
  std::array<uint8_t, kNonceSize> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  SignDatagram(datagram, contentsSize, domain, key, destIP, destPort, timeMs, nonce);
}

void SignDatagram(QByteArray& datagram, int32_t contentsSize, TSignDomain domain,
                  const TSecretKey& key, const QString& destIP, int32_t destPort, int64_t timeMs,
                  const std::array<uint8_t, kNonceSize>& nonce) {
  TMemoryStream trailer;
  TBinaryStreamer s(&trailer);
  s.SetStreamString(kScheme);
  const TKeyID id = key.PublicKey().ID();
  trailer.WriteBuffer(id.data(), kKeyIDSize);
  trailer.WriteBuffer(key.PublicKey().Bytes.data(), kPublicKeySize);
  s.SetStreamString(destIP);
  s.SetStreamInteger(destPort);
  s.SetStreamInt64(timeMs);
  trailer.WriteBuffer(nonce.data(), kNonceSize);

  // The offset is taken before the trailer is appended, while the contents still end the datagram.
  // The field is rewritten before signing because the signature covers it. Contents of 12 bytes
  // with 122 bytes of fields become 12 + 122 + 64 = 198.
  const int32_t sizeField = static_cast<int32_t>(datagram.size()) - contentsSize - 4;
  PutInt32(datagram, sizeField,
           contentsSize + static_cast<int32_t>(trailer.Size()) + kSignatureSize);
  datagram += StreamBytes(trailer);
  const auto signature = key.Sign(DomainLabel(domain) + datagram);
  datagram.append(reinterpret_cast<const char*>(signature.data()), kSignatureSize);
}

TTrailerCheck ReadSignedTrailer(const QByteArray& datagram, int32_t contentsSize,
                                int32_t payloadSize) {
  TTrailerCheck check;
  const auto total = static_cast<int32_t>(datagram.size());
  if (contentsSize < 0 || payloadSize < 0 || payloadSize > contentsSize || contentsSize > total)
    return {TTrailerStatus::Malformed, std::nullopt};
  // With nothing behind the payload the default status, Unsigned, goes back, and the size field is
  // not compared.
  if (payloadSize == contentsSize) return check;
  // A signed datagram ends with its contents: the size field stands right before them.
  const int32_t contentsStart = total - contentsSize;
  // A stray byte at the end moves contentsStart by one, so the four bytes read here are no longer
  // the size field and the comparison fails.
  if (contentsStart < 4 || GetInt32(datagram, contentsStart - 4) != contentsSize)
    return {TTrailerStatus::Malformed, std::nullopt};
  const int32_t trailerStart = contentsStart + payloadSize;
  const int32_t signatureStart = total - kSignatureSize;
  if (signatureStart < trailerStart) return {TTrailerStatus::Malformed, std::nullopt};

  TMemoryStream fields;
  // The fields get a stream of their own that ends where the signature begins, so a wrong length
  // in a field cannot make it swallow signature bytes.
  fields.WriteBuffer(datagram.constData() + trailerStart, signatureStart - trailerStart);
  fields.SetPosition(0);
  TBinaryStreamer s(&fields);
  TSignedBy signer;
  const bool schemeRead = s.StreamString() == kScheme && !s.ErrorEncountered();
  if (!schemeRead || !ReadExact(fields, signer.KeyID) || !ReadExact(fields, signer.Key.Bytes))
    return {TTrailerStatus::Malformed, std::nullopt};
  signer.DestIP = s.StreamString();
  signer.DestPort = s.StreamInteger();
  signer.TimeMs = s.StreamInt64();
  // Bytes left over between nonce and signature are refused too. The ID comparison stands last, so
  // a key is hashed just for a trailer whose layout is right.
  if (s.ErrorEncountered() || signer.DestIP.size() > kMaxDestLength ||
      !ReadExact(fields, signer.Nonce) || fields.Position() != fields.Size() ||
      IDOf(signer.Key) != signer.KeyID)
    return {TTrailerStatus::Malformed, std::nullopt};
  return {TTrailerStatus::Unverified, std::move(signer)};
}

bool VerifySignedDatagram(const QByteArray& datagram, TSignDomain domain, const TPublicKey& key) {
  const auto signatureStart = static_cast<int32_t>(datagram.size()) - kSignatureSize;
  // With fewer than 64 bytes there is no room for a signature, and the offset below would be
  // negative.
  if (signatureStart < 0) return false;
  const QByteArray signedBytes = DomainLabel(domain) + datagram.left(signatureStart);
  return crypto_sign_verify_detached(
             reinterpret_cast<const unsigned char*>(datagram.constData() + signatureStart),
             reinterpret_cast<const unsigned char*>(signedBytes.constData()),
             static_cast<unsigned long long>(signedBytes.size()), key.Bytes.data()) == 0;
}

TTrailerCheck CheckSignedDatagram(const QByteArray& datagram, int32_t contentsSize,
                                  int32_t payloadSize, TSignDomain domain) {
  TTrailerCheck check = ReadSignedTrailer(datagram, contentsSize, payloadSize);
  // Unsigned and Malformed carry no Signer, so the key may be taken from it in this case alone.
  if (check.Status == TTrailerStatus::Unverified)
    check.Status = VerifySignedDatagram(datagram, domain, check.Signer->Key)
                       ? TTrailerStatus::Valid
                       : TTrailerStatus::BadSignature;
  return check;
}

}  // namespace tovrin
