/*
 * Maps a key path to a settings file and a group in it, and keeps values there as text. OpenKey
 * has to succeed before values can be used: FSettings is null while no key is open, and the reads
 * and writes test for that, while Sync relies on its callers having done so. ReadInteger goes
 * through ReadString and so passes on its errors.
 */
#include "platform/RegistryKey.h"

#include <QDir>
#include <QSettings>
#include <QStringList>

#include "platform/Environment.h"
#include "platform/Exceptions.h"
#include "platform/SettingsFormat.h"

namespace tovrin {

TRegistryKey::TRegistryKey() = default;
TRegistryKey::~TRegistryKey() = default;

bool TRegistryKey::OpenKey(const QString& keyPath, bool canCreate) {
  // Closing first means that a failed open leaves no key open, not the previous one.
  CloseKey();
  // "\Software\<Org>\<App>\<Rest...>"
  const QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  if (parts.size() < 3 || parts[0].compare(QLatin1String("Software"), Qt::CaseInsensitive) != 0)
    return false;
  // "\Software\quelb\Tarvo_V2\ServerSettings" gives the file quelb/Tarvo_V2.conf and the group
  // ServerSettings.
  const QString file = QDir(UserConfigDirectory()).filePath(parts[1] + QLatin1Char('/') + parts[2] + QLatin1String(".conf"));
  auto settings = std::make_unique<QSettings>(file, TovrinSettingsFormat());
  const QString group = parts.mid(3).join(QLatin1Char('/'));
  if (!canCreate && !group.isEmpty() && !settings->childGroups().contains(parts.value(3))) return false;
  if (!group.isEmpty()) settings->beginGroup(group);
  FSettings = std::move(settings);
  return true;
}

void TRegistryKey::CloseKey() { FSettings.reset(); }

bool TRegistryKey::ValueExists(const QString& name) const {
  return FSettings && FSettings->contains(name);
}

QString TRegistryKey::ReadString(const QString& name) const {
  if (!ValueExists(name)) throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
  const QVariant value = FSettings->value(name);
  // The file format keeps what it cannot read as a text as bytes (see SettingsFormat.h).
  if (value.typeId() != QMetaType::QString)
    throw ERegistryException(QStringLiteral("Unreadable data for '%1'").arg(name));
  return value.toString();
}

int32_t TRegistryKey::ReadInteger(const QString& name) const {
  bool ok = false;
  // toInt also clears ok for a number out of range, so that ends in the same exception as a word.
  const int value = ReadString(name).trimmed().toInt(&ok);
  if (!ok) throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(name));
  return value;
}

void TRegistryKey::WriteString(const QString& name, const QString& value) {
  if (!FSettings) throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(name));
  FSettings->setValue(name, value);
  Sync();
}

void TRegistryKey::WriteInteger(const QString& name, int32_t value) {
  if (!FSettings) throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(name));
  // Stored as text, because ReadString accepts nothing but a QString.
  FSettings->setValue(name, QString::number(value));
  Sync();
}

void TRegistryKey::Sync() {
  FSettings->sync();
  // QSettings throws nothing itself; a failed write shows only in its status.
  if (FSettings->status() != QSettings::NoError)
    throw ERegistryException(QStringLiteral("Failed to write '%1'").arg(FSettings->fileName()));
}

}  // namespace tovrin
