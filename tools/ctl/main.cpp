// tovrin-ctl: list, watch and command the clients of the cluster from scripts.

#include <unistd.h>

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "cluster/ServerIdentity.h"
#include "support/L_FileUtils.h"
#include "tools/ctl/CtlTool.h"

using namespace tovrin;

// Sets the process identity before anything else, then has RunCtl run the arguments against the
// standard streams, and returns its result as the exit code once the temporary directory is
// removed.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  InitProcessIdentity(LocalComputerName(), LocalUserName());
  QTextStream out(stdout);
  QTextStream err(stderr);
  QTextStream in(stdin);
  // isatty gives 1 only for a terminal, so piped or redirected input makes this false.
  TCtlContext context{out, err, ::isatty(STDIN_FILENO) == 1, [&in] { return in.readLine(); }, {}};
  const int code = RunCtl(QCoreApplication::arguments(), context);
  out.flush();
  err.flush();
  RemoveTempDirectory();
  return code;
}
