#include "tools/ClientTrust.h"

#include "platform/RegistryKey.h"

namespace tovrin {

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");

QString StoredTrustDir() {
  TRegistryKey key;
  if (!key.OpenKey(kSettingsKey, false) || !key.ValueExists(QStringLiteral("TrustedKeysDir")))
    return QString();
  return key.ReadString(QStringLiteral("TrustedKeysDir"));
}

}  // namespace

TAgentTrust LoadClientTrust(const TClientOptions& AOptions, QStringList& ASkipped) {
  TAgentTrust trust;
  const QString folder = AOptions.TrustDir.isEmpty() ? StoredTrustDir() : AOptions.TrustDir;
  trust.TrustedKeys = LoadTrustedKeys(AOptions.TrustFiles, folder, &ASkipped);
  if (!folder.isEmpty() && trust.TrustedKeys.empty() && AOptions.TrustFiles.isEmpty())
    // A folder meant to hold keys that holds none would leave the clients open to anyone.
    throw EKeyFileError(QStringLiteral("%1: holds no usable .pub file").arg(folder));
  trust.SignatureWindowMs = int64_t(AOptions.SignatureWindow) * 1000;
  trust.AllowFrom = AOptions.AllowFrom;
  if (!AOptions.ClientKeyFile.isEmpty()) trust.ClientKey = LoadSecretKey(AOptions.ClientKeyFile);
  return trust;
}

}  // namespace tovrin
