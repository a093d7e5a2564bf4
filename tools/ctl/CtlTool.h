#pragma once
// tovrin-ctl: list, watch and command the clients of the cluster from scripts. The program's
// whole logic, so that tests run it in process.
//
// Window thread only, with a QCoreApplication whose event loop the commands run.

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>

#include "net/ServerUDP.h"

namespace tovrin {

struct TCtlContext {
  QTextStream& Out;
  QTextStream& Err;
  // Whether standard input is a terminal: shutdown asks there and refuses without --yes
  // elsewhere.
  bool InputIsTerminal = false;
  // Reads one answer line from standard input.
  std::function<QString()> ReadLine;
  TLocalAddressSource LocalAddresses;  // empty: the system's
};

// Runs one command; AArguments begin with the program name. Returns the exit code (kCtlOk...,
// tools/ctl/CtlOptions.h). Never exits the process. watch runs until SIGHUP, SIGINT or SIGTERM.
int RunCtl(const QStringList& AArguments, TCtlContext& AContext);

}  // namespace tovrin
