/*
 * Lays the values of the console's registry group over the defaults built into the settings
 * struct, so a missing key or value leaves the default standing.
 */
#include "history/HistorySettings.h"

#include "platform/RegistryKey.h"

namespace tovrin {

THistorySettings ReadHistorySettings() {
  THistorySettings settings;
  TRegistryKey key;
  if (!key.OpenKey(QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings"), false))
    return settings;
  const auto read = [&](const char* AName, int32_t& AValue) {
    const QString name = QString::fromLatin1(AName);
    if (key.ValueExists(name) && key.ReadInteger(name) >= 1) AValue = key.ReadInteger(name);
  };
  read("HistoryHours", settings.Retention.HistoryHours);
  read("HistoryDays", settings.Retention.HistoryDays);
  read("EventDays", settings.Retention.EventDays);
  read("StallMinutes", settings.StallMinutes);
  // Read apart from the numbers above because 0 has a meaning here, which the lambda's lower bound
  // of 1 would discard.
  if (key.ValueExists(QStringLiteral("RecordHistory")))
    settings.Record = key.ReadInteger(QStringLiteral("RecordHistory")) != 0;
  return settings;
}

}  // namespace tovrin
