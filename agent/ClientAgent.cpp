#include "agent/ClientAgent.h"

#include "agent/ClientAgentImpl.h"
#include "agent/ClientAgentSetup.h"
#include "net/KeyRights.h"
#include "net/SigningKeys.h"
#include "platform/PathUtils.h"

namespace tovrin {

// The inner call makes the join work with or without a trailing delimiter on AShareDir; the outer
// one lets a file name be appended directly. Both /srv/share and /srv/share/ give
// /srv/share/Clients_V4/.
QString ClientFolderOf(const QString& AShareDir) {
  return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(AShareDir) +
                                      QStringLiteral("Clients_V4"));
}

namespace {

TClientAgentSetup SetupOf(TClientAgentOptions AOptions) {
  TClientAgentSetup setup;
  try {
    setup.Trust = LoadAgentTrust(AOptions.TrustFiles, AOptions.TrustDir, AOptions.ClientKeyFile);
  } catch (const EKeyFileError& e) {
    // The library's own error type does not leave it.
    throw Exception(e.Message());
  }
  static_cast<TClientAgentOptions&>(setup) = std::move(AOptions);
  return setup;
}

}  // namespace

TAgentTrust LoadAgentTrust(const QStringList& ATrustFiles, const QString& ATrustDir,
                           const QString& AClientKeyFile, QStringList* ASkipped) {
  TAgentTrust trust;
  for (TTrustedKeyLine& line : LoadTrustedKeyLines(ATrustFiles, ATrustDir, ASkipped)) {
    if (!line.Rights.All()) trust.KeyRights.emplace(line.Key.ID(), std::move(line.Rights));
    trust.TrustedKeys.push_back(line.Key);
  }
  // A folder meant to hold keys that holds none would leave the agent open to anyone.
  if (!ATrustDir.isEmpty() && trust.TrustedKeys.empty() && ATrustFiles.isEmpty())
    throw EKeyFileError(QStringLiteral("%1: holds no usable .pub file").arg(ATrustDir));
  if (!AClientKeyFile.isEmpty()) trust.ClientKey = LoadSecretKey(AClientKeyFile);
  return trust;
}

TClientAgent::TClientAgent(TClientAgentOptions AOptions)
    : FImpl(std::make_unique<TClientAgentImpl>(SetupOf(std::move(AOptions)))) {}
TClientAgent::TClientAgent(const TClientAgentSetup& ASetup)
    : FImpl(std::make_unique<TClientAgentImpl>(ASetup)) {}
TClientAgent::~TClientAgent() = default;

bool TClientAgent::Start() { return FImpl->Start(); }
void TClientAgent::Stop() { FImpl->Stop(); }
int64_t TClientAgent::RefusedCommands() const { return FImpl->RefusedCommands(); }
TAgentError TClientAgent::Error() const { return FImpl->Error(); }
QString TClientAgent::ErrorText() const { return FImpl->ErrorText(); }
bool TClientAgent::Running() const { return FImpl->Running(); }
bool TClientAgent::Finished() const { return FImpl->Finished(); }
void TClientAgent::UpdateDescription(const std::function<void(TClientInfo&)>& AChange) {
  FImpl->UpdateDescription(AChange);
}
TClientInfo TClientAgent::Description() const { return FImpl->Description(); }
QString TClientAgent::IP() const { return FImpl->IP(); }
int32_t TClientAgent::Port() const { return FImpl->Port(); }
QString TClientAgent::PresencePath() const { return FImpl->PresencePath(); }
int32_t TClientAgent::PresenceFileID() const { return FImpl->PresenceFileID(); }
void TClientAgent::SetOnRestart(TOnAgentCommand ACallback) {
  FImpl->SetOnRestart(std::move(ACallback));
}
void TClientAgent::SetOnShutDown(TOnAgentCommand ACallback) {
  FImpl->SetOnShutDown(std::move(ACallback));
}
void TClientAgent::SetOnDescribe(TOnAgentDescribe ACallback) {
  FImpl->SetOnDescribe(std::move(ACallback));
}
void TClientAgent::SetOnRequest(TOnAgentRequest ACallback) {
  FImpl->SetOnRequest(std::move(ACallback));
}
void TClientAgent::SetOnLog(TOnAgentLog ACallback) { FImpl->SetOnLog(std::move(ACallback)); }

}  // namespace tovrin
