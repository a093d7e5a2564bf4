#pragma once
// tovrin-serve: the roster without a window, served over HTTP until SIGTERM, SIGINT or SIGHUP.
// The program's whole logic, so that tests can run it in process.
//
// The roster runs on the calling thread (with a QCoreApplication), the HTTP server on a thread
// of its own. Once listening, one line per listener goes to AOut: "listening on
// http://ADDR:PORT/" (https with TLS).

#include <QStringList>
#include <QTextStream>

namespace tovrin {

inline constexpr int kServeOk = 0;
inline constexpr int kServeFailed = 1;  // token add could not add
inline constexpr int kServeUsage = 2;   // usage error, or a setting that is refused
inline constexpr int kServeSetup = 3;   // a file, a listener or the share directory fails

int RunServe(const QStringList& AArguments, QTextStream& AOut, QTextStream& AErr);

}  // namespace tovrin
