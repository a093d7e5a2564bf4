/*
 * Creates, stores, loads and applies Ed25519 keys with libsodium. Key objects come from Generate,
 * FromSeed or LoadSecretKey, which initialise the library first, so Sign can rely on that. Reading
 * goes through ReadKeyFile, which applies the file rules and turns their failures into
 * EKeyFileError; writing goes through CreateExclusive and WriteAll, which refuse with the path and
 * the system's reason. WriteKeyPair orders its steps so that a failure does not leave a secret key
 * file behind.
 */
#include "net/SigningKeys.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "net/KeyRights.h"
#include "platform/CheckedFile.h"

namespace tovrin {

namespace {

// The static is initialised once per process, even with several threads calling. sodium_init
// returns 1 when the library was ready already, so 0 and 1 both count as success. A failure is
// remembered, and later calls throw as well.
void EnsureSodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw Exception(QStringLiteral("the cryptography library cannot be initialised"));
}

[[noreturn]] void Refuse(const QString& path, const QString& reason) {
  // Both values go into one arg call, which fills the markers in a single pass: a path that itself
  // contains "%2" stays as it is.
  throw EKeyFileError(QStringLiteral("%1: %2").arg(path, reason));
}

// The owner, mode and link checks of every file that decides whom to trust.
QByteArray ReadKeyFile(const QString& path, const TFileRules& rules) {
  // Callers have one exception type to catch for key files; the message passes through unchanged.
  try {
    return ReadCheckedFile(path, rules);
  } catch (const ECheckedFileError& e) {
    throw EKeyFileError(e.Message());
  }
}

// Reads errno, so it must run before another call can change it.
QString SystemReason() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Closes the descriptor when it goes.
struct TFd {
  // A copy would close the same descriptor a second time, so it is kept as a local in the scope
  // that writes the file.
  int Fd;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

void WriteAll(int fd, const void* data, size_t size, const QString& path) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // write may take less than it was offered: if 40 of 64 bytes go out, the next round offers the
    // remaining 24 from offset 40. A call interrupted by a signal before writing is simply
    // repeated.
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) Refuse(path, SystemReason());
    bytes += written;
    size -= static_cast<size_t>(written);
  }
}

// Creates `path` exclusively with exactly `mode`, whatever the umask.
int CreateExclusive(const QString& path, mode_t mode) {
  const QByteArray name = QFile::encodeName(path);
  // O_EXCL makes the existence check and the creation one step, and it also refuses a symbolic
  // link standing at the path.
  const int fd =
      ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) Refuse(path, QStringLiteral("exists already; it is not overwritten"));
    Refuse(path, SystemReason());
  }
  // open removes the umask's bits from the mode: 0644 under a umask of 077 would end as 0600.
  // fchmod sets the mode in full, on the descriptor and not through the name.
  if (::fchmod(fd, mode) != 0) {
    // Taken before close and unlink, either of which could overwrite errno.
    const QString reason = SystemReason();
    ::close(fd);
    ::unlink(name.constData());
    Refuse(path, reason);
  }
  return fd;
}

}  // namespace

TKeyID TPublicKey::ID() const {
  EnsureSodium();
  std::array<uint8_t, crypto_generichash_BYTES> hash{};
  // The full 32-byte hash is computed and then cut to 8. BLAKE2b mixes the output length into its
  // result, so asking for 8 bytes directly would give a different ID.
  crypto_generichash(hash.data(), hash.size(), Bytes.data(), Bytes.size(), nullptr, 0);
  TKeyID id{};
  std::memcpy(id.data(), hash.data(), id.size());
  return id;
}

QString KeyIDText(const TKeyID& id) {
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(id.data()), static_cast<int>(id.size())).toHex());
}

QString TPublicKey::ToText(const QString& comment) const {
  QString text = QStringLiteral("ed25519 ") +
                 QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(Bytes.data()),
                                                static_cast<int>(Bytes.size()))
                                         .toBase64());
  if (!comment.isEmpty()) text += QLatin1Char(' ') + comment;
  return text;
}

std::optional<TPublicKey> TPublicKey::FromText(const QByteArray& text) {
  const qsizetype end = text.indexOf('\n');
  const QByteArray line = (end < 0 ? text : text.left(end)).trimmed();
  // simplified turns runs of white space into single spaces, so the split yields no empty words
  // between the parts. Words after the second are the comment and are ignored.
  const QList<QByteArray> words = line.simplified().split(' ');
  if (words.size() < 2 || words[0] != "ed25519") return std::nullopt;
  const auto decoded =
      QByteArray::fromBase64Encoding(words[1], QByteArray::AbortOnBase64DecodingErrors);
  // The size test matters as much as the decoding: "AAAA" is sound base64 but gives 3 bytes, and
  // the copy below reads 32.
  if (!decoded || decoded.decoded.size() != kPublicKeySize) return std::nullopt;
  TPublicKey key;
  std::memcpy(key.Bytes.data(), decoded.decoded.constData(), kPublicKeySize);
  return key;
}

