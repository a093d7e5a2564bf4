/*
 * Runs real console and client programs against one share folder for the end-to-end tests. The
 * constructor prepares the folder and the settings, so it has to come before any start; all starts
 * then pass through Start, which sends the output to a log per label and keeps the process. Tests
 * watch the run through the files the programs leave: presence files, counters and logs. Whatever
 * still runs at the end is killed by the destructor.
 */
#include "tests/ClusterRun.h"

#include <QDir>
#include <QFile>

#include "platform/RegistryKey.h"

namespace tovrin {

namespace {

const QString kSettingsKey = QStringLiteral("\\Software\\quelb\\Tarvo_V2\\ServerSettings");
constexpr qint64 kLogTail = 4000;

}  // namespace

// ARoot is given without a trailing slash. The dump and counter files are only named here; a
// console started with the dump is told to write them.
TClusterRun::TClusterRun(const QString& ARoot)
    : FRoot(ARoot),
      FShareDir(ARoot + QStringLiteral("/share/")),
      FDumpFile(ARoot + QStringLiteral("/table.txt")),
      FCountersFile(ARoot + QStringLiteral("/udp-counters.txt")) {
  QDir().mkpath(FShareDir);
  TRegistryKey key;
  if (key.OpenKey(kSettingsKey, true)) {
    key.WriteString(QStringLiteral("ShareDir"), FShareDir);
    key.WriteInteger(QStringLiteral("DefaultPort"), kConsolePort);
  }
}

TClusterRun::~TClusterRun() {
  for (const auto& process : FProcesses) {
    // Programs a test has already ended are passed over. The others are killed and waited for, so
    // that none still writes to the folder afterwards.
    if (process->state() == QProcess::NotRunning) continue;
    process->kill();
    process->waitForFinished(10000);
  }
}

QString TClusterRun::ConsoleProgram() { return QStringLiteral(TOVRIN_CONSOLE_PROGRAM); }
QString TClusterRun::ClientProgram() { return QStringLiteral(TOVRIN_CLIENT_PROGRAM); }

QProcess& TClusterRun::StartClients(const QString& ALabel, const QStringList& AArguments) {
  return StartProgram(ALabel, ClientProgram(), AArguments);
}

QProcess& TClusterRun::StartProgram(const QString& ALabel, const QString& AProgram,
                                    const QStringList& AArguments) {
  return Start(ALabel, AProgram, AArguments, QProcessEnvironment::systemEnvironment());
}

// The offscreen platform lets the console run without a display. Without the dump both variables
// are removed, as they could otherwise be inherited from the environment of the test run.
QProcess& TClusterRun::StartConsole(bool AWithDump) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  if (AWithDump) {
    environment.insert(QStringLiteral("TOVRIN_TABLE_DUMP"), FDumpFile);
    environment.insert(QStringLiteral("TOVRIN_UDP_COUNTERS"), FCountersFile);
  } else {
    environment.remove(QStringLiteral("TOVRIN_TABLE_DUMP"));
    environment.remove(QStringLiteral("TOVRIN_UDP_COUNTERS"));
  }
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer keeps freed memory for a while (256 MiB by default), which would hide growth.
  environment.insert(
      QStringLiteral("ASAN_OPTIONS"),
      environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=4"));
#endif
  const QString runtime = FRoot + QStringLiteral("/runtime");
  QDir().mkpath(runtime);
  // Narrows the runtime folder to 0700, since a runtime directory must be open to its user alone.
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  return Start(QStringLiteral("console"), ConsoleProgram(), {}, environment);
}

QProcess& TClusterRun::Start(const QString& ALabel, const QString& AProgram,
                             const QStringList& AArguments,
                             const QProcessEnvironment& AEnvironment) {
  auto process = std::make_unique<QProcess>();
  const QString log = LogFile(ALabel);
  FLogFiles << log;
  process->setProcessEnvironment(AEnvironment);
  // Both streams open the same file separately. Appending keeps them from overwriting each other,
  // and keeps the earlier output when a label is used again.
  process->setStandardOutputFile(log, QIODevice::Append);
  process->setStandardErrorFile(log, QIODevice::Append);
  process->start(AProgram, AArguments);
  // The result is not checked: a program that cannot start is still kept and returned, but is not
  // running.
  process->waitForStarted();
  FProcesses.push_back(std::move(process));
  // The list holds pointers, so this reference stays valid when later starts make the list grow.
  return *FProcesses.back();
}

QString TClusterRun::LogFile(const QString& ALabel) const {
  return FRoot + QStringLiteral("/%1.log").arg(ALabel);
}

QStringList TClusterRun::PresenceFiles() const {
  return QDir(ClientFolder()).entryList({QStringLiteral("*.clt")}, QDir::Files);
}

// Reads "name=number" pairs separated by spaces. A file that cannot be opened, such as one not yet
// written, gives an empty map.
std::map<QString, int64_t> TClusterRun::Counters() const {
  std::map<QString, int64_t> counters;
  QFile file(FCountersFile);
  if (!file.open(QIODevice::ReadOnly)) return counters;
  const QString text = QString::fromUtf8(file.readAll()).trimmed();
  for (const QString& pair : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const qsizetype equals = pair.indexOf(QLatin1Char('='));
    // Skips words without "=" or without a name before it. "sent=12" is stored as 12, and a value
    // that is not a number as 0.
    if (equals > 0) counters[pair.left(equals)] = pair.mid(equals + 1).toLongLong();
  }
  return counters;
}

QString TClusterRun::Logs() const {
  QString text;
  for (const QString& name : FLogFiles) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) continue;
    // Keeps the last 4000 bytes: a log of 10000 is read from offset 6000, which may fall in the
    // middle of a line.
    if (file.size() > kLogTail) file.seek(file.size() - kLogTail);
    text += QStringLiteral("--- %1\n").arg(name) + QString::fromUtf8(file.readAll());
  }
  return text;
}

// Call it while the process still counts as running: waitForFinished returns false for one already
// finished. The exit status is examined only after the wait, and a death by signal is not a clean
// end.
bool EndsCleanly(QProcess& AProcess, int AMs) {
  return AProcess.waitForFinished(AMs) && AProcess.exitStatus() == QProcess::NormalExit &&
         AProcess.exitCode() == 0;
}

}  // namespace tovrin
