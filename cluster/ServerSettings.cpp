#include "cluster/ServerSettings.h"

#include <memory>

#include "platform/PathUtils.h"
#include "platform/RegistryKey.h"
#include "support/ProgramDirectories.h"

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");
const QString kShareDirValue = QStringLiteral("ShareDir");
const QString kDefaultPortValue = QStringLiteral("DefaultPort");
const QString kClientFolder = QStringLiteral("Clients_V4");
constexpr int32_t kDefaultPort = 20000;

std::unique_ptr<TServerRegistrySettings>& Instance() {
  static std::unique_ptr<TServerRegistrySettings> settings;
  return settings;
}

}  // namespace

TServerRegistrySettings::TServerRegistrySettings() : FPortNo(kDefaultPort) {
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
    if (key.ValueExists(kShareDirValue)) {
      SetShareDir(key.ReadString(kShareDirValue));
      FShareDirStored = true;
    }
    if (key.ValueExists(kDefaultPortValue)) FPortNo = key.ReadInteger(kDefaultPortValue);
  }
  if (FPortNo < 1) FPortNo = kDefaultPort;
}

void TServerRegistrySettings::Write() {
  TRegistryKey key;
  if (!key.OpenKey(kSettingsKey, true)) return;
  key.WriteString(kShareDirValue, FShareDir);
  key.WriteInteger(kDefaultPortValue, FPortNo);
}

QString TServerRegistrySettings::ShareDir() {
  if (!ForceDirectories(FShareDir)) SetShareDir(DefaultShareDir());
  return FShareDir;
}

void TServerRegistrySettings::SetShareDir(const QString& value) {
  FShareDir = IncludeTrailingPathDelimiter(value);
  ForceDirectories(FShareDir);
  FClientDir = IncludeTrailingPathDelimiter(FShareDir + kClientFolder);
}

QString TServerRegistrySettings::ClientDir() {
  if (!ForceDirectories(FClientDir)) {
    FClientDir =
        IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(ShareDir()) + kClientFolder);
    ForceDirectories(FClientDir);
  }
  return FClientDir;
}

TServerRegistrySettings& ServerSettings() {
  if (!Instance()) CreateServerSettings();
  return *Instance();
}

void CreateServerSettings() { Instance() = std::make_unique<TServerRegistrySettings>(); }

void FreeServerSettings() { Instance().reset(); }
