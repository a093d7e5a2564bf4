// tovrin-client: simulated calculation clients for demos, tests and load.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

#include "cluster/ServerIdentity.h"
#include "net/SigningKeys.h"
#include "platform/Exceptions.h"
#include "platform/QuitOnSignal.h"
#include "support/L_FileUtils.h"
#include "tools/AnnounceAddress.h"
#include "tools/ClientLog.h"
#include "tools/ClientOptions.h"
#include "tools/ClientPool.h"
#include "tools/ClientTrust.h"
#include "tools/ShareDirectory.h"

using namespace tovrin;

namespace {

// Every client holds a socket; thousands of them need more than the usual soft limit.
void RaiseOpenFileLimit() {
  // Raising the soft limit up to the hard one needs no privilege. A failure is ignored, and the
  // process goes on with the limit it has.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Options are taken by value because the announced address may be filled in before the pool gets
// them. The result is the exit code; exceptions are left to main().
int Run(QCoreApplication& app, TClientOptions options) {
  InitProcessIdentity(LocalComputerName(), LocalUserName());
  const TAnnounceChoice announce = ChooseAnnounceAddress(options.AnnounceAddress);
  if (!announce.Error.isEmpty()) {
    ClientLog(announce.Error);
    return kConfigurationExitCode;
  }
  // Written back only when the address was chosen here; the log line below appears for any address
  // that is known.
  if (announce.Chosen) options.AnnounceAddress = announce.Address;
  if (!announce.Address.isEmpty())
    ClientLog(QStringLiteral("announcing %1 (%2)").arg(announce.Address, announce.Reason));
  const QString shareDir = ClientShareDir(options.ShareDir);
  const QString clientDir = ClientFolder(shareDir);
  if (clientDir.isEmpty()) {
    // A share directory not there (yet) may be a mount still to come; one that refuses the
    // folder needs its owner or mode changed.
    const bool present = QFileInfo(shareDir).isDir();
    ClientLog(QStringLiteral("cannot create the client folder in %1%2")
                  .arg(shareDir, present ? QString() : QStringLiteral(": it does not exist")));
    return present ? kConfigurationExitCode : kTransientExitCode;
  }
  // Before the first presence file exists, so that a signal never leaves one behind.
  TQuitOnSignal quitOnSignal([&app](int number) {
    ClientLog(QStringLiteral("signal %1 received, stopping").arg(number));
    app.quit();
  });
  QStringList skipped;
  // A key that cannot be used does not stop the start: its reason is collected and logged, and the
  // others still count.
  TAgentTrust trust = LoadClientTrust(options, skipped);
  for (const QString& reason : skipped) ClientLog(QStringLiteral("key skipped: %1").arg(reason));
  ClientLog(trust.TrustedKeys.empty()
                ? QStringLiteral("no trusted console keys: Restart and Shut_Down are carried out "
                                 "for any sender%1")
                      .arg(trust.AllowFrom.empty() ? QString()
                                                   : QStringLiteral(" from the allowed networks"))
                : QStringLiteral("%1 trusted console key(s): only commands they signed are "
                                 "carried out")
                      .arg(trust.TrustedKeys.size()));
  // The key counts are logged before this point because trust is moved into the pool.
  TClientPool pool(options, clientDir, LocalComputerName(), std::move(trust));
  // Set before Start(), so that the callback is in place however early the clients finish.
  pool.SetOnAllFinished([&app] { app.quit(); });
  if (pool.Start() == 0) return kTransientExitCode;
  ClientLog(
      QStringLiteral("%1 client(s) running, client folder %2").arg(pool.Count()).arg(clientDir));
  app.exec();
  // Reached when the event loop ends, be it through a signal or because all clients have finished.
  pool.StopAll();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const TParsedOptions parsed = ParseClientOptions(app.arguments());
  // A negative code means that the run goes on; any other ends it here with the parser's output,
  // before limits or clients are touched.
  if (parsed.ExitCode >= 0) {
    std::fputs(parsed.Output.toLocal8Bit().constData(), stdout);
    std::fputs(parsed.Error.toLocal8Bit().constData(), stderr);
    return parsed.ExitCode;
  }
  RaiseOpenFileLimit();
  int code;
  try {
    code = Run(app, parsed.Options);
  } catch (const EKeyFileError& e) {
    // Key file errors end with the configuration code, other Exceptions with the transient one, so
    // a caller can tell the two apart.
    ClientLog(e.Message());
    code = kConfigurationExitCode;
  } catch (const Exception& e) {
    ClientLog(e.Message());
    code = kTransientExitCode;
  }
  // Runs after Run() has returned or thrown an Exception, when its pool and signal handler are
  // already destroyed.
  RemoveTempDirectory();
  return code;
}
