#include "roster/KnownClients.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/Environment.h"

namespace tovrin {

namespace {

std::optional<TClientAddress> ParseAddress(const QByteArray& text) {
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
  QFile file(FPath);
  if (!file.open(QIODevice::ReadOnly)) return;
  int number = 0;
  while (!file.atEnd()) {
    const QByteArray line = file.readLine(4096).trimmed();
    ++number;
    if (line.isEmpty() || line.startsWith('#')) continue;
    const qsizetype blank = line.indexOf(' ');
    const auto client = ParseAddress(line.left(blank));
    const auto key = blank > 0 ? TPublicKey::FromText(line.mid(blank + 1)) : std::nullopt;
    if (!client || !key) {
      FProblems << QStringLiteral("%1:%2: not a known-client line, skipped").arg(FPath).arg(number);
      continue;
    }
    FPins.insert(*client, *key);
  }
}

std::optional<TPublicKey> TKnownClients::Pinned(const TClientAddress& client) const {
  const auto found = FPins.constFind(client);
  if (found == FPins.constEnd()) return std::nullopt;
  return *found;
}

TPinResult TKnownClients::Check(const TClientAddress& client, const TPublicKey& key) {
  if (const auto pinned = Pinned(client)) return *pinned == key ? TPinResult::Match : TPinResult::Changed;
  FPins.insert(client, key);
  QDir().mkpath(QFileInfo(FPath).absolutePath());
  QFile file(FPath);
  const QByteArray line =
      QStringLiteral("%1:%2 %3\n").arg(client.IP).arg(client.Port).arg(key.ToText()).toUtf8();
  // The pin holds for this run even when it cannot be kept.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size())
    FProblems << QStringLiteral("%1: cannot be written: %2").arg(FPath, file.errorString());
  return TPinResult::FirstSight;
}

}  // namespace tovrin
