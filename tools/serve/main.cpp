// tovrin-serve: the cluster's roster as a service: metrics, an API and a web page over HTTP.

#include <stdlib.h>

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "cluster/ServerIdentity.h"
#include "support/L_FileUtils.h"
#include "tools/serve/ServeProgram.h"

using namespace tovrin;

int main(int argc, char** argv) {
  // Without TZ the C library looks at /etc/localtime again for every local time it converts, a
  // file-system lookup per time field of every client in the API's JSON.
  ::setenv("TZ", ":/etc/localtime", 0);
  QCoreApplication app(argc, argv);
  InitProcessIdentity(LocalComputerName(), LocalUserName());
  QTextStream out(stdout);
  QTextStream err(stderr);
  const int code = RunServe(QCoreApplication::arguments(), out, err);
  out.flush();
  err.flush();
  RemoveTempDirectory();
  return code;
}
