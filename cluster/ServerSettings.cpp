#include "cluster/ServerSettings.h"

#include <QDir>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "cluster/TuningSettings.h"
#include "platform/PathUtils.h"
#include "platform/RegistryKey.h"
#include "support/PrintableText.h"
#include "support/ProgramDirectories.h"

namespace tovrin {

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");
const QString kShareDirValue = QStringLiteral("ShareDir");
const QString kClientFolder = QStringLiteral("Clients_V4");

// The stored number of the tuning setting AName as its range allows; ACurrent when none is stored.
int32_t ReadTuned(TRegistryKey& AKey, const char* AName, int32_t ACurrent) {
  const QString name = QLatin1String(AName);
  if (!AKey.ValueExists(name)) return ACurrent;
  return TunedValue(*TuningRange(name), AKey.ReadInteger(name), [](const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  });
}

int32_t DefaultOf(const char* AName) { return TuningRange(QLatin1String(AName))->Default; }

// The default share directory lies in the program's private temporary directory, where each
// level is made without following a link; any other directory is made as usual.
bool MakeDirectory(const QString& dir) {
  const QString temp = CachedTempDirectory();
  // The prefix ends in a delimiter, so a sibling such as "Tarvo_V2x/" does not match. Callers pass
  // FShareDir or FClientDir, which both carry their trailing delimiter; without it the default
  // directory itself would miss this branch.
  if (!temp.isEmpty() && dir.startsWith(temp + QStringLiteral("Tarvo_V2/")))
    return ForceTempSubdirectories(dir);
  return ForceDirectories(dir);
}

std::unique_ptr<TServerRegistrySettings>& Instance() {
  static std::unique_ptr<TServerRegistrySettings> settings;
  return settings;
}

}  // namespace

// The two separators are named on their own because their Unicode categories are not
// Other_Control. A value that is both relative and holds a control character is reported for the
// character.
QString ShareDirRefusal(const QString& AValue) {
  QString reason;
  for (const QChar c : AValue)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      reason = QStringLiteral("it holds a line break or another control character");
  if (reason.isEmpty() && !AValue.isEmpty() && !QDir::isAbsolutePath(AValue))
    reason = QStringLiteral("it is not an absolute path");
  if (reason.isEmpty()) return QString();
  return QStringLiteral(
             "The share directory \"%1\" of the settings is refused (%2); the default one is used.")
      .arg(PrintableText(AValue), reason);
}

TServerRegistrySettings::TServerRegistrySettings()
    : FPortNo(DefaultOf("DefaultPort")),
      FDropAfterMissedTicks(DefaultOf("DropAfterMissedTicks")),
      FSendBytesPerDrain(DefaultOf("SendBytesPerDrain")),
      FRetryAfterMs(DefaultOf("RetryAfterMs")),
      FRetriesPerTick(DefaultOf("RetriesPerTick")),
      FSilentRetriesPerTick(DefaultOf("SilentRetriesPerTick")) {
  SetShareDir(DefaultShareDir());
  Refresh();
}

QString TServerRegistrySettings::DefaultShareDir() {
  return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(GetTempDirectory()) +
                                      QStringLiteral("Tarvo_V2"));
}

void TServerRegistrySettings::Refresh() {
  TRegistryKey key;
  if (key.OpenKey(kSettingsKey, true)) {
    // An empty value counts as none: it would make the file-system root the share directory.
    const QString stored =
        key.ValueExists(kShareDirValue) ? key.ReadString(kShareDirValue) : QString();
    if (!stored.isEmpty()) {
      const QString refusal = ShareDirRefusal(stored);
      if (refusal.isEmpty()) {
        SetShareDir(stored);
        FShareDirStored = true;
      } else {
        std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
        SetShareDir(DefaultShareDir());
      }
    }
    FPortNo = ReadTuned(key, "DefaultPort", FPortNo);
    FDropAfterMissedTicks = ReadTuned(key, "DropAfterMissedTicks", FDropAfterMissedTicks);
    FSendBytesPerDrain = ReadTuned(key, "SendBytesPerDrain", FSendBytesPerDrain);
    FRetryAfterMs = ReadTuned(key, "RetryAfterMs", FRetryAfterMs);
    FRetriesPerTick = ReadTuned(key, "RetriesPerTick", FRetriesPerTick);
    FSilentRetriesPerTick = ReadTuned(key, "SilentRetriesPerTick", FSilentRetriesPerTick);
    if (key.ValueExists(QStringLiteral("CommandKeyFile")))
      FCommandKeyFile = key.ReadString(QStringLiteral("CommandKeyFile"));
    if (key.ValueExists(QStringLiteral("RequireSignedAnswers")))
      FRequireSignedAnswers = key.ReadInteger(QStringLiteral("RequireSignedAnswers")) != 0;
    if (key.ValueExists(QStringLiteral("ServeLoopbackRead")))
      FServeLoopbackRead = key.ReadInteger(QStringLiteral("ServeLoopbackRead")) != 0;
    if (key.ValueExists(QStringLiteral("AuditParameters")))
      FAuditParameters = key.ReadInteger(QStringLiteral("AuditParameters")) != 0;
  }
}

void TServerRegistrySettings::Write() {
  TRegistryKey key;
  if (!key.OpenKey(kSettingsKey, true)) return;
  key.WriteString(kShareDirValue, FShareDir);
  key.WriteInteger(QStringLiteral("DefaultPort"), FPortNo);
}

bool TServerRegistrySettings::Made(const QString& ADir) const {
  return FCreatesDirectories ? MakeDirectory(ADir) : true;
}

QString TServerRegistrySettings::ShareDir() {
  if (!Made(FShareDir)) SetShareDir(DefaultShareDir());
  return FShareDir;
}

void TServerRegistrySettings::SetShareDir(const QString& value) {
  FShareDir = IncludeTrailingPathDelimiter(value);
  Made(FShareDir);
  FClientDir = IncludeTrailingPathDelimiter(FShareDir + kClientFolder);
}

QString TServerRegistrySettings::ClientDir() {
  if (!Made(FClientDir)) {
    FClientDir =
        IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(ShareDir()) + kClientFolder);
    Made(FClientDir);
  }
  return FClientDir;
}

// The reference holds until CreateServerSettings or FreeServerSettings is called next; both
// destroy the object behind it.
TServerRegistrySettings& ServerSettings() {
  if (!Instance()) CreateServerSettings();
  return *Instance();
}

// The new object is complete before the old one is released, so an exception from the registry
// leaves the previous settings in place.
void CreateServerSettings() { Instance() = std::make_unique<TServerRegistrySettings>(); }

void FreeServerSettings() { Instance().reset(); }

}  // namespace tovrin
