#pragma once
// Signed commands and answers: a trailer that proves which key sent a datagram, to whom and
// when, without changing what a peer that does not look for it reads.
//
// The trailer stands at the end of the message's contents: after the command parameter's
// String field in a command, after the description's end marker in an answer. A reader of the
// payload stops before it. The contents size of the header counts it; the datagram ends with the
// signature, and a byte after it makes the datagram invalid.
//
//   String    scheme        "ed25519-v1" (UTF-16 form, as every string of the protocol)
//   8 bytes   key ID        the first 8 bytes of the BLAKE2b-256 hash of the public key
//   32 bytes  public key    the signer's Ed25519 key; a console pins a client's on first sight
//   String    destination   the receiver's IPv4 address in canonical dotted text
//   Integer   port          the receiver's UDP port
//   Int64     time stamp    milliseconds since 1970-01-01 00:00 UTC
//   16 bytes  nonce         random, never used twice by one signer
//   64 bytes  signature     Ed25519 over the domain label followed by every byte of the
//                           datagram before the signature (header, sender fields, MessageID,
//                           ReplyID, contents size, payload, and the trailer's fields above)
//
// The domain label ("tovrin-command-v1\0" or "tovrin-answer-v1\0") keeps a signed answer from
// being passed off as a command. Integers are little-endian, as everywhere on the wire.

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "net/SigningKeys.h"

namespace tovrin {

inline constexpr int32_t kNonceSize = 16;
// The largest trailer (a destination of 15 characters): what a sender must leave free in a
// datagram for it.
inline constexpr int32_t kMaxSignatureTrailerSize = 198;

enum class TSignDomain { Command, Answer };

struct TSignedBy {
  TPublicKey Key;
  TKeyID KeyID{};
  QString DestIP;
  int32_t DestPort = -1;
  int64_t TimeMs = 0;
  std::array<uint8_t, kNonceSize> Nonce{};
};

enum class TTrailerStatus {
  Unsigned,      // nothing follows the payload
  Malformed,     // something follows it that is not a whole trailer, or bytes follow the trailer
  Unverified,    // a whole trailer whose signature was not checked (ReadSignedTrailer)
  BadSignature,  // a whole trailer whose signature does not verify with the key it carries
  Valid          // the signature verifies with the key it carries (trusting it is the caller's)
};

struct TTrailerCheck {
  TTrailerStatus Status = TTrailerStatus::Unsigned;
  std::optional<TSignedBy> Signer;  // set for Unverified, BadSignature and Valid
};

// Signs a datagram that ends with its contents of `contentsSize` bytes (as TUDPMessage writes
// it): the trailer is appended and the contents size in the header grows by its length.
// DestIP must be canonical dotted IPv4. The nonce comes from the system's random source.
void SignDatagram(QByteArray& datagram, int32_t contentsSize, TSignDomain domain,
                  const TSecretKey& key, const QString& destIP, int32_t destPort, int64_t timeMs);
// The same with a nonce of the caller's, for reproducible datagrams.
void SignDatagram(QByteArray& datagram, int32_t contentsSize, TSignDomain domain,
                  const TSecretKey& key, const QString& destIP, int32_t destPort, int64_t timeMs,
                  const std::array<uint8_t, kNonceSize>& nonce);

// Looks for a trailer in a received datagram whose contents are its last `contentsSize` bytes
// and whose payload took the first `payloadSize` of them, without checking the signature:
// Unsigned, Malformed or Unverified. What a receiver can refuse from the fields alone (a key it
// does not trust, another destination, a stale stamp) then costs no verification. Never throws,
// never reads outside `datagram`.
TTrailerCheck ReadSignedTrailer(const QByteArray& datagram, int32_t contentsSize,
                                int32_t payloadSize);
// Whether the datagram's last kSignatureSize bytes are `key`'s signature of what precedes them.
bool VerifySignedDatagram(const QByteArray& datagram, TSignDomain domain, const TPublicKey& key);
// ReadSignedTrailer, then the signature: Unsigned, Malformed, BadSignature or Valid.
TTrailerCheck CheckSignedDatagram(const QByteArray& datagram, int32_t contentsSize,
                                  int32_t payloadSize, TSignDomain domain);

// Milliseconds since 1970-01-01 00:00 UTC by the system clock.
int64_t UnixTimeMs();

}  // namespace tovrin
