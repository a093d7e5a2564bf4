#pragma once
// The settings file format (platform/SettingsFormat.h) on bytes in memory.

#include <QBuffer>
#include <optional>

#include "platform/SettingsFormat.h"

namespace tovrin {

// What ReadSettingsFile reads from `bytes`; nullopt when it reports a failure.
inline std::optional<QSettings::SettingsMap> ReadSettingsBytes(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QSettings::SettingsMap map;
  if (!ReadSettingsFile(buffer, map)) return std::nullopt;
  return map;
}

// What WriteSettingsFile writes for `map`; nullopt when it reports a failure.
inline std::optional<QByteArray> WriteSettingsBytes(const QSettings::SettingsMap& map) {
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  if (!WriteSettingsFile(buffer, map)) return std::nullopt;
  return buffer.data();
}

}  // namespace tovrin
