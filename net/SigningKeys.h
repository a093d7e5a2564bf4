#pragma once
// Ed25519 key pairs of consoles and clients, and the files that hold them.
//
// A secret key file holds the 64 bytes of the secret key (seed and public key) and nothing
// else. It is created exclusively with mode 0600, whatever the umask, and never overwritten.
// Loading refuses a file that another user could read or replace (platform/CheckedFile.h): it
// is opened without following a link or blocking and checked on the open descriptor (a regular
// file of 64 bytes, owned by this user or root, no access for group or others), and its folder
// must not be writable by others.
//
// A public key file (FILE.pub) is one line of text: "ed25519 <base64 of the 32 bytes> <comment>".
// It may be read by anyone, but since it decides whom a client obeys it passes the same checks
// except that group and others may read it.
//
// Every failure throws EKeyFileError whose message names the file and the reason.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Exceptions.h"

namespace tovrin {

class EKeyFileError : public Exception {
  using Exception::Exception;
};

inline constexpr int32_t kPublicKeySize = 32;
inline constexpr int32_t kSecretKeySize = 64;
inline constexpr int32_t kKeyIDSize = 8;
inline constexpr int32_t kSignatureSize = 64;

using TKeyID = std::array<uint8_t, kKeyIDSize>;

struct TPublicKey {
  std::array<uint8_t, kPublicKeySize> Bytes{};

  // The first 8 bytes of the key's BLAKE2b-256 hash: short enough for a log line.
  TKeyID ID() const;
  // "ed25519 <base64>" and, when given, " <comment>".
  QString ToText(const QString& comment = QString()) const;
  // Reads the first line of a public key file's text; nothing when it is not one.
  static std::optional<TPublicKey> FromText(const QByteArray& text);

  friend bool operator==(const TPublicKey&, const TPublicKey&) = default;
};

// The key ID in hexadecimal, as logs and the known-clients file show it.
QString KeyIDText(const TKeyID& id);

// Holds a secret key in memory that is wiped when the object goes. Not copyable.
class TSecretKey {
 public:
  // A new key pair from the system's random source.
  static std::unique_ptr<TSecretKey> Generate();
  // The key pair that a 32-byte seed determines.
  static std::unique_ptr<TSecretKey> FromSeed(const std::array<uint8_t, 32>& seed);
  ~TSecretKey();
  TSecretKey(const TSecretKey&) = delete;
  TSecretKey& operator=(const TSecretKey&) = delete;

  const TPublicKey& PublicKey() const { return FPublic; }
  // The Ed25519 signature of AMessage.
  std::array<uint8_t, kSignatureSize> Sign(const QByteArray& AMessage) const;

 private:
  friend std::unique_ptr<TSecretKey> LoadSecretKey(const QString& path);
  friend void WriteKeyPair(const QString& path, const TSecretKey& key, const QString& comment);
  TSecretKey() = default;

  std::array<uint8_t, kSecretKeySize> FSecret{};
  TPublicKey FPublic;
};

// The checks of the header, then the key. Throws EKeyFileError naming the file and the reason
// (those of ReadCheckedFile, "has the wrong size" or "does not hold a key").
std::unique_ptr<TSecretKey> LoadSecretKey(const QString& path);
// Writes the secret key to `path` (created exclusively, mode 0600) and the public key to
// `path`.pub (mode 0644, also never overwritten). Throws EKeyFileError when either exists or
// cannot be written; a secret key file written before a failure of the public one is removed.
void WriteKeyPair(const QString& path, const TSecretKey& key, const QString& comment);

// Throws EKeyFileError when the file fails the checks of the header or holds no public key.
TPublicKey LoadPublicKey(const QString& path);
// The keys of LoadTrustedKeyLines (net/KeyRights.h), without their rights.
std::vector<TPublicKey> LoadTrustedKeys(const QStringList& files, const QString& folder,
                                        QStringList* skipped = nullptr);

}  // namespace tovrin
