/*
 * Builds the clients' trust rules from the parsed options; the stored folder setting is read only
 * when the command line names no folder.
 */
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
  const QString folder = AOptions.TrustDir.isEmpty() ? StoredTrustDir() : AOptions.TrustDir;
  TAgentTrust trust =
      LoadAgentTrust(AOptions.TrustFiles, folder, AOptions.ClientKeyFile, &ASkipped);
  // Seconds become milliseconds, widened to 64 bits before multiplying: 60 gives 60000.
  trust.SignatureWindowMs = int64_t(AOptions.SignatureWindow) * 1000;
  trust.AllowFrom = AOptions.AllowFrom;
  return trust;
}

}  // namespace tovrin