std::unique_ptr<TSecretKey> TSecretKey::Generate() {
  EnsureSodium();
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<TSecretKey> key(new TSecretKey);
  crypto_sign_keypair(key->FPublic.Bytes.data(), key->FSecret.data());
  return key;
}

std::unique_ptr<TSecretKey> TSecretKey::FromSeed(const std::array<uint8_t, 32>& seed) {
  EnsureSodium();
  std::unique_ptr<TSecretKey> key(new TSecretKey);
  crypto_sign_seed_keypair(key->FPublic.Bytes.data(), key->FSecret.data(), seed.data());
  return key;
}

// Unlike a memset on an object about to go, sodium_memzero is not optimised away.
TSecretKey::~TSecretKey() { sodium_memzero(FSecret.data(), FSecret.size()); }

std::array<uint8_t, kSignatureSize> TSecretKey::Sign(const QByteArray& AMessage) const {
  std::array<uint8_t, kSignatureSize> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(AMessage.constData()),
                       static_cast<unsigned long long>(AMessage.size()), FSecret.data());
  return signature;
}

std::unique_ptr<TSecretKey> LoadSecretKey(const QString& path) {
  EnsureSodium();
  QByteArray bytes = ReadKeyFile(path, {TFileSecrecy::Secret, 4096});
  // Must come before the copy below, which reads 64 bytes whatever the file held.
  if (bytes.size() != kSecretKeySize)
    Refuse(path, QStringLiteral("has the wrong size (%1 bytes, a secret key has %2)")
                     .arg(bytes.size())
                     .arg(kSecretKeySize));
  std::unique_ptr<TSecretKey> key(new TSecretKey);
  std::memcpy(key->FSecret.data(), bytes.constData(), kSecretKeySize);
  // The read copy goes as the key would.
  sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
  // The secret key's second half is its public key; a file that disagrees with itself is no key.
  crypto_sign_ed25519_sk_to_pk(key->FPublic.Bytes.data(), key->FSecret.data());
  if (std::memcmp(key->FPublic.Bytes.data(), key->FSecret.data() + 32, kPublicKeySize) != 0)
    Refuse(path, QStringLiteral("does not hold a key"));
  return key;
}

void WriteKeyPair(const QString& path, const TSecretKey& key, const QString& comment) {
  const QString publicPath = path + QStringLiteral(".pub");
  // exists() follows links and reports false for one whose target is missing, hence the second
  // test. Looking here first avoids creating a secret key that would have to be removed again.
  if (QFileInfo(publicPath).exists() || QFileInfo(publicPath).isSymLink())
    Refuse(publicPath, QStringLiteral("exists already; it is not overwritten"));
  {
    // Stands outside the try: when creation is refused because the file exists, the handler must
    // not unlink that older key.
    TFd secret{CreateExclusive(path, 0600)};
    try {
      WriteAll(secret.Fd, key.FSecret.data(), key.FSecret.size(), path);
      // The secret key is flushed to the disk before its public key is created.
      if (::fsync(secret.Fd) != 0) Refuse(path, SystemReason());
    } catch (...) {
      ::unlink(QFile::encodeName(path).constData());
      throw;
    }
  }
  try {
    // Exclusive creation still refuses a public key file that appeared after the check above; the
    // handler then removes the new secret key.
    TFd pub{CreateExclusive(publicPath, 0644)};
    const QByteArray line = key.PublicKey().ToText(comment).toUtf8() + '\n';
    WriteAll(pub.Fd, line.constData(), static_cast<size_t>(line.size()), publicPath);
  } catch (...) {
    ::unlink(QFile::encodeName(path).constData());
    throw;
  }
}

TPublicKey LoadPublicKey(const QString& path) {
  // A public key line is short; a huge file is not one.
  const std::optional<TPublicKey> key =
      TPublicKey::FromText(ReadKeyFile(path, {TFileSecrecy::Shared, 65536}));
  if (!key) Refuse(path, QStringLiteral("does not hold an ed25519 public key"));
  return *key;
}

std::vector<TPublicKey> LoadTrustedKeys(const QStringList& files, const QString& folder,
                                        QStringList* skipped) {
  std::vector<TPublicKey> keys;
  // The order of LoadTrustedKeyLines is kept, and its exceptions pass through to the caller.
  for (const TTrustedKeyLine& line : LoadTrustedKeyLines(files, folder, skipped))
    keys.push_back(line.Key);
  return keys;
}

}  // namespace tovrin
