#include "platform/Environment.h"

#include <pwd.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <climits>
#include <cmath>

namespace tovrin {

namespace {
QMutex programFileLock;
QString& ProgramFileSlot() {
  static QString path;
  return path;
}
}  // namespace

QString EnvironmentVariable(const char* name) { return qEnvironmentVariable(name); }

QString UserConfigDirectory() {
  QString dir = EnvironmentVariable("XDG_CONFIG_HOME");
  if (dir.isEmpty()) dir = QDir(EnvironmentVariable("HOME")).filePath(QStringLiteral(".config"));
  return QDir::cleanPath(dir);
}

QString SystemUserName() {
  char buffer[1024];
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &result) == 0 && result)
    return QString::fromLocal8Bit(result->pw_name);
  return EnvironmentVariable("USER");
}

QString SystemComputerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return QString::fromLocal8Bit(name);
}

QString ProgramFile() {
  QMutexLocker lock(&programFileLock);
  QString& path = ProgramFileSlot();
  if (path.isEmpty()) path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return path;
}

void SetProgramFile(const QString& path) {
  QMutexLocker lock(&programFileLock);
  ProgramFileSlot() = path;
}

double Now() {
  const qint64 utcMs = QDateTime::currentMSecsSinceEpoch();
  // A zone's offset changes only at a whole second. Finding it looks at the zone file each time,
  // too dear for every request and answer of tens of thousands of clients, so it is found once
  // a second.
  thread_local qint64 offsetSecond = LLONG_MIN;
  thread_local qint64 offsetMs = 0;
  const qint64 second = utcMs / 1000;
  if (second != offsetSecond) {
    offsetSecond = second;
    offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc()) * 1000;
  }
  // 25569 days lie between 30 December 1899 and the Unix epoch.
  return 25569.0 + double(utcMs + offsetMs) / 86400000.0;
}

QTime TimeOfDay(double ADateTime) {
  const double fraction = ADateTime - std::floor(ADateTime);
  return QTime::fromMSecsSinceStartOfDay(int(std::llround(fraction * 86400000.0) % 86400000));
}

}  // namespace tovrin
