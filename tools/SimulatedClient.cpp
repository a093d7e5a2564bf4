/*
 * Runs a TClientAgent whose reported work is computed from two clocks. The constructor puts the
 * profile's fixed values into FInfo, and Start hands them to a new agent together with callbacks
 * into this object. While the agent runs, Silent decides from FStartClock whether a request is
 * answered, and Describe works out the job figures from FWorkClock.
 */
#include "tools/SimulatedClient.h"

#include <cmath>
#include <limits>

#include "tools/ClientLog.h"

namespace tovrin {

TSimulatedClient::TSimulatedClient(TClientProfile AProfile, const QString& AClientDir,
                                   const QString& AHost, TAgentThread* AThread)
    : FProfile(std::move(AProfile)), FClientDir(AClientDir), FHost(AHost), FThread(AThread) {
  if (!FProfile.Name.isEmpty()) FInfo.SetName(FProfile.Name);
  FInfo.SetExeLocation(FProfile.ExeLocation);
  if (FProfile.CPUSpeed) FInfo.SetCPUSpeed(*FProfile.CPUSpeed);
  if (FProfile.Cores) FInfo.SetNrCores(*FProfile.Cores);
  // Whole seconds, halves rounded up: 2.5 is reported as 3 and 0.3 as 0, while Describe keeps
  // using the exact value.
  FInfo.SetAverageJobDuration(int32_t(std::lround(FProfile.JobSeconds)));
}

// Members are destroyed in reverse order, FOnFinished and the clocks before FAgent, so the agent
// has to stop calling back before that begins.
TSimulatedClient::~TSimulatedClient() { Stop(); }

bool TSimulatedClient::Start(int32_t ADefaultPort, TLocalAddressSource AAddresses) {
  if (Running()) return true;
  TClientAgentSetup options;
  options.ClientDir = FClientDir;
  options.FirstPort = ADefaultPort;
  options.Host = FHost;
  options.Description = FInfo;
  options.Thread = FThread;
  options.Addresses = std::move(AAddresses);
  options.AnswerDelay = FProfile.AnswerDelay;
  options.LogConnection = FProfile.Verbose;
  options.Trust = FProfile.Trust;
  if (FProfile.Damaged)
    options.OnAnswer = [](TMemoryStream& AContents) { AContents.SetSize(AContents.Size() / 2); };
  // Destroys the agent of an earlier run first; assignment alone would build the new one while the
  // old still exists.
  FAgent.reset();
  FAgent = std::make_unique<TClientAgent>(options);
  FAgent->SetOnLog([this](const QString& ALine) { Log(PrintableText(ALine)); });
  FAgent->SetOnDescribe([this](TClientInfo& AInfo) { Describe(AInfo); });
  FAgent->SetOnRequest([this](const QString&, int32_t) { return !Silent(); });
  // Only the work clock goes back; SilentAfter keeps counting from Start.
  FAgent->SetOnRestart([this](const TAgentCommand&) { FWorkClock.restart(); });
  FAgent->SetOnShutDown([this](const TAgentCommand&) {
    if (FOnFinished) FOnFinished();
  });
  // Before the agent runs, so that its thread finds them started.
  FStartClock.start();
  FWorkClock.start();
  return FAgent->Start();
}

void TSimulatedClient::Stop() {
  if (FAgent) FAgent->Stop();
}

void TSimulatedClient::Describe(TClientInfo& AInfo) const {
  // With JobSeconds 0.5, 1250 ms make 2.5 jobs: 2 done, "Job 3" current, at position 50.
  const double jobs = double(FWorkClock.elapsed()) / 1000.0 / FProfile.JobSeconds;
  // Capped one below the largest int32_t, so the cast fits and the + 1 for the current job cannot
  // overflow.
  const double done = std::min(std::floor(jobs), double(std::numeric_limits<int32_t>::max() - 1));
  if (FProfile.Jobs && done >= *FProfile.Jobs) {
    AInfo.SetNrJobsDone(*FProfile.Jobs);
    AInfo.SetCurrentJob(QString());
    AInfo.SetCurrentJobPos(0);
    AInfo.SetJobQueueLength(0);
    return;
  }
  AInfo.SetNrJobsDone(int32_t(done));
  AInfo.SetCurrentJob(QStringLiteral("Job %1").arg(int32_t(done) + 1));
  AInfo.SetCurrentJobPos(int32_t(100.0 * (jobs - std::floor(jobs))));
  // The queue includes the job in progress: 2 jobs with none done give 2. Without a limit it stays
  // at 1.
  AInfo.SetJobQueueLength(FProfile.Jobs ? *FProfile.Jobs - int32_t(done) : 1);
}

bool TSimulatedClient::Silent() const {
  return FProfile.SilentAfter && double(FStartClock.elapsed()) >= *FProfile.SilentAfter * 1000.0;
}

void TSimulatedClient::Log(const QString& AText) const {
  // FInfo's name rather than the profile's, which may be empty.
  ClientLog(QStringLiteral("[%1] %2").arg(PrintableText(FInfo.Name()), AText));
}

}  // namespace tovrin
