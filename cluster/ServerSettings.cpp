#include "cluster/ServerSettings.h"

#include <QDir>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/PathUtils.h"
#include "platform/RegistryKey.h"
#include "support/PrintableText.h"
#include "support/ProgramDirectories.h"

namespace tovrin {

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");
const QString kShareDirValue = QStringLiteral("ShareDir");
const QString kDefaultPortValue = QStringLiteral("DefaultPort");
const QString kDropAfterValue = QStringLiteral("DropAfterMissedTicks");
const QString kSendBudgetValue = QStringLiteral("SendBytesPerDrain");
const QString kClientFolder = QStringLiteral("Clients_V4");
constexpr int32_t kDefaultPort = 20000;
constexpr int32_t kDefaultDropAfter = 2;
constexpr int32_t kDefaultSendBudget = 131072;
// The largest datagram the connection sends: a smaller budget would never let one leave.
constexpr int32_t kSmallestSendBudget = 8192;

// The default share directory lies in the program's private temporary directory, where each
// level is made without following a link; any other directory is made as usual.
bool MakeDirectory(const QString& dir) {
  const QString temp = CachedTempDirectory();
  if (!temp.isEmpty() && dir.startsWith(temp + QStringLiteral("Tarvo_V2/")))
    return ForceTempSubdirectories(dir);
  return ForceDirectories(dir);
}

std::unique_ptr<TServerRegistrySettings>& Instance() {
  static std::unique_ptr<TServerRegistrySettings> settings;
  return settings;
}

}  // namespace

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
    : FPortNo(kDefaultPort),
      FDropAfterMissedTicks(kDefaultDropAfter),
      FSendBytesPerDrain(kDefaultSendBudget) {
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
    if (key.ValueExists(kDefaultPortValue)) FPortNo = key.ReadInteger(kDefaultPortValue);
    if (key.ValueExists(kDropAfterValue)) FDropAfterMissedTicks = key.ReadInteger(kDropAfterValue);
    if (key.ValueExists(kSendBudgetValue)) FSendBytesPerDrain = key.ReadInteger(kSendBudgetValue);
    if (key.ValueExists(QStringLiteral("CommandKeyFile")))
      FCommandKeyFile = key.ReadString(QStringLiteral("CommandKeyFile"));
    if (key.ValueExists(QStringLiteral("RequireSignedAnswers")))
      FRequireSignedAnswers = key.ReadInteger(QStringLiteral("RequireSignedAnswers")) != 0;
    if (key.ValueExists(QStringLiteral("ServeLoopbackRead")))
      FServeLoopbackRead = key.ReadInteger(QStringLiteral("ServeLoopbackRead")) != 0;
  }
  if (FPortNo < 1) FPortNo = kDefaultPort;
  if (FDropAfterMissedTicks < 1) FDropAfterMissedTicks = kDefaultDropAfter;
  FSendBytesPerDrain = std::max(FSendBytesPerDrain, kSmallestSendBudget);
}

void TServerRegistrySettings::Write() {
  TRegistryKey key;
  if (!key.OpenKey(kSettingsKey, true)) return;
  key.WriteString(kShareDirValue, FShareDir);
  key.WriteInteger(kDefaultPortValue, FPortNo);
}

QString TServerRegistrySettings::ShareDir() {
  if (!MakeDirectory(FShareDir)) SetShareDir(DefaultShareDir());
  return FShareDir;
}

void TServerRegistrySettings::SetShareDir(const QString& value) {
  FShareDir = IncludeTrailingPathDelimiter(value);
  MakeDirectory(FShareDir);
  FClientDir = IncludeTrailingPathDelimiter(FShareDir + kClientFolder);
}

QString TServerRegistrySettings::ClientDir() {
  if (!MakeDirectory(FClientDir)) {
    FClientDir =
        IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(ShareDir()) + kClientFolder);
    MakeDirectory(FClientDir);
  }
  return FClientDir;
}

TServerRegistrySettings& ServerSettings() {
  if (!Instance()) CreateServerSettings();
  return *Instance();
}

void CreateServerSettings() { Instance() = std::make_unique<TServerRegistrySettings>(); }

void FreeServerSettings() { Instance().reset(); }

}  // namespace tovrin
