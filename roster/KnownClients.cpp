/*
 * Remembers which public key each client address first presented and compares later keys with it.
 * The constructor fills the pins from the file's text; Check answers from the pins and, for a new
 * address, adds a line to that text and writes the whole of it back. The text is kept beside the
 * pins so that comments and unreadable lines survive a rewrite.
 */
#include "roster/KnownClients.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/CheckedFile.h"
#include "platform/Environment.h"

namespace tovrin {

namespace {

std::optional<TClientAddress> ParseAddress(const QByteArray& text) {
  // The last colon separates the port, so an address may hold colons itself: "fe80::1:21000" gives
  // "fe80::1" and 21000. No colon (-1) and an empty address (0) are both refused.
  const qsizetype colon = text.lastIndexOf(':');
  if (colon <= 0) return std::nullopt;
  bool ok = false;
  const int port = text.mid(colon + 1).toInt(&ok);
  if (!ok || port < 1 || port > 65535) return std::nullopt;
  return TClientAddress{QString::fromLatin1(text.left(colon)), port};
}

}  // namespace

QString DefaultKnownClientsPath() {
  return UserConfigDirectory() + QStringLiteral("/quelb/Tovrin_known_clients");
}

TKnownClients::TKnownClients(QString path) : FPath(std::move(path)) {
  const QFileInfo info(FPath);
  // exists() follows links and is false for a dangling one, so links are let through to the
  // checked read, which decides on them.
  if (!info.exists() && !info.isSymLink()) return;
  try {
    FText = ReadCheckedFile(FPath, {TFileSecrecy::Shared, kMaxFileSize});
  } catch (const ECheckedFileError& e) {
    // Pins another user could have planted are not taken, and the file is left as it is.
    FProblems << e.Message() + QStringLiteral("; no pin is read or written");
    FWritable = false;
    return;
  }
  int number = 0;
  // A last line without a newline ends at the text's size; start then passes the size and the loop
  // stops.
  for (qsizetype start = 0; start < FText.size();) {
    qsizetype end = FText.indexOf('\n', start);
    if (end < 0) end = FText.size();
    const QByteArrayView raw(FText.constData() + start, end - start);
    start = end + 1;
    ++number;
    if (raw.size() > kMaxLineLength) {
      FProblems << QStringLiteral("%1:%2: a line of %3 bytes (more than %4), skipped")
                       .arg(FPath)
                       .arg(number)
                       .arg(raw.size())
                       .arg(kMaxLineLength);
      continue;
    }
    const QByteArray line = raw.toByteArray().trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const qsizetype blank = line.indexOf(' ');
    const auto client = ParseAddress(line.left(blank));
    const auto key = blank > 0 ? TPublicKey::FromText(line.mid(blank + 1)) : std::nullopt;
    if (!client || !key) {
      FProblems << QStringLiteral("%1:%2: not a known-client line, skipped").arg(FPath).arg(number);
      continue;
    }
    // When an address occurs twice, the later line wins.
    FPins.insert(*client, *key);
  }
}

std::optional<TPublicKey> TKnownClients::Pinned(const TClientAddress& client) const {
  const auto found = FPins.constFind(client);
  if (found == FPins.constEnd()) return std::nullopt;
  return *found;
}

TPinResult TKnownClients::Check(const TClientAddress& client, const TPublicKey& key) {
  if (const auto pinned = Pinned(client))
    return *pinned == key ? TPinResult::Match : TPinResult::Changed;
  // The pin holds for this run even when it cannot be kept.
  FPins.insert(client, key);
  if (!FWritable) return TPinResult::FirstSight;
  QByteArray text = FText;
  if (!text.isEmpty() && !text.endsWith('\n')) text += '\n';
  text += QStringLiteral("%1:%2 %3\n").arg(client.IP).arg(client.Port).arg(key.ToText()).toUtf8();
  try {
    QDir().mkpath(QFileInfo(FPath).absolutePath());
    // A whole new file renamed into place: a link planted at the name is replaced, not followed.
    WriteFileAtomically(FPath, text, 0600);
    // Set only after a successful write, so a failed one leaves FText as it was; the new pin then
    // lives in FPins alone.
    FText = std::move(text);
  } catch (const ECheckedFileError& e) {
    FProblems << QStringLiteral("%1: cannot be written: %2").arg(FPath, e.Message());
  }
  return TPinResult::FirstSight;
}

}  // namespace tovrin
