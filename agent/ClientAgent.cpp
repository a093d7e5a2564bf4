#include "agent/ClientAgent.h"

#include "agent/ClientAgentImpl.h"
#include "agent/ClientAgentSetup.h"
#include "net/KeyRights.h"
#include "net/SigningKeys.h"
#include "platform/PathUtils.h"

namespace tovrin {

QString ClientFolderOf(const QString& AShareDir) {
  return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(AShareDir) +
                                      QStringLiteral("Clients_V4"));
}

namespace {

// The trust rules of the files the options name; the library's own error type does not leave it.
TAgentTrust TrustOf(const TClientAgentOptions& AOptions) {
  TAgentTrust trust;
  try {
    QStringList skipped;
    for (TTrustedKeyLine& line :
         LoadTrustedKeyLines(AOptions.TrustFiles, AOptions.TrustDir, &skipped)) {
      if (!line.Rights.All()) trust.KeyRights.emplace(line.Key.ID(), std::move(line.Rights));
      trust.TrustedKeys.push_back(line.Key);
    }
    // A folder meant to hold keys that holds none would leave the agent open to anyone.
    if (!AOptions.TrustDir.isEmpty() && trust.TrustedKeys.empty())
      throw Exception(QStringLiteral("%1: holds no usable .pub file").arg(AOptions.TrustDir));
    if (!AOptions.ClientKeyFile.isEmpty()) trust.ClientKey = LoadSecretKey(AOptions.ClientKeyFile);
  } catch (const EKeyFileError& e) {
    throw Exception(e.Message());
  }
  return trust;
}

TClientAgentSetup SetupOf(TClientAgentOptions AOptions) {
  TClientAgentSetup setup;
  setup.Trust = TrustOf(AOptions);
  static_cast<TClientAgentOptions&>(setup) = std::move(AOptions);
  return setup;
}

}  // namespace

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
