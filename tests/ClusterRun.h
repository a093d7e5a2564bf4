#pragma once
// TClusterRun: the real console and real client processes meeting in one share directory,
// watched from outside only: through the table dump, the presence files and /proc.
//
// The processes inherit this process's environment, which the caller has pointed into a
// sandbox (HOME, XDG_CONFIG_HOME, TEMP...); the console's settings are written there. Every
// process still running is killed when the run goes away.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "tests/TableDumpFile.h"

namespace tovrin {

// True when the process ends within Ams by itself with exit code 0.
bool EndsCleanly(QProcess& AProcess, int AMs);

class TClusterRun {
 public:
  static constexpr int32_t kConsolePort = 20000;

  // ARoot: a sandbox folder. Stores the share directory ARoot/share and the console's port in
  // the console's settings key.
  explicit TClusterRun(const QString& ARoot);
  ~TClusterRun();
  TClusterRun(const TClusterRun&) = delete;
  TClusterRun& operator=(const TClusterRun&) = delete;

  // tovrin-client with AArguments; its standard error goes to a log named after ALabel.
  QProcess& StartClients(const QString& ALabel, const QStringList& AArguments);
  // Another client program, likewise.
  QProcess& StartProgram(const QString& ALabel, const QString& AProgram,
                         const QStringList& AArguments);
  // Tovrin on the offscreen platform, writing its table to DumpFile() and its UDP counters to
  // CountersFile() when AWithDump. Under the address sanitizer its quarantine is small, so that
  // memory growth shows.
  QProcess& StartConsole(bool AWithDump = true);

  const QString& ShareDir() const { return FShareDir; }
  QString ClientFolder() const { return FShareDir + QStringLiteral("Clients_V4/"); }
  // The ".clt" files in the client folder.
  QStringList PresenceFiles() const;
  const QString& DumpFile() const { return FDumpFile; }
  std::vector<TTableRow> Table() const { return ReadTableDump(FDumpFile); }
  const QString& CountersFile() const { return FCountersFile; }
  // The counters by name ("received", "kernel-dropped"...); empty before the first write.
  std::map<QString, int64_t> Counters() const;
  // The log of the processes started under ALabel.
  QString LogFile(const QString& ALabel) const;
  // The tail of every log, for failure messages.
  QString Logs() const;

  static QString ConsoleProgram();
  static QString ClientProgram();

 private:
  QProcess& Start(const QString& ALabel, const QString& AProgram, const QStringList& AArguments,
                  const QProcessEnvironment& AEnvironment);

  QString FRoot;
  QString FShareDir;
  QString FDumpFile;
  QString FCountersFile;
  std::vector<std::unique_ptr<QProcess>> FProcesses;
  QStringList FLogFiles;
};

}  // namespace tovrin
